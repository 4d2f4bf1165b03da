/*
 * Keeps the offer classification form consistent and turns its texts into checked values.
 * setProductKind and setOfferKind clear what a new choice no longer permits and end in
 * reconcileOfferDuration, so dependent fields fit together as long as changes go through them.
 * validationMessage checks the texts and then the assembled details, and
 * ImportClassification::fromFields gives a result only if there is no message. The constructor
 * goes the other way and fills the form from existing details or from fallback values.
 */
#include "library/importing/OfferClassifyFields.h"
#include "library/importing/Price.h"
#include "library/offer/OfferDates.h"
#include "platform/text/AsciiText.h"
#include "platform/text/Graphemes.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kippet {

namespace {

const QString oneTime = QStringLiteral("oneTime");
const QString custom = QStringLiteral("custom");

// Blank text becomes "no value", so the details hold either real text or nothing.
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// The order matters: admittedEligibilityCodes cuts this list by position, customers and purchasers
// in the first three places, subscribers in the last three.
const QStringList &customerEligibilityCodes()
{
    static const QStringList codes{QStringLiteral("newCustomers"),   QStringLiteral("recentPurchasers"),
                                   QStringLiteral("pastPurchasers"), QStringLiteral("newSubscribers"),
                                   QStringLiteral("existingSubscribers"), QStringLiteral("expiredSubscribers")};
    return codes;
}

// No product kind, or an unspecified one, admits all codes, and an app admits none. Subscriptions
// get positions 3 to 5, other products 0 to 2.
QStringList admittedEligibilityCodes(std::optional<AppleIAPType> productKind)
{
    const QStringList &all = customerEligibilityCodes();
    if (!productKind || *productKind == AppleIAPType::unspecified)
        return all;
    switch (*productKind) {
    case AppleIAPType::app:
        return {};
    case AppleIAPType::autoRenewableSubscription:
        return all.mid(3, 3);
    default:
        return all.mid(0, 3);
    }
}

// Gives the fewest digits that read back as the same double, with a fraction or an exponent for
// finite values: 5 becomes "5.0", 0.0001 stays "0.0001", 0.00001 becomes "1e-05" and 1e16 becomes
// "1e+16".
QString shortestDecimalText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const QString scientific = QString::number(value, 'e', QLocale::FloatingPointShortest);
    const int exponent = scientific.mid(scientific.indexOf(QLatin1Char('e')) + 1).toInt();
    if (value != 0 && (exponent < -4 || exponent >= 16))
        return scientific;
    QString fixed = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!fixed.contains(QLatin1Char('.')))
        fixed += QStringLiteral(".0");
    return fixed;
}

OfferClassifyFields::OfferClassifyFields(const QString &name, const std::optional<WharfenPromoDetails> &details,
                                         const Fallback &fallback)
    : name(name)
{
    // Fallback values count only when there are no details at all; a single value missing from the
    // details is not filled from them.
    if (!details) {
        productKind = fallback.productKind;
        subscriptionDuration = fallback.subscriptionDuration;
        offerKind = fallback.offerKind;
        offerDuration = fallback.offerDuration;
        originalPriceText = fallback.originalPriceText;
        dealPriceText = fallback.dealPriceText;
        return;
    }
    const WharfenPromoDetails &d = *details;
    // An unknown raw product kind becomes unspecified, while an unknown duration or offer kind is
    // left unset. Fields are assigned directly, so no setter clears or reconciles what the details
    // say.
    productKind = fromRawValue<AppleIAPType>(d.productKind).value_or(AppleIAPType::unspecified);
    subscriptionDuration = d.subscriptionDuration ? fromRawValue<AppleSubscriptionDuration>(*d.subscriptionDuration) : std::nullopt;
    offerKind = d.offerKind ? fromRawValue<AppleOfferKind>(*d.offerKind) : std::nullopt;
    offerDuration = d.offerDuration;
    originalPriceText = d.originalPrice ? shortestDecimalText(*d.originalPrice) : QString();
    dealPriceText = d.dealPrice ? shortestDecimalText(*d.dealPrice) : QString();
    referenceName = d.referenceName.value_or(QString());
    iapName = d.iapName.value_or(QString());
    iapProductId = d.iapProductId.value_or(QString());
    currencyCode = d.currencyCode.value_or(QString());
    codeKind = d.codeKind;
    environment = d.environment;
    expiresOn = d.expiresOn.value_or(QString());
    if (d.customerEligibility)
        customerEligibility = QSet<QString>(d.customerEligibility->begin(), d.customerEligibility->end());
    // promoDetails() splits at commas and white space, so the joined text yields the same codes
    // again.
    territoryCodesText = d.territoryCodes ? d.territoryCodes->join(QStringLiteral(", ")) : QString();
    redemptionLimitText = d.redemptionLimit ? QString::number(*d.redemptionLimit) : QString();
    autoRenewEnabled = d.autoRenewEnabled;
    introOfferEligibility = d.introOfferEligibility;
}

