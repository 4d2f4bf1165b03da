#pragma once

// The classification of a batch of codes: the editable form state
// (OfferClassifyFields) and the validated result (ImportClassification).

#include "library/offer/AppleEnums.h"
#include "library/offer/PromoDetails.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kippet {

// The customer-eligibility codes, and those a product kind admits.
const QStringList &customerEligibilityCodes();
QStringList admittedEligibilityCodes(std::optional<AppleIAPType> productKind);

// The shortest decimal text that reads back as the same double; whole
// numbers keep ".0" (5 → "5.0"), very large or small magnitudes take an
// exponent ("1e+16", "1e-05").
QString shortestDecimalText(double value);

struct OfferClassifyFields {
    QString name;
    std::optional<AppleIAPType> productKind;
    std::optional<AppleSubscriptionDuration> subscriptionDuration;
    std::optional<AppleOfferKind> offerKind;
    std::optional<QString> offerDuration;
    QString originalPriceText;
    QString dealPriceText;
    QString referenceName;
    QString iapName;
    QString iapProductId;
    QString currencyCode;
    QString codeKind = QStringLiteral("oneTime");
    QString environment = QStringLiteral("production");
    QString expiresOn;
    QSet<QString> customerEligibility;
    QString territoryCodesText;
    QString redemptionLimitText;
    std::optional<bool> autoRenewEnabled;
    std::optional<QString> introOfferEligibility;

    // Fallback values used when a form is made without details.
    struct Fallback {
        std::optional<AppleIAPType> productKind;
        std::optional<AppleSubscriptionDuration> subscriptionDuration;
        std::optional<AppleOfferKind> offerKind;
        std::optional<QString> offerDuration;
        QString originalPriceText;
        QString dealPriceText;
    };

    // An empty form.
    OfferClassifyFields() = default;
    // A form with the public name and, when given, everything else from the
    // details; without details the fallback values fill their fields.
    OfferClassifyFields(const QString &name, const std::optional<WharfenPromoDetails> &details, const Fallback &fallback = {});

    // Sets the product kind and resets what depends on it.
    void setProductKind(std::optional<AppleIAPType> kind);
    // Sets the offer kind, keeping the offer price and duration consistent.
    void setOfferKind(std::optional<AppleOfferKind> kind);
    // Brings offerDuration in line with the kinds and subscription length.
    void reconcileOfferDuration();
    // The offer durations the form admits now.
    QStringList offerDurationChoices() const;
    // expiresOn in the form's MM/DD/YYYY display.
    QString expirationText() const;
    // 0 for a free offer, otherwise the typed offer price, if it reads.
    std::optional<double> dealPriceValue() const;
    // The Apple offer details that the form describes.
    WharfenPromoDetails promoDetails() const;
    // The form's first error as a sentence, or none.
    std::optional<QString> validationMessage() const;

    bool operator==(const OfferClassifyFields &) const = default;
};

struct ImportClassification {
    QString name;
    AppleIAPType productKind = AppleIAPType::unspecified;
    std::optional<AppleSubscriptionDuration> subscriptionDuration;
    std::optional<AppleOfferKind> offerKind;
    QString offerDuration;
    std::optional<double> originalPrice;
    std::optional<double> dealPrice;
    WharfenPromoDetails details;

    // The classification of a form; none while the form reports an error.
    static std::optional<ImportClassification> fromFields(const OfferClassifyFields &fields);

    bool operator==(const ImportClassification &) const = default;
};

} // namespace kippet
