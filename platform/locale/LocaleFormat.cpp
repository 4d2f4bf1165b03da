/*
 * Turns amounts, counts and instants into text in a locale's own form, and typed amounts back into
 * numbers, through ICU's C API. An empty locale id is first resolved to the current Qt locale.
 * Number formats are opened for one call and closed by their owning pointers, except in
 * formatInteger, which like formatDateTime keeps opened formats in thread-local storage. ICU
 * failures are not reported as errors: formatting falls back to a plainer text or an empty string,
 * and parsing returns no value.
 */
#include "platform/locale/LocaleFormat.h"

#include <QLocale>

#include <unicode/ucurr.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unum.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace kippet::locale {

namespace {
// The closers let unique_ptr own ICU handles, so that early returns on a failed status release
// them too.
struct NumberFormatCloser {
    void operator()(UNumberFormat *f) const { unum_close(f); }
};
using NumberFormat = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

struct DateFormatCloser {
    void operator()(UDateFormat *f) const { udat_close(f); }
};
using DateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

struct PatternGeneratorCloser {
    void operator()(UDateTimePatternGenerator *g) const { udatpg_close(g); }
};

// The pointer leads into the string's own buffer: the string must stay alive and unmodified while
// ICU reads it.
const UChar *utf16(const QString &s) { return reinterpret_cast<const UChar *>(s.utf16()); }

QByteArray resolved(const QByteArray &localeId) { return localeId.isEmpty() ? currentLocaleId() : localeId; }

// The result is null when ICU cannot open the format, so callers test it before use. ICU's
// warnings, such as falling back to a more general locale, do not count as failures here.
NumberFormat openNumberFormat(UNumberFormatStyle style, const QByteArray &localeId)
{
    UErrorCode status = U_ZERO_ERROR;
    NumberFormat f(unum_open(style, nullptr, 0, resolved(localeId).constData(), nullptr, &status));
    if (U_FAILURE(status))
        return {};
    return f;
}

// Checks only the form, three ASCII letters in either case; "eur" passes, "EU1" and "EURO" do not.
// Whether such a currency exists is left to ICU.
bool isCurrencyCode(const QString &code)
{
    if (code.size() != 3)
        return false;
    for (QChar c : code)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    return true;
}

// Returns an empty string when ICU fails; formatCurrency relies on that to choose its fallback.
QString format(UNumberFormat *f, double amount)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[128];
    const int32_t length = unum_formatDouble(f, amount, buffer, 128, nullptr, &status);
    // A text of exactly 128 units still fits: ICU then only warns that it left out the terminator,
    // and the explicit length below makes a terminator unnecessary.
    if (U_FAILURE(status) || length > 128) {
        // Longer than the stack buffer: measure and format again.
        status = U_ZERO_ERROR;
        QString out(unum_formatDouble(f, amount, nullptr, 0, nullptr, &status), Qt::Uninitialized);
        // Measuring without a buffer leaves an overflow error in the status, and ICU calls do
        // nothing when entered with a failed status, so it is reset before the second pass.
        status = U_ZERO_ERROR;
        unum_formatDouble(f, amount, reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), nullptr, &status);
        return U_FAILURE(status) ? QString() : out;
    }
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

// Accepts a text only if the number reaches to its end. A null format is allowed and gives no
// value, so parseTyped need not check that opening succeeded.
std::optional<double> parseWhole(UNumberFormat *f, const QString &text)
{
    if (!f || text.isEmpty())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const double value = unum_parseDouble(f, utf16(text), int32_t(text.size()), &position, &status);
    // ICU stops quietly at the first character it cannot use: for "12abc" the position is 2 while
    // the size is 5, so the text is refused.
    if (U_FAILURE(status) || position != text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The fields of each style as an ICU skeleton; the locale's pattern
// generator turns them into the locale's own order and punctuation (so
// "abbreviated" is "Mar 7, 2025" in English and "7. März 2025" in German).
const char16_t *skeleton(DateStyle style)
{
    switch (style) {
    case DateStyle::none: return u"";
    case DateStyle::numeric: return u"yMd";
    case DateStyle::abbreviated: return u"yMMMd";
    case DateStyle::long_: return u"yMMMMd";
    case DateStyle::complete: return u"yMMMMEEEEd";
    }
    return u"";
}

// The letter j asks ICU for the hour cycle the locale prefers, so one skeleton serves both 12-hour
// and 24-hour locales.
const char16_t *skeleton(TimeStyle style)
{
    switch (style) {
    case TimeStyle::none: return u"";
    case TimeStyle::shortened: return u"jmm";
    case TimeStyle::standard: return u"jmmss";
    case TimeStyle::complete: return u"jmmssz";
    }
    return u"";
}

// The locale's best pattern for a skeleton; empty when ICU has none.
QString bestPattern(const QByteArray &localeId, const QString &skeletonText)
{
    // The locale id is used as given, so an empty one must be resolved by the caller beforehand.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, PatternGeneratorCloser> generator(
        udatpg_open(localeId.constData(), &status));
    if (U_FAILURE(status) || !generator)
        return {};
    UChar buffer[128];
    status = U_ZERO_ERROR;
    const int32_t length = udatpg_getBestPattern(generator.get(), utf16(skeletonText), int32_t(skeletonText.size()),
                                                 buffer, 128, &status);
    if (U_FAILURE(status) || length <= 0 || length >= 128)
        return {};
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}
} // namespace

