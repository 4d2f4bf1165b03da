/*
 * Shows one offer's state as a line of dots and as a stock bar, both worked out from a stored pool
 * and a replaceable clock. A changed pool, clock or text size is stored and recomputed at once,
 * through rebuild or refresh. No timer runs here, so marks that depend on the time move on at the
 * next such change.
 */
#include "views/library/OfferStatusMarks.h"

#include "api/livelist/LiveListDerived.h"
#include "api/livelist/OfferRules.h"
#include "kit/KippetMarks.h"

#include <QBoxLayout>

#include <limits>

namespace kippet {

namespace {
QDateTime systemNow() { return QDateTime::currentDateTimeUtc(); }

// Keeps a count within what the bar's int can hold: -3 becomes 0, and 3000000000 becomes
// 2147483647.
int clampedCount(qint64 count) { return int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max())); }
} // namespace

PoolStatusLine::PoolStatusLine(const WharfenPromoPool &pool, QWidget *parent)
    : QWidget(parent), m_pool(pool), m_now(systemNow), m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void PoolStatusLine::setPool(const WharfenPromoPool &pool)
{
    m_pool = pool;
    rebuild();
}

void PoolStatusLine::setLargerText(bool larger)
{
    if (m_larger == larger)
        return;
    m_larger = larger;
    rebuild();
}

// The clock must be callable, as rebuild calls it before this returns.
void PoolStatusLine::setClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    rebuild();
}

QStringList PoolStatusLine::shownTexts() const
{
    QStringList texts;
    for (const auto *dot : findChildren<kit::StatusDot *>(Qt::FindDirectChildrenOnly))
        texts.append(dot->text());
    return texts;
}

void PoolStatusLine::rebuild()
{
    // The layout gives up the item but does not delete its widget, so both are deleted here.
    // Deleting at once keeps shownTexts from finding old dots. The stretch has no widget, and
    // deleting null does nothing.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_layout->setDirection(m_larger ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setSpacing(m_larger ? 4 : 12);
    const Qt::Alignment alignment = m_larger ? Qt::AlignLeft : Qt::Alignment();
    for (const OfferStatusMark &mark : offerStatusMarks(m_pool, m_now()))
        m_layout->addWidget(new kit::StatusDot(mark.text, mark.tint, this), 0, alignment);
    m_layout->addStretch(1);
}

OfferStockMeter::OfferStockMeter(const WharfenPromoPool &pool, QWidget *parent)
    : QWidget(parent), m_pool(pool), m_now(systemNow), m_bar(new kit::InventoryBar(0, 0, Color::kippetAccent, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);
    refresh();
}

void OfferStockMeter::setPool(const WharfenPromoPool &pool)
{
    m_pool = pool;
    refresh();
}

void OfferStockMeter::setClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    refresh();
}

QString OfferStockMeter::accessibleText(qint64 available, qint64 total)
{
    return QStringLiteral("%1 of %2 codes left").arg(available).arg(total);
}

void OfferStockMeter::refresh()
{
    // One reading serves both the count and the tint, so they cannot disagree about the time.
    const QDateTime now = m_now();
    const qint64 available = handoutAvailableCount(m_pool, now);
    m_bar->setCounts(clampedCount(available), clampedCount(m_pool.summary.total));
    m_bar->setTint(stockMeterTint(m_pool, now));
    setAccessibleName(accessibleText(available, m_pool.summary.total));
}

} // namespace kippet

#include "moc_OfferStatusMarks.cpp"
