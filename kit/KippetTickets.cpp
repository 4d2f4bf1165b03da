/*
 * Paints ticket-shaped artwork and lays out a caller's widgets on a paper ticket. The mark and the
 * stack's shadows use one outline function, so a shadow has its ticket's shape. The stack draws
 * the mark's static painting once per pose, with the poses interpolated from a progress value that
 * a looping animation writes. Showing, hiding and the reduced-motion signal lead to one method
 * that starts, pauses or stops that animation. The frame takes the height of its notches and
 * dashes from a fixed-height strip between its two content layouts, so they follow the layout.
 */
#include "kit/KippetTickets.h"
#include "kit/KippetMotion.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kippet::kit {

// --- Shape ------------------------------------------------------------------

QPainterPath TicketShape::path(const QRectF &rect)
{
    // Both sizes come from the height alone: 60 gives a corner of 12 and a notch of 10, while 126
    // reaches the caps, 18 and 16. Below the caps they take 11/30 of the height, less than half,
    // so a straight piece of side remains between corner and notch.
    const qreal r = cornerRadius(rect.height());
    const qreal n = notchSize(rect.height());
    const qreal minX = rect.left();
    const qreal maxX = rect.right();
    const qreal minY = rect.top();
    const qreal maxY = rect.bottom();
    const qreal midY = rect.center().y();

    QPainterPath p;
    p.moveTo(minX + r, minY);
    p.lineTo(maxX - r, minY);
    p.quadTo(maxX, minY, maxX, minY + r);
    p.lineTo(maxX, midY - n);
    // The control point lies n inside the edge, but a quadratic curve goes only halfway to it:
    // with n = 16 the notch is 32 high and 8 deep.
    p.quadTo(maxX - n, midY, maxX, midY + n);
    p.lineTo(maxX, maxY - r);
    p.quadTo(maxX, maxY, maxX - r, maxY);
    p.lineTo(minX + r, maxY);
    p.quadTo(minX, maxY, minX, maxY - r);
    p.lineTo(minX, midY + n);
    p.quadTo(minX + n, midY, minX, midY - n);
    p.lineTo(minX, minY + r);
    p.quadTo(minX, minY, minX + r, minY);
    p.closeSubpath();
    return p;
}

// --- Mark -------------------------------------------------------------------

TicketMark::TicketMark(qreal width, qreal height, QWidget *parent)
    : QWidget(parent)
    , m_size(width, height)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setGraphicsEffect(new SoftShadowEffect(shadowColor(), shadowRadius, shadowOffset, this));
}

// Rounded up, so a fractional mark still fits: a width of 100.5 gives 101.
QSize TicketMark::sizeHint() const { return QSizeF(std::ceil(m_size.width()), std::ceil(m_size.height())).toSize(); }

QColor TicketMark::shadowColor()
{
    QColor c = Color::kippetTicketBlue.resolve(Scheme::Light);
    c.setAlphaF(0.28f);
    return c;
}

