/*
 * A dialog base that decides what Return, Escape and closing may do, with helpers for message
 * boxes and focus. keyPressEvent sends Escape to cancel() and Return to the focused button or,
 * from a text field, to the default. Closing the window reaches reject(), which passes to cancel()
 * when a cancel action is set. m_dismissible blocks both ways out, and m_cancelling marks that the
 * cancel action is running, so that its own reject() closes the sheet.
 */
#include "kit/KippetSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetTheme.h"
#include "kit/KippetWheelGuard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

namespace kippet::kit {

namespace {
// A dynamic property, so the mark stays with the button and can be set before the button is in a
// sheet.
constexpr const char *irreversibleProperty = "kippetIrreversible";
} // namespace

KippetSheet::KippetSheet(QWidget *parent)
    : QDialog(parent)
    , m_layout(new QVBoxLayout(this))
{
    // Window modality blocks the parent's window; with no parent there is none to block, so the
    // whole application is.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(16);
    useKitPalette(this);
    installWheelGuard();
}

void KippetSheet::setDefaultButton(QPushButton *button)
{
    // A refused button is treated as null, so the call still clears the previous default.
    if (button && isIrreversible(button)) {
        qWarning("KippetSheet: an irreversible button cannot be the default");
        button = nullptr;
    }
    if (m_default)
        m_default->setDefault(false);
    m_default = button;
    if (button)
        button->setDefault(true);
}

void KippetSheet::setCloseButton(QAbstractButton *button)
{
    m_close = button;
    // Takes on the present state at once, since setDismissible only acts on a change.
    if (button)
        button->setEnabled(m_dismissible);
}

QPushButton *KippetSheet::makeHeaderButton(const QString &title, QWidget *parent)
{
    auto *button = new KippetActionButton(title, {}, {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, parent);
    setControlSize(button, ControlSize::Small);
    return button;
}

QPushButton *KippetSheet::makeHeaderDefaultButton(const QString &title, QWidget *parent)
{
    auto *button = new KippetActionButton(title, {}, {KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, parent);
    setControlSize(button, ControlSize::Small);
    return button;
}

void KippetSheet::setCancelAction(std::function<void()> cancel) { m_cancel = std::move(cancel); }

void KippetSheet::markIrreversible(QAbstractButton *button)
{
    if (!button)
        return;
    button->setProperty(irreversibleProperty, true);
    // QDialog makes an auto-default button its default when that button gets the focus, so both
    // flags go.
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        push->setAutoDefault(false);
        push->setDefault(false);
    }
    // A sheet that already made it its default lets it go.
    for (QWidget *w = button->parentWidget(); w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<KippetSheet *>(w)) {
            if (sheet->m_default == button)
                sheet->setDefaultButton(nullptr);
            break;
        }
    }
}

bool KippetSheet::isIrreversible(const QAbstractButton *button)
{
    if (!button)
        return false;
    if (button->property(irreversibleProperty).toBool())
        return true;
    // A destructive KippetActionButton counts without having been marked.
    const auto *action = qobject_cast<const KippetActionButton *>(button);
    return action && action->isDestructive();
}

bool KippetSheet::isTextField(const QWidget *widget)
{
    // Null and disabled widgets do not count, nor do the read-only ones below, so Return there
    // never reaches the default.
    if (!widget || !widget->isEnabled())
        return false;
    // A spin box's or an editable picker's own line edit counts as the
    // control it belongs to.
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(edit->parentWidget()))
            return !spin->isReadOnly();
        if (const auto *combo = qobject_cast<const QComboBox *>(edit->parentWidget()))
            return combo->isEditable();
        return !edit->isReadOnly();
    }
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(widget))
        return !spin->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    // A text editor that let Return through took no newline from it.
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget))
        return !rich->isReadOnly();
    return false;
}

void KippetSheet::setDismissible(bool dismissible)
{
    if (m_dismissible == dismissible)
        return;
    m_dismissible = dismissible;
    if (m_close)
        m_close->setEnabled(dismissible);
    Q_EMIT dismissibleChanged();
}

void KippetSheet::cancel()
{
    if (!m_dismissible || m_cancelling)
        return;
    // While this is set, a reject() made by the action goes straight to QDialog::reject(); without
    // it cancel() and reject() would call each other without end.
    m_cancelling = true;
    if (m_cancel)
        m_cancel();
    else
        QDialog::reject();
    m_cancelling = false;
}

void KippetSheet::reject()
{
    // QDialog's own Escape handling and the window manager's close land
    // here; a cancel action that closes the sheet itself calls done().
    if (!m_dismissible)
        return;
    // Here the cancel action takes the place of closing: the sheet stays open unless the action
    // closes it.
    if (m_cancel && !m_cancelling) {
        cancel();
        return;
    }
    QDialog::reject();
}

void KippetSheet::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter carries KeypadModifier, so it is let in; Return with Ctrl or Shift goes
    // on to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            cancel();
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // Accepted whatever follows, and each path below returns, so QDialog never sees a
            // plain Return and cannot press a default of its own choosing.
            event->accept();
            QWidget *focus = focusWidget();
            // A focused button takes its own Return, whatever it does: the
            // user chose it.
            if (qobject_cast<QPushButton *>(focus) || qobject_cast<QToolButton *>(focus)) {
                auto *button = static_cast<QAbstractButton *>(focus);
                if (button->isEnabled() && button->isVisible())
                    button->click();
                return;
            }
            // Anywhere else only a text field presses the safe default.
            if (isTextField(focus) && m_default && !isIrreversible(m_default) && m_default->isEnabled() &&
                m_default->isVisible())
                m_default->click();
            return;
        }
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void KippetSheet::closeEvent(QCloseEvent *event)
{
    if (!m_dismissible) {
        event->ignore();
        return;
    }
    // QDialog turns this into reject() while the sheet is visible, and ignores the event if the
    // sheet is still visible afterwards, as when a cancel action only steps back.
    QDialog::closeEvent(event);
}

void guardConfirmation(QMessageBox *box)
{
    if (!box)
        return;
    QAbstractButton *cancel = box->button(QMessageBox::Cancel);
    if (!cancel) {
        // With no standard Cancel button, the first button in the reject role stands in; if there
        // is none either, the box is left as it was.
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::RejectRole) {
                cancel = button;
                break;
            }
    }
    if (!cancel)
        return;
    if (auto *push = qobject_cast<QPushButton *>(cancel))
        box->setDefaultButton(push);
    box->setEscapeButton(cancel);
    // It opens with the focus on Cancel too, whatever Qt would pick.
    cancel->setFocus(Qt::OtherFocusReason);
}

void releaseFocusWithin(QWidget *widget)
{
    QWidget *focus = QApplication::focusWidget();
    // isAncestorOf stops at window borders, so the focus in a separate dialog opened from `widget`
    // is not touched.
    if (focus && (focus == widget || widget->isAncestorOf(focus)))
        focus->clearFocus();
}

void openNotice(QWidget *over, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, over);
    // The default format guesses at rich text, so a message with markup in it might not show as
    // typed.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the box has to delete itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    useKitPalette(box);
    box->open();
}

} // namespace kippet::kit

#include "moc_KippetSheet.cpp"
