#pragma once

// The sidebar's list as a model: a section row with the workspace's name
// (not selectable) over one row per shown app, and the delegate that draws
// the section row itself and every app row as the sidebar row does.

#include "views/library/SidebarRow.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

namespace kippet::sidebar {

class AppListState;

class AppListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Set (to the section's title) on section rows only.
    static constexpr int sectionRole = Qt::UserRole + 20;
    static constexpr int productIDRole = Qt::UserRole + 21;

    explicit AppListModel(AppListState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Whether rows are read with the larger-text layout (the count then
    // shows as "N left" and is read out); the body font's rule unless set.
    void setLargerTextSource(std::function<bool()> larger) { m_largerText = std::move(larger); }
    // The clock rows are read with (the system's unless a test sets one).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    QModelIndex indexOf(const QString &productID) const;
    // The app of an app row; none for a section row.
    std::optional<WharfenPromoProduct> productAt(const QModelIndex &index) const;

private:
    void rowsChanged();

    QPointer<AppListState> m_state;
    // The section row shows while there are rows.
    bool m_hasSection = false;
    QStringList m_ids;
    std::function<bool()> m_largerText;
    std::function<QDateTime()> m_now;
};

class AppListDelegate : public SidebarRowDelegate {
    Q_OBJECT
public:
    AppListDelegate(AppListState *state, QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // Kept per app until the rows' content may have changed, and at most a
    // minute (what a row says of expiry moves with the clock): working it
    // out reads every offer's dates, and the list measures every row and
    // paints the visible ones again whenever the search changes the rows.
    SidebarRowContent rowContent(const WharfenPromoProduct &product) const override;

private:
    struct KnownContent {
        quint64 generation = 0;
        qint64 minute = 0;
        bool largerText = false;
        SidebarRowContent content;
    };
    struct MeasuredRow {
        quint64 generation = 0;
        int width = 0;
        QFont font;
        bool largerText = false;
        QSize size;
    };
    quint64 generation() const;

    QPointer<AppListState> m_state;
    mutable QHash<QString, KnownContent> m_contents;
    mutable QHash<QString, MeasuredRow> m_measured;
};

} // namespace kippet::sidebar