void TicketMark::paint(QPainter &painter, const QSizeF &size)
{
    const qreal w = size.width();
    const qreal h = size.height();
    const QRectF bounds(QPointF(0, 0), size);
    const QPainterPath shape = TicketShape::path(bounds);
    const QColor blue = Color::kippetTicketBlue.resolve(Scheme::Light);
    const QColor mint = Color::kippetTicketMint.resolve(Scheme::Light);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // 1. The body: blue through a lighter blue to mint, corner to corner.
    QLinearGradient body(bounds.topLeft(), bounds.bottomRight());
    body.setColorAt(0.0, blue);
    body.setColorAt(0.5, QColor(36, 134, 253));
    body.setColorAt(1.0, mint);
    painter.fillPath(shape, body);

    // 2. The mint stub: the leading 18 %.
    painter.save();
    // The clip cuts the stub while the fill still uses the whole outline, so the stub keeps the
    // rounded corners and its notch. The inner save and restore keep the clip off the later steps.
    painter.setClipRect(QRectF(0, 0, 0.18 * w, h));
    painter.fillPath(shape, mint);
    painter.restore();

    const auto capsule = [&](const QRectF &r, const QColor &color) {
        QPainterPath p;
        const qreal radius = std::min(r.width(), r.height()) / 2;
        p.addRoundedRect(r, radius, radius);
        painter.fillPath(p, color);
    };

    // 3. The perforation: seven short dashes, centred vertically.
    const qreal dashHeight = 0.07 * h;
    const qreal dashSpacing = std::min(8.0, 0.06 * h);
    // Seven dashes and the six gaps between them. At a height of 126 a dash is 8.82 and a gap
    // 7.56, so the column is 107.1 high and starts at 9.45.
    const qreal column = 7 * dashHeight + 6 * dashSpacing;
    for (int i = 0; i < 7; ++i)
        capsule(QRectF(0.22 * w, (h - column) / 2 + i * (dashHeight + dashSpacing), 3, dashHeight), QColor(0, 0, 0, 56));

    // 4. The punched hole of the stub.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 46));
    painter.drawEllipse(QRectF(0.06 * w, h / 2 - 7, 14, 14));

    // 5. Three lines standing for text.
    const QSizeF lines[] = {{0.36 * w, 0.09 * h}, {0.5 * w, 0.06 * h}, {0.28 * w, 0.06 * h}};
    const qreal alphas[] = {0.85, 0.45, 0.45};
    // The last term is the two gaps of 8 between the lines. At a height of 126 the block is 42.46
    // high and starts at 41.77.
    const qreal textHeight = lines[0].height() + lines[1].height() + lines[2].height() + 2 * 8;
    qreal y = (h - textHeight) / 2;
    for (int i = 0; i < 3; ++i) {
        QColor white(Qt::white);
        white.setAlphaF(float(alphas[i]));
        capsule(QRectF(QPointF(0.32 * w, y), lines[i]), white);
        y += lines[i].height() + 8;
    }

    // The outline, faintly.
    QColor edge(Qt::white);
    edge.setAlphaF(0.18f);
    // Without this reset, drawPath would also fill the ticket with the brush of the punched hole.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
    painter.restore();
}

void TicketMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Uses the exact size, not the widget's, which sizeHint() rounded up.
    paint(painter, m_size);
}

// --- Stack ------------------------------------------------------------------

TicketStack::TicketStack(qreal scale, QWidget *parent)
    : QWidget(parent)
    , m_scale(scale)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    // The setting can change while the stack is on screen, where no show or hide event would
    // report it.
    connect(&appearance::Appearance::instance(), &appearance::Appearance::reduceMotionChanged, this,
            &TicketStack::updateMotion);
}

namespace {
// Room for the marks' shadows (blur and downward offset) around the stack.
int stackMargin() { return shadowMargin(TicketMark::shadowRadius); }
} // namespace

QRectF TicketStack::stackRect() const { return {QPointF(stackMargin(), stackMargin()), stackSize()}; }

QSize TicketStack::sizeHint() const
{
    const QSizeF s = stackSize();
    // The shadow is shifted downwards, so the bottom needs that shift on top of the blur margin.
    // This makes the widget taller below the stack than above it.
    return QSize(qCeil(s.width()) + 2 * stackMargin(), qCeil(s.height()) + 2 * stackMargin() + int(TicketMark::shadowOffset.y()));
}

QList<TicketStack::Pose> TicketStack::poses(qreal t) const
{
    const qreal s = m_scale;
    // Linear in t, which poseTravel() relies on: halfway, the first ticket is turned by -12
    // degrees. Only the front ticket also shifts, rising by 8 × scale.
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return {
        {{200 * s, 120 * s}, 0.45, mix(-10, -14), {-18 * s, 14 * s}},
        {{200 * s, 120 * s}, 0.7, mix(6, 9), {16 * s, 6 * s}},
        {{210 * s, 126 * s}, 1.0, mix(-1, -3), {0, mix(0, -8 * s)}},
    };
}

// How far, in pixels, a point of a ticket moves at most between the rest
// pose and the floating one: its turn at the corner farthest from its centre
// and its shift.
qreal TicketStack::poseTravel() const
{
    const QList<Pose> rest = poses(0);
    const QList<Pose> floating = poses(1);
    qreal travel = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const qreal reach = std::hypot(rest[i].size.width(), rest[i].size.height()) / 2;
        // Arc length, the angle in radians times the radius. At scale 1 the front ticket turns 2
        // degrees at a reach of 122.4, about 4.3, and rises 8, so its 12.3 is the largest travel
        // of the three.
        const qreal turn = qAbs(floating[i].rotation - rest[i].rotation) * M_PI / 180 * reach;
        const QPointF shift = floating[i].offset - rest[i].offset;
        travel = qMax(travel, turn + std::hypot(shift.x(), shift.y()));
    }
    return travel;
}

