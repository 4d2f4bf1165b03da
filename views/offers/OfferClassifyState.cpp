/*
 * Holds the edited offer fields and the form's inputs, and works out from them what the form
 * shows, which picker rows may be chosen and which message closes it. Set and choose calls pass
 * through edit(), which changes a copy of the fields and hands it to setFields(), where the
 * sandbox rule runs, equal values are dropped and changed() is emitted. The answers are computed
 * from the stored values on each call, so a listener reads them again after changed(). setShown()
 * must be called before the sandbox rule applies.
 */
#include "views/offers/OfferClassifyState.h"

#include "library/offer/OfferDates.h"

namespace kippet::offers {

namespace {

// These texts are both stored in the fields and used as row values. The comparisons below and
// choiceIndex() rely on the two matching exactly.
const QString oneTime = QStringLiteral("oneTime");
const QString custom = QStringLiteral("custom");
const QString production = QStringLiteral("production");
const QString sandbox = QStringLiteral("sandbox");
const QString notSpecified = QStringLiteral("Not specified");

// An unset value becomes the empty text, which is also the value of the "Not specified" row, so
// the picker finds that row.
template <typename E>
QString rawOrEmpty(const std::optional<E> &value)
{
    return value ? toRawValue(*value) : QString();
}

// An unset kind equals no enumeration value, so this is false for it. Callers that negate the
// check therefore treat an unset kind like any kind other than app.
bool isKind(const OfferClassifyFields &fields, AppleIAPType kind)
{
    return fields.productKind == kind;
}

bool hasSubscriptionOffer(const OfferClassifyFields &fields)
{
    // Both conditions are needed: a leftover offer kind on another product kind does not count,
    // nor does a subscription whose offer kind is unset.
    return isKind(fields, AppleIAPType::autoRenewableSubscription)
        && (fields.offerKind == AppleOfferKind::payAsYouGo || fields.offerKind == AppleOfferKind::payUpFront
            || fields.offerKind == AppleOfferKind::free);
}

} // namespace

void setExpirationText(OfferClassifyFields &fields, const QString &text)
{
    // Text that does not parse is kept so that half-typed input is not lost: "3/5/2026" becomes
    // "2026-03-05", while "3/5/" stays "3/5/".
    fields.expiresOn = expirationDateFromFormText(text).value_or(text);
}

int choiceIndex(const ChoiceRows &rows, const QString &value)
{
    // The first match wins, so a duplicate value further down would never be reached.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].value == value)
            return int(i);
    }
    // Callers must test for -1 before indexing the rows.
    return -1;
}

