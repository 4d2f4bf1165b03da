/*
 * Reads typed price text as a non-negative number, trying the locale's parsers before a plain
 * digit filter, and writes amounts back as price text.
 */
#include "library/importing/Price.h"

#include "platform/locale/LocaleFormat.h"

#include <QLocale>

#include <cmath>

namespace kippet {

std::optional<double> parsePrice(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    for (auto parse : {&locale::parseCurrency, &locale::parseDecimal}) {
        // The first parser that reads the text decides, so a negative amount ends in none here
        // instead of going on to the next.
        if (const std::optional<double> value = parse(trimmed, QByteArray()))
            return *value >= 0 ? value : std::nullopt;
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
    const double number = QLocale::c().toDouble(plain, &ok);
    if (!ok || !std::isfinite(number) || number < 0)
        return std::nullopt;
    return number;
}

QString currencyPriceText(double amount)
{
    const QString currency = locale::localeCurrencyCode().value_or(QStringLiteral("USD"));
    return locale::formatCurrency(amount, currency, 0, 2);
}

} // namespace kippet