void OfferClassifyFields::setProductKind(std::optional<AppleIAPType> kind)
{
    productKind = kind;
    if (kind == AppleIAPType::app) {
        customerEligibility.clear();
        iapName.clear();
        iapProductId.clear();
    } else {
        const QStringList admitted = admittedEligibilityCodes(kind);
        // erase() returns the next position, so the iterator is advanced only past codes that
        // stay.
        for (auto it = customerEligibility.begin(); it != customerEligibility.end();) {
            if (admitted.contains(*it))
                ++it;
            else
                it = customerEligibility.erase(it);
        }
    }
    if (kind != AppleIAPType::autoRenewableSubscription) {
        subscriptionDuration.reset();
        autoRenewEnabled.reset();
        introOfferEligibility.reset();
    }
    if (!kind)
        offerKind.reset();
    else if (offerKind && !offerKindChoices(kind).contains(*offerKind))
        offerKind.reset();
    // Comes last because the permitted durations depend on the product kind, the subscription
    // duration and the offer kind settled above.
    reconcileOfferDuration();
}

// Choosing free writes a zero price text, and leaving free clears it so that the zero does not
// pass for a typed price. Between two other kinds the typed price stays.
void OfferClassifyFields::setOfferKind(std::optional<AppleOfferKind> kind)
{
    const std::optional<AppleOfferKind> previous = offerKind;
    offerKind = kind;
    if (kind == AppleOfferKind::free)
        dealPriceText = currencyPriceText(0);
    else if (previous == AppleOfferKind::free)
        dealPriceText.clear();
    reconcileOfferDuration();
}

void OfferClassifyFields::reconcileOfferDuration()
{
    if (productKind != AppleIAPType::autoRenewableSubscription || !offerKind || *offerKind == AppleOfferKind::paid) {
        offerDuration.reset();
        return;
    }
    // The qualified name is needed because the member function of the same name hides the free
    // one. A duration that is still permitted is kept, a sole choice is taken, and with several
    // the field stays empty for the user to decide.
    const QStringList choices = kippet::offerDurationChoices(offerKind, subscriptionDuration);
    if (offerDuration && choices.contains(*offerDuration))
        return;
    if (choices.size() == 1)
        offerDuration = choices.first();
    else
        offerDuration.reset();
}

QStringList OfferClassifyFields::offerDurationChoices() const
{
    // Must agree with the condition in reconcileOfferDuration, or the form would offer durations
    // that are reset at once.
    if (productKind != AppleIAPType::autoRenewableSubscription || !offerKind || *offerKind == AppleOfferKind::paid)
        return {};
    return kippet::offerDurationChoices(offerKind, subscriptionDuration);
}

QString OfferClassifyFields::expirationText() const
{
    return expirationFormText(expiresOn);
}

std::optional<double> OfferClassifyFields::dealPriceValue() const
{
    if (offerKind == AppleOfferKind::free)
        return 0.0;
    return parsePrice(dealPriceText);
}