QByteArray currentLocaleId()
{
    const QLocale current;
    // Qt names this locale "C", which is not an ICU locale id; ICU's counterpart is en_US_POSIX.
    if (current.language() == QLocale::C)
        return QByteArrayLiteral("en_US_POSIX");
    return current.name().toLatin1();
}

std::optional<QString> localeCurrencyCode(const QByteArray &localeId)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[8];
    const int32_t length = ucurr_forLocale(resolved(localeId).constData(), buffer, 8, &status);
    if (U_FAILURE(status) || length != 3)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

// Gives 0 for "jpy", for instance, which is put in upper case first; a malformed code or an ICU
// failure gives 2.
int currencyFractionDigits(const QString &currencyCode)
{
    if (!isCurrencyCode(currencyCode))
        return 2;
    const QString upper = currencyCode.toUpper();
    UErrorCode status = U_ZERO_ERROR;
    const int32_t digits = ucurr_getDefaultFractionDigits(utf16(upper), &status);
    return U_FAILURE(status) ? 2 : int(digits);
}

QString formatCurrency(double amount, const QString &currencyCode, std::optional<int> minFractionDigits,
                       std::optional<int> maxFractionDigits, const QByteArray &localeId)
{
    NumberFormat f = isCurrencyCode(currencyCode) ? openNumberFormat(UNUM_CURRENCY, localeId) : NumberFormat();
    if (f) {
        UErrorCode status = U_ZERO_ERROR;
        const QString upper = currencyCode.toUpper();
        // The fixed length of 3 holds because isCurrencyCode has already passed the code.
        unum_setTextAttribute(f.get(), UNUM_CURRENCY_CODE, utf16(upper), 3, &status);
        if (U_SUCCESS(status)) {
            // Limits are set only when given; otherwise the format keeps its own digits for the
            // currency.
            if (minFractionDigits)
                unum_setAttribute(f.get(), UNUM_MIN_FRACTION_DIGITS, *minFractionDigits);
            if (maxFractionDigits)
                unum_setAttribute(f.get(), UNUM_MAX_FRACTION_DIGITS, *maxFractionDigits);
            const QString out = format(f.get(), amount);
            if (!out.isEmpty())
                return out;
        }
    }
    // Not a currency ICU can write: the plain amount, then the code.
    const QString number = formatDecimal(amount, minFractionDigits.value_or(0), maxFractionDigits.value_or(2), localeId);
    return currencyCode.isEmpty() ? number : number + u' ' + currencyCode;
}

QString formatDecimal(double amount, int minFractionDigits, int maxFractionDigits, const QByteArray &localeId)
{
    NumberFormat f = openNumberFormat(UNUM_DECIMAL, localeId);
    // Without an ICU format Qt writes the number, and neither the locale nor the digit limits
    // apply.
    if (!f)
        return QString::number(amount);
    unum_setAttribute(f.get(), UNUM_MIN_FRACTION_DIGITS, minFractionDigits);
    unum_setAttribute(f.get(), UNUM_MAX_FRACTION_DIGITS, maxFractionDigits);
    return format(f.get(), amount);
}

