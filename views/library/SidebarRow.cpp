/*
 * Draws and measures the rows of the app list. A product from the model is first turned into plain
 * content (texts, count, flags), then RowGeometry works out from that content and the row's width
 * where the parts go. Measuring takes only the height and paintRow the full layout, so both walk
 * the same steps and have to change together. Painting drives the rest: a drawn row asks for its
 * icon and, if it shows a chip, starts the timer, which repaints the viewport until a tick finds
 * that no chip was drawn.
 */
#include "views/library/SidebarRow.h"

#include "api/livelist/LiveListDerived.h"
#include "kit/ActivationCountdownChip.h"
#include "kit/KippetLayout.h"
#include "kit/KippetTheme.h"
#include "kit/TabularDigits.h"
#include "platform/locale/LocaleFormat.h"
#include "platform/symbols/Symbols.h"
#include "sync/WharfenSyncController.h"
#include "views/library/KippetImage.h"
#include "views/library/ProductIcon.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <QtMath>

#include <algorithm>

namespace kippet {

namespace {

constexpr qreal horizontalInset = 8;
constexpr qreal verticalPadding = 3;
constexpr qreal iconSpacing = 12;
constexpr qreal lineSpacing = 2;
constexpr qreal starSpacing = 5;
constexpr qreal minimumSpacer = 4;
constexpr qreal chipTopPadding = 1;
// Icons are kept at most this many pixels a side (enough for 38 points at 3x).
constexpr int iconPixels = 120;

QFont nameFont() { return kit::fontFor(kit::TextStyle::Body, QFont::Medium); }
QFont statusFont() { return kit::fontFor(kit::TextStyle::Caption2); }
QFont summaryFont() { return kit::fontFor(kit::TextStyle::Caption); }
QFont countLineFont() { return kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold); }
QFont trailingFont() { return kit::fontFor(kit::TextStyle::Subheadline, QFont::DemiBold); }
qreal starSide() { return kit::symbolPixelSize(statusFont()); }

// Widths of texts in a font, kept while the fonts stay: the list measures
// every row again whenever its width changes (a scroll bar comes or goes),
// and most rows' heights hang only on whether their texts fit.
qreal measuredWidth(const QString &text, const QFont &font, bool tabular)
{
    struct Kept {
        QFont font;
        bool tabular = false;
        QHash<QString, qreal> widths;
    };
    // Shared by all rows and kept without a lock, so measuring has to stay on one thread. Font and
    // tabular flag together pick the entry, since tabular digits can give the same text another
    // width.
    static QList<Kept> kept;
    auto entry = std::find_if(kept.begin(), kept.end(),
                              [&](const Kept &k) { return k.tabular == tabular && k.font == font; });
    if (entry == kept.end()) {
        if (kept.size() >= 8)
            kept.removeFirst(); // fonts of an appearance left behind
        kept.append({font, tabular, {}});
        // append and removeFirst may move the list's storage, so the iterator found above is no
        // longer valid and is taken anew.
        entry = kept.end() - 1;
    }
    if (entry->widths.size() > 4096)
        entry->widths.clear();
    const auto found = entry->widths.constFind(text);
    if (found != entry->widths.cend())
        return *found;
    const qreal width = tabular ? kit::tabularTextWidth(text, font) : QFontMetricsF(font).horizontalAdvance(text);
    entry->widths.insert(text, width);
    return width;
}

// Where the parts of one row go, for a row `width` wide.
struct RowGeometry {
    QStringList nameLines;
    QStringList summaryLines;
    QString statusText;
    QString countLine;
    qreal columnLeft = 0;
    qreal columnWidth = 0;
    qreal trailingWidth = 0;
    qreal columnHeight = 0;
    QSizeF chip;

