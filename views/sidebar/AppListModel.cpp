/*
 * Lays the state's rows out as a flat list for the view and draws them. Row 0 is the section row
 * whenever there are apps, so the app at model row n is the state's row n - 1, and m_ids is the
 * copy of the ids that the row count is taken from. When the state signals new rows, the ids
 * decide between a refresh in place and a reset. The delegate keeps worked-out contents and sizes
 * per app and checks them against the state's content generation.
 */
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
    // The workspace's name has no signal of its own here, so each general change refreshes the
    // section row, and just that one.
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
    // The count comes from m_ids and the app from the state's rows, so both lists must have the
    // same length. With three apps rowCount() is 4, and rows 1 to 3 read positions 0 to 2.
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
    case Qt::AccessibleTextRole: {
        const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
        const bool larger = m_largerText ? m_largerText() : isLargerTextSize();
        return sidebarRowContent(product, now, larger).accessibleText(now);
    }
    case Qt::AccessibleDescriptionRole: {
        const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
        return sidebarRowContent(product, now, false).accessibleHint();
    }
    default:
        return {};
    }
}

Qt::ItemFlags AppListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The section row is passed over by the arrow keys and never selected.
    if (m_hasSection && index.row() == 0)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex AppListModel::indexOf(const QString &productID) const
{
    const qsizetype at = m_ids.indexOf(productID);
    // Position 0 in m_ids is model row 1, below the section row. An unknown id gives an invalid
    // index.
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
    // A reset makes attached views drop their current index and selection, so it is kept for ids
    // that came, went or moved. m_ids changes between the two calls because rowCount() depends on
    // it.
    beginResetModel();
    m_ids = ids;
    m_hasSection = !m_ids.isEmpty();
    endResetModel();
}

AppListDelegate::AppListDelegate(AppListState *state, QAbstractItemView *view)
    : SidebarRowDelegate(state->sync(), view), m_state(state)
{
}

quint64 AppListDelegate::generation() const
{
    return m_state ? m_state->contentGeneration() : 0;
}

SidebarRowContent AppListDelegate::rowContent(const WharfenPromoProduct &product) const
{
    const quint64 current = generation();
    // Whole minutes since the epoch: seconds 119 and 120 fall in minutes 1 and 2, so an entry may
    // be replaced after one second and is not used beyond sixty.
    const qint64 minute = QDateTime::currentSecsSinceEpoch() / 60;
    const bool larger = largerText();
    const auto known = m_contents.constFind(product.id);
    if (known != m_contents.cend() && known->generation == current && known->minute == minute
        && known->largerText == larger)
        return known->content;
    SidebarRowContent content = contentFor(product);
    // With three rows the limit is 4 * (3 + 64) = 268 entries; a larger cache is emptied whole,
    // and the rows still shown fill it again as they are asked for.
    if (m_contents.size() > 4 * (m_state ? m_state->rows().size() + 64 : 64))
        m_contents.clear(); // apps that left the list
    m_contents.insert(product.id, {current, minute, larger, content});
    return content;
}

void AppListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant section = index.data(AppListModel::sectionRole);
    if (!section.isValid()) {
        SidebarRowDelegate::paint(painter, option, index);
        return;
    }
    // The view paints its rows with one painter, so the font and pen set here must not carry over
    // to the next row.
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
    if (index.data(AppListModel::sectionRole).isValid()) {
        const QFont font = kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold);
        // The 14 extra pixels are 4 below the text, matching the rectangle in paint(), and 10
        // above it: a font height of 16 gives a row of 30.
        return {option.rect.width(), QFontMetrics(font).height() + 14};
    }
    int width = option.rect.width();
    // A view may ask for a size before the option has a width. The viewport's width then stands in
    // as the cache key, so a later resize is noticed.
    if (width <= 0)
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
            width = view->viewport()->width();
    const QString id = index.data(AppListModel::productIDRole).toString();
    const quint64 current = generation();
    const QFont font = option.widget ? option.widget->font() : QFont();
    const bool larger = largerText();
    const auto known = m_measured.constFind(id);
    if (known != m_measured.cend() && known->generation == current && known->width == width
        && known->largerText == larger && known->font == font)
        return known->size;
    const QSize size = SidebarRowDelegate::sizeHint(option, index);
    const auto content = m_contents.constFind(id);
    // A countdown chip's text moves with the clock: measured every time.
    if (content != m_contents.cend() && content->content.activationEnd)
        m_measured.remove(id);
    else
        m_measured.insert(id, {current, width, font, larger, size});
    return size;
}

} // namespace kippet::sidebar

#include "moc_AppListModel.cpp"
