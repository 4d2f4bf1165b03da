#pragma once

#include <QString>
#include <QStringView>

namespace kippet {

// The number of user-perceived characters (extended grapheme clusters) of
// the text: "e" with a combining accent, a flag or a family emoji count one.
qsizetype graphemeCount(QStringView text);

// The first user-perceived character of the text (empty for an empty text).
QString firstGrapheme(QStringView text);

} // namespace kippet
