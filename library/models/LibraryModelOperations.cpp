/*
 * Adds derived behaviour to the library's records on top of their stored fields: names to show,
 * publication state, the classification form and the unused codes. apply writes a classification
 * both to single columns and as JSON; classifyFields reads the JSON back when it can and otherwise
 * rebuilds the form from the columns. The two unused-code counts query the store with the same
 * descriptor, while the sorted list walks the offer's codes.
 */
#include "library/models/LibraryModels.h"
#include "platform/json/JsonRecord.h"
#include "platform/store/ModelContext.h"

#include <QStringView>

#include <algorithm>

namespace kippet {

namespace {
// appStoreLookup refuses this same word as a missing app.
const QString unassignedAdamId = QStringLiteral("unassigned");
} // namespace

QString CataloguedApp::displayName() const
{
    const QString stored = name();
    return stored.isEmpty() ? fallbackName() : stored;
}

QString CataloguedApp::fallbackName() const
{
    const QString id = adamId();
    if (id == unassignedAdamId)
        return QStringLiteral("Codes without an app");
    return QStringLiteral("App ") + id;
}

QString PromoOffer::displayName() const
{
    const QString trimmed = name().trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Offer") : trimmed;
}

bool PromoOffer::hasPendingPublication() const
{
    // The flag alone does not count; stored publication details must be there too.
    return publicationPending() && !publicationDetailsJSON().isEmpty();
}

bool PromoOffer::isPublished() const
{
    // Only the workspace id decides; the other published ids are not looked at.
    return !publishedWorkspaceID().isEmpty();
}

std::optional<WharfenPromoDetails> PromoOffer::details() const
{
    const QString text = detailsJSON();
    if (text.isEmpty())
        return std::nullopt;
    try {
        return json::decode<WharfenPromoDetails>(text.toUtf8());
    } catch (const std::exception &) {
        return std::nullopt; // unreadable details count as none
    }
}

OfferClassifyFields PromoOffer::classifyFields() const
{
    const std::optional<WharfenPromoDetails> stored = details();
    // Readable details win outright: the columns are then not consulted, even for a value the
    // details leave open.
    if (stored)
        return OfferClassifyFields(name(), stored);
    OfferClassifyFields::Fallback fallback;
    fallback.productKind = fromRawValue<AppleIAPType>(productKind());
    fallback.subscriptionDuration = fromRawValue<AppleSubscriptionDuration>(subscriptionDuration());
    fallback.offerKind = fromRawValue<AppleOfferKind>(offerKind());
    // The column holds empty text for no duration, while the form expresses that as nullopt.
    if (!offerDuration().isEmpty())
        fallback.offerDuration = offerDuration();
    // A price of 5 becomes "5.0"; a missing price becomes empty text, not "0.0".
    fallback.originalPriceText = originalPrice() ? shortestDecimalText(*originalPrice()) : QString();
    fallback.dealPriceText = dealPrice() ? shortestDecimalText(*dealPrice()) : QString();
    return OfferClassifyFields(name(), std::nullopt, fallback);
}

void PromoOffer::apply(const ImportClassification &classification)
{
    setName(classification.name);
    setNameIsCustom(true);
    setProductKind(toRawValue(classification.productKind));
    setSubscriptionDuration(classification.subscriptionDuration ? toRawValue(*classification.subscriptionDuration) : QString(QLatin1String("")));
    setOfferKind(classification.offerKind ? toRawValue(*classification.offerKind) : QString(QLatin1String("")));
    setOfferDuration(classification.offerDuration);
    setOriginalPrice(classification.originalPrice);
    setDealPrice(classification.dealPrice);
    QString json;
    try {
        json = QString::fromUtf8(json::encodeBytes(classification.details));
    } catch (const std::exception &) {
        json.clear(); // details that cannot be encoded are stored as none
    }
    // clear() leaves a null string, so a failed encoding is stored as empty text, which details()
    // reads as none. The columns set above still keep the kinds and prices for classifyFields.
    setDetailsJSON(json.isNull() ? QString(QLatin1String("")) : json);
}

QList<OfferCode *> PromoOffer::unusedCodes() const
{
    QList<OfferCode *> unused;
    for (OfferCode *code : codes()) {
        if (!code->usedAt())
            unused.append(code);
    }
    // Codes with the same import time are ordered by their text. Normalizing makes composed and
    // decomposed accents compare equal, and the stable sort leaves such ties in the order codes()
    // gave.
    std::stable_sort(unused.begin(), unused.end(), [](const OfferCode *a, const OfferCode *b) {
        const store::Timestamp ta = a->importedAtTimestamp();
        const store::Timestamp tb = b->importedAtTimestamp();
        if (ta != tb)
            return ta < tb;
        const QString ca = a->code().normalized(QString::NormalizationForm_C);
        const QString cb = b->code().normalized(QString::NormalizationForm_C);
        // Unicode scalar order: compare as UCS-4.
        return ca.toUcs4() < cb.toUcs4();
    });
    return unused;
}

namespace {
store::FetchDescriptor unusedCodesOf(const PromoOffer *offer)
{
    return {store::Predicate::all({store::Predicate::relatedTo(QStringLiteral("offer"), offer),
                                   store::Predicate::isNull(QStringLiteral("usedAt"))})};
}
} // namespace

void PromoOffer::countUnusedCodesInBackground(std::function<void()> kept) const
{
    // For an offer that is not persisted nothing is started, and kept is not called.
    if (store::ModelContext *context = modelContext(); context && state() == State::Persisted)
        context->countInBackground<OfferCode>(unusedCodesOf(this), std::move(kept));
}

qsizetype PromoOffer::unusedCodeCount() const
{
    store::ModelContext *context = modelContext();
    // In these three states the store answers by query, and a failed query gives 0 without trying
    // the objects in memory. In other states, or without a context, the codes are counted one by
    // one.
    if (context && (state() == State::Persisted || state() == State::Inserted || state() == State::Deleted)) {
        try {
            return context->fetchCount<OfferCode>(unusedCodesOf(this));
        } catch (const std::exception &) {
            return 0; // an unreadable list reads empty
        }
    }
    const QList<OfferCode *> all = codes();
    return std::count_if(all.cbegin(), all.cend(), [](const OfferCode *code) { return !code->usedAt(); });
}

} // namespace kippet
