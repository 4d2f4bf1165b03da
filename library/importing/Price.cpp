#include "library/importing/Price.h"

#include <QLocale>

#include <unicode/ucurr.h>
#include <unicode/unum.h>

#include <cmath>
#include <memory>

namespace kippet {

namespace {

struct FormatCloser {
    void operator()(UNumberFormat *f) const { unum_close(f); }
};
using Format = std::unique_ptr<UNumberFormat, FormatCloser>;

// The ICU name of the locale the user works in now.
QByteArray currentLocaleId()
{
    return QLocale().name().toLatin1();
}

Format openFormat(UNumberFormatStyle style, const QByteArray &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    Format format(unum_open(style, nullptr, 0, locale.constData(), nullptr, &status));
    if (U_FAILURE(status))
        return nullptr;
    return format;
}

// Reads the whole text with the format; none when it does not read or
// leaves characters over.
std::optional<double> readWhole(UNumberFormat *format, const QString &text)
{
    if (!format)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const double value = unum_parseDouble(format, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()),
                                          &position, &status);
    if (U_FAILURE(status) || position != text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The currency of the locale, USD when it has none.
std::u16string localeCurrency(const QByteArray &locale)
{
    UChar buffer[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(locale.constData(), buffer, 4, &status);
    if (U_FAILURE(status) || length != 3)
        return u"USD";
    return std::u16string(reinterpret_cast<const char16_t *>(buffer), 3);
}

} // namespace

std::optional<double> parsePrice(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QByteArray locale = currentLocaleId();

    for (UNumberFormatStyle style : {UNUM_CURRENCY, UNUM_DECIMAL}) {
        Format format = openFormat(style, locale);
        if (format && style == UNUM_CURRENCY) {
            UErrorCode status = U_ZERO_ERROR;
            const std::u16string currency = localeCurrency(locale);
            unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE, reinterpret_cast<const UChar *>(currency.c_str()), 3, &status);
        }
        if (const std::optional<double> value = readWhole(format.get(), trimmed)) {
            if (*value >= 0)
                return value;
            return std::nullopt;
        }
    }

    if (trimmed.contains(QLatin1Char('-')))
        return std::nullopt;
    QString plain;
    for (const QChar c : trimmed) {
        if (c == QLatin1Char(','))
            continue;
        if (c == QLatin1Char('.') || c.isNumber())
            plain.append(c);
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

QString currencyPriceText(double amount)
{
    const QByteArray locale = currentLocaleId();
    Format format = openFormat(UNUM_CURRENCY, locale);
    if (format) {
        UErrorCode status = U_ZERO_ERROR;
        const std::u16string currency = localeCurrency(locale);
        unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE, reinterpret_cast<const UChar *>(currency.c_str()), 3, &status);
        unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, 0);
        unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, 2);
        UChar buffer[128];
        status = U_ZERO_ERROR;
        const int32_t length = unum_formatDouble(format.get(), amount, buffer, 128, nullptr, &status);
        if (U_SUCCESS(status) && length <= 128)
            return QString(reinterpret_cast<const QChar *>(buffer), length);
    }
    return QLocale::c().toString(amount, 'f', 2);
}

} // namespace kippet
