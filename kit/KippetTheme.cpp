/*
 * Works out the fonts, colours and shadows of the kit's widgets, and tells widgets when a value
 * they inherit has changed. Values that a container hands down are stored on it as dynamic
 * properties and found by walking up the parents, so nothing is copied into the children. Their
 * setters write the property first and then call notifyEnvironmentChanged(), which reaches the
 * callbacks registered with followAppearance(). Text colours and the kit palette are kept current
 * along that same path. The shadow code blurs an alpha mask and then tints it.
 */
#include "kit/KippetTheme.h"

#include "kit/KippetMotion.h"
#include "kit/OutsideText.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kippet::kit {

namespace {

const char *forcedSchemeProperty = "kippetForcedScheme";
const char *fullWidthProperty = "kippetFullWidthButtons";
const char *controlSizeProperty = "kippetControlSize";
const char *textStyleProperty = "kippetTextStyle";
const char *textWeightProperty = "kippetTextWeight";
const char *kitPaletteProperty = "kippetKitPalette";

// Starts at the widget itself, so its own value beats a container's, and a near container beats an
// outer one. An invalid result means that no one set the value, which callers such as
// controlSize() must tell from a stored 0. As parentWidget() crosses windows, a dialog also
// inherits from the widget that is its parent.
QVariant inherited(const QWidget *widget, const char *name)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(name);
        if (value.isValid())
            return value;
    }
    return {};
}

// Relays parent changes and handed-down value changes to a callback.
class EnvironmentFilter final : public QObject {
public:
    // The filter is a child of the widget it watches, so it lives as long as the widget and needs
    // no removal.
    EnvironmentFilter(QWidget *widget, std::function<void()> changed)
        : QObject(widget)
        , m_changed(std::move(changed))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only these two events count, so a callback that sets a palette or a font does not set
        // itself off again. Returning false lets the event go on to the widget.
        if (event->type() == QEvent::ParentChange || event->type() == environmentChangeEventType())
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

void ensureGlobalRepaint()
{
    // One connection serves the whole application; without the flag, each follower would add
    // another pass over all widgets.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QObject::connect(&appearance::Appearance::instance(), &appearance::Appearance::schemeChanged, qApp, [] {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *w : widgets)
            w->update();
    });
}

// Sizes of the text styles relative to the body text.
struct StyleSpec {
    qreal ratio;
    QFont::Weight weight;
};

// The ratios take a body text of 13 as their base. With a desktop font of 10 points at text scale
// 1, LargeTitle is 26 / 13 * 10 = 20 points, while Caption comes to 7.7 and is raised to 8 by
// resized().
StyleSpec spec(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle: return {26.0 / 13, QFont::Normal};
    case TextStyle::Title: return {22.0 / 13, QFont::Normal};
    case TextStyle::Title2: return {17.0 / 13, QFont::Normal};
    case TextStyle::Title3: return {15.0 / 13, QFont::Normal};
    case TextStyle::Headline: return {1.0, QFont::Bold};
    case TextStyle::Body: return {1.0, QFont::Normal};
    case TextStyle::Callout: return {12.0 / 13, QFont::Normal};
    case TextStyle::Subheadline: return {11.0 / 13, QFont::Normal};
    case TextStyle::Footnote: return {10.0 / 13, QFont::Normal};
    case TextStyle::Caption: return {10.0 / 13, QFont::Normal};
    case TextStyle::Caption2: return {9.5 / 13, QFont::Normal};
    }
    // Reached only by a number outside the enum, for instance one cast from a property; it counts
    // as body text.
    return {1.0, QFont::Normal};
}

} // namespace

QFont fontFor(TextStyle style) { return fontFor(style, spec(style).weight); }

namespace {
// The minimum for fonts sized in pixels: 8 points at 96 dots per inch.
constexpr int minimumPixelSize = 11;

// A QFont is sized either in points or in pixels, and the unit not in use reads as -1, so the font
// is scaled in the unit it has. A 13 pixel font at factor 10 / 13 would be 10 pixels and is raised
// to 11.
QFont resized(QFont f, qreal factor)
{
    if (f.pointSizeF() > 0)
        f.setPointSizeF(std::max(minimumPointSize, f.pointSizeF() * factor));
    else if (f.pixelSize() > 0)
        f.setPixelSize(std::max(minimumPixelSize, qRound(f.pixelSize() * factor)));
    return f;
}
} // namespace

