#pragma once

// The share menu that stands in for a system share sheet: Copy (the
// clipboard), Email… (a new message in the desktop's mail program through a
// mailto: link) and Save as Text… (a file the user chooses, written whole or
// not at all). The text is shared as it is; nothing else is added.

#include <QMenu>

#include <functional>
#include <memory>

namespace kippet {
class Pasteboard;
}

namespace kippet::kit {

class KippetShareMenu : public QMenu {
    Q_OBJECT
public:
    struct Hooks {
        // None: the desktop clipboard.
        std::shared_ptr<Pasteboard> pasteboard;
        // Opens a URL; none: QDesktopServices.
        std::function<bool(const QUrl &)> openURL;
        // Asks for the file to save to (empty: cancelled); none: a file dialog.
        std::function<QString(const QString &suggestedName)> chooseFile;
    };

    KippetShareMenu(QString text, QString subject, QWidget *parent = nullptr, Hooks hooks = {});

    void setText(const QString &text) { m_text = text; }
    QAction *copyAction() const { return m_copy; }
    QAction *emailAction() const { return m_email; }
    QAction *saveAction() const { return m_save; }

    // The mail link for a subject and body.
    static QUrl mailURL(const QString &subject, const QString &body);
    // Writes `text` as UTF-8 to `path` atomically; the error's text, or empty.
    static QString saveText(const QString &path, const QString &text);

Q_SIGNALS:
    void copied();
    // A step failed; the message is for the user.
    void failed(const QString &message);

private:
    void copy();
    void email();
    void save();

    QString m_text;
    QString m_subject;
    Hooks m_hooks;
    QAction *m_copy;
    QAction *m_email;
    QAction *m_save;
};

} // namespace kippet::kit
