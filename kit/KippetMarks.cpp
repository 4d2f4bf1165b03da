/*
 * Three small widgets that paint themselves from a few stored values. Their setters store the
 * value and ask for a repaint, and also for a new layout where the size depends on the text. Fonts
 * and colours are looked up when measuring or painting, not stored, so a repaint picks up a new
 * appearance or text size. The stat tile also keeps its previous text and a progress value from 0
 * to 1, which its animation advances and paintEvent() turns into rolling characters.
 */
#include "kit/KippetMarks.h"
#include "kit/KippetMotion.h"

#include <QEvent>
#include <QLocale>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace kippet::kit {

// --- Inventory bar ----------------------------------------------------------

InventoryBar::InventoryBar(int available, int total, const DynamicColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_available(available)
    , m_total(total)
    , m_tint(tint)
{
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    followAppearance(this, [this] { update(); });
}

void InventoryBar::setCounts(int available, int total)
{
    m_available = available;
    m_total = total;
    update();
}

void InventoryBar::setTint(const DynamicColor &tint)
{
    m_tint = tint;
    update();
}

// The fill is proportional, then raised to at least 4 when anything is left. For a width of 100,
// 50 of 200 gives 25, while 1 of 200 gives 0.5 and is raised to 4. A total below 1 gives 0, which
// also avoids dividing by zero, and more available than the total fills the bar without passing
// its end.
qreal InventoryBar::filledWidth(int available, int total, qreal width)
{
    if (total < 1)
        return 0;
    const qreal f = qreal(available) / qreal(total);
    qreal fill = 0;
    if (f >= 1)
        fill = width;
    else if (f > 0)
        fill = f * width;
    const qreal minimum = f > 0 ? 4 : 0;
    return std::max(fill, minimum);
}

void InventoryBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal h = height();
    const auto capsule = [&](qreal w, const QColor &color) {
        QPainterPath path;
        // The radius is half the shorter side, so a fill narrower than the bar is high still gets
        // valid round ends.
        path.addRoundedRect(QRectF(0, 0, w, h), std::min(h, w) / 2, std::min(h, w) / 2);
        painter.fillPath(path, color);
    };
    capsule(width(), resolve(Color::kippetHairline, this));
    const qreal fill = filledWidth(m_available, m_total, width());
    if (fill > 0)
        capsule(fill, resolve(m_tint, this));
}

// --- Status dot -------------------------------------------------------------

namespace {
constexpr int dotSide = 7;
constexpr int dotSpacing = 6;
QFont dotFont() { return fontFor(TextStyle::Caption, QFont::Medium); }
} // namespace

StatusDot::StatusDot(const QString &text, const DynamicColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_tint(tint)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    followAppearance(this, [this] { update(); });
}

void StatusDot::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    // The size hint follows the text, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

void StatusDot::setTint(const DynamicColor &tint)
{
    m_tint = tint;
    update();
}

QString StatusDot::shownText() const
{
    // The dot and the gap take 13 of the width; a widget narrower than that leaves 0 for the text,
    // never a negative width.
    return QFontMetricsF(dotFont()).elidedText(m_text, Qt::ElideRight, std::max(0, width() - dotSide - dotSpacing));
}

QSize StatusDot::sizeHint() const
{
    const QFontMetricsF metrics(dotFont());
    // Rounded up with one pixel to spare, so that at its hinted width the text is not elided over
    // a fraction of a pixel.
    return {dotSide + dotSpacing + qCeil(metrics.horizontalAdvance(m_text)) + 1, qCeil(metrics.height())};
}

// Leaves 12 for the text whatever its length, so a layout may squeeze the dot to 25 wide and the
// caption is elided.
QSize StatusDot::minimumSizeHint() const { return {dotSide + dotSpacing + 12, sizeHint().height()}; }

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolve(m_tint, this));
    painter.drawEllipse(QRectF(0, cy - dotSide / 2.0, dotSide, dotSide));
    const QFont f = dotFont();
    const QFontMetricsF metrics(f);
    painter.setFont(f);
    painter.setPen(resolve(secondaryText, this));
    // drawText() takes the baseline, not the top. With an ascent of 10 and a descent of 3 it lies
    // 3.5 below the middle, so the text reaches 6.5 above and 6.5 below it.
    painter.drawText(QPointF(dotSide + dotSpacing, cy + (metrics.ascent() - metrics.descent()) / 2), shownText());
}

