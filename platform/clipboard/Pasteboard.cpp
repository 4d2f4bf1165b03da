/*
 * Writes text to the desktop clipboard through one stateless object that all callers share, and
 * judges success by reading it back.
 */
#include "platform/clipboard/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kippet {

namespace {

class SystemPasteboard final : public Pasteboard {
public:
    bool writeText(const QString &text) override
    {
        // Null without an application or with a plain QCoreApplication, so the write fails before
        // touching the clipboard.
        auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!application)
            return false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->clear(QClipboard::Clipboard);
        // The clipboard takes ownership in setMimeData, so nothing here deletes it.
        auto *data = new QMimeData;
        data->setText(text);
        clipboard->setMimeData(data, QClipboard::Clipboard);
        return clipboard->text(QClipboard::Clipboard) == text;
    }
};

} // namespace

std::shared_ptr<Pasteboard> systemPasteboard()
{
    static const auto pasteboard = std::make_shared<SystemPasteboard>();
    return pasteboard;
}

} // namespace kippet
