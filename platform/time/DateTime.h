#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace kippet::datetime {

// Internet date-time ("2025-03-07T18:30:00Z", "2025-03-07T18:30:00.125+01:00"):
// a calendar date, "T", a time with colons and a zone ("Z" or an offset with
// a colon). Read first with fractional seconds, then without; a text without
// a zone, or with anything else around it, is not a date.
std::optional<QDateTime> parseInternetDateTime(QStringView text);
// The same for a stamp that may be absent; none when absent.
std::optional<QDateTime> parseOptionalInternetDateTime(const std::optional<QString> &text);

// Writes a date in UTC in the same form ("...Z"); with fractional seconds,
// three digits of milliseconds are written.
QString formatInternetDateTime(const QDateTime &date, bool fractionalSeconds = false);

// Seconds since 2001-01-01T00:00:00Z, the form dates take in saved records.
// Only dates within maximumReferenceSeconds of that instant are read; any
// other number (infinite, not a number, or too far off) gives an invalid
// QDateTime.
inline constexpr double maximumReferenceSeconds = 1e14; // about three million years
double toReferenceSeconds(const QDateTime &date);
QDateTime fromReferenceSeconds(double seconds);

// 2001-01-01T00:00:00Z.
QDateTime referenceDate();

} // namespace kippet::datetime
