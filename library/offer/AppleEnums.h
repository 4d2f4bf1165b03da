#pragma once

// Apple's product, subscription-length and offer-kind enumerations.
//
// Every case has a raw value (its name as text), which is what the library
// stores, what the offer details carry and what the service receives. Raw
// values are compared exactly and case-sensitively. The JSON helpers find
// toRawValue/parseRawValue next to each enumeration.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kippet {

// What a code unlocks. Only autoRenewableSubscription counts as a
// subscription; nonRenewingSubscription is treated like a one-time purchase.
enum class AppleIAPType {
    app,
    unspecified,
    consumable,
    nonConsumable,
    autoRenewableSubscription,
    nonRenewingSubscription,
};

// The length of an auto-renewable subscription.
enum class AppleSubscriptionDuration { oneWeek, oneMonth, twoMonths, threeMonths, sixMonths, oneYear };

// The type of offer that a code grants.
enum class AppleOfferKind { payAsYouGo, payUpFront, free, paid };

QString toRawValue(AppleIAPType value);
QString toRawValue(AppleSubscriptionDuration value);
QString toRawValue(AppleOfferKind value);

// Exact, case-sensitive match against the raw values.
bool parseRawValue(QStringView text, AppleIAPType *out);
bool parseRawValue(QStringView text, AppleSubscriptionDuration *out);
bool parseRawValue(QStringView text, AppleOfferKind *out);

// fromRawValue<AppleIAPType>(u"app"): the case, or none for any other text.
template <class E>
std::optional<E> fromRawValue(QStringView text)
{
    E value{};
    if (!parseRawValue(text, &value))
        return std::nullopt;
    return value;
}

// Every case in declaration order (the order of the pickers).
template <class E>
QList<E> allCases();
template <>
QList<AppleIAPType> allCases<AppleIAPType>();
template <>
QList<AppleSubscriptionDuration> allCases<AppleSubscriptionDuration>();
template <>
QList<AppleOfferKind> allCases<AppleOfferKind>();

// User-facing labels.
QString title(AppleIAPType value);
QString title(AppleSubscriptionDuration value);
// The offer kind's label depends on the product kind; callers without one
// pass AppleIAPType::unspecified.
QString title(AppleOfferKind value, AppleIAPType productKind);

// The offer kinds that a product kind admits, in display order.
QList<AppleOfferKind> offerKindChoices(std::optional<AppleIAPType> productKind);

// The offer durations (label texts, in display order) that an offer kind
// admits for a subscription length.
QStringList offerDurationChoices(std::optional<AppleOfferKind> offerKind,
                                 std::optional<AppleSubscriptionDuration> subscriptionDuration);

} // namespace kippet
