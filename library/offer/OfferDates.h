#pragma once

// Expiry days of offer-code batches: "yyyy-MM-dd" calendar days in Pacific
// time (America/Los_Angeles, from the system time-zone database), read
// strictly. A day stands for its first instant, local midnight.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace kippet {

// Reads and writes "yyyy-MM-dd" days in Pacific time, Gregorian calendar.
class PacificDateFormatter {
public:
    PacificDateFormatter();
    const QTimeZone &timeZone() const { return m_zone; }
    // The start of the day; none for a text that is no such day. Reading
    // is not lenient about the calendar (no 30 February) but accepts
    // unpadded fields; use isValidExpirationDate for the strict form.
    std::optional<QDateTime> date(QStringView text) const;
    // The instant's Pacific calendar day.
    QString string(const QDateTime &instant) const;

private:
    QTimeZone m_zone;
};

PacificDateFormatter pacificDateFormatter();

// True when the text is exactly four, two and two ASCII digits joined by
// hyphens and names a real Pacific calendar day (written back identically).
bool isValidExpirationDate(QStringView text);

// 2025-03-07 → 03/07/2025; any other text comes back unchanged.
QString expirationFormText(const QString &text);

// The form's MM/DD/YYYY text (or a "yyyy-MM-dd" text) → "yyyy-MM-dd", or none.
std::optional<QString> expirationDateFromFormText(const QString &text);

// A valid day as an abbreviated date of the current locale, shown in
// Pacific time ("Mar 7, 2025" in en_US); any other text unchanged.
QString expirationDisplayText(const QString &text);

} // namespace kippet