// --- Stat tile --------------------------------------------------------------

namespace {
QFont valueFont() { return fontFor(TextStyle::Title2, QFont::Bold); }
QFont labelFont() { return fontFor(TextStyle::Caption); }
constexpr int tileSpacing = 2;
} // namespace

StatTile::StatTile(int value, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_label(label)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the size policy says so; the wrapping label needs
    // it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
    followAppearance(this, [this] { update(); });
    updateAccessibleName();
}

QString StatTile::valueText() const { return locale().toString(m_value); }

// Setting the value it already has does nothing and emits nothing. Otherwise the new value counts
// at once for value(), the accessible name and the size; an animation affects just the drawing.
// Without one, for instance on a hidden tile or with reduced motion, the roll is set to its end.
void StatTile::setValue(int value, bool animate)
{
    if (value == m_value)
        return;
    // Taken before m_value changes, because valueText() formats the current value.
    m_previousText = valueText();
    m_value = value;
    if (animate && isVisible() && !KippetMotion::instance().reduceMotion()) {
        if (!m_animation) {
            m_animation = new QVariantAnimation(this);
            m_animation->setStartValue(0.0);
            m_animation->setEndValue(1.0);
            m_animation->setDuration(350);
            m_animation->setEasingCurve(QEasingCurve::OutCubic);
            connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_roll = v.toReal();
                update();
            });
        }
        // A change in the middle of a roll starts over, from the value just replaced to the new
        // one.
        m_animation->stop();
        m_roll = 0.0;
        m_animation->start();
    } else {
        if (m_animation)
            m_animation->stop();
        m_roll = 1.0;
    }
    updateAccessibleName();
    updateGeometry();
    update();
    Q_EMIT valueChanged(m_value);
}

void StatTile::setLabel(const QString &label)
{
    m_label = label;
    updateAccessibleName();
    updateGeometry();
    update();
}

bool StatTile::isRolling() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

void StatTile::updateAccessibleName() { setAccessibleName(valueText() + u' ' + m_label); }

// Starts from the plain ratio and steps down by 0.02 until the measured text fits. With a natural
// width of 200 in a tile 150 wide it tries 0.75, and if that still measures too wide, 0.73. At a
// width of 100 the ratio of 0.5 is raised to 0.6 and the loop does not run; shownValueText() then
// elides the text.
qreal StatTile::valueScale() const
{
    // Fonts do not shrink in proportion (hinting, whole pixel sizes): each
    // size is measured, down to 60 %.
    const QFont font = valueFont();
    const QString text = valueText();
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural <= width() || natural <= 0)
        return 1.0;
    constexpr qreal smallest = 0.6;
    qreal factor = std::max(smallest, width() / natural);
    while (factor > smallest && QFontMetricsF(shrunkFont(font, factor)).horizontalAdvance(text) > width())
        factor = std::max(smallest, factor - 0.02);
    return factor;
}

QString StatTile::shownValueText() const
{
    return QFontMetricsF(shrunkFont(valueFont(), valueScale())).elidedText(valueText(), Qt::ElideRight, width());
}

QSize StatTile::sizeHint() const
{
    const int w = qCeil(std::max(QFontMetricsF(valueFont()).horizontalAdvance(valueText()),
                                 QFontMetricsF(labelFont()).horizontalAdvance(m_label)))
        + 1;
    return {w, heightForWidth(w)};
}

// The width is that of the value at its smallest size, so a layout can make the tile shrink its
// number before any of it is cut. The label does not count, as it wraps.
QSize StatTile::minimumSizeHint() const
{
    const int w = qCeil(QFontMetricsF(shrunkFont(valueFont(), 0.6)).horizontalAdvance(valueText())) + 1;
    return {w, heightForWidth(w)};
}