// The starting fields are taken as they are, without the sandbox rule, so a stored sandbox offer
// with a custom code survives opening.
OfferClassifyState::OfferClassifyState(ClassifyInputs inputs, OfferClassifyFields fields, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_fields(std::move(fields))
{
}

void OfferClassifyState::setInputs(const ClassifyInputs &inputs)
{
    // Equal inputs emit nothing, so an owner may pass the same ones repeatedly without causing a
    // refresh.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    Q_EMIT changed();
}

void OfferClassifyState::setFields(const OfferClassifyFields &fields)
{
    // Works on a copy because the sandbox rule below may alter the code kind before the value is
    // stored.
    OfferClassifyFields next = fields;
    // Sandbox codes cannot be reusable custom codes; a value that was
    // already so when the form appeared stays as it was stored.
    if (m_shown && next.environment != m_fields.environment && next.environment == sandbox)
        next.codeKind = oneTime;
    // Compared after the sandbox rule, so the test is against what would really be stored. It also
    // stops a control that writes back its current text from setting off another changed().
    if (next == m_fields)
        return;
    // Stored before the signal, so a slot run by changed() already reads the new fields.
    m_fields = std::move(next);
    Q_EMIT changed();
}

// ---- what shows ----

bool OfferClassifyState::showsPurchaseFields() const
{
    return !isKind(m_fields, AppleIAPType::app);
}

bool OfferClassifyState::showsSubscriptionDuration() const
{
    return isKind(m_fields, AppleIAPType::autoRenewableSubscription);
}

bool OfferClassifyState::showsSubscriptionTerms() const
{
    return hasSubscriptionOffer(m_fields);
}

bool OfferClassifyState::dealPriceIsFree() const
{
    // Depends on the offer kind alone; a typed price of zero does not make the offer free here.
    return m_fields.offerKind == AppleOfferKind::free;
}

bool OfferClassifyState::showsCustomNote() const
{
    return m_fields.codeKind == custom;
}

bool OfferClassifyState::showsCustomCountError() const
{
    // Counts of 0 and 1 pass; the error starts at 2 codes with the custom kind chosen.
    return showsCustomNote() && m_inputs.codeCount >= 2;
}

bool OfferClassifyState::showsSandboxLabel() const
{
    return m_fields.environment == sandbox;
}

bool OfferClassifyState::showsMissingExpiration() const
{
    return m_inputs.requireExpiration && details().missingExpirationMessage().has_value();
}

QString OfferClassifyState::missingExpirationText() const
{
    return details().missingExpirationMessage().value_or(QString());
}

bool OfferClassifyState::showsEligibility() const
{
    return !isKind(m_fields, AppleIAPType::app);
}

QString OfferClassifyState::expirationLabel() const
{
    return details().requiresExpiration() ? requiredExpirationLabel : optionalExpirationLabel;
}

QString OfferClassifyState::expirationGuidance() const
{
    return details().expirationGuidance();
}

QString OfferClassifyState::renewalNote() const
{
    // Three states are told apart: unset, false and true. The unset case must return first,
    // because the next test dereferences the optional.
    if (!m_fields.autoRenewEnabled)
        return QStringLiteral("Apple shows the renewal terms before redemption.");
    if (!*m_fields.autoRenewEnabled)
        return QStringLiteral("This offer does not renew automatically after the free period.");
    return QStringLiteral(
        "After the offer period ends, the subscription renews at the regular App Store price unless canceled.");
}

QString OfferClassifyState::closingMessage() const
{
    // The fields' own message takes precedence. The details are asked only when the fields have
    // none and the owner requires an expiry.
    std::optional<QString> message = m_fields.validationMessage();
    const WharfenPromoDetails promo = details();
    if (!message && m_inputs.requireExpiration)
        message = promo.validationMessage();
    // An empty name says nothing yet; a name of spaces is a name to judge.
    if (!message || m_fields.name.isEmpty())
        return {};
    // With the expiry required the two expiry labels say this one.
    if (message == promo.missingExpirationMessage())
        return {};
    return *message;
}

// ---- pickers ----

ChoiceRows OfferClassifyState::productKindRows() const
{
    ChoiceRows rows;
    for (AppleIAPType kind : allCases<AppleIAPType>())
        rows.append({title(kind), toRawValue(kind)});
    return rows;
}

QString OfferClassifyState::productKindValue() const
{
    // Unlike the other optional pickers, an unset kind is reported as the unspecified kind, not as
    // the empty text.
    return toRawValue(m_fields.productKind.value_or(AppleIAPType::unspecified));
}

ChoiceRows OfferClassifyState::subscriptionDurationRows() const
{
    // The leading row has the empty value, so an unset duration has a row to select.
    ChoiceRows rows{{notSpecified, QString()}};
    for (AppleSubscriptionDuration duration : allCases<AppleSubscriptionDuration>())
        rows.append({title(duration), toRawValue(duration)});
    return rows;
}

QString OfferClassifyState::subscriptionDurationValue() const
{
    return rawOrEmpty(m_fields.subscriptionDuration);
}

ChoiceRows OfferClassifyState::offerKindRows() const
{
    ChoiceRows rows{{notSpecified, QString()}};
    // Titles need a definite kind, so an unset one is worded as unspecified; the choices below
    // still receive the optional itself.
    const AppleIAPType productKind = m_fields.productKind.value_or(AppleIAPType::unspecified);
    for (AppleOfferKind kind : offerKindChoices(m_fields.productKind))
        rows.append({title(kind, productKind), toRawValue(kind)});
    return rows;
}

QString OfferClassifyState::offerKindValue() const
{
    return rawOrEmpty(m_fields.offerKind);
}

ChoiceRows OfferClassifyState::offerDurationRows() const
{
    ChoiceRows rows{{notSpecified, QString()}};
    // The label doubles as the stored value, so changing its wording would leave offers saved with
    // the old text without a matching row.
    for (const QString &label : m_fields.offerDurationChoices())
        rows.append({label, label});
    return rows;
}

QString OfferClassifyState::offerDurationValue() const
{
    return m_fields.offerDuration.value_or(QString());
}

ChoiceRows OfferClassifyState::autoRenewRows() const
{
    return {{QStringLiteral("Not specified \u00b7 Apple shows the terms"), QString()},
            {QStringLiteral("Renews at the regular price"), QStringLiteral("true")},
            {QStringLiteral("Does not renew automatically"), QStringLiteral("false")}};
}

QString OfferClassifyState::autoRenewValue() const
{
    if (!m_fields.autoRenewEnabled)
        return {};
    return *m_fields.autoRenewEnabled ? QStringLiteral("true") : QStringLiteral("false");
}

ChoiceRows OfferClassifyState::introOfferRows() const
{
    return {{notSpecified, QString()},
            {QStringLiteral("Combines with introductory offers"), QStringLiteral("stackWithIntroOffers")},
            {QStringLiteral("Replaces introductory offer"), QStringLiteral("replaceIntroOffers")}};
}

QString OfferClassifyState::introOfferValue() const
{
    return m_fields.introOfferEligibility.value_or(QString());
}

ChoiceRows OfferClassifyState::codeKindRows() const
{
    // Custom codes need a non-sandbox environment and a product kind other than app. An unset
    // product kind with production allows them.
    const bool customAllowed = m_fields.environment != sandbox && !isKind(m_fields, AppleIAPType::app);
    return {{QStringLiteral("One-time codes"), oneTime}, {QStringLiteral("Reusable custom code"), custom, customAllowed}};
}

ChoiceRows OfferClassifyState::environmentRows() const
{
    // The code kind plays no part here: sandbox can be chosen while a custom code is stored, and
    // setFields() then switches the kind.
    return {{QStringLiteral("Production"), production},
            {QStringLiteral("Sandbox \u00b7 Test Only"), sandbox, !isKind(m_fields, AppleIAPType::app)}};
}

QStringList OfferClassifyState::eligibilityCodes() const
{
    return admittedEligibilityCodes(m_fields.productKind);
}

// ---- edits ----

void OfferClassifyState::setName(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.name = text; });
}

