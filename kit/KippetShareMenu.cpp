/*
 * A menu with three ways to hand over one text, each reading m_text at the moment it is chosen.
 * Each way goes through its hook when one was given and to the desktop otherwise. Trouble ends in
 * failed() with a sentence to show; only a copy reports success, through copied().
 */
#include "kit/KippetShareMenu.h"

#include "kit/KippetTheme.h"
#include "platform/clipboard/Pasteboard.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QUrl>

namespace kippet::kit {

KippetShareMenu::KippetShareMenu(QString text, QString subject, QWidget *parent, Hooks hooks)
    : QMenu(parent)
    , m_text(std::move(text))
    , m_subject(std::move(subject))
    , m_hooks(std::move(hooks))
{
    useKitPalette(this);
    m_copy = addAction(QStringLiteral("Copy"), this, &KippetShareMenu::copy);
    m_copy->setShortcut(QKeySequence::Copy);
    m_email = addAction(QStringLiteral("Email\u2026"), this, &KippetShareMenu::email);
    m_save = addAction(QStringLiteral("Save as Text\u2026"), this, &KippetShareMenu::save);
}

// Example: the subject "A & B" becomes A%20%26%20B, so its ampersand cannot start another field.
QUrl KippetShareMenu::mailURL(const QString &subject, const QString &body)
{
    // Fully encoded, so that "&", "=", "#", "+" and "%" in the text stay text.
    return QUrl::fromEncoded("mailto:?subject=" + QUrl::toPercentEncoding(subject)
                                 + "&body=" + QUrl::toPercentEncoding(body),
                             QUrl::StrictMode);
}

QString KippetShareMenu::saveText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // Compares bytes, not characters: "é" is one character but two bytes in UTF-8.
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which puts its own error text in place.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // Only commit puts the new file at `path`; until then a file already there keeps its contents.
    if (!file.commit())
        return file.errorString();
    return {};
}

void KippetShareMenu::copy()
{
    const auto pasteboard = m_hooks.pasteboard ? m_hooks.pasteboard : systemPasteboard();
    if (pasteboard->writeText(m_text))
        Q_EMIT copied();
    else
        Q_EMIT failed(QStringLiteral("The text could not be copied."));
}

void KippetShareMenu::email()
{
    const QUrl url = mailURL(m_subject, m_text);
    const bool opened = m_hooks.openURL ? m_hooks.openURL(url) : QDesktopServices::openUrl(url);
    if (!opened)
        Q_EMIT failed(QStringLiteral("No mail program could be opened."));
}

void KippetShareMenu::save()
{
    QString suggested = m_subject.isEmpty() ? QStringLiteral("Shared") : m_subject;
    // A slash would read as a folder: "Q1/Q2" is offered as "Q1-Q2.txt".
    suggested.replace(u'/', u'-');
    suggested += QStringLiteral(".txt");
    QString path;
    if (m_hooks.chooseFile)
        path = m_hooks.chooseFile(suggested);
    else
        path = QFileDialog::getSaveFileName(parentWidget(), QStringLiteral("Save as Text"),
                                            QDir::home().filePath(suggested), QStringLiteral("Text (*.txt)"));
    // An empty path means the user cancelled, which is no failure, so nothing is emitted.
    if (path.isEmpty())
        return;
    const QString error = saveText(path, m_text);
    if (!error.isEmpty())
        Q_EMIT failed(QStringLiteral("The text could not be saved: ") + error);
}

} // namespace kippet::kit

#include "moc_KippetShareMenu.cpp"