QFont fontFor(TextStyle style, QFont::Weight weight)
{
    // The style's ratio and the user's text scale are multiplied before the minimum is applied, so
    // the limit holds for the final size and not for each step.
    QFont f = resized(QGuiApplication::font(), spec(style).ratio * KippetMotion::instance().textScale());
    f.setWeight(weight);
    return f;
}

void setTextStyle(QWidget *widget, TextStyle style) { setTextStyle(widget, style, spec(style).weight); }

void setTextStyle(QWidget *widget, TextStyle style, QFont::Weight weight)
{
    // The style and weight are stored on the widget because the font alone does not tell which
    // style it came from; reapplyTextStyle() reads them to work out the font at a new text scale.
    widget->setProperty(textStyleProperty, int(style));
    widget->setProperty(textWeightProperty, int(weight));
    widget->setFont(fontFor(style, weight));
}

bool reapplyTextStyle(QWidget *widget)
{
    const QVariant style = widget->property(textStyleProperty);
    if (!style.isValid())
        return false;
    // The weight property needs no test of its own, as setTextStyle() writes both together.
    widget->setFont(fontFor(TextStyle(style.toInt()), QFont::Weight(widget->property(textWeightProperty).toInt())));
    return true;
}

QFont shrunkFont(const QFont &font, qreal factor) { return resized(font, factor); }

// Based on the line height, not the point size: a font 16 pixels high gives 16 * 1.35 = 21.6, or
// 17.3 at scale 0.8.
qreal symbolPixelSize(const QFont &textFont, qreal scale) { return QFontMetricsF(textFont).height() * 1.35 * scale; }

Scheme schemeFor(const QWidget *widget)
{
    const QVariant forced = inherited(widget, forcedSchemeProperty);
    if (forced.isValid())
        return forced.toInt() == int(Scheme::Dark) ? Scheme::Dark : Scheme::Light;
    return appearance::Appearance::instance().scheme();
}

void setForcedScheme(QWidget *widget, std::optional<Scheme> scheme)
{
    // Writing an invalid variant removes a dynamic property, so with nullopt the search in
    // inherited() goes on to the parents again. The property must be written before the notice,
    // since the callbacks read it at once.
    widget->setProperty(forcedSchemeProperty, scheme ? QVariant(int(*scheme)) : QVariant());
    notifyEnvironmentChanged(widget);
}

QColor resolve(const DynamicColor &color, const QWidget *widget) { return color.resolve(schemeFor(widget)); }

// No value set anywhere reads as false. A stored false is still a value, so an inner container can
// switch off what an outer one switched on.
bool fullWidthButtons(const QWidget *widget) { return inherited(widget, fullWidthProperty).toBool(); }

void setFullWidthButtons(QWidget *widget, bool fullWidth)
{
    widget->setProperty(fullWidthProperty, fullWidth);
    notifyEnvironmentChanged(widget);
}

ControlSize controlSize(const QWidget *widget)
{
    const QVariant value = inherited(widget, controlSizeProperty);
    // The validity test matters: an invalid variant converts to 0, which is ControlSize::Mini and
    // not Regular.
    return value.isValid() ? ControlSize(value.toInt()) : ControlSize::Regular;
}

void setControlSize(QWidget *widget, ControlSize size)
{
    widget->setProperty(controlSizeProperty, int(size));
    notifyEnvironmentChanged(widget);
}