    // Lays out one row with its wrapped and elided texts. Every height added here has to be added
    // in heightOf too, or paintRow would centre a column taller or shorter than the row that was
    // reserved for it.
    static RowGeometry of(const SidebarRowContent &content, qreal width, const QDateTime &now)
    {
        RowGeometry g;
        if (content.showsTrailingCount())
            g.trailingWidth = std::ceil(kit::tabularTextWidth(content.countText, trailingFont()));
        g.columnLeft = horizontalInset + SidebarRowDelegate::iconSize + iconSpacing;
        // With a width of 280 and a trailing count 20 wide, the column starts at 8 + 38 + 12 = 58
        // and gets 280 - 58 - 4 - 20 - 8 = 190. The floor of 20 keeps the width positive in a very
        // narrow list.
        g.columnWidth = std::max<qreal>(20, width - g.columnLeft - minimumSpacer - g.trailingWidth - horizontalInset);
        // The star's room comes off the name alone; the lines below it keep the full column width.
        const qreal nameWidth = g.columnWidth - (content.starred ? starSpacing + starSide() : 0);
        g.nameLines = kit::wrappedLines(content.name, nameFont(), std::max<qreal>(10, nameWidth), content.nameLines());
        g.summaryLines = kit::wrappedLines(content.summary, summaryFont(), g.columnWidth, content.summaryLines());
        const auto height = [](const QFont &font) { return QFontMetricsF(font).height(); };
        g.columnHeight = std::max<qsizetype>(1, g.nameLines.size()) * height(nameFont());
        if (content.statusLine) {
            g.statusText = QFontMetricsF(statusFont()).elidedText(*content.statusLine, Qt::ElideRight, g.columnWidth);
            g.columnHeight += lineSpacing + height(statusFont());
        }
        if (!g.summaryLines.isEmpty())
            g.columnHeight += lineSpacing + g.summaryLines.size() * height(summaryFont());
        if (content.showsCountLine()) {
            g.countLine = content.countText + QStringLiteral(" left");
            g.columnHeight += lineSpacing + height(countLineFont());
        }
        if (content.activationEnd) {
            g.chip = kit::ActivationCountdownChip::runningSize(false, true, *content.activationEnd, now);
            g.columnHeight += lineSpacing + chipTopPadding + g.chip.height();
        }
        return g;
    }

    qreal rowHeight() const
    {
        // The icon sets the least height: a column of 30 gives 38 + 2 * 3 = 44, one of 50 gives
        // 56. Rounding up lets rowSize cast to int without cutting anything off.
        return std::ceil(std::max(SidebarRowDelegate::iconSize, columnHeight) + 2 * verticalPadding);
    }

    // The row's height alone, as of() works it out: the list measures every
    // row before it shows any, so the lines are counted, not laid out,
    // where a text fits on one.
    static qreal heightOf(const SidebarRowContent &content, qreal width, const QDateTime &now)
    {
        RowGeometry g;
        if (content.showsTrailingCount())
            g.trailingWidth = std::ceil(measuredWidth(content.countText, trailingFont(), true));
        g.columnLeft = horizontalInset + SidebarRowDelegate::iconSize + iconSpacing;
        g.columnWidth = std::max<qreal>(20, width - g.columnLeft - minimumSpacer - g.trailingWidth - horizontalInset);
        const qreal nameWidth = g.columnWidth - (content.starred ? starSpacing + starSide() : 0);
        const auto height = [](const QFont &font) { return QFontMetricsF(font).height(); };
        g.columnHeight = std::max(1, lineCount(content.name, nameFont(), std::max<qreal>(10, nameWidth),
                                               content.nameLines()))
            * height(nameFont());
        if (content.statusLine)
            g.columnHeight += lineSpacing + height(statusFont());
        if (const int summary = lineCount(content.summary, summaryFont(), g.columnWidth, content.summaryLines()))
            g.columnHeight += lineSpacing + summary * height(summaryFont());
        if (content.showsCountLine())
            g.columnHeight += lineSpacing + height(countLineFont());
        if (content.activationEnd) {
            g.chip = kit::ActivationCountdownChip::runningSize(false, true, *content.activationEnd, now);
            g.columnHeight += lineSpacing + chipTopPadding + g.chip.height();
        }
        return g.rowHeight();
    }