namespace {
// The blurred shadow of a ticket of `size` at the device ratio `dpr`. The
// stack's float only moves and turns the tickets, so each shadow is blurred
// once and kept (the blur was most of every animation frame's work on the
// main thread); a few sizes and ratios at most, painting only.
QImage ticketStackShadow(const QSizeF &size, qreal dpr)
{
    struct Entry {
        QSizeF size;
        qreal dpr;
        QImage image;
    };
    static QList<Entry> ticketStackShadows;
    for (const Entry &entry : std::as_const(ticketStackShadows)) {
        // The three poses use two sizes, so a stack needs two entries for each scale and device
        // ratio.
        if (entry.size == size && qFuzzyCompare(entry.dpr, dpr))
            return entry.image;
    }
    const QImage image = shadowImage(TicketShape::path(QRectF(QPointF(0, 0), size)), TicketMark::shadowColor(),
                                     TicketMark::shadowRadius, dpr);
    // Drops the entry added first, however recently it was used; a dropped shadow is blurred again
    // when next needed.
    if (ticketStackShadows.size() >= 12)
        ticketStackShadows.removeFirst();
    ticketStackShadows.append({size, dpr, image});
    return image;
}
} // namespace

void TicketStack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The centre of the stack, not of the widget, which lies lower because of the extra room at
    // the bottom.
    const QPointF centre = stackRect().center();
    // The device's own ratio: a widget rendered into a 2x image has one.
    const qreal dpr = painter.device()->devicePixelRatioF();
    const int margin = shadowMargin(TicketMark::shadowRadius);
    for (const Pose &pose : poses(m_progress)) {
        painter.save();
        // These three steps must keep their order: move to the ticket's centre, turn there, then
        // step back by half its size. The ticket so turns about its own centre, and its top-left
        // corner becomes the origin that TicketMark::paint() draws from.
        painter.translate(centre + pose.offset);
        painter.rotate(pose.rotation);
        painter.translate(-pose.size.width() / 2, -pose.size.height() / 2);
        painter.setOpacity(pose.opacity);
        // The image starts one margin outside the ticket, hence the negative origin. It is drawn
        // in the turned coordinates, so the shadow turns with its ticket.
        painter.drawImage(QPointF(-margin, -margin) + TicketMark::shadowOffset, ticketStackShadow(pose.size, dpr));
        TicketMark::paint(painter, pose.size);
        painter.restore();
    }
}

void TicketStack::updateMotion()
{
    const bool reduce = KippetMotion::instance().reduceMotion();
    // Tested before visibility, so that a hidden stack also returns to rest. Both progress values
    // are reset together, because the repaint test compares them. Stopping, unlike pausing, makes
    // the next start begin at the rest pose.
    if (reduce) {
        if (m_animation)
            m_animation->stop();
        m_progress = 0;
        m_paintedProgress = 0;
        update();
        return;
    }
    if (!isVisible()) {
        if (m_animation)
            m_animation->pause();
        return;
    }
    if (!m_floating) {
        m_floating = true;
        Q_EMIT floatingChanged();
    }
    if (!m_animation) {
        // 2.6 s to the floating pose, 2.6 s back, eased both ways, forever.
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        // One loop covers both directions: values up to 1 are the way out, and larger ones are
        // folded back, so 1.5 becomes phase 0.5. The easing is applied after folding, which slows
        // the motion at both ends of each way.
        m_animation->setEndValue(2.0);
        m_animation->setDuration(5200);
        m_animation->setLoopCount(-1);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            const qreal raw = v.toReal();
            const qreal phase = raw <= 1 ? raw : 2 - raw;
            m_progress = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(phase);
            // The float is slow: most frames would move no point of a
            // ticket by a visible amount. Paint once some point moved half
            // a device pixel.
            constexpr qreal visibleStep = 0.5;
            // At scale 1 and device ratio 1 the travel is about 12.3, so progress must change by
            // about 0.04 before a repaint; at ratio 2 half of that is enough. The two end poses
            // are let through whatever the distance, so the stack reaches them exactly.
            if (qAbs(m_progress - m_paintedProgress) * poseTravel() * devicePixelRatioF() >= visibleStep
                || m_progress == 0 || m_progress == 1) {
                if (m_progress != m_paintedProgress) {
                    m_paintedProgress = m_progress;
                    update();
                }
            }
        });
    }
    // A running animation matches neither case, so repeated calls do not restart it.
    if (m_animation->state() == QAbstractAnimation::Paused)
        m_animation->resume();
    else if (m_animation->state() == QAbstractAnimation::Stopped)
        m_animation->start();
}