QPalette kitPalette(Scheme scheme)
{
    const std::pair<QPalette::ColorRole, const DynamicColor *> roles[] = {
        {QPalette::Window, &Color::kippetCanvas},         {QPalette::Base, &Color::kippetSurface},
        {QPalette::AlternateBase, &Color::kippetCanvas},  {QPalette::Button, &Color::kippetSurface},
        {QPalette::WindowText, &Color::kippetInk},        {QPalette::Text, &Color::kippetInk},
        {QPalette::ButtonText, &Color::kippetInk},        {QPalette::PlaceholderText, &Color::kippetTertiaryInk},
        {QPalette::Highlight, &Color::kippetAccent},      {QPalette::Link, &Color::kippetAccent},
        {QPalette::Mid, &Color::kippetHairline},          {QPalette::Midlight, &Color::kippetHairline},
        {QPalette::Dark, &Color::kippetTertiaryInk},      {QPalette::Light, &Color::kippetSurface},
        {QPalette::ToolTipBase, &Color::kippetSurface},   {QPalette::ToolTipText, &Color::kippetInk},
    };
    QPalette p;
    for (const auto &[role, color] : roles)
        p.setColor(role, color->resolve(scheme)); // all colour groups
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Must come after the loop above, which writes all groups and would overwrite the disabled
    // colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, Color::kippetTertiaryInk.resolve(scheme));
    return p;
}

QPalette kitFieldPalette(Scheme scheme)
{
    QPalette p = kitPalette(scheme);
    p.setColor(QPalette::Base, Qt::transparent);
    return p;
}

// The connection has the widget as its context and the filter is its child, so both end with the
// widget. Calls add up: a second one for the same widget adds a second callback. That is why
// setTextColor() and useKitPalette() register only once per widget.
void followAppearance(QWidget *widget, std::function<void()> changed)
{
    ensureGlobalRepaint();
    changed();
    QObject::connect(&appearance::Appearance::instance(), &appearance::Appearance::schemeChanged, widget, changed);
    // Moved only here, after the direct call and the connection have used the callback.
    new EnvironmentFilter(widget, std::move(changed));
}

namespace {
// The text colour a widget keeps, applied by setTextColor; one per widget.
class TextColorKeeper final : public QObject {
public:
    TextColorKeeper(QWidget *widget, const DynamicColor &color)
        : QObject(widget)
        , m_widget(widget)
        , m_color(color)
    {
    }
    void setColor(const DynamicColor &color)
    {
        m_color = color;
        apply();
    }
    void apply()
    {
        const QColor ink = resolve(m_color, m_widget);
        const QColor disabled = resolve(Color::kippetTertiaryInk, m_widget);
        // Starts from the widget's present palette, so roles other than the three text roles keep
        // their colours.
        QPalette p = m_widget->palette();
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            for (const auto group : {QPalette::Active, QPalette::Inactive})
                p.setColor(group, role, ink);
            p.setColor(QPalette::Disabled, role, disabled);
        }
        m_widget->setPalette(p);
    }

private:
    QWidget *m_widget;
    DynamicColor m_color;
};

// The keeper is found among the widget's direct children, which saves a separate table. It takes
// dynamic_cast because the class has no Q_OBJECT, which qobject_cast needs.
TextColorKeeper *textColorKeeper(const QWidget *widget)
{
    for (QObject *child : widget->children())
        if (auto *keeper = dynamic_cast<TextColorKeeper *>(child))
            return keeper;
    return nullptr;
}
} // namespace

void setTextColor(QWidget *widget, const DynamicColor &color)
{
    if (TextColorKeeper *keeper = textColorKeeper(widget)) {
        keeper->setColor(color);
        return;
    }
    // The callback may hold a plain pointer: the keeper is a child of the same widget that the
    // connection and the filter depend on. followAppearance() calls it at once, so the first
    // colour needs no extra apply().
    auto *keeper = new TextColorKeeper(widget, color);
    followAppearance(widget, [keeper] { keeper->apply(); });
}

void useKitPalette(QWidget *widget)
{
    // The property marks a widget that already follows the appearance, so a window polished more
    // than once does not collect callbacks.
    if (widget->property(kitPaletteProperty).toBool())
        return;
    widget->setProperty(kitPaletteProperty, true);
    followAppearance(widget, [widget] { widget->setPalette(kitPalette(schemeFor(widget))); });
}

namespace {
// Gives standard windows the kit palette as they are polished.
class StandardWindowPalette final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // As a filter on the application this sees the events of all its objects, so the cheap
        // test of the type comes first. The widget test must come before the static_cast below.
        if (event->type() != QEvent::Polish || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // Only top-level windows are taken: a file dialog embedded in another widget keeps the
        // colours of its surroundings.
        if (widget->isWindow()
            && (qobject_cast<QMessageBox *>(widget) || qobject_cast<QFileDialog *>(widget)
                || qobject_cast<QInputDialog *>(widget) || qobject_cast<QProgressDialog *>(widget)
                || qobject_cast<QMenu *>(widget)))
            useKitPalette(widget);
        return false;
    }
};
} // namespace