    // Hands wrappedLineCount a measuring function that goes through the kept widths, so a text
    // already measured in this font costs a lookup instead of a new measurement.
    static int lineCount(const QString &text, const QFont &font, qreal width, int maxLines)
    {
        return kit::wrappedLineCount(text, font, width, maxLines,
                                     [&font](const QString &shown) { return measuredWidth(shown, font, false); });
    }
};

// Draws the lines downwards from y and leaves y at the bottom of the last one, which is where the
// caller goes on. drawText wants a baseline, hence the ascent: with y = 100, ascent 12 and height
// 15, two lines sit on 112 and 127 and y ends at 130.
void drawLines(QPainter &painter, const QStringList &lines, const QFont &font, qreal x, qreal &y)
{
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (const QString &line : lines) {
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.height();
    }
}

} // namespace

QString SidebarRowContent::accessibleText(const QDateTime &now) const
{
    QStringList parts{name};
    if (starred)
        parts.append(QStringLiteral("Starred in Wharfen"));
    if (statusLine)
        parts.append(*statusLine);
    if (!summary.isEmpty())
        parts.append(summary);
    if (showsCountLine())
        parts.append(countText + QStringLiteral(" left"));
    // activationEnd may have passed since the content was made, so the chip is read out only while
    // it still runs at `now`.
    if (activationEnd && kit::ActivationCountdownChip::isRunning(*activationEnd, now))
        parts.append(kit::ActivationCountdownChip::accessibleText(*activationEnd, now));
    return parts.join(QStringLiteral(", "));
}

QString SidebarRowContent::accessibleHint() const
{
    return activationEnd ? QStringLiteral("Estimated Apple activation wait") : QString();
}

std::optional<QString> sidebarStatusLine(bool hidden, bool freeWithoutPurchases)
{
    // The case with both flags comes first, as the single tests below would otherwise catch it and
    // drop half of the text.
    if (hidden && freeWithoutPurchases)
        return QStringLiteral("Hidden \u00b7 Free app, no purchases");
    if (hidden)
        return QStringLiteral("Hidden in Kippet");
    if (freeWithoutPurchases)
        return QStringLiteral("Free app \u00b7 No in-app purchases");
    return std::nullopt;
}

// Everything that depends on time gets the same `now`, so the summary, the count and the wait's
// end describe one moment. Optional flags that were not given count as false.
SidebarRowContent sidebarRowContent(const WharfenPromoProduct &product, const QDateTime &now, bool largerText)
{
    SidebarRowContent content;
    content.name = product.name;
    content.starred = product.isStarred.value_or(false);
    content.statusLine =
        sidebarStatusLine(product.isHiddenInKippet.value_or(false), isFreeAppWithoutPurchases(product, now));
    content.summary = offerSummaryText(product, now);
    content.count = availableCodeCount(product, now);
    content.countText = locale::formatInteger(content.count);
    content.largerText = largerText;
    content.activationEnd = activationWaitEnd(product.offers, now);
    return content;
}

// QFontInfo reports the size of the font in use, also when the font was set in pixels, where
// QFont's own pointSizeF gives -1.
bool isLargerTextSize(const QFont &bodyFont) { return QFontInfo(bodyFont).pointSizeF() >= 18; }

bool isLargerTextSize() { return kit::isLargerText(); }

// ---- delegate ----

