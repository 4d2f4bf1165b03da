#pragma once

// The classification form as state: the offer's Apple details being edited
// (an OfferClassifyFields value the owning sheet reads back when it saves),
// the form's fixed inputs, and everything the form shows derived from them:
// which sections and rows are there, the rows of every picker with the ones
// that may not be chosen now, the labels that follow Apple's rules and the
// closing message. It saves nothing and has no buttons.
//
// Picker values are texts: a raw enumeration value, a stored string, or the
// empty text for "Not specified". A row that is disabled only stops new
// choices; a value already stored stays, and stays shown.

#include "library/importing/OfferClassifyFields.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kippet::offers {

// The typed expiry: a date that parses ("3/5/2026", "2026-03-05", trimmed)
// is stored as "yyyy-MM-dd"; anything else is stored exactly as typed.
void setExpirationText(OfferClassifyFields &fields, const QString &text);

struct ChoiceRow {
    QString label;
    QString value;
    bool enabled = true;

    bool operator==(const ChoiceRow &) const = default;
};
using ChoiceRows = QList<ChoiceRow>;

// The row of `rows` holding `value`, or -1.
int choiceIndex(const ChoiceRows &rows, const QString &value);

// What the owner decides about the form; fixed while it shows.
struct ClassifyInputs {
    QString filename;
    qint64 codeCount = 0;
    qint64 appCount = 1;
    bool codeOptionsLocked = false;
    bool expirationLocked = false;
    bool showPublicName = true;
    bool requireExpiration = false;

    bool operator==(const ClassifyInputs &) const = default;
};

class OfferClassifyState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsImportSection READ showsImportSection NOTIFY changed)
    Q_PROPERTY(bool showsPublicName READ showsPublicName NOTIFY changed)
    Q_PROPERTY(bool showsPurchaseFields READ showsPurchaseFields NOTIFY changed)
    Q_PROPERTY(bool showsSubscriptionDuration READ showsSubscriptionDuration NOTIFY changed)
    Q_PROPERTY(bool showsSubscriptionTerms READ showsSubscriptionTerms NOTIFY changed)
    Q_PROPERTY(bool dealPriceIsFree READ dealPriceIsFree NOTIFY changed)
    Q_PROPERTY(bool showsCustomNote READ showsCustomNote NOTIFY changed)
    Q_PROPERTY(bool showsCustomCountError READ showsCustomCountError NOTIFY changed)
    Q_PROPERTY(bool showsSandboxLabel READ showsSandboxLabel NOTIFY changed)
    Q_PROPERTY(bool showsMissingExpiration READ showsMissingExpiration NOTIFY changed)
    Q_PROPERTY(bool showsRedemptionLimit READ showsRedemptionLimit NOTIFY changed)
    Q_PROPERTY(QString expirationLabel READ expirationLabel NOTIFY changed)
    Q_PROPERTY(QString expirationText READ expirationText NOTIFY changed)
    Q_PROPERTY(QString renewalNote READ renewalNote NOTIFY changed)
    Q_PROPERTY(QString closingMessage READ closingMessage NOTIFY changed)
