#pragma once

// Locale-dependent numbers, prices and dates, written and read the way the
// user's current locale does it (ICU locale data).
//
// "Current locale" is QLocale()'s: the system locale, or whatever
// QLocale::setDefault() made the default (tests pin it that way). It is read
// at every call, so texts follow later locale changes. Every function also
// takes an explicit ICU locale id ("en_US", "de_DE"); an empty id means the
// current locale.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kippet::locale {

// ICU locale id of the current locale ("en_US"; the C locale is "en_US_POSIX").
QByteArray currentLocaleId();

// The ISO 4217 code of the locale's own currency ("USD" for en_US), or none
// when the locale has no currency.
std::optional<QString> localeCurrencyCode(const QByteArray &localeId = {});

// The usual number of fraction digits of an ISO currency (2 for USD, 0 for
// JPY, 3 for KWD); 2 for a code that ICU does not know.
int currencyFractionDigits(const QString &currencyCode);

// An amount in the currency style of the locale for the given currency
// ("$4.50" in en_US, "4,50 €" in de_DE). Without fraction-digit limits the
// currency's usual digits are used.
QString formatCurrency(double amount, const QString &currencyCode, std::optional<int> minFractionDigits = {},
                       std::optional<int> maxFractionDigits = {}, const QByteArray &localeId = {});

// A plain number in the locale's decimal style, with grouping.
QString formatDecimal(double amount, int minFractionDigits, int maxFractionDigits, const QByteArray &localeId = {});

// A whole number with the locale's digit grouping ("1,234").
QString formatInteger(qint64 value, const QByteArray &localeId = {});

// Reads a whole text as an amount in the locale's currency style (with the
// locale's own currency) or decimal style; none unless the entire text is
// consumed and the number is finite. An ordinary space also stands for the
// no-break spaces the locale writes.
std::optional<double> parseCurrency(const QString &text, const QByteArray &localeId = {});
std::optional<double> parseDecimal(const QString &text, const QByteArray &localeId = {});

// Date and time styles, as fields that the locale orders and punctuates in
// its own way: `numeric` "3/7/2025", `abbreviated` "Mar 7, 2025" ("7. März
// 2025" in de_DE), `long_` "March 7, 2025", `complete` "Friday, March 7,
// 2025"; `shortened` "9:41 AM", `standard` "9:41:00 AM", `complete` with the
// zone's short name.
enum class DateStyle { none, numeric, abbreviated, long_, complete };
enum class TimeStyle { none, shortened, standard, complete };

// An instant written in the locale's date and time styles (and the locale's
// calendar), as seen in the given time zone.
QString formatDateTime(const QDateTime &instant, const QTimeZone &zone, DateStyle dateStyle, TimeStyle timeStyle,
                       const QByteArray &localeId = {});

} // namespace kippet::locale