SidebarRowDelegate::SidebarRowDelegate(WharfenSyncController *sync, QAbstractItemView *view)
    : QStyledItemDelegate(view), m_sync(sync), m_view(view), m_now([] { return QDateTime::currentDateTimeUtc(); }),
      m_countdownTimer(new QTimer(this))
{
    m_countdownTimer->setInterval(kit::ActivationCountdownChip::tickInterval);
    connect(m_countdownTimer, &QTimer::timeout, this, [this] {
        // A second passed: redraw the chips, and stop once none was drawn.
        if (!m_sawCountdown)
            m_countdownTimer->stop();
        // paintRow sets this again for each chip it draws. If the last chip scrolls out of view,
        // one more tick clears the flag, and the tick after that finds it still false and stops
        // the timer.
        m_sawCountdown = false;
        if (m_view)
            m_view->viewport()->update();
    });
    if (m_sync) {
        const auto repaint = [this] {
            if (m_view)
                m_view->viewport()->update();
        };
        connect(m_sync, &WharfenSyncController::iconCacheChanged, this, repaint);
        connect(m_sync, &WharfenSyncController::sessionChanged, this, repaint);
    }
}

bool SidebarRowDelegate::largerText() const
{
    return m_largerText.value_or(isLargerTextSize());
}

bool SidebarRowDelegate::isTickingCountdowns() const { return m_countdownTimer->isActive(); }

SidebarRowContent SidebarRowDelegate::contentFor(const WharfenPromoProduct &product) const
{
    return sidebarRowContent(product, m_now(), largerText());
}

QImage SidebarRowDelegate::iconImage(const WharfenPromoProduct &product) const
{
    const std::optional<QByteArray> bytes = m_sync ? m_sync->iconData(product) : std::nullopt;
    if (!bytes) {
        // Without bytes the decoded picture goes too, so an icon the controller no longer has is
        // not drawn from here.
        m_icons.remove(product.id);
        return {};
    }
    auto found = m_icons.find(product.id);
    // Comparing the bytes, not only the ID, makes a replaced icon decode again while an unchanged
    // one is reused at each repaint.
    if (found != m_icons.end() && found->first == *bytes)
        return found->second;
    QImage image = decodeImageBytes(*bytes);
    // A 240 by 120 picture becomes 120 by 60; smaller ones keep their size.
    if (!image.isNull() && (image.width() > iconPixels || image.height() > iconPixels))
        image = image.scaled(iconPixels, iconPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A null image is kept as well, so bytes that can't be decoded are not tried again at every
    // paint.
    m_icons.insert(product.id, {*bytes, image});
    return image;
}

void SidebarRowDelegate::requestIcon(const WharfenPromoProduct &product) const
{
    if (!m_sync)
        return;
    // operator[] adds a null entry for an unknown ID, and the reference lets the new task be
    // stored in that same entry, so each app has one task that later paints reuse.
    IconLoadTask *&task = m_iconTasks[product.id];
    if (!task)
        task = new IconLoadTask(m_sync.data(), const_cast<SidebarRowDelegate *>(this));
    task->request(m_sync->iconTaskID(product), product);
}

QSize SidebarRowDelegate::rowSize(const WharfenPromoProduct &product, int width) const
{
    return {width, int(RowGeometry::heightOf(rowContent(product), width, m_now()))};
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto product = index.data(productRole).value<WharfenPromoProduct>();
    // Lists ask before they lay rows out: measure for the viewport's width.
    int width = option.rect.width();
    if (width <= 0)
        width = m_view ? m_view->viewport()->width() : 280;
    return rowSize(product, width);
}

void SidebarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto product = index.data(productRole).value<WharfenPromoProduct>();
    requestIcon(product);
    paintRow(*painter, QRectF(option.rect), product, option.state.testFlag(QStyle::State_Selected), option.widget);
    if (option.state.testFlag(QStyle::State_HasFocus) && option.widget) {
        painter->save();
        kit::paintFocusRing(*painter, QRectF(option.rect).adjusted(2, 1, -2, -1), kit::cornerRadius,
                            kit::resolve(Color::kippetAccent, option.widget),
                            kit::resolve(Color::kippetSurface, option.widget));
        painter->restore();
    }
}

