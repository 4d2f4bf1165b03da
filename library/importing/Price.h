#pragma once

// Prices as the user types and reads them, in the user's current locale.

#include <QString>

#include <optional>

namespace kippet {

// A non-negative amount read from what the user typed: first as a currency
// amount of the current locale, then as a decimal number of that locale,
// then, without any "-", as plain digits and "." once thousands commas are
// dropped. None for an empty, negative or unreadable text.
std::optional<double> parsePrice(const QString &text);

// The amount written as a price in the current locale's currency (USD when
// the locale has none), with zero to two fraction digits.
QString currencyPriceText(double amount);

} // namespace kippet