void TicketStack::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateMotion();
}

void TicketStack::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateMotion();
}

// --- Frame ------------------------------------------------------------------

namespace {
constexpr qreal paperRadius = 26;
constexpr qreal notchRadius = 13;
// Twice the notch radius, so the strip is as high as the notches and keeps the content layouts
// clear of them.
constexpr int perforationHeight = 26;
} // namespace

QPainterPath TicketFrame::Line::path(const QRectF &rect)
{
    QPainterPath p;
    p.moveTo(rect.left(), rect.center().y());
    p.lineTo(rect.right(), rect.center().y());
    return p;
}

TicketFrame::TicketFrame(QWidget *top, QWidget *bottom, QWidget *parent)
    : QWidget(parent)
    , m_topLayout(new QVBoxLayout)
    , m_bottomLayout(new QVBoxLayout)
    , m_perforation(new QWidget(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setForcedScheme(this, Scheme::Light);
    QPalette paper = kitPalette(Scheme::Light);
    // Child widgets inherit these roles unless they set their own.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        paper.setColor(role, Qt::black);
    setPalette(paper);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topLayout->setContentsMargins(22, 22, 22, 18);
    m_bottomLayout->setContentsMargins(22, 10, 22, 20);
    m_perforation->setFixedHeight(perforationHeight);
    m_perforation->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The sections join the frame's layout before any content is added, so that addWidget() can
    // make the content a child of the frame.
    column->addLayout(m_topLayout);
    column->addWidget(m_perforation);
    column->addLayout(m_bottomLayout);
    if (top)
        setTop(top);
    if (bottom)
        setBottom(bottom);
    setGraphicsEffect(new SoftShadowEffect(QColor(0, 0, 0, 41), 22, QPointF(0, 10), this));
}

void TicketFrame::setTop(QWidget *top) { replaceContent(m_topLayout, top); }
void TicketFrame::setBottom(QWidget *bottom) { replaceContent(m_bottomLayout, bottom); }

void TicketFrame::replaceContent(QVBoxLayout *layout, QWidget *content)
{
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. The old content is gone after this call: callers must not keep using it or pass it in
    // again.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(content);
    notifyEnvironmentChanged(content);
}

// The integer centre names a pixel row, and the half moves to the middle of that row: a strip from
// 100 to 125 gives 112.5.
qreal TicketFrame::perforationY() const { return m_perforation->geometry().center().y() + 0.5; }

QPainterPath TicketFrame::paperPath() const
{
    QPainterPath paper;
    paper.addRoundedRect(QRectF(rect()), paperRadius, paperRadius);
    const qreal y = perforationY();
    QPainterPath notches;
    // Full circles centred on the paper's edges; only their inner halves overlap the paper, so
    // each cuts a half circle 13 deep.
    notches.addEllipse(QPointF(0, y), notchRadius, notchRadius);
    notches.addEllipse(QPointF(width(), y), notchRadius, notchRadius);
    return paper.subtracted(notches);
}

void TicketFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(paperPath(), Qt::white);
    const qreal y = perforationY();
    QPen dash(QColor(0, 0, 0, 46), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dash.setMiterLimit(10);
    // Dividing by the pen width gives dashes and gaps of 5 pixels.
    dash.setDashPattern({5 / 1.5, 5 / 1.5}); // in units of the pen width
    dash.setDashOffset(0);
    painter.setPen(dash);
    // Inset by 26 on both sides, which leaves 13 between the line and the notch's deepest point.
    painter.drawPath(Line::path(QRectF(26, y - 0.5, width() - 52, 1)));
}

} // namespace kippet::kit

#include "moc_KippetTickets.cpp"