void SidebarRowDelegate::paintRow(QPainter &painter, const QRectF &rect, const WharfenPromoProduct &product,
                                  bool selected, const QWidget *colorSource) const
{
    // One reading of the clock serves the layout and the chip, so the size reserved for the chip
    // and what is painted in it belong to the same instant.
    const QDateTime now = m_now();
    const SidebarRowContent content = rowContent(product);
    const RowGeometry g = RowGeometry::of(content, rect.width(), now);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (selected) {
        const QColor fill = kit::mixed(kit::resolve(Color::kippetSurface, colorSource),
                                       kit::resolve(Color::kippetAccent, colorSource), 0.18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect.adjusted(2, 1, -2, -1), kit::cornerRadius, kit::cornerRadius);
    }

    const qreal centreY = rect.top() + rect.height() / 2;
    const QRectF iconRect(rect.left() + horizontalInset, centreY - iconSize / 2, iconSize, iconSize);
    paintProductIcon(painter, iconRect, iconImage(product), product.name, colorSource);

    const QColor ink = kit::resolve(Color::kippetInk, colorSource);
    const QColor secondary = kit::resolve(kit::secondaryText, colorSource);
    const qreal x = rect.left() + g.columnLeft;
    // The column is centred like the icon. In a row 44 high from 0 with a column of 30, the centre
    // is 22 and the text runs from 7 to 37.
    qreal y = centreY - g.columnHeight / 2;

    // Name, with the star after it.
    const qreal nameTop = y;
    painter.setPen(ink);
    drawLines(painter, g.nameLines, nameFont(), x, y);
    if (content.starred) {
        const QFontMetricsF metrics(nameFont());
        qreal widest = 0;
        for (const QString &line : g.nameLines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const qreal side = starSide();
        const QRectF star(x + widest + starSpacing, (nameTop + y) / 2 - side / 2, side, side);
        symbols::paint(painter, star, u"star.fill", kit::resolve(Color::kippetStar, colorSource));
    }

    painter.setPen(secondary);
    if (content.statusLine) {
        // From here on each part adds the same gap before itself that RowGeometry::of counted, so
        // y ends at the bottom of the column.
        y += lineSpacing;
        drawLines(painter, {g.statusText}, statusFont(), x, y);
    }
    if (!g.summaryLines.isEmpty()) {
        y += lineSpacing;
        drawLines(painter, g.summaryLines, summaryFont(), x, y);
    }
    if (content.showsCountLine()) {
        y += lineSpacing;
        const QFontMetricsF metrics(countLineFont());
        kit::drawTabularText(painter, QPointF(x, y + metrics.ascent()), g.countLine, countLineFont());
        y += metrics.height();
    }
    if (content.activationEnd) {
        y += lineSpacing + chipTopPadding;
        const QDateTime end = *content.activationEnd;
        kit::ActivationCountdownChip::paintRunning(painter, QRectF(QPointF(x, y), g.chip), end.addSecs(-3600), end,
                                                   false, true, now, colorSource);
        // Tells the next tick that a chip is still in view. The timer is started from here, so a
        // list without a painted chip doesn't tick.
        m_sawCountdown = true;
        if (!m_countdownTimer->isActive())
            m_countdownTimer->start();
    }

    if (content.showsTrailingCount()) {
        const QFont font = trailingFont();
        const QFontMetricsF metrics(font);
        painter.setPen(secondary);
        const qreal right = rect.right() - horizontalInset;
        // trailingWidth was measured with the same font and digits, so the text ends at the inset.
        // The baseline centres it: with ascent 12, descent 4 and a centre of 22 it lies at 26, and
        // the text spans 14 to 30.
        kit::drawTabularText(painter,
                             QPointF(right - g.trailingWidth, centreY + (metrics.ascent() - metrics.descent()) / 2),
                             content.countText, font);
    }
    painter.restore();
}

} // namespace kippet

#include "moc_SidebarRow.cpp"
