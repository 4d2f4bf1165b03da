#pragma once

// What the main window shows for the whole run when the library file could
// not be opened: the failure, the advice to quit and keep the message, and
// the message itself, verbatim and selectable. No buttons.

#include <QWidget>

class QLabel;

namespace kippet::shell {

class PersistenceFailureView : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Kippet could not open its library");
    static inline const QString description =
        QStringLiteral("Nothing was overwritten. Quit the app and keep the message below.");

    explicit PersistenceFailureView(const QString &message, QWidget *parent = nullptr);
    QLabel *messageLabel() const { return m_message; }

private:
    QLabel *m_message;
};

} // namespace kippet::shell
