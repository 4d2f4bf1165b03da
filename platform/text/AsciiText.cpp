/*
 * Checks and reads whole numbers written in ASCII digits.
 */
#include "platform/text/AsciiText.h"

namespace kippet {

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<qint64> parseWholeNumber(QStringView text)
{
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.sliced(1);
    // A lone sign leaves an empty rest and is refused here, as are the surrounding spaces
    // toLongLong would accept.
    if (!isAsciiDigits(digits))
        return std::nullopt;
    bool ok = false;
    // Converts with the sign included; 9223372036854775808 overflows and gives none.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace kippet
