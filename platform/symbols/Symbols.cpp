/*
 * Draws named symbols as filled glyph outlines. Each lookup goes through find on one sorted table;
 * paint takes the code point from there and the family from fontFamily, which loads the font once
 * and keeps the result. A small "qrcode" leaves that path and is drawn by paintCompactQr. An icon
 * holds only a name and a colour and calls paint whenever pixels are wanted, so it follows the
 * size it is asked for.
 */
#include "platform/symbols/Symbols.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QPixmap>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace kippet::symbols {

namespace {

// The pointers refer to string literals, so entries own nothing. Drawing uses codePoint alone;
// glyph is only reported by glyphName.
struct Entry {
    const char16_t *name;
    const char *glyph;
    char32_t codePoint;
};

// Names used by the screens, mapped to the nearest glyph of the icon font
// (glyph names as in the font package's style sheet). Sorted by name.
constexpr Entry table[] = {
    {u"app.dashed", "checkbox-blank-outline", 0xF131},
    {u"arrow.clockwise", "refresh", 0xF450},
    {u"arrow.clockwise.circle", "refresh", 0xF450},
    {u"arrow.counterclockwise", "backup-restore", 0xF06F},
    {u"arrow.down.app", "download", 0xF1DA},
    {u"arrow.down.circle.fill", "arrow-down-bold-circle", 0xF047},
    {u"arrow.triangle.2.circlepath", "sync", 0xF4E6},
    {u"arrow.up.right.square", "open-in-new", 0xF3CC},
    {u"arrow.uturn.backward", "undo", 0xF54C},
    {u"arrow.uturn.backward.circle", "undo", 0xF54C},
    {u"bag", "shopping", 0xF49A},
    {u"calendar.badge.clock", "calendar-clock", 0xF0F0},
    {u"calendar.badge.exclamationmark", "calendar-remove", 0xF0F4},
    {u"camera.viewfinder", "qrcode-scan", 0xF433},
    {u"checkmark", "check", 0xF12C},
    {u"checkmark.circle", "check-circle-outline", 0xF5E1},
    {u"checkmark.circle.fill", "check-circle", 0xF5E0},
    {u"chevron.down", "chevron-down", 0xF140},
    {u"chevron.left", "chevron-left", 0xF141},
    {u"chevron.right", "chevron-right", 0xF142},
    {u"circle.lefthalf.filled", "theme-light-dark", 0xF50E},
    {u"clock", "clock", 0xF150},
    {u"clock.badge.exclamationmark", "clock-alert", 0xF5CE},
    {u"doc.on.doc", "content-copy", 0xF18F},
    {u"doc.text.fill", "file-document", 0xF219},
    {u"ellipsis", "dots-horizontal", 0xF1D8},
    {u"ellipsis.circle", "dots-horizontal", 0xF1D8},
    {u"envelope", "email-outline", 0xF1F0},
    {u"envelope.fill", "email", 0xF1EE},
    {u"exclamationmark.triangle", "alert-outline", 0xF02A},
    {u"exclamationmark.triangle.fill", "alert", 0xF026},
    {u"externaldrive.badge.exclamationmark", "harddisk", 0xF2CA},
    {u"eye", "eye", 0xF208},
    {u"eye.slash", "eye-off", 0xF209},
    {u"folder.badge.minus", "folder-remove", 0xF258},
    {u"globe", "earth", 0xF1E7},
    {u"hand.raised", "human-greeting", 0xF64A},
    {u"info.circle", "information-outline", 0xF2FD},
    {u"info.circle.fill", "information", 0xF2FC},
    {u"iphone.and.arrow.forward", "cellphone-link", 0xF121},
    {u"key.fill", "key", 0xF306},
    {u"laptopcomputer", "laptop", 0xF322},
    {u"line.3.horizontal.decrease.circle", "filter-outline", 0xF233},
    {u"line.3.horizontal.decrease.circle.fill", "filter", 0xF232},
    {u"link.badge.plus", "link-variant", 0xF339},
    {u"lock.iphone", "lock", 0xF33E},
    {u"minus", "minus", 0xF374},
    {u"pencil", "pencil", 0xF3EB},
    {u"person.crop.circle", "account-circle", 0xF009},
    {u"person.crop.circle.badge.checkmark", "account-check", 0xF008},
    {u"person.crop.circle.badge.questionmark", "account-alert", 0xF005},
    {u"person.crop.circle.fill", "account-circle", 0xF009},
    {u"plus", "plus", 0xF415},
    {u"plus.rectangle.on.rectangle", "library-plus", 0xF334},
    {u"qrcode", "qrcode", 0xF432},
    {u"questionmark.circle", "help-circle-outline", 0xF625},
    {u"rectangle.portrait.and.arrow.right", "logout", 0xF343},
    {u"repeat", "repeat", 0xF456},
    {u"sparkles", "auto-fix", 0xF068},
    {u"square.and.arrow.down", "download", 0xF1DA},
    {u"square.and.arrow.down.fill", "download", 0xF1DA},
    {u"square.and.arrow.up", "share-variant", 0xF497},
    {u"square.on.square", "content-duplicate", 0xF191},
    {u"star.fill", "star", 0xF4CE},
    {u"testtube.2", "flask-outline", 0xF096},
    {u"ticket", "ticket", 0xF516},
    {u"trash", "delete", 0xF1C0},
    {u"trash.fill", "delete", 0xF1C0},
    {u"wifi.slash", "wifi-off", 0xF5AA},
    {u"xmark", "close", 0xF156},
    {u"xmark.circle", "close-circle-outline", 0xF15A},
};

// Binary search, which relies on the table being sorted by UTF-16 code unit. A dot sorts before
// letters and digits, and a shorter name before its extensions, as "eye" before "eye.slash". An
// entry put in the wrong place can make names unfindable.
const Entry *find(QStringView name)
{
    const auto *end = std::end(table);
    const auto *it = std::lower_bound(std::begin(table), end, name,
                                      [](const Entry &e, QStringView n) { return QStringView(e.name) < n; });
    // The search stops at the first entry not below the name, which for an unknown name is just a
    // neighbour: "eyes" lands on "folder.badge.minus". Hence the test for equality.
    if (it == end || QStringView(it->name) != name)
        return nullptr;
    return it;
}

// Tries the fixed system path first, then the generic data folders. The result is empty when the
// font is in neither, which fontFamily takes as a missing font.
QString fontFilePath()
{
    const QString relative = QStringLiteral("fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf");
    const QString debianPath = QStringLiteral("/usr/share/") + relative;
    if (QFile::exists(debianPath))
        return debianPath;
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
}

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // Scales the alpha the colour already has, so an opaque colour drops to 0.4 and a half
        // transparent one to 0.2. Other modes keep the colour as it is.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        // The namespace is spelled out because the member function paint hides the free one.
        symbols::paint(*painter, rect, m_name, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap has undefined content, and paint covers only the glyph, so the background
        // must be cleared first.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

std::optional<char32_t> codePoint(QStringView name)
{
    if (const Entry *e = find(name))
        return e->codePoint;
    return std::nullopt;
}

QString glyphName(QStringView name)
{
    const Entry *e = find(name);
    return e ? QString::fromLatin1(e->glyph) : QString();
}

bool isKnown(QStringView name) { return find(name) != nullptr; }

// The names come out sorted only because the table is.
QStringList knownNames()
{
    QStringList names;
    for (const Entry &e : table)
        names.append(QString::fromUtf16(e.name));
    return names;
}

QString fontFamily()
{
    // Runs once, on the first call, and a failure is kept as well: if the font cannot be loaded
    // then, the family stays empty for the rest of the process.
    static const QString family = [] {
        const QString path = fontFilePath();
        if (path.isEmpty())
            return QString();
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            return QString();
        return QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

QFont iconFont(qreal pixelSize)
{
    QFont font(fontFamily());
    // Qt wants a whole pixel size above zero, so 0.3, which rounds to 0, is raised to 1.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

// The font's QR code is a dense pattern that turns into a blob at the size
// of a button label. Below `compactQrSide` points a plainer mark stands in:
// three finder squares and a few modules on a 7 by 7 grid.
constexpr qreal compactQrSide = 24;

// Builds the whole mark as one path in module units, which cell turns into coordinates, and fills
// it in a single call.
void paintCompactQr(QPainter &painter, const QRectF &rect, const QColor &color)
{
    // Whole device pixels per module, the mark placed on the pixel grid, so
    // its squares and holes stay sharp.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The mark takes about 84 percent of the smaller side. For a side of 20 at ratio 1 a module is
    // 2.4 pixels, rounded to 2, and the mark is 14 wide. At ratio 2 it is 4.8 device pixels,
    // rounded to 5, which is 2.5 units. The lower bound keeps a module at one device pixel or
    // more.
    const qreal unit = std::max<qreal>(1, qRound(std::min(rect.width(), rect.height()) * 0.84 / 7 * dpr)) / dpr;
    const qreal side = 7 * unit;
    const QTransform toDevice = painter.deviceTransform();
    // The corner is rounded in device coordinates and mapped back, so an offset already set on the
    // painter is taken into account. Rounding in local coordinates would miss it.
    QPointF origin = toDevice.map(rect.center() - QPointF(side / 2, side / 2));
    origin = toDevice.inverted().map(QPointF(qRound(origin.x()), qRound(origin.y())));
    const auto cell = [&](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(origin + QPointF(x * unit, y * unit), QSizeF(w * unit, h * unit));
    };
    QPainterPath mark;
    // An area covered by two rectangles counts as outside under this rule. That is what makes the
    // inner square of each finder a hole; with the winding rule the finders would be solid.
    mark.setFillRule(Qt::OddEvenFill);
    for (const QPointF corner : {QPointF(0, 0), QPointF(4, 0), QPointF(0, 4)}) {
        mark.addRect(cell(corner.x(), corner.y(), 3, 3));
        mark.addRect(cell(corner.x() + 1, corner.y() + 1, 1, 1));
    }
    // The fourth quarter, columns and rows 4 to 6, gets five modules that touch only at their
    // corners.
    for (const QPointF module : {QPointF(4, 4), QPointF(6, 4), QPointF(5, 5), QPointF(4, 6), QPointF(6, 6)})
        mark.addRect(cell(module.x(), module.y(), 1, 1));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(mark, color);
    painter.restore();
}

} // namespace

void paint(QPainter &painter, const QRectF &rect, QStringView name, const QColor &color, qreal weight)
{
    const auto point = codePoint(name);
    const qreal side = std::min(rect.width(), rect.height());
    // Without a font family Qt would substitute another font and draw a wrong sign or an empty
    // box, so nothing is drawn. An empty rect has no usable scale.
    if (!point || side <= 0 || fontFamily().isEmpty())
        return;
    // The limit is exclusive: a side of exactly 24 uses the font's glyph. The compact mark takes
    // no account of weight.
    if (name == u"qrcode" && side < compactQrSide) {
        paintCompactQr(painter, rect, color);
        return;
    }
    const char32_t ucs4[] = {*point};
    const QString text = QString::fromUcs4(ucs4, 1);
    QFont font(fontFamily());
    font.setPixelSize(1000); // outlines taken large, then scaled: sizes stay fractional
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF metrics(font);
    // The height is ascent plus descent, so the em box ends up as tall as the side: with a height
    // of 1000 and a side of 20 the scale is 0.02.
    const qreal scale = side / metrics.height();
    const qreal advance = metrics.horizontalAdvance(text);

    // The em box (ascent over descent, one advance wide) centred on the rect.
    QPainterPath glyph;
    // The y value is the baseline. With an ascent of 880 and a descent of 120 it is 380, and the
    // box runs from -500 to 500, centred on the origin.
    glyph.addText(QPointF(-advance / 2, (metrics.ascent() - metrics.descent()) / 2), font, text);
    QTransform place;
    // Later calls on a QTransform act on the points first, so the glyph is scaled about the origin
    // and then moved. Swapping the two calls would scale the offset as well.
    place.translate(rect.center().x(), rect.center().y());
    place.scale(scale, scale);
    glyph = place.map(glyph);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(glyph, color);
    // The pen width grows with the side: weight 0.75 gives 0.75 at side 24 and 1.5 at side 48.
    // Half of the pen lies outside the outline, so a heavy glyph reaches slightly beyond its
    // regular shape.
    if (weight > 0) {
        // Heavier weights: the outline traced once more around itself.
        painter.strokePath(glyph, QPen(color, weight * side / 24.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.restore();
}

QIcon icon(QStringView name, const QColor &color)
{
    if (!isKnown(name))
        return QIcon();
    // The QIcon takes ownership of the engine. The name is copied because the view may not outlive
    // this call.
    return QIcon(new SymbolIconEngine(name.toString(), color));
}

} // namespace kippet::symbols