QString formatInteger(qint64 value, const QByteArray &localeId)
{
    // Opening a format costs far more than using it, and counts are written
    // by the hundred (a list's rows): the last locale's format is kept, one
    // for each thread, as ICU's formats are not shared between threads.
    struct Kept {
        QByteArray localeId;
        NumberFormat format;
    };
    thread_local std::optional<Kept> kept;
    // Resolving before the comparison matters: with an empty id, a change of the current locale
    // then gives a different key and opens a new format.
    const QByteArray id = resolved(localeId);
    // A failed open is kept as well, as a null format, so the same locale is not tried again until
    // another one has replaced it.
    if (!kept || kept->localeId != id)
        kept = Kept{id, openNumberFormat(UNUM_DECIMAL, id)};
    UNumberFormat *const f = kept->format.get();
    if (!f)
        return QString::number(value);
    UErrorCode status = U_ZERO_ERROR;
    // The longest value, -9,223,372,036,854,775,808, takes 26 characters with its separators.
    // Formatting as int64 also keeps digits that a double would round away above 2^53.
    UChar buffer[64];
    const int32_t length = unum_formatInt64(f, value, buffer, 64, nullptr, &status);
    if (U_FAILURE(status) || length > 64)
        return QString::number(value);
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

namespace {
// Locales write a no-break space (or a narrow one) between amount and symbol
// where people type an ordinary space: a typed text is read both ways.
std::optional<double> parseTyped(UNumberFormatStyle style, const QString &text, const QByteArray &localeId)
{
    NumberFormat f = openNumberFormat(style, localeId);
    if (const auto value = parseWhole(f.get(), text))
        return value;
    if (!text.contains(QLatin1Char(' ')))
        return std::nullopt;
    // Each try starts from the original text and swaps all its ordinary spaces for one kind, first
    // U+00A0, then U+202F.
    for (const QChar space : {QChar(0x00A0), QChar(0x202F)}) {
        if (const auto value = parseWhole(f.get(), QString(text).replace(QLatin1Char(' '), space)))
            return value;
    }
    return std::nullopt;
}
} // namespace

std::optional<double> parseCurrency(const QString &text, const QByteArray &localeId)
{
    return parseTyped(UNUM_CURRENCY, text, localeId);
}

std::optional<double> parseDecimal(const QString &text, const QByteArray &localeId)
{
    return parseTyped(UNUM_DECIMAL, text, localeId);
}

// Returns an empty string for an invalid instant, for two styles of none, or when ICU fails. An
// invalid zone is read as UTC.
QString formatDateTime(const QDateTime &instant, const QTimeZone &zone, DateStyle dateStyle, TimeStyle timeStyle,
                       const QByteArray &localeId)
{
    if (!instant.isValid())
        return {};
    // Date and time fields are joined into one skeleton, so the locale also decides how the two
    // parts are combined: abbreviated with shortened gives "yMMMdjmm".
    const QString skeletonText = QString::fromUtf16(skeleton(dateStyle)) + QString::fromUtf16(skeleton(timeStyle));
    if (skeletonText.isEmpty())
        return {};
    const QByteArray id = resolved(localeId);
    const QString zoneId = QString::fromLatin1(zone.isValid() ? zone.id() : QByteArrayLiteral("UTC"));
    // Finding the pattern builds ICU's pattern generator, which costs far
    // more than formatting: the formats of the last few locale, zone and
    // style combinations are kept, one set for each thread, as ICU's formats
    // are not shared between threads.
    struct Kept {
        QByteArray localeId;
        QString zoneId;
        QString skeleton;
        DateFormat format;
    };
    thread_local std::vector<Kept> kept;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) {
        return k.localeId == id && k.zoneId == zoneId && k.skeleton == skeletonText;
    });
    // Failures return before anything is stored, so a combination that ICU refuses is tried anew
    // on each call.
    if (found == kept.end()) {
        const QString pattern = bestPattern(id, skeletonText);
        if (pattern.isEmpty())
            return {};
        UErrorCode status = U_ZERO_ERROR;
        DateFormat opened(udat_open(UDAT_PATTERN, UDAT_PATTERN, id.constData(), utf16(zoneId),
                                    int32_t(zoneId.size()), utf16(pattern), int32_t(pattern.size()), &status));
        if (U_FAILURE(status))
            return {};
        // At most eight formats stay open per thread. The one added first goes, however recently
        // it was used, since a hit does not move its entry.
        if (kept.size() >= 8)
            kept.erase(kept.begin());
        kept.push_back(Kept{id, zoneId, skeletonText, std::move(opened)});
        // Erasing and appending invalidate the earlier iterator, so it is taken again from the new
        // last entry.
        found = kept.end() - 1;
    }
    UDateFormat *const f = found->format.get();
    const UDate when = UDate(instant.toMSecsSinceEpoch());
    UErrorCode status = U_ZERO_ERROR;
    // This first pass only measures: with no buffer, ICU reports an overflow and returns the
    // needed length, which is why that one error is let through.
    const int32_t length = udat_format(f, when, nullptr, 0, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    QString out(length, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    udat_format(f, when, reinterpret_cast<UChar *>(out.data()), length, nullptr, &status);
    // A text that fills the buffer exactly is not terminated; that is fine.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return {};
    return out;
}

} // namespace kippet::locale
