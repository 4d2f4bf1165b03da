#include "views/sidebar/AppListModel.h"

#include "kit/KippetTheme.h"
#include "views/sidebar/AppListState.h"

#include <QAbstractItemView>
#include <QPainter>

namespace kippet::sidebar {

AppListModel::AppListModel(AppListState *state, QObject *parent) : QAbstractListModel(parent), m_state(state)
{
    m_ids = state->rowIDs();
    m_hasSection = !m_ids.isEmpty();
    connect(state, &AppListState::rowsChanged, this, &AppListModel::rowsChanged);
    connect(state, &AppListState::changed, this, [this] {
        if (m_hasSection)
            Q_EMIT dataChanged(index(0), index(0), {sectionRole});
    });
}

int AppListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_state)
        return 0;
    return int(m_ids.size()) + (m_hasSection ? 1 : 0);
}

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    if (!m_state || !index.isValid() || index.row() >= rowCount())
        return {};
    if (m_hasSection && index.row() == 0) {
        if (role == sectionRole || role == Qt::AccessibleTextRole)
            return m_state->workspaceName();
        return {};
    }
    const WharfenPromoProduct &product = m_state->rows().at(index.row() - 1);
    switch (role) {
    case Qt::DisplayRole:
        return product.name;
    case productIDRole:
        return product.id;
    case SidebarRowDelegate::productRole:
        return QVariant::fromValue(product);
    case Qt::AccessibleTextRole:
        return sidebarRowContent(product, QDateTime::currentDateTimeUtc(), false).accessibleText();
    default:
        return {};
    }
}

Qt::ItemFlags AppListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (m_hasSection && index.row() == 0)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex AppListModel::indexOf(const QString &productID) const
{
    const qsizetype at = m_ids.indexOf(productID);
    return at < 0 ? QModelIndex() : index(int(at) + 1);
}

std::optional<WharfenPromoProduct> AppListModel::productAt(const QModelIndex &index) const
{
    if (!m_state || !index.isValid() || index.row() == 0 || index.row() >= rowCount())
        return std::nullopt;
    return m_state->rows().at(index.row() - 1);
}

void AppListModel::rowsChanged()
{
    const QStringList ids = m_state->rowIDs();
    if (ids == m_ids) {
        // Same apps in the same order: only their contents changed.
        if (!ids.isEmpty())
            Q_EMIT dataChanged(index(1), index(int(ids.size())));
        return;
    }
    beginResetModel();
    m_ids = ids;
    m_hasSection = !m_ids.isEmpty();
    endResetModel();
}

void AppListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant section = index.data(AppListModel::sectionRole);
    if (!section.isValid()) {
        SidebarRowDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    const QFont font = kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(kit::resolve(kit::secondaryText, option.widget));
    const QRect text = option.rect.adjusted(12, 0, -12, -4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                      QFontMetrics(font).elidedText(section.toString(), Qt::ElideRight, text.width()));
    painter->restore();
}

QSize AppListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.data(AppListModel::sectionRole).isValid())
        return SidebarRowDelegate::sizeHint(option, index);
    const QFont font = kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold);
    return {option.rect.width(), QFontMetrics(font).height() + 14};
}

} // namespace kippet::sidebar