public:
    static inline const QString introText = QStringLiteral(
        "These details describe codes already created in App Store Connect. Changes here update Wharfen's labels and "
        "Promo Page; they do not change Apple's purchase, pricing, or eligibility rules.");
    static inline const QString publicNameFooter = QStringLiteral(
        "This label appears in Kippet and on your promo page. Apple reference names and CSV filenames are separate.");
    static inline const QString appleExpiryWarning = QStringLiteral(
        "An expiration date is required for this code type. Enter it in Code Options below.");
    static inline const QString priceFooter = QStringLiteral(
        "Leave unknown prices blank. A blank regular price is not zero; choosing Free sets only the offer price to "
        "free.");
    static inline const QString codeOptionsFooter = QStringLiteral(
        "Apple expiration dates take effect at the start of that date in Pacific Time. Use the date shown in App "
        "Store Connect.");
    static inline const QString customNote = QStringLiteral(
        "A custom code can be shared repeatedly. It has no remaining count, reservations, or Mark used action.");
    static inline const QString customCountError =
        QStringLiteral("Import exactly one reusable custom code, or choose One-time codes for this file.");
    static inline const QString sandboxLabel = QStringLiteral(
        "Test only. Copy the code into your Sandbox Apple Account settings. This cannot appear on the production "
        "promo page or show a production redemption QR.");
    static inline const QString eligibilityTitle = QStringLiteral("Customer Eligibility and Territories \u00b7 Optional");
    static inline const QString eligibilityNote = QStringLiteral(
        "Leave unknown restrictions blank. Territory codes are Apple's three-letter codes. A custom-code limit is "
        "Apple's total allowed redemptions, not a remaining-code count.");
    static inline const QString requiredExpirationLabel = QStringLiteral("Expiration \u00b7 required (MM/DD/YYYY)");
    static inline const QString optionalExpirationLabel = QStringLiteral("Expiration \u00b7 optional (MM/DD/YYYY)");

    explicit OfferClassifyState(ClassifyInputs inputs = {}, OfferClassifyFields fields = {},
                                QObject *parent = nullptr);

    const ClassifyInputs &inputs() const { return m_inputs; }
    void setInputs(const ClassifyInputs &inputs);
    const OfferClassifyFields &fields() const { return m_fields; }
    // Replaces the value (the owner's own changes). While the form shows, a
    // change of the environment to sandbox makes the codes one-time codes.
    void setFields(const OfferClassifyFields &fields);
    // The form is on screen: from now on the environment rule applies.
    void setShown(bool shown) { m_shown = shown; }
    bool isShown() const { return m_shown; }
    // The details the fields describe.
    WharfenPromoDetails details() const { return m_fields.promoDetails(); }

    // ---- what shows ----
    bool showsImportSection() const { return !m_inputs.filename.isEmpty(); }
    bool showsPublicName() const { return m_inputs.showPublicName; }
    bool showsPurchaseFields() const;
    bool showsSubscriptionDuration() const;
    bool showsSubscriptionTerms() const;
    bool showsAppleExpiryWarning() const { return showsMissingExpiration(); }
    bool dealPriceIsFree() const;
    bool showsCustomNote() const;
    bool showsCustomCountError() const;
    bool showsSandboxLabel() const;
    bool showsMissingExpiration() const;
    QString missingExpirationText() const;
    bool showsEligibility() const;
    bool showsRedemptionLimit() const { return showsCustomNote(); }
    QString expirationLabel() const;
    QString expirationText() const { return m_fields.expirationText(); }
    QString expirationGuidance() const;
    QString renewalNote() const;
    QString closingMessage() const;

    // ---- pickers ----
    ChoiceRows productKindRows() const;
    QString productKindValue() const;
    ChoiceRows subscriptionDurationRows() const;
    QString subscriptionDurationValue() const;
    ChoiceRows offerKindRows() const;
    QString offerKindValue() const;
    ChoiceRows offerDurationRows() const;
    QString offerDurationValue() const;
    ChoiceRows autoRenewRows() const;
    QString autoRenewValue() const;
    ChoiceRows introOfferRows() const;
    QString introOfferValue() const;
    ChoiceRows codeKindRows() const;
    bool codeKindEnabled() const { return !m_inputs.codeOptionsLocked; }
    ChoiceRows environmentRows() const;
    bool environmentEnabled() const { return !m_inputs.codeOptionsLocked; }
    bool expirationEnabled() const { return !m_inputs.expirationLocked; }
    // The eligibility toggles the product kind admits, in order.
    QStringList eligibilityCodes() const;

    // ---- edits (each a control of the form) ----
    void setName(const QString &text);
    void setReferenceName(const QString &text);
    void setIapName(const QString &text);
    void setIapProductId(const QString &text);
    void setOriginalPriceText(const QString &text);
    void setDealPriceText(const QString &text);
    void setCurrencyCode(const QString &text);
    void setExpiration(const QString &text);
    void setTerritoryCodesText(const QString &text);
    void setRedemptionLimitText(const QString &text);
    void setEligibility(const QString &code, bool on);
    void chooseProductKind(const QString &value);
    void chooseSubscriptionDuration(const QString &value);
    void chooseOfferKind(const QString &value);
    void chooseOfferDuration(const QString &value);
    void chooseAutoRenew(const QString &value);
    void chooseIntroOffers(const QString &value);
    void chooseCodeKind(const QString &value);
    void chooseEnvironment(const QString &value);

Q_SIGNALS:
    void changed();

private:
    template <typename Edit>
    void edit(Edit &&change)
    {
        OfferClassifyFields next = m_fields;
        change(next);
        setFields(next);
    }

    ClassifyInputs m_inputs;
    OfferClassifyFields m_fields;
    bool m_shown = false;
};

} // namespace kippet::offers