void useKitPaletteInStandardWindows()
{
    static StandardWindowPalette *filter = nullptr;
    if (filter)
        return;
    // Owned by the application object, so it stays installed for as long as the application runs.
    filter = new StandardWindowPalette(qApp);
    qApp->installEventFilter(filter);
}

int environmentChangeEventType()
{
    // Registered on the first call and kept, so that sender and filters compare the same number.
    static const int type = QEvent::registerEventType();
    return type;
}

// Delivery is direct: by the time this returns, the callbacks of the root and of all widgets below
// it have run. The root comes first and is sent its own event, because findChildren() does not
// include it.
void notifyEnvironmentChanged(QWidget *root)
{
    QEvent self{QEvent::Type(environmentChangeEventType())};
    QCoreApplication::sendEvent(root, &self);
    const auto children = root->findChildren<QWidget *>();
    for (QWidget *child : children) {
        QEvent event{QEvent::Type(environmentChangeEventType())};
        QCoreApplication::sendEvent(child, &event);
    }
}

// Lays the text out line by line until it ends or the last allowed line is reached. Empty text or
// a limit below 1 gives an empty list. With a limit of 1 the first line is already the last, so
// the whole text goes through the eliding branch.
QStringList wrappedLines(const QString &whole, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    if (whole.isEmpty() || maxLines < 1)
        return lines;
    // No more of a very long text (a name from outside) is laid out than
    // the lines can show.
    const QString text = outsideDisplayText(whole, qsizetype(maxLines) * 1000);
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    // A word wider than the column breaks inside itself rather than
    // running past the column's edge.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Keeps the layout at a positive width when the caller has no room to give.
        line.setLineWidth(std::max<qreal>(1, width));
        // The rest is taken from the start of this line to the end of the text, not just what the
        // layout put on it, so that elidedText() can see whether anything is cut. simplified()
        // turns line breaks in the rest into spaces, as it is drawn on one line.
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = text.mid(line.textStart()).simplified();
            QString last = metrics.elidedText(rest, Qt::ElideRight, width);
            // Cut after a word: no space before the ellipsis.
            if (last.size() > 1 && last.endsWith(QChar(0x2026)) && last.at(last.size() - 2).isSpace())
                last = QStringView(last).chopped(1).trimmed().toString() + QChar(0x2026);
            lines.append(last);
            break;
        }
        // The space at which a line was broken still belongs to that line, so it is trimmed off.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int wrappedLineCount(const QString &text, const QFont &font, qreal width, int maxLines,
                     const std::function<qreal(const QString &)> &widthOf)
{
    // These early answers must match what wrappedLines() would give: no lines for empty text or no
    // allowed lines, and one line when only one is allowed.
    if (text.isEmpty() || maxLines < 1)
        return 0;
    if (maxLines == 1)
        return 1;
    // The same limit as in wrappedLines(), so both judge the same text.
    const QString shown = outsideDisplayText(text, qsizetype(maxLines) * 1000);
    // A separator character starts a new line however short the text is, so its width alone cannot
    // decide.
    const bool breaks = std::any_of(shown.cbegin(), shown.cend(), [](QChar c) {
        return c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    });
    // Well inside the width: one line. Near the edge it is laid out, as
    // measuring and laying out may round differently.
    const qreal natural = widthOf ? widthOf(shown) : QFontMetricsF(font).horizontalAdvance(shown);
    // The margin is one pixel: at width 100, a text 98 wide counts as one line at once, while one
    // 99 wide is laid out.
    if (!breaks && natural + 1 < std::max<qreal>(1, width))
        return 1;
    return int(wrappedLines(text, font, width, maxLines).size());
}

