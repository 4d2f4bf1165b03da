#include "kit/KippetSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetTheme.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::kit {

KippetSheet::KippetSheet(QWidget *parent)
    : QDialog(parent)
    , m_layout(new QVBoxLayout(this))
{
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(16);
    useKitPalette(this);
}

void KippetSheet::setDefaultButton(QPushButton *button)
{
    if (m_default)
        m_default->setDefault(false);
    m_default = button;
    if (button)
        button->setDefault(true);
}

void KippetSheet::setCloseButton(QAbstractButton *button)
{
    m_close = button;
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
    if (m_cancel && !m_cancelling) {
        cancel();
        return;
    }
    QDialog::reject();
}

void KippetSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            cancel();
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_default && m_default->isEnabled() && m_default->isVisible())
                m_default->click();
            event->accept();
            return;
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
    QDialog::closeEvent(event);
}

} // namespace kippet::kit

#include "moc_KippetSheet.cpp"
