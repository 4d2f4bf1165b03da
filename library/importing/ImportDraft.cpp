/*
 * Prefills the classification form for one code file. Constructing a draft gives it a fresh id,
 * keeps the file and its parse result, and derives the form through suggestedFields. That function
 * matches the parser's hints to enum cases by a normalized key and falls back on the offer name
 * and the file name. Its steps run in a fixed order, because setting the product kind or the offer
 * kind clears or recomputes fields that depend on it.
 */
#include "library/importing/ImportDraft.h"
#include "library/importing/Price.h"

#include "platform/Uuid.h"

#include <QRegularExpression>

namespace kippet {

namespace {

// The first case whose raw value or label has the hint's key.
template<class E, class Label>
std::optional<E> matchHint(const std::optional<QString> &hint, const QList<E> &candidates, Label label)
{
    if (!hint)
        return std::nullopt;
    const QString key = hintKey(*hint);
    // A hint made up of punctuation or spaces has an empty key, which would otherwise match a
    // candidate whose label also normalizes to nothing.
    if (key.isEmpty())
        return std::nullopt;
    for (const E candidate : candidates) {
        if (hintKey(toRawValue(candidate)) == key || hintKey(label(candidate)) == key)
            return candidate;
    }
    return std::nullopt;
}

// White space without line breaks (spaces and tabs).
QString trimSpaces(QStringView text)
{
    // Separator_Space includes the no-break space. Line feeds and carriage returns are control
    // characters and stay, unlike with QString::trimmed().
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

bool isAppDownloadFile(const QString &filename, const ParsedOfferCodes &codes)
{
    // Matched against the lower-cased name: "PromoCodes.txt", "promocodes 3.txt" and "promocodes
    // (3).txt" pass, "promocodes3.txt" does not.
    static const QRegularExpression name(QStringLiteral("^promocodes(?: (?:[0-9]+|\\([0-9]+\\)))?\\.txt$"));
    static const QRegularExpression code(QStringLiteral("^[A-Z0-9]{12}$"));
    if (!name.match(filename.toLower()).hasMatch())
        return false;
    // One redeem link or one code of another shape rules the whole file out. With no codes at all,
    // the file name alone decides.
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.hasRedeemURL(i) || !code.match(codes.codeView(i)).hasMatch())
            return false;
    }
    return true;
}

} // namespace

// Makes spellings comparable: "Auto-Renewable Subscription" and "autoRenewableSubscription" both
// become "autorenewablesubscription".
QString hintKey(QStringView text)
{
    QString key;
    for (const QChar c : text.toString().toLower()) {
        if (c.isLetterOrNumber())
            key.append(c);
    }
    return key;
}

ImportDraft::ImportDraft(const KippetImportFile &file, const CSVParseResult &parsed)
    : id(uuid::newId()), file(file), parsed(parsed), fields(suggestedFields(file, parsed))
{
}