void OfferClassifyState::setReferenceName(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.referenceName = text; });
}

void OfferClassifyState::setIapName(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.iapName = text; });
}

void OfferClassifyState::setIapProductId(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.iapProductId = text; });
}

void OfferClassifyState::setOriginalPriceText(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.originalPriceText = text; });
}

void OfferClassifyState::setDealPriceText(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.dealPriceText = text; });
}

void OfferClassifyState::setCurrencyCode(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.currencyCode = text; });
}

void OfferClassifyState::setExpiration(const QString &text)
{
    edit([&](OfferClassifyFields &f) { setExpirationText(f, text); });
}

void OfferClassifyState::setTerritoryCodesText(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.territoryCodesText = text; });
}

void OfferClassifyState::setRedemptionLimitText(const QString &text)
{
    edit([&](OfferClassifyFields &f) { f.redemptionLimitText = text; });
}

void OfferClassifyState::setEligibility(const QString &code, bool on)
{
    edit([&](OfferClassifyFields &f) {
        if (on)
            f.customerEligibility.insert(code);
        else
            f.customerEligibility.remove(code);
    });
}

void OfferClassifyState::chooseProductKind(const QString &value)
{
    // Every row names a kind; "Not specified" stores unspecified.
    const auto kind = fromRawValue<AppleIAPType>(value);
    // Goes through setProductKind() instead of assigning the member, and text that names no kind
    // falls back to unspecified.
    edit([&](OfferClassifyFields &f) { f.setProductKind(kind.value_or(AppleIAPType::unspecified)); });
}

void OfferClassifyState::chooseSubscriptionDuration(const QString &value)
{
    edit([&](OfferClassifyFields &f) {
        f.subscriptionDuration = fromRawValue<AppleSubscriptionDuration>(value);
        // Must follow the assignment, so that the offer duration is reconciled with the new
        // subscription duration and not the previous one.
        f.reconcileOfferDuration();
    });
}

void OfferClassifyState::chooseOfferKind(const QString &value)
{
    edit([&](OfferClassifyFields &f) { f.setOfferKind(fromRawValue<AppleOfferKind>(value)); });
}

void OfferClassifyState::chooseOfferDuration(const QString &value)
{
    edit([&](OfferClassifyFields &f) {
        // The empty text is stored as unset, so "Not specified" and a never-chosen duration
        // compare equal in setFields().
        f.offerDuration = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    });
}

void OfferClassifyState::chooseAutoRenew(const QString &value)
{
    edit([&](OfferClassifyFields &f) {
        if (value.isEmpty())
            f.autoRenewEnabled.reset();
        else
            f.autoRenewEnabled = value == QStringLiteral("true");
    });
}

void OfferClassifyState::chooseIntroOffers(const QString &value)
{
    edit([&](OfferClassifyFields &f) {
        f.introOfferEligibility = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    });
}

void OfferClassifyState::chooseCodeKind(const QString &value)
{
    // The lock covers choices made through the picker only; the owner can still change the code
    // kind with setFields().
    if (m_inputs.codeOptionsLocked)
        return;
    const ChoiceRows rows = codeKindRows();
    const int row = choiceIndex(rows, value);
    // The range test comes first because rows[-1] would be invalid. With sandbox stored, "custom"
    // is found at row 1 but disabled, so the choice is dropped and nothing is emitted.
    if (row < 0 || !rows[row].enabled)
        return;
    edit([&](OfferClassifyFields &f) { f.codeKind = value; });
}

void OfferClassifyState::chooseEnvironment(const QString &value)
{
    if (m_inputs.codeOptionsLocked)
        return;
    const ChoiceRows rows = environmentRows();
    const int row = choiceIndex(rows, value);
    // For an app, "sandbox" is row 1 and disabled, so the stored environment stays.
    if (row < 0 || !rows[row].enabled)
        return;
    // While the form is shown, going from production to sandbox with a custom code also stores
    // one-time codes, in the same single changed().
    edit([&](OfferClassifyFields &f) { f.environment = value; });
}

} // namespace kippet::offers

#include "moc_OfferClassifyState.cpp"
