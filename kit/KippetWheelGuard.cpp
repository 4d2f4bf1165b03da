/*
 * Keeps the wheel from changing pickers and spin boxes that lack the keyboard focus. One event
 * filter on the application sees events before their widgets do: it adjusts the focus policy on
 * polish or show, and diverts wheel events.
 */
#include "kit/KippetWheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QWheelEvent>

namespace kippet::kit {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::Show:
            // Only the exact wheel policy is replaced, so a widget set to take no focus stays that
            // way.
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && takesWheelOnlyFocused(widget) &&
                                                                 widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            break;
        case QEvent::Wheel:
            if (auto *widget = qobject_cast<QWidget *>(watched);
                widget && takesWheelOnlyFocused(widget) && !widget->hasFocus()) {
                // Ignored and filtered: the application hands the event on
                // to the parent, which scrolls.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<WheelGuard> &installed()
{
    // The application owns the guard; the pointer clears itself when the guard is destroyed, so a
    // later application can get a new one.
    static QPointer<WheelGuard> guard;
    return guard;
}

} // namespace

bool takesWheelOnlyFocused(const QWidget *widget)
{
    // Date and time fields derive from QAbstractSpinBox, so they match too.
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

void installWheelGuard()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || installed())
        return;
    auto *guard = new WheelGuard(app);
    app->installEventFilter(guard);
    installed() = guard;
}

} // namespace kippet::kit
