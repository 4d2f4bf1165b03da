#pragma once

// The sidebar's list as a model: a section row with the workspace's name
// (not selectable) over one row per shown app, and the delegate that draws
// the section row itself and every app row as the sidebar row does.

#include "views/library/SidebarRow.h"

#include <QAbstractListModel>
#include <QPointer>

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

    QModelIndex indexOf(const QString &productID) const;
    // The app of an app row; none for a section row.
    std::optional<WharfenPromoProduct> productAt(const QModelIndex &index) const;

private:
    void rowsChanged();

    QPointer<AppListState> m_state;
    // The section row shows while there are rows.
    bool m_hasSection = false;
    QStringList m_ids;
};

class AppListDelegate : public SidebarRowDelegate {
    Q_OBJECT
public:
    using SidebarRowDelegate::SidebarRowDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace kippet::sidebar
