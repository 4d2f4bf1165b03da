#pragma once

// The Apple offer-details record of one batch of codes, with its
// validations, Pacific-time expiry rules, redemption links, summaries and
// prefill. Texts are stored and compared exactly as they are; the record
// itself trims or normalises nothing.

#include "platform/json/JsonRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kippet {

struct WharfenPromoDetails {
    qint64 schemaVersion = 1;
    std::optional<QString> referenceName;
    std::optional<QString> iapName;
    std::optional<QString> iapProductId;
    QString productKind = QStringLiteral("unspecified");    // AppleIAPType raw value
    std::optional<QString> subscriptionDuration;             // AppleSubscriptionDuration raw value
    std::optional<QString> offerKind;                        // AppleOfferKind raw value
    std::optional<QString> offerDuration;                    // an offerDurationChoices text
    std::optional<double> originalPrice;
    std::optional<double> dealPrice;                         // 0 means a free offer
    std::optional<QString> currencyCode;
    QString codeKind = QStringLiteral("oneTime");            // "oneTime" or "custom"
    QString environment = QStringLiteral("production");     // "production" or "sandbox"
    std::optional<QString> expiresOn;                        // "yyyy-MM-dd", Pacific time
    std::optional<QStringList> customerEligibility;
    std::optional<QStringList> territoryCodes;
    std::optional<qint64> redemptionLimit;
    std::optional<bool> autoRenewEnabled;
    std::optional<QString> introOfferEligibility;            // "stackWithIntroOffers" / "replaceIntroOffers"

    static auto jsonFields()
    {
        using namespace kippet::json;
        using D = WharfenPromoDetails;
        return std::make_tuple(
            field("schemaVersion", &D::schemaVersion), field("referenceName", &D::referenceName),
            field("iapName", &D::iapName), field("iapProductId", &D::iapProductId),
            field("productKind", &D::productKind), field("subscriptionDuration", &D::subscriptionDuration),
            field("offerKind", &D::offerKind), field("offerDuration", &D::offerDuration),
            field("originalPrice", &D::originalPrice), field("dealPrice", &D::dealPrice),
            field("currencyCode", &D::currencyCode), field("codeKind", &D::codeKind),
            field("environment", &D::environment), field("expiresOn", &D::expiresOn),
            field("customerEligibility", &D::customerEligibility), field("territoryCodes", &D::territoryCodes),
            field("redemptionLimit", &D::redemptionLimit), field("autoRenewEnabled", &D::autoRenewEnabled),
            field("introOfferEligibility", &D::introOfferEligibility));
    }

    bool operator==(const WharfenPromoDetails &) const = default;

    // ---- validation ----
    // Structural soundness; the first problem as a sentence for the user.
    std::optional<QString> detailsValidationMessage() const;
    // detailsValidationMessage, then Apple's rules for the kind of code.
    std::optional<QString> validationMessage() const;

    // ---- expiry and redemption ----
    // The instant at which the codes stop being redeemable: the start of the
    // expiresOn day in Pacific time, for app-download codes the start of the
    // next day. None without a readable expiresOn.
    std::optional<QDateTime> expirationDate() const;
    bool requiresExpiration() const;
    std::optional<QString> missingExpirationMessage() const;
    QString expirationGuidance() const;
    bool isRedeemableNow(const QDateTime &now) const;
    // The App Store redemption link of a code, or none (sandbox, expired, no
    // product kind, or an in-app purchase without the app's App Store id).
    std::optional<QUrl> redemptionURL(const QString &code, const std::optional<QString> &appStoreId,
                                      const QDateTime &now) const;

    // ---- summaries (current locale) ----
    QStringList summaryLines() const;
    QStringList shareSummary() const;
    QString priceText(double amount) const;

    // ---- prefill ----
    // These details (being edited) completed with the purchase identity of
    // `other`, unless the two describe different purchases.
    WharfenPromoDetails prefilledPurchase(const WharfenPromoDetails &other) const;
    // Every optional field these details lack, taken from `other` when both
    // describe the same purchase and the same Apple offer.
    WharfenPromoDetails fillingMissingFields(const WharfenPromoDetails &other) const;
};

// `top` laid over `base` as JSON records (absent values have no key, so
// they take nothing away); when both name a currency and the two differ,
// the base's prices go first. None when a conversion fails.
std::optional<WharfenPromoDetails> overlaidDetails(const WharfenPromoDetails &base, const WharfenPromoDetails &top);

// The service's record of an offer's reusable custom code.
struct WharfenCustomCode {
    QString id;
    QString code;
    std::optional<QString> redeemUrl;

    static auto jsonFields()
    {
        using namespace kippet::json;
        return std::make_tuple(field("id", &WharfenCustomCode::id), field("code", &WharfenCustomCode::code),
                               field("redeemUrl", &WharfenCustomCode::redeemUrl));
    }
    bool operator==(const WharfenCustomCode &) const = default;
};

// The label of a customer-eligibility code ("newCustomers" → "New
// customers"); any other text is its own label.
QString customerEligibilityLabel(const QString &code);

} // namespace kippet