// The value's line is measured at full size even when the value is drawn smaller, so the height
// does not depend on valueScale(). An empty label still takes one line, which keeps tiles with and
// without a label equally high.
int StatTile::heightForWidth(int width) const
{
    const QFontMetricsF value(valueFont());
    const QFontMetricsF label(labelFont());
    const auto lines = std::max<qsizetype>(1, wrappedLines(m_label, labelFont(), width, 2).size());
    return qCeil(value.height() + tileSpacing + lines * label.lineSpacing());
}

void StatTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont baseFont = valueFont();
    const qreal lineHeight = QFontMetricsF(baseFont).height();
    const QFont f = shrunkFont(baseFont, valueScale());
    const QFontMetricsF metrics(f);
    const QString text = shownValueText();
    const QColor ink = resolve(Color::kippetInk, this);
    // Centres the possibly shrunk font in the full-size line. With a line height of 30, an ascent
    // of 18 and a descent of 6 the baseline is at 21, and the text spans 3 to 27.
    const qreal baseline = (lineHeight + metrics.ascent() - metrics.descent()) / 2;

    painter.save();
    // Rolling characters start and end outside the value's line; the clip hides them there and
    // keeps them off the label.
    painter.setClipRect(QRectF(0, 0, width(), lineHeight));
    painter.setFont(f);
    if (m_roll >= 1.0 || m_previousText.isEmpty()) {
        painter.setPen(ink);
        painter.drawText(QPointF(0, baseline), text);
    } else {
        // Characters are paired from the right; the ones that differ roll:
        // the old one up and out, the new one up from below.
        const QString before = m_previousText;
        const auto xOf = [&](const QString &s, qsizetype i) { return metrics.horizontalAdvance(s.left(i)); };
        const qsizetype n = text.size();
        const qsizetype m = before.size();
        const qreal shift = m_roll * lineHeight;
        // Pairing from the right lines up the units: from 129 to 130 the 1 can stay while the
        // other two digits roll. From 99 to 100 the leading 1 has no partner, so it only rolls in.
        for (qsizetype i = 0; i < std::max(n, m); ++i) {
            const qsizetype ni = n - 1 - i;
            const qsizetype mi = m - 1 - i;
            // The same character at another x rolls too, because drawing it still would make it
            // jump sideways.
            const bool same = ni >= 0 && mi >= 0 && text[ni] == before[mi] && xOf(text, ni) == xOf(before, mi);
            if (same) {
                painter.setPen(ink);
                painter.drawText(QPointF(xOf(text, ni), baseline), QString(text[ni]));
                continue;
            }
            if (mi >= 0) {
                QColor out = ink;
                out.setAlphaF(float(1.0 - m_roll));
                painter.setPen(out);
                painter.drawText(QPointF(xOf(before, mi), baseline - shift), QString(before[mi]));
            }
            if (ni >= 0) {
                QColor in = ink;
                in.setAlphaF(float(m_roll));
                painter.setPen(in);
                // The new character follows one line height below the old. With a line height of
                // 40 and a roll of 0.25 the old one is 10 above the baseline at 75 % opacity and
                // the new one 30 below it at 25 %; at 1 the new one rests on the baseline.
                painter.drawText(QPointF(xOf(text, ni), baseline + lineHeight - shift), QString(text[ni]));
            }
        }
    }
    painter.restore();

    const QFont lf = labelFont();
    const QFontMetricsF lm(lf);
    painter.setFont(lf);
    painter.setPen(resolve(secondaryText, this));
    const QStringList lines = wrappedLines(m_label, lf, width(), 2);
    qreal y = lineHeight + tileSpacing;
    for (const QString &line : lines) {
        painter.drawText(QPointF(0, y + lm.ascent()), line);
        y += lm.lineSpacing();
    }
}

void StatTile::changeEvent(QEvent *event)
{
    // QWidget itself repaints and updates the geometry on a font change, so the base call is
    // needed for a new text size to reach the tile.
    QWidget::changeEvent(event);
    // The locale decides the digit grouping, so the value's text, its width and the stored
    // accessible name can all change.
    if (event->type() == QEvent::LocaleChange) {
        updateAccessibleName();
        updateGeometry();
        update();
    }
}

} // namespace kippet::kit

#include "moc_KippetMarks.cpp"
