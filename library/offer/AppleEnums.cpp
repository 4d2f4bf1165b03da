/*
 * Turns three enumerations into stored text, labels and picker choices, and reads stored text
 * back. One constant table per enumeration pairs each case with its raw text, and the file-local
 * templates write, read and list from that table, so the public overloads only pick a table.
 * Labels and choices come from switches instead and do not use the tables. A new case therefore
 * needs a table row, a label and, for offer kinds and subscription lengths, a look at the choice
 * functions.
 */
#include "library/offer/AppleEnums.h"

#include <array>
#include <utility>

namespace kippet {

namespace {
// Linear search in which the first match wins. A value without a row gives a null QString, which
// also counts as empty.
template <class E, std::size_t N>
QString rawOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[e, raw] : table)
        if (e == value)
            return QString::fromLatin1(raw);
    return {};
}

// Compares the whole text, so a different case or a stray space makes it fail. On failure *out
// keeps its old value, so callers must test the result before using it.
template <class E, std::size_t N>
bool parseFrom(const std::array<std::pair<E, const char *>, N> &table, QStringView text, E *out)
{
    for (const auto &[e, raw] : table) {
        if (text == QLatin1StringView(raw)) {
            *out = e;
            return true;
        }
    }
    return false;
}

// The result follows row order, so the order of the rows is what allCases hands to its callers.
template <class E, std::size_t N>
QList<E> casesOf(const std::array<std::pair<E, const char *>, N> &table)
{
    QList<E> out;
    for (const auto &entry : table)
        out.append(entry.first);
    return out;
}

// Rows stand in declaration order because allCases promises it. The row count is part of the type:
// one row too many does not compile, but one too few leaves a last row with the first case and a
// null text, and parseFrom would then read an empty text as app.
constexpr std::array<std::pair<AppleIAPType, const char *>, 6> kIAPTypes{{
    {AppleIAPType::app, "app"},
    {AppleIAPType::unspecified, "unspecified"},
    {AppleIAPType::consumable, "consumable"},
    {AppleIAPType::nonConsumable, "nonConsumable"},
    {AppleIAPType::autoRenewableSubscription, "autoRenewableSubscription"},
    {AppleIAPType::nonRenewingSubscription, "nonRenewingSubscription"},
}};

// The same rules hold here as for kIAPTypes. The texts are also the stored form, so changing one
// makes values saved earlier fail to parse.
constexpr std::array<std::pair<AppleSubscriptionDuration, const char *>, 6> kDurations{{
    {AppleSubscriptionDuration::oneWeek, "oneWeek"},
    {AppleSubscriptionDuration::oneMonth, "oneMonth"},
    {AppleSubscriptionDuration::twoMonths, "twoMonths"},
    {AppleSubscriptionDuration::threeMonths, "threeMonths"},
    {AppleSubscriptionDuration::sixMonths, "sixMonths"},
    {AppleSubscriptionDuration::oneYear, "oneYear"},
}};

constexpr std::array<std::pair<AppleOfferKind, const char *>, 4> kOfferKinds{{
    {AppleOfferKind::payAsYouGo, "payAsYouGo"},
    {AppleOfferKind::payUpFront, "payUpFront"},
    {AppleOfferKind::free, "free"},
    {AppleOfferKind::paid, "paid"},
}};

// The unit is appended as given, so callers pass the plural and leave out the number 1: 6 and 12
// with "Months" give "6 Months" and "12 Months".
QStringList counted(std::initializer_list<int> numbers, const QString &unit)
{
    QStringList out;
    for (int n : numbers)
        out.append(QString::number(n) + u' ' + unit);
    return out;
}
} // namespace

QString toRawValue(AppleIAPType value) { return rawOf(kIAPTypes, value); }
QString toRawValue(AppleSubscriptionDuration value) { return rawOf(kDurations, value); }
QString toRawValue(AppleOfferKind value) { return rawOf(kOfferKinds, value); }

bool parseRawValue(QStringView text, AppleIAPType *out) { return parseFrom(kIAPTypes, text, out); }
bool parseRawValue(QStringView text, AppleSubscriptionDuration *out) { return parseFrom(kDurations, text, out); }
bool parseRawValue(QStringView text, AppleOfferKind *out) { return parseFrom(kOfferKinds, text, out); }

// The header only declares the primary template, so an enumeration without a specialization here
// compiles at the call but fails to link.
template <>
QList<AppleIAPType> allCases<AppleIAPType>() { return casesOf(kIAPTypes); }
template <>
QList<AppleSubscriptionDuration> allCases<AppleSubscriptionDuration>() { return casesOf(kDurations); }
template <>
QList<AppleOfferKind> allCases<AppleOfferKind>() { return casesOf(kOfferKinds); }

