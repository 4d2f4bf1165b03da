#pragma once

// Keys pressed in a sheet as a user presses them: the focus put on one of
// its controls, then Return or Escape there; or the window's close.

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace kippet::testsupport {

// The sheet's controls that take the focus from the keyboard now (shown and
// enabled): buttons, pickers, fields and spin boxes, in the sheet's order.
inline QList<QWidget *> focusableControls(QWidget *sheet)
{
    QList<QWidget *> controls;
    for (QWidget *w : sheet->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(sheet) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        // A spin box's or picker's own line edit is that control.
        if (qobject_cast<QLineEdit *>(w) && (qobject_cast<QAbstractSpinBox *>(w->parentWidget()) ||
                                             qobject_cast<QComboBox *>(w->parentWidget())))
            continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QLineEdit *>(w) ||
            qobject_cast<QAbstractSpinBox *>(w))
            controls.append(w);
    }
    return controls;
}

// A name for the control in a failure message.
inline QString controlName(const QWidget *control)
{
    QString name = control->accessibleName();
    if (name.isEmpty())
        if (const auto *button = qobject_cast<const QAbstractButton *>(control))
            name = button->text();
    if (name.isEmpty())
        name = control->objectName();
    return QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') + name;
}

// Puts the focus on the control and presses the key there; the key goes on
// to the sheet when the control leaves it.
inline void pressIn(QWidget *control, Qt::Key key)
{
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, key);
}

// Turns the scroll wheel over the middle of the widget by `steps` notches
// (negative: towards the user), as the window system delivers it: the
// event travels up to the parents when the widget leaves it.
inline void turnWheel(QWidget *target, int steps)
{
    const QPointF local = QRectF(target->rect()).center();
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() would mark it synthesized again.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
}

} // namespace kippet::testsupport
