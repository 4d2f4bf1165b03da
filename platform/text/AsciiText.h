#pragma once

#include <QStringView>

namespace kippet {

// True when the text holds only the ASCII digits 0 to 9 and is not empty.
bool isAsciiDigits(QStringView text);

} // namespace kippet