namespace {
// One box-blur pass over the alpha channel, horizontally then vertically.
void boxBlur(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(std::max(w, h));
    const int span = 2 * radius + 1;
    // Copies a row or column into `line` first, so that writing the result does not disturb values
    // still to be read. The running sum gains one value and loses one at each step, so the cost
    // does not grow with the radius. With radius 1, the alphas 0 0 90 0 0 become 0 30 30 30 0.
    auto pass = [&](int count, int length, auto pixel) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j)
                line[j] = qAlpha(*pixel(i, j));
            int sum = 0;
            // Positions beyond either end repeat the edge pixel, so the divisor is the same
            // everywhere.
            for (int k = -radius; k <= radius; ++k)
                sum += line[std::clamp(k, 0, length - 1)];
            for (int j = 0; j < length; ++j) {
                const int a = sum / span;
                *pixel(i, j) = qRgba(0, 0, 0, a);
                sum += line[std::min(j + radius + 1, length - 1)] - line[std::max(j - radius, 0)];
            }
        }
    };
    // The pixels' address once: scanLine() checks for a shared copy on
    // every call, which was most of the blur's time.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // The lambdas only swap the meaning of the two indexes: the first pass runs along each row,
    // the second down each column.
    pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb *>(bits + y * stride) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb *>(bits + y * stride) + x; });
}
} // namespace

QImage blurredShadow(const QImage &alphaSource, const QColor &color, qreal radius)
{
    if (alphaSource.isNull())
        return {};
    QImage mask = alphaSource.convertToFormat(QImage::Format_ARGB32);
    // Three box passes approximate a Gaussian of standard deviation sigma.
    const qreal sigma = radius / 2 * alphaSource.devicePixelRatio();
    // Three boxes of width 2b + 1 have a total variance of ((2b + 1)^2 - 1) / 4; setting that
    // equal to sigma squared and solving for b gives this line. Radius 8 at ratio 1 has sigma 4,
    // so b = (8.06 - 1) / 2 = 3.53, rounded to 4. Radius 0 gives b = 0, and the mask is tinted
    // without blur.
    const int box = std::max(0, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int i = 0; i < 3; ++i)
        boxBlur(mask, box);
    // The colour at each blurred alpha, pixel for pixel: the mask and the
    // shadow share one grid of device pixels whatever the scale.
    const QRgb premultiplied = qPremultiply(color.rgba());
    QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int a = qAlpha(in[x]);
            // Scaling all four premultiplied channels by the same alpha keeps the pixel in
            // premultiplied form.
            out[x] = qRgba(qRed(premultiplied) * a / 255, qGreen(premultiplied) * a / 255, qBlue(premultiplied) * a / 255,
                           qAlpha(premultiplied) * a / 255);
        }
    }
    shadow.setDevicePixelRatio(alphaSource.devicePixelRatio());
    return shadow;
}

QImage shadowImage(const QPainterPath &shape, const QColor &color, qreal radius, qreal devicePixelRatio)
{
    // The margin leaves room for the blur to run out: a 100 by 40 shape with radius 8 has a margin
    // of 14 and gives a 128 by 68 image, or 256 by 136 pixels at ratio 2.
    const int margin = shadowMargin(radius);
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    const QSize size((bounds.size() * devicePixelRatio).toSize());
    if (size.isEmpty())
        return {};
    QImage mask(size, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(devicePixelRatio, devicePixelRatio);
        // Moves the corner of the widened bounds to the image's origin; the scale set before it
        // then applies to the moved shape.
        p.translate(-bounds.topLeft());
        p.fillPath(shape, Qt::black);
    }
    // Set only after painting. A painter opened on an image that already has a ratio scales by
    // itself, and the shape would be scaled twice.
    mask.setDevicePixelRatio(devicePixelRatio);
    return blurredShadow(mask, color, radius);
}

SoftShadowEffect::SoftShadowEffect(const QColor &color, qreal radius, const QPointF &offset, QObject *parent)
    : QGraphicsEffect(parent)
    , m_color(color)
    , m_radius(radius)
    , m_offset(offset)
{
}

// Covers the widget and its shifted, softened shadow. For a 100 by 40 rectangle at the origin,
// radius 8 and offset (0, 4), this reaches from (-14, -10) to (114, 58).
QRectF SoftShadowEffect::boundingRectFor(const QRectF &rect) const
{
    const int margin = shadowMargin(m_radius);
    return rect.united(rect.translated(m_offset).adjusted(-margin, -margin, margin, margin));
}

void SoftShadowEffect::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
}

