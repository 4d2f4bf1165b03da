#pragma once

#include <QString>

#include <memory>

namespace kippet {

// The desktop's clipboard as the hand-out actions use it: one plain string
// replaces whatever was there.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and writes `text` as its one plain string. True
    // only when reading the clipboard back gives exactly `text`.
    virtual bool writeText(const QString &text) = 0;
};

// The application's clipboard (QGuiApplication::clipboard()); needs a
// running QGuiApplication.
std::shared_ptr<Pasteboard> systemPasteboard();

} // namespace kippet
