#pragma once

// The status marks of one offer: its status line of coloured dots (where it
// is published, its expiry, its stock warning) and its stock meter. The
// rules behind them live with the offer rules (api/livelist/OfferRules.h).

#include "api/records/LiveAppRecords.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace kippet {

namespace kit {
class InventoryBar;
}

class PoolStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit PoolStatusLine(const WharfenPromoPool &pool, QWidget *parent = nullptr);

    void setPool(const WharfenPromoPool &pool);
    // Larger text stacks the dots in a column.
    void setLargerText(bool larger);
    void setClock(std::function<QDateTime()> now);
    // The dots' texts, in order.
    QStringList shownTexts() const;

private:
    void rebuild();

    WharfenPromoPool m_pool;
    bool m_larger = false;
    std::function<QDateTime()> m_now;
    QBoxLayout *m_layout;
};

class OfferStockMeter : public QWidget {
    Q_OBJECT
public:
    explicit OfferStockMeter(const WharfenPromoPool &pool, QWidget *parent = nullptr);

    void setPool(const WharfenPromoPool &pool);
    void setClock(std::function<QDateTime()> now);
    kit::InventoryBar *bar() const { return m_bar; }

    // "12 of 40 codes left".
    static QString accessibleText(qint64 available, qint64 total);

private:
    void refresh();

    WharfenPromoPool m_pool;
    std::function<QDateTime()> m_now;
    kit::InventoryBar *m_bar;
};

} // namespace kippet