QString title(AppleIAPType value)
{
    // There is no default label, so a compiler can warn about a case without a title. The return
    // after the switch serves values outside the enumeration.
    switch (value) {
    case AppleIAPType::app: return QStringLiteral("App download");
    case AppleIAPType::unspecified: return QStringLiteral("Not specified");
    case AppleIAPType::consumable: return QStringLiteral("Consumable");
    case AppleIAPType::nonConsumable: return QStringLiteral("Non-Consumable");
    case AppleIAPType::autoRenewableSubscription: return QStringLiteral("Auto-Renewable Subscription");
    case AppleIAPType::nonRenewingSubscription: return QStringLiteral("Non-Renewing Subscription");
    }
    return {};
}

QString title(AppleSubscriptionDuration value)
{
    switch (value) {
    case AppleSubscriptionDuration::oneWeek: return QStringLiteral("1 Week");
    case AppleSubscriptionDuration::oneMonth: return QStringLiteral("1 Month");
    case AppleSubscriptionDuration::twoMonths: return QStringLiteral("2 Months");
    case AppleSubscriptionDuration::threeMonths: return QStringLiteral("3 Months");
    case AppleSubscriptionDuration::sixMonths: return QStringLiteral("6 Months");
    case AppleSubscriptionDuration::oneYear: return QStringLiteral("1 Year");
    }
    return {};
}

QString title(AppleOfferKind value, AppleIAPType productKind)
{
    switch (value) {
    case AppleOfferKind::payAsYouGo: return QStringLiteral("Pay as you go");
    case AppleOfferKind::payUpFront: return QStringLiteral("Pay up front");
    case AppleOfferKind::free:
        // For every product kind but the auto-renewable subscription, unspecified included, the
        // longer label pairs with "Paid Offer".
        return productKind == AppleIAPType::autoRenewableSubscription ? QStringLiteral("Free")
                                                                       : QStringLiteral("Free Offer");
    case AppleOfferKind::paid: return QStringLiteral("Paid Offer");
    }
    return {};
}

QList<AppleOfferKind> offerKindChoices(std::optional<AppleIAPType> productKind)
{
    // An empty optional compares unequal to any value, so a missing product kind gets the one-time
    // choices below.
    if (productKind == AppleIAPType::autoRenewableSubscription)
        return {AppleOfferKind::payAsYouGo, AppleOfferKind::payUpFront, AppleOfferKind::free};
    return {AppleOfferKind::paid, AppleOfferKind::free};
}

QStringList offerDurationChoices(std::optional<AppleOfferKind> offerKind,
                                 std::optional<AppleSubscriptionDuration> subscriptionDuration)
{
    if (!offerKind)
        return {};
    switch (*offerKind) {
    case AppleOfferKind::paid:
        return {};
    // Here and for free the list is fixed, and subscriptionDuration is ignored even when it is
    // empty.
    case AppleOfferKind::payUpFront:
        return {QStringLiteral("1 Month"), QStringLiteral("2 Months"), QStringLiteral("3 Months"),
                QStringLiteral("6 Months"), QStringLiteral("1 Year")};
    case AppleOfferKind::free:
        return {QStringLiteral("3 Days"),  QStringLiteral("1 Week"),   QStringLiteral("2 Weeks"),
                QStringLiteral("1 Month"), QStringLiteral("2 Months"), QStringLiteral("3 Months"),
                QStringLiteral("6 Months"), QStringLiteral("1 Year")};
    case AppleOfferKind::payAsYouGo:
        // Leaves only this switch: the one offer kind whose choices depend on the subscription
        // length goes on below.
        break;
    }
    // Pay as you go: the number of billing periods, never more than a year.
    if (!subscriptionDuration)
        return {};
    const QString weeks = QStringLiteral("Weeks");
    const QString months = QStringLiteral("Months");
    switch (*subscriptionDuration) {
    case AppleSubscriptionDuration::oneWeek:
        // The singular label is put in front by hand because counted would produce "1 Weeks".
        return QStringList{QStringLiteral("1 Week")} + counted({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, weeks);
    case AppleSubscriptionDuration::oneMonth:
        return QStringList{QStringLiteral("1 Month")} + counted({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, months);
    case AppleSubscriptionDuration::twoMonths:
        return counted({2, 4, 6, 8, 10, 12}, months);
    case AppleSubscriptionDuration::threeMonths:
        // Each entry is a whole number of billing periods: one to four periods of three months
        // give 3, 6, 9 and 12.
        return counted({3, 6, 9, 12}, months);
    case AppleSubscriptionDuration::sixMonths:
        return counted({6, 12}, months);
    case AppleSubscriptionDuration::oneYear:
        return {QStringLiteral("1 Year")};
    }
    return {};
}

} // namespace kippet