void SoftShadowEffect::draw(QPainter *painter)
{
    if (m_opacity <= 0)
        return;
    QPoint offset;
    // The padding surrounds the widget's picture with transparent pixels as far as
    // boundingRectFor() reaches; without it the blur would stop at the widget's edge. The shadow
    // image has the same size, so it is placed by the same offset plus the shadow's own.
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->drawImage(QPointF(offset) + m_offset, blurredShadow(source.toImage(), m_color, m_radius));
    painter->drawPixmap(offset, source);
    painter->restore();
}

namespace {
// Undoes the sRGB curve before weighting the channels. The weights add up to 1, so white gives 1
// and black 0.
qreal relativeLuminance(const QColor &color)
{
    const auto channel = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}
} // namespace

qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // The lighter colour goes on top whatever the order of the arguments, so the result is at
    // least 1. White and black give 1.05 / 0.05 = 21. Alpha plays no part.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor textOnFill(const QColor &fill)
{
    const QColor white(Qt::white);
    const qreal whiteContrast = contrastRatio(white, fill);
    if (whiteContrast >= 4.5)
        return white;
    const QColor ink = Color::kippetCanvas.resolve(Scheme::Dark);
    // Where white falls short of 4.5, the dark ink is taken only if it has the higher contrast of
    // the two; on a tie white stays.
    return contrastRatio(ink, fill) > whiteContrast ? ink : white;
}

QColor fillUnderWhiteText(const QColor &tint)
{
    const QColor white(Qt::white);
    const QColor opaque(tint.rgb());
    if (contrastRatio(white, opaque) >= 4.5)
        return opaque;
    // Contrast with white grows as the fill darkens: find the least amount
    // of black that reaches the ratio, a little above it for rounding.
    qreal low = 0;
    qreal high = 1;
    // `high` starts at full black, which passes, and is only ever replaced by an amount that
    // passes too, so it is the end to return. Twenty halvings narrow the range to about a
    // millionth.
    for (int i = 0; i < 20; ++i) {
        const qreal amount = (low + high) / 2;
        (contrastRatio(white, mixed(opaque, Qt::black, amount)) >= 4.6 ? high : low) = amount;
    }
    return QColor(mixed(opaque, Qt::black, high).rgb()); // in whole channels, as drawn
}

// Moves each channel the given part of the way: 0.8 towards 0 at amount 0.25 gives 0.6. The alpha
// of both colours is ignored, and the amount is not clamped, so callers keep it between 0 and 1.
QColor mixed(const QColor &bottom, const QColor &top, qreal amount)
{
    const auto mix = [amount](qreal b, qreal t) { return b + (t - b) * amount; };
    return QColor::fromRgbF(float(mix(bottom.redF(), top.redF())), float(mix(bottom.greenF(), top.greenF())),
                            float(mix(bottom.blueF(), top.blueF())));
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, const QColor &ring, const QColor &gap)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const auto outline = [&](qreal inset, qreal width, const QColor &color) {
        QPainterPath path;
        // The corner radius shrinks with the inset so that both outlines share the corner centres
        // of the rectangle: radius 8 becomes 7 and 5.25.
        const qreal r = std::max<qreal>(0, radius - inset);
        path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), r, r);
        painter.setPen(QPen(color, width));
        painter.drawPath(path);
    };
    outline(1, 2, ring);
    // A pen spreads half its width to each side. The ring at inset 1 covers 0 to 2, and the gap at
    // 2.75 covers 2 to 3.5, so they meet without overlapping.
    outline(2.75, 1.5, gap);
    painter.restore();
}

QPainterPath hairlinePath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    // Half a point inwards, a pen of width 1 covers just the outermost point of the rectangle. A
    // square corner stays square, as its radius is held at 0.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5), std::max<qreal>(0, radius - 0.5));
    return path;
}

void paintPanel(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill, const QColor &hairline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(rect, radius, radius);
    painter.fillPath(body, fill);
    // The miter join keeps the corners of the border sharp when the radius is 0.
    QPen pen(hairline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // drawPath() also fills with the painter's brush, which could cover the fill just painted.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(hairlinePath(rect, radius));
    painter.restore();
}

} // namespace kippet::kit

#include "moc_KippetTheme.cpp"
