#pragma once

// The window-modal sheet every screen's dialogs build on.
//
// Keys: a focused push button takes its own Return (Cancel + Return
// cancels). Return presses the sheet's default button only while the focus
// is in a text field, and the default is always a safe, reversible action
// (Save, Done, Continue): a button marked irreversible (it deletes, spends,
// sends for good or discards) can never be the default. Escape and the
// window's close only close the sheet (or step back); they never run an
// action that deletes, sends or discards saved work.
//
// A sheet that must not close while it works says so: while it is not
// dismissible its close button is disabled and Escape, the window's close
// and the cancel do nothing.

#include <QDialog>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace kippet::kit {

class KippetSheet : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool dismissible READ isDismissible WRITE setDismissible NOTIFY dismissibleChanged)
public:
    explicit KippetSheet(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }

    // The safe default: the button Return presses from a text field (when
    // it is enabled and shown). A button marked irreversible is refused.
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
    // What Escape and the window's close run; none: reject(). It only
    // closes the sheet or steps back, never deletes, sends or discards.
    void setCancelAction(std::function<void()> cancel);

    // Marks a button whose action deletes, spends or cannot be undone
    // (delete, clear, return codes, sign out, generate, publish): it takes
    // Return only while it has the focus itself and is never a default.
    static void markIrreversible(QAbstractButton *button);
    static bool isIrreversible(const QAbstractButton *button);
    // Whether Return in this widget counts as "from a text field".
    static bool isTextField(const QWidget *widget);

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

// A confirmation opens with the focus on its Cancel, which is also its
// default and its Escape: another button takes Return only once the user
// has moved the focus to it, so a stray Return never confirms a
// destructive choice. Call it once the buttons are added.
void guardConfirmation(QMessageBox *box);

// A notice over `over`'s window: window-modal, its message plain text the
// user can select, in the kit's appearance, gone once closed.
void openNotice(QWidget *over, const QString &title, const QString &message);

// Takes the keyboard focus out of `widget` while it is still whole, so that
// a field's typing is committed now: called from the destructor of a screen
// that may go while shown, whose window would otherwise move the focus (and
// run the field's commit) into the half-destroyed screen.
void releaseFocusWithin(QWidget *widget);

} // namespace kippet::kit
