/*
 * Draws named symbols and moves them: a swap from one symbol to the next, and a hop that repeats.
 * SymbolReplace is not a widget itself; it keeps the old name, the new name and a progress, and
 * asks its target widget to repaint as the progress moves. KippetSymbol owns one, and its
 * paintEvent() places the square, adds the hop and leaves the drawing to it. Both effects check
 * visibility and motionAllowed() before they start, and create their animation object on first
 * use.
 */
#include "kit/KippetSymbol.h"
#include "kit/KippetButtons.h"
#include "kit/KippetMotion.h"

#include "platform/symbols/Symbols.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVariantAnimation>

namespace kippet::kit {

void setButtonSymbol(QAbstractButton *button, const QString &symbol, const DynamicColor &tint)
{
    // The kit's action buttons draw their symbol in their label's colour.
    if (auto *action = qobject_cast<KippetActionButton *>(button)) {
        action->setSymbol(symbol);
        return;
    }
    // The lambda holds copies of the symbol and the colour, since followAppearance() keeps it
    // after this call returns. An icon is made for one resolved colour, so it has to be made again
    // for another appearance.
    const DynamicColor color = tint;
    const auto apply = [button, symbol, color] { button->setIcon(symbols::icon(symbol, resolve(color, button))); };
    apply();
    followAppearance(button, apply);
}


namespace {
bool motionAllowed() { return !KippetMotion::instance().reduceMotion(); }
} // namespace

SymbolReplace::SymbolReplace(QWidget *target, const QString &symbol)
    : QObject(target)
    , m_target(target)
    , m_current(symbol)
{
}

// A swap during a running transition starts over: the symbol that was coming in becomes the
// outgoing one, and the earlier one is dropped.
void SymbolReplace::setSymbol(const QString &symbol)
{
    if (symbol == m_current)
        return;
    m_previous = m_current;
    m_current = symbol;
    if (!m_target || !m_target->isVisible() || !motionAllowed()) {
        // Progress 1 makes paint() draw the new symbol alone. A running animation is stopped so
        // that it cannot write the progress again.
        m_progress = 1.0;
        if (m_animation)
            m_animation->stop();
        if (m_target)
            m_target->update();
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(240);
        m_animation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = v.toReal();
            if (m_target)
                m_target->update();
        });
    }
    // start() does nothing on a running animation, so it is stopped first to begin again from 0.
    m_animation->stop();
    m_progress = 0.0;
    m_animation->start();
}

bool SymbolReplace::isAnimating() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

void SymbolReplace::paint(QPainter &painter, const QRectF &rect, const QColor &color, qreal weight) const
{
    if (m_progress >= 1.0) {
        symbols::paint(painter, rect, m_current, color, weight);
        return;
    }
    // Scales about the centre of the rectangle, and multiplies the painter's own opacity so that a
    // caller's fade still counts.
    const auto drawScaled = [&](const QString &name, qreal scale, qreal opacity) {
        if (opacity <= 0)
            return;
        painter.save();
        painter.setOpacity(painter.opacity() * opacity);
        const QPointF c = rect.center();
        QRectF r(0, 0, rect.width() * scale, rect.height() * scale);
        r.moveCenter(c);
        symbols::paint(painter, r, name, color, weight);
        painter.restore();
    };
    // Out in the first half, in over the second, overlapping a little.
    const qreal out = std::clamp(m_progress / 0.6, 0.0, 1.0);
    // At progress 0.5, out is 0.5 / 0.6 = 0.83 and in is 0.1 / 0.6 = 0.17, so both symbols are
    // drawn at 0.58 of full size and 0.17 opacity. Both show only between 0.4 and 0.6.
    const qreal in = std::clamp((m_progress - 0.4) / 0.6, 0.0, 1.0);
    drawScaled(m_previous, 1.0 - 0.5 * out, 1.0 - out);
    drawScaled(m_current, 0.5 + 0.5 * in, in);
}

KippetSymbol::KippetSymbol(const QString &symbol, const DynamicColor &tint, qreal pixelSize, QWidget *parent)
    : QWidget(parent)
    , m_replace(new SymbolReplace(this, symbol))
    , m_tint(tint)
    , m_pixelSize(pixelSize)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(this, [this] { update(); });
    connect(&appearance::Appearance::instance(), &appearance::Appearance::reduceMotionChanged, this,
            &KippetSymbol::updateBounce);
}

void KippetSymbol::setSymbol(const QString &symbol)
{
    // Tested here as well as in SymbolReplace, so that symbolChanged() is not sent for the same
    // name.
    if (symbol == m_replace->symbol())
        return;
    m_replace->setSymbol(symbol);
    Q_EMIT symbolChanged();
}

void KippetSymbol::setTint(const DynamicColor &tint)
{
    m_tint = tint;
    update();
}

void KippetSymbol::setPixelSize(qreal pixelSize)
{
    m_pixelSize = pixelSize;
    updateGeometry();
    update();
}

void KippetSymbol::setBouncing(bool bouncing)
{
    if (bouncing == m_bouncing)
        return;
    m_bouncing = bouncing;
    updateBounce();
    Q_EMIT bouncingChanged();
}

bool KippetSymbol::isBounceRunning() const { return m_bounce && m_bounce->state() == QAbstractAnimation::Running; }

// Brings the animation in line with its three conditions. It must run again whenever one of them
// may have changed: from setBouncing(), the reduced motion signal, and the show and hide events.
void KippetSymbol::updateBounce()
{
    const bool run = m_bouncing && motionAllowed() && isVisible();
    if (!run) {
        if (m_bounce)
            m_bounce->stop();
        // Without this the symbol would stay where the hop was cut off.
        m_bounceOffset = 0;
        update();
        return;
    }
    if (!m_bounce) {
        // One hop up, a smaller one, then a rest before the next round.
        m_bounce = new QVariantAnimation(this);
        // The values are fractions of the pixel size, negative being up: a 20 pixel symbol rises 4
        // pixels at 168 ms, is back by 364 ms, and rests from 588 ms to the end of the round.
        m_bounce->setDuration(1400);
        m_bounce->setLoopCount(-1);
        m_bounce->setKeyValueAt(0.0, 0.0);
        m_bounce->setKeyValueAt(0.12, -0.2);
        m_bounce->setKeyValueAt(0.26, 0.0);
        m_bounce->setKeyValueAt(0.34, -0.06);
        m_bounce->setKeyValueAt(0.42, 0.0);
        m_bounce->setKeyValueAt(1.0, 0.0);
        connect(m_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_bounceOffset = v.toReal();
            update();
        });
    }
    if (m_bounce->state() != QAbstractAnimation::Running)
        m_bounce->start();
}

QSize KippetSymbol::sizeHint() const
{
    // Rounded up so that a fractional size, such as 16.5, gets a whole 17 pixels.
    const int side = qCeil(m_pixelSize);
    return {side, side};
}

void KippetSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRectF r(0, 0, m_pixelSize, m_pixelSize);
    r.moveCenter(QRectF(rect()).center());
    r.translate(0, m_bounceOffset * m_pixelSize);
    m_replace->paint(painter, r, resolve(m_tint, this));
}

void KippetSymbol::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateBounce();
}

void KippetSymbol::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateBounce();
}

} // namespace kippet::kit

#include "moc_KippetSymbol.cpp"