WharfenPromoDetails OfferClassifyFields::promoDetails() const
{
    WharfenPromoDetails d;
    d.schemaVersion = 1;
    d.referenceName = trimmedOrNone(referenceName);
    d.iapName = trimmedOrNone(iapName);
    d.iapProductId = trimmedOrNone(iapProductId);
    d.productKind = toRawValue(productKind.value_or(AppleIAPType::unspecified));
    if (subscriptionDuration)
        d.subscriptionDuration = toRawValue(*subscriptionDuration);
    if (offerKind)
        d.offerKind = toRawValue(*offerKind);
    d.offerDuration = offerDuration ? trimmedOrNone(*offerDuration) : std::nullopt;
    d.originalPrice = parsePrice(originalPriceText);
    const std::optional<QString> currency = trimmedOrNone(currencyCode.toUpper());
    // A free offer gets the price 0 only together with a currency; without one the price stays
    // empty. The price text is not read in either case.
    if (offerKind == AppleOfferKind::free)
        d.dealPrice = currency ? std::optional<double>(0.0) : std::nullopt;
    else
        d.dealPrice = parsePrice(dealPriceText);
    d.currencyCode = currency;
    d.codeKind = codeKind;
    d.environment = environment;
    d.expiresOn = trimmedOrNone(expiresOn);
    if (!customerEligibility.isEmpty()) {
        // A QSet has no fixed iteration order, so sorting makes equal selections produce equal
        // lists.
        QStringList codes(customerEligibility.begin(), customerEligibility.end());
        std::sort(codes.begin(), codes.end());
        d.customerEligibility = codes;
    }
    if (!territoryCodesText.trimmed().isEmpty()) {
        QStringList codes;
        QString piece;
        const QString upper = territoryCodesText.toUpper();
        auto flush = [&] {
            if (!piece.isEmpty() && !codes.contains(piece))
                codes.append(piece);
            piece.clear();
        };
        // "us, ca;US" yields CA and US: the text is already in upper case, empty pieces between
        // separators are dropped, and the repeated US is ignored.
        for (const QChar c : upper) {
            if (c == QLatin1Char(',') || c == QLatin1Char(';') || c.isSpace())
                flush();
            else
                piece.append(c);
        }
        flush();
        std::sort(codes.begin(), codes.end());
        d.territoryCodes = codes;
    }
    // The limit text may still be filled in for other code kinds, but it is carried over only for
    // custom codes.
    if (codeKind == custom)
        d.redemptionLimit = parseWholeNumber(redemptionLimitText.trimmed());
    if (productKind == AppleIAPType::autoRenewableSubscription) {
        d.autoRenewEnabled = autoRenewEnabled;
        d.introOfferEligibility = introOfferEligibility;
    }
    return d;
}

// Returns the first problem found, or nothing when the form is acceptable. Optional fields are
// checked only if they are not blank, and the assembled details have the last word.
std::optional<QString> OfferClassifyFields::validationMessage() const
{
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        return QStringLiteral("Enter the public offer name that people should see.");
    // Counts visible characters, not UTF-16 units, so an emoji made of several code points counts
    // as one. A name of exactly 160 passes.
    if (graphemeCount(trimmedName) > 160)
        return QStringLiteral("Use a public offer name of at most 160 characters.");
    if (!originalPriceText.trimmed().isEmpty() && !parsePrice(originalPriceText))
        return QStringLiteral("Enter a valid regular price or leave it blank.");
    if (!dealPriceText.trimmed().isEmpty() && offerKind != AppleOfferKind::free && !parsePrice(dealPriceText))
        return QStringLiteral("Enter a valid offer price or leave it blank.");
    if (codeKind == custom) {
        const QString limit = redemptionLimitText.trimmed();
        if (!limit.isEmpty() && !parseWholeNumber(limit))
            return QStringLiteral("Enter a whole-number Apple redemption limit or leave it blank.");
    }
    if (!expiresOn.trimmed().isEmpty() && !isValidExpirationDate(expiresOn))
        return QStringLiteral("Use a valid expiration date in MM/DD/YYYY format.");
    return promoDetails().detailsValidationMessage();
}

std::optional<ImportClassification> ImportClassification::fromFields(const OfferClassifyFields &fields)
{
    // After this check an empty price below means that the field was blank, not that its text was
    // unreadable.
    if (fields.validationMessage())
        return std::nullopt;
    ImportClassification c;
    c.name = fields.name.trimmed();
    c.productKind = fields.productKind.value_or(AppleIAPType::unspecified);
    c.subscriptionDuration = fields.subscriptionDuration;
    c.offerKind = fields.offerKind;
    c.offerDuration = fields.offerDuration.value_or(QString());
    c.originalPrice = parsePrice(fields.originalPriceText);
    // Free is 0 here even without a currency, whereas the price inside details is then empty.
    c.dealPrice = fields.offerKind == AppleOfferKind::free ? std::optional<double>(0.0) : parsePrice(fields.dealPriceText);
    c.details = fields.promoDetails();
    return c;
}

} // namespace kippet
