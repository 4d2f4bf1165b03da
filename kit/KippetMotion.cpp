/*
 * Holds the app's motion and text size settings and fades widgets in and out in keeping with them.
 * Setters write to QSettings and then call reload(), the one place that reads the stored values,
 * limits them and sends the signals. The fade functions ask the shared instance for their
 * duration, so reduced motion turns a fade into a plain show or hide.
 */
#include "kit/KippetMotion.h"

#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kippet::kit {

KippetMotion &KippetMotion::instance()
{
    // Allocated once and not deleted, so it can still be used while other static objects are being
    // destroyed.
    static KippetMotion *motion = new KippetMotion;
    return *motion;
}

KippetMotion::KippetMotion()
{
    reload();
    // A change of the system setting is passed on even while a stored choice overrides it, so
    // listeners should read reduceMotion() again.
    connect(&appearance::Appearance::instance(), &appearance::Appearance::reduceMotionChanged, this,
            &KippetMotion::changed);
}

namespace {
// Every widget on screen takes the new text size: those given a text style
// get its font again, the others (which size their text when they paint)
// are told that their font changed, so they measure and draw anew.
void applyTextSizeToAllWidgets()
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        if (!reapplyTextStyle(widget)) {
            QEvent event(QEvent::FontChange);
            QCoreApplication::sendEvent(widget, &event);
        }
    }
}
} // namespace

bool KippetMotion::reduceMotion() const
{
    // A stored choice wins, whether true or false; the system setting counts only when there is
    // none.
    return m_reduceMotion.value_or(appearance::Appearance::instance().reduceMotion());
}

double KippetMotion::textScale() const { return m_textScale; }

std::chrono::milliseconds KippetMotion::duration(std::chrono::milliseconds wanted) const
{
    return reduceMotion() ? std::chrono::milliseconds(0) : wanted;
}

// A QFont has its size either in points or in pixels, and the other one reads as -1, so the unit
// that is set gets scaled. Pixel sizes are rounded and kept at 1 or more: 13 pixels at 1.25 give
// 16.25 and become 16.
QFont KippetMotion::scaled(const QFont &font) const
{
    QFont result = font;
    if (font.pointSizeF() > 0)
        result.setPointSizeF(font.pointSizeF() * m_textScale);
    else if (font.pixelSize() > 0)
        result.setPixelSize(std::max(1, int(font.pixelSize() * m_textScale + 0.5)));
    return result;
}

void KippetMotion::reload()
{
    QSettings settings;
    const QVariant reduce = settings.value(QLatin1String(reduceMotionKey));
    m_reduceMotion = reduce.isValid() ? std::optional<bool>(reduce.toBool()) : std::nullopt;
    bool ok = false;
    const double scale = settings.value(QLatin1String(textScaleKey), 1.0).toDouble(&ok);
    const double before = m_textScale;
    // A stored value that is not a number falls back to 1.0; one out of range is moved to the
    // nearest limit.
    m_textScale = ok ? std::clamp(scale, minimumTextScale, maximumTextScale) : 1.0;
    Q_EMIT changed();
    if (m_textScale != before) {
        // The list of widgets exists only with a QApplication. Widgets get their fonts before
        // textScaleChanged is sent, so its listeners can already measure with the new size.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            applyTextSizeToAllWidgets();
        Q_EMIT textScaleChanged();
    }
}

void KippetMotion::setReduceMotion(std::optional<bool> reduce)
{
    QSettings settings;
    if (reduce)
        settings.setValue(QLatin1String(reduceMotionKey), *reduce);
    else
        settings.remove(QLatin1String(reduceMotionKey));
    // QSettings objects for the same store share their values within a process, so reload() sees
    // this change at once.
    reload();
}

void KippetMotion::setTextScale(double scale)
{
    QSettings().setValue(QLatin1String(textScaleKey), std::clamp(scale, minimumTextScale, maximumTextScale));
    reload();
}

namespace {
const char *fadeAnimationName = "kippetFade";

QPropertyAnimation *runningFade(const QWidget *widget)
{
    return widget->findChild<QPropertyAnimation *>(QLatin1String(fadeAnimationName), Qt::FindDirectChildrenOnly);
}
} // namespace

// Reaches every descendant but not the widget's own effect, which is the one fading it.
// fadeVisible() turns the inner effects off for the length of a fade and on again wherever it
// drops the opacity effect.
void setInnerEffectsEnabled(QWidget *widget, bool enabled)
{
    const auto children = widget->findChildren<QWidget *>();
    for (QWidget *child : children)
        if (QGraphicsEffect *effect = child->graphicsEffect())
            effect->setEnabled(enabled);
}

// A widget that is fading out still counts as visible to Qt, so this tells a running fade apart
// from a widget at rest.
bool isFading(const QWidget *widget)
{
    const QPropertyAnimation *fade = runningFade(widget);
    return fade && fade->state() == QAbstractAnimation::Running;
}

void fadeVisible(QWidget *widget, bool shown, std::chrono::milliseconds length)
{
    QPropertyAnimation *previous = runningFade(widget);
    const bool wasFading = previous && previous->state() == QAbstractAnimation::Running;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    // A fade that interrupts another starts from the opacity reached so far, so the widget does
    // not flash.
    const qreal from = wasFading && effect ? effect->opacity() : (widget->isHidden() ? 0.0 : 1.0);
    if (previous) {
        QObject::disconnect(previous, nullptr, widget, nullptr);
        previous->stop();
        // Deleted now and not by the deferred DeleteWhenStopped, so runningFade() finds only the
        // new animation.
        delete previous;
    }
    const qreal to = shown ? 1.0 : 0.0;
    const auto duration = KippetMotion::instance().duration(length);
    // Nothing to watch on a window that is not on screen.
    if (duration.count() <= 0 || from == to || !widget->window()->isVisible()) {
        if (effect) {
            widget->setGraphicsEffect(nullptr); // drawn plainly at rest
            setInnerEffectsEnabled(widget, true);
        }
        widget->setVisible(shown);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    setInnerEffectsEnabled(widget, false);
    effect->setOpacity(from);
    auto *fade = new QPropertyAnimation(effect, "opacity", widget);
    fade->setObjectName(QLatin1String(fadeAnimationName));
    // A partial fade takes its share of the time: fading out from an opacity of 0.3 with 200 ms
    // wanted takes 60 ms.
    fade->setDuration(int(duration.count() * std::abs(to - from)));
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(from);
    fade->setEndValue(to);
    // The effect is needed only during the fade. For a fade-out, this is also where the widget is
    // finally hidden.
    QObject::connect(fade, &QAbstractAnimation::finished, widget, [widget = QPointer<QWidget>(widget), shown] {
        if (!widget)
            return;
        widget->setGraphicsEffect(nullptr);
        setInnerEffectsEnabled(widget, true);
        widget->setVisible(shown);
    });
    // Shown for both directions; the opacity is already at its start value, so a fade-in does not
    // appear at full strength first.
    widget->show();
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kippet::kit

#include "moc_KippetMotion.cpp"
