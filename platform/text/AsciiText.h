#pragma once

#include <QStringView>

#include <optional>

namespace kippet {

// True when the text holds only the ASCII digits 0 to 9 and is not empty.
bool isAsciiDigits(QStringView text);

// An optional "+" or "-" and ASCII digits, within the signed 64-bit range;
// none for anything else.
std::optional<qint64> parseWholeNumber(QStringView text);

} // namespace kippet
