#pragma once

#include "platform/clipboard/Pasteboard.h"

#include <QStringList>

namespace kippet::test {

// A clipboard for tests: keeps what was written, or refuses every write
// while `refusing` is set (the text then stays as it was).
class FakePasteboard final : public Pasteboard {
public:
    bool writeText(const QString &value) override
    {
        attempts.append(value);
        if (refusing)
            return false;
        text = value;
        return true;
    }

    bool refusing = false;
    QString text;
    QStringList attempts;
};

} // namespace kippet::test
