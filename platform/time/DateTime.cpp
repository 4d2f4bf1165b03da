/*
 * Converts between dates, internet date-time text and seconds counted from 2001. Reading goes
 * through parse, which walks the text from left to right by position and accepts it only if the
 * zone ends exactly at the last character. Results are in UTC, whatever offset the text carried.
 */
#include "platform/time/DateTime.h"

#include <QTimeZone>

#include <cmath>

namespace kippet::datetime {

namespace {
constexpr qint64 kReferenceEpochMs = 978307200000LL; // 2001-01-01T00:00:00Z in Unix milliseconds

// Reads exactly count digits from a position. It returns false when the text is too short, and
// writes out only on success.
bool digits(QStringView s, qsizetype at, qsizetype count, int *out)
{
    if (at + count > s.size())
        return false;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = s[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    *out = value;
    return true;
}

std::optional<QDateTime> parse(QStringView s, bool withFraction)
{
    // yyyy-MM-ddTHH:mm:ss
    int year, month, day, hour, minute, second;
    // The length test stands before the first direct index; the later reads up to position 18
    // depend on it.
    if (!digits(s, 0, 4, &year) || s.size() < 19 || s[4] != u'-' || !digits(s, 5, 2, &month) || s[7] != u'-'
        || !digits(s, 8, 2, &day) || s[10] != u'T' || !digits(s, 11, 2, &hour) || s[13] != u':'
        || !digits(s, 14, 2, &minute) || s[16] != u':' || !digits(s, 17, 2, &second))
        return std::nullopt;
    qsizetype pos = 19;
    int millis = 0;
    if (withFraction) {
        if (pos >= s.size() || s[pos] != u'.')
            return std::nullopt;
        ++pos;
        const qsizetype start = pos;
        while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9')
            ++pos;
        const qsizetype count = pos - start;
        if (count == 0 || count > 9)
            return std::nullopt;
        // Keep milliseconds; further digits are truncated.
        int scale = 100;
        // The scale goes 100, 10, 1 and then 0, which ends the loop: ".1259" gives 125 and ".5"
        // gives 500.
        for (qsizetype i = start; i < pos && scale > 0; ++i, scale /= 10)
            millis += (s[i].unicode() - u'0') * scale;
    }
    if (pos >= s.size())
        return std::nullopt; // no zone
    int offsetSeconds = 0;
    if (s[pos] == u'Z') {
        ++pos;
    } else if (s[pos] == u'+' || s[pos] == u'-') {
        const int sign = s[pos] == u'-' ? -1 : 1;
        int oh, om;
        if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != u':' || !digits(s, pos + 4, 2, &om))
            return std::nullopt;
        if (oh > 23 || om > 59)
            return std::nullopt;
        // "+01:30" gives 5400 and "-01:30" gives -5400. QDateTime then subtracts the offset on the
        // way to UTC.
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    const QDate date(year, month, day);
    // A second of 60 is refused, so a leap second is not read.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, millis);
    QDateTime local(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}
} // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text)
{
    // The two passes exclude each other: the first needs a dot right after the seconds, the second
    // a zone there.
    if (auto d = parse(text, true))
        return d;
    return parse(text, false);
}

std::optional<QDateTime> parseOptionalInternetDateTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return parseInternetDateTime(*text);
}

QString formatInternetDateTime(const QDateTime &date, bool fractionalSeconds)
{
    // The "Z" is appended as plain text, so the date has to be in UTC before it is written.
    // Without fractions the milliseconds are dropped, not rounded.
    const QDateTime utc = date.toUTC();
    return utc.toString(fractionalSeconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz") : QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QLatin1Char('Z');
}

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs, QTimeZone::utc());
}

// Dates before 2001 come out negative: 1970-01-01T00:00:00Z gives -978307200.
double toReferenceSeconds(const QDateTime &date)
{
    // In doubles: the difference of two far-apart dates may not fit 64 bits.
    return (static_cast<double>(date.toMSecsSinceEpoch()) - static_cast<double>(kReferenceEpochMs)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Checked before any conversion: a double beyond the 64-bit range has no
    // integer value, and the sum could overflow.
    if (!(std::abs(seconds) <= maximumReferenceSeconds))
        return {};
    // At the limit of 1e14 seconds this is 1e17 milliseconds, well within 64 bits even with the
    // epoch added. Rounding is needed because a product may land just below the whole millisecond,
    // and the cast truncates.
    const qint64 ms = static_cast<qint64>(std::round(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + ms, QTimeZone::utc());
}

} // namespace kippet::datetime
