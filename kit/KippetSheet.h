#pragma once

// The window-modal sheet every screen's dialogs build on: Escape is the
// sheet's cancel, Return its default action. A sheet that must not close
// while it works says so: while it is not dismissible its close button is
// disabled and Escape, the window's close and the cancel do nothing.

#include <QDialog>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace kippet::kit {

class KippetSheet : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool dismissible READ isDismissible WRITE setDismissible NOTIFY dismissibleChanged)
public:
    explicit KippetSheet(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }

    // The button that Return presses (when it is enabled).
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const { return m_default; }
    // The button that closes the sheet; disabled while not dismissible.
    void setCloseButton(QAbstractButton *button);
    // A header's Close or Cancel button in the kit's look: a small
    // secondary button drawn in the sheet's palette, light or dark.
    static QPushButton *makeHeaderButton(const QString &title, QWidget *parent = nullptr);
    // A header's confirming button (the one Return presses) in the same
    // size: a small primary button, white text on the accent.
    static QPushButton *makeHeaderDefaultButton(const QString &title, QWidget *parent = nullptr);
    // What Escape and the window's close run; none: reject().
    void setCancelAction(std::function<void()> cancel);

    bool isDismissible() const { return m_dismissible; }
    void setDismissible(bool dismissible);

    // Runs the cancel action when the sheet may be dismissed.
    void cancel();

Q_SIGNALS:
    void dismissibleChanged();

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QPointer<QPushButton> m_default;
    QPointer<QAbstractButton> m_close;
    std::function<void()> m_cancel;
    bool m_dismissible = true;
    bool m_cancelling = false;
};

} // namespace kippet::kit