OfferClassifyFields ImportDraft::suggestedFields(const KippetImportFile &file, const CSVParseResult &parsed)
{
    const CSVClassificationHints &hints = parsed.classificationHints;
    OfferClassifyFields form;

    // 1. The file's explicit offer name as Apple's reference name.
    QString referenceFromFile;
    if (parsed.offerNameIsExplicit && parsed.offerName) {
        // "Offer" is also the generic name the import gives to unnamed offers, so it says nothing
        // as a reference name. The comparison is case-sensitive.
        const QString trimmed = parsed.offerName->trimmed();
        if (trimmed != QLatin1String("Offer"))
            referenceFromFile = trimmed;
    }

    // 2.-5. Product kind, then what depends on it.
    const std::optional<AppleIAPType> product = matchHint(hints.productType, allCases<AppleIAPType>(),
                                                          [](AppleIAPType t) { return title(t); });
    if (product) {
        // Has to come before the kind and the durations, since the setter drops values that the
        // product does not admit.
        form.setProductKind(product);
        if (*product == AppleIAPType::autoRenewableSubscription) {
            if (const auto duration = matchHint(hints.subscriptionDuration, allCases<AppleSubscriptionDuration>(),
                                                [](AppleSubscriptionDuration d) { return title(d); })) {
                form.subscriptionDuration = duration;
                // The duration was assigned directly, without a setter, so the dependent offer
                // duration must be reconciled by hand.
                form.reconcileOfferDuration();
            }
        }
        // Candidates are limited to the kinds this product offers, and their labels depend on the
        // product too.
        if (const auto kind = matchHint(hints.offerType, offerKindChoices(product),
                                        [&](AppleOfferKind k) { return title(k, *product); }))
            form.setOfferKind(kind);
        if (hints.offerDuration) {
            const QString key = hintKey(*hints.offerDuration);
            // The choices depend on the kind set just above and are empty for products other than
            // subscriptions and for paid offers, so the hint then has no effect. The form takes
            // the choice's own spelling, not the hint's.
            for (const QString &choice : form.offerDurationChoices()) {
                if (!key.isEmpty() && hintKey(choice) == key) {
                    form.offerDuration = choice;
                    break;
                }
            }
        }
    }

    // 6. Free or paid without a matching kind.
    if (!form.offerKind && hints.offerType) {
        const QString key = hintKey(*hints.offerType);
        if (key == QLatin1String("free"))
            form.setOfferKind(AppleOfferKind::free);
        else if (key == QLatin1String("paid"))
            form.setOfferKind(AppleOfferKind::paid);
    }

    // 7. App Store Connect promo-code downloads.
    QString fallbackName;
    if (isAppDownloadFile(file.filename, parsed.codes)) {
        fallbackName = QStringLiteral("App download");
        // A product type hint blocks this guess even if it matched no case. The fallback name
        // applies either way.
        if (!hints.productType)
            form.setProductKind(AppleIAPType::app);
    }

    // 8.-18. The remaining fields, hints used as given.
    form.name = hints.publicName ? *hints.publicName : fallbackName;
    // The file's own offer name is used only when neither hint exists. An in-app purchase name
    // without a reference name leaves the reference name blank.
    if (hints.referenceName)
        form.referenceName = *hints.referenceName;
    else if (hints.iapName)
        form.referenceName.clear();
    else
        form.referenceName = referenceFromFile;
    form.iapName = hints.iapName.value_or(QString());
    form.iapProductId = hints.iapProductId.value_or(QString());
    form.currencyCode = hints.currencyCode ? hints.currencyCode->toUpper() : QString();
    if (hints.codeKind && hintKey(*hints.codeKind) == QLatin1String("custom"))
        form.codeKind = QStringLiteral("custom");
    if (hints.environment && hintKey(*hints.environment) == QLatin1String("sandbox"))
        form.environment = QStringLiteral("sandbox");
    form.expiresOn = hints.expiresOn.value_or(QString());
    form.customerEligibility.clear();
    if (hints.customerEligibility) {
        QString piece;
        auto flush = [&] {
            if (!piece.isEmpty())
                form.customerEligibility.insert(trimSpaces(piece));
            piece.clear();
        };
        // Splits at bars, commas and semicolons: "newCustomers; pastPurchasers" gives two codes,
        // the second without its leading space. The flush after the loop takes the last piece,
        // which no separator follows.
        for (const QChar c : *hints.customerEligibility) {
            if (c == QLatin1Char('|') || c == QLatin1Char(',') || c == QLatin1Char(';'))
                flush();
            else
                piece.append(c);
        }
        flush();
    }
    // promoDetails() splits this text at commas, semicolons and white space but not at bars, so
    // "US|CA" would otherwise be read as a single territory.
    form.territoryCodesText = hints.territoryCodes ? QString(*hints.territoryCodes).replace(QLatin1Char('|'), QLatin1Char(',')) : QString();
    form.redemptionLimitText = hints.redemptionLimit.value_or(QString());
    // A price that does not parse is left out, because validationMessage() would reject the form
    // with it.
    if (hints.originalPrice && parsePrice(*hints.originalPrice))
        form.originalPriceText = *hints.originalPrice;
    // A free offer keeps the zero price that setOfferKind wrote, whatever price the file states.
    if (form.offerKind != AppleOfferKind::free && hints.offerPrice && parsePrice(*hints.offerPrice))
        form.dealPriceText = *hints.offerPrice;
    return form;
}

} // namespace kippet
