#pragma once

// One live app in the sidebar list, drawn by a delegate (the list holds a
// few hundred apps): the icon, the name with a star when starred, a line for
// hidden apps and free apps without purchases, the offer summary, the codes
// left, and a compact countdown chip while Apple's activation wait for the
// app's codes runs. At larger text sizes the count moves under the summary
// and the name and summary take more lines.

#include "api/records/LiveAppRecords.h"

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QAbstractItemView;
class QTimer;

namespace kippet {

class IconLoadTask;
class WharfenSyncController;

// What one row shows, decided when it is drawn.
struct SidebarRowContent {
    QString name;
    bool starred = false;
    std::optional<QString> statusLine;
    QString summary;
    // Codes left (N) and N in the locale's digits.
    qint64 count = 0;
    QString countText;
    // Larger text: the count as "N left" under the summary, not trailing.
    bool largerText = false;
    std::optional<QDateTime> activationEnd;

    bool showsTrailingCount() const { return !largerText && count >= 1; }
    bool showsCountLine() const { return largerText && count >= 1; }
    int nameLines() const { return largerText ? 4 : 2; }
    int summaryLines() const { return largerText ? 3 : 1; }
    // The row read as one element at `now`: its parts' labels joined, the
    // chip's own ("Codes activating. About N minutes left, …") included.
    QString accessibleText(const QDateTime &now) const;
    // What the chip adds as a hint while it shows, else empty.
    QString accessibleHint() const;

    bool operator==(const SidebarRowContent &) const = default;
};

// "Hidden · Free app, no purchases", "Hidden in Kippet", "Free app · No
// in-app purchases" or none.
std::optional<QString> sidebarStatusLine(bool hidden, bool freeWithoutPurchases);
SidebarRowContent sidebarRowContent(const WharfenPromoProduct &product, const QDateTime &now, bool largerText);
// The desktop's text is at one of the larger sizes: a body font of 18
// points or more.
bool isLargerTextSize(const QFont &bodyFont);
// The same for the kit's body font as it is now.
bool isLargerTextSize();

class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model hands each row's WharfenPromoProduct under this role.
    static constexpr int productRole = Qt::UserRole + 1;
    static constexpr qreal iconSize = 38;

    // `view` is repainted when icons arrive and every second while a
    // countdown chip shows. `sync` gives the icons and loads them.
    SidebarRowDelegate(WharfenSyncController *sync, QAbstractItemView *view);

    // The clock rows are drawn with (the system's unless a test sets one).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Forces the larger-text layout on or off (none: from the body font).
    void setLargerText(std::optional<bool> larger) { m_largerText = larger; }
    bool largerText() const;

    SidebarRowContent contentFor(const WharfenPromoProduct &product) const;
    // The icon load of an app, made when its row is first drawn.
    IconLoadTask *iconTask(const QString &productID) const { return m_iconTasks.value(productID); }
    bool isTickingCountdowns() const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Draws one row for a product into `rect` (pictures and tests).
    void paintRow(QPainter &painter, const QRectF &rect, const WharfenPromoProduct &product, bool selected,
                  const QWidget *colorSource) const;
    QSize rowSize(const WharfenPromoProduct &product, int width) const;

protected:
    // What a row shows, as painting and measuring use it; a subclass may
    // keep it between draws.
    virtual SidebarRowContent rowContent(const WharfenPromoProduct &product) const { return contentFor(product); }

private:
    QImage iconImage(const WharfenPromoProduct &product) const;
    void requestIcon(const WharfenPromoProduct &product) const;

    QPointer<WharfenSyncController> m_sync;
    QPointer<QAbstractItemView> m_view;
    std::function<QDateTime()> m_now;
    std::optional<bool> m_largerText;
    QTimer *m_countdownTimer;
    mutable bool m_sawCountdown = false;
    mutable QHash<QString, IconLoadTask *> m_iconTasks;
    // Decoded icons by app, with the bytes they came from.
    mutable QHash<QString, std::pair<QByteArray, QImage>> m_icons;
};

} // namespace kippet
