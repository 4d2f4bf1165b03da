/*
 * Builds a menu whose actions write to SidebarFilters and whose look is read back from it. A click
 * calls a setter there, filtersChanged follows if the record differs, and refresh then sets check
 * marks, icons and the clear entry. The filters object must be non-null and outlive the menu's
 * refreshes.
 */
#include "views/library/FilterMenu.h"

#include "kit/KippetTheme.h"
#include "platform/symbols/Symbols.h"
#include "views/library/AppFilters.h"

#include <QActionGroup>

namespace kippet {

FilterMenu::FilterMenu(SidebarFilters *filters, QWidget *parent)
    : QMenu(parent), m_filters(filters), m_filterAction(new QAction(QStringLiteral("Filter"), this)),
      m_stars(new QActionGroup(this)), m_promos(new QActionGroup(this))
{
    kit::useKitPalette(this);
    m_filterAction->setMenu(this);
    m_filterAction->setToolTip(SidebarFilters::helpText);
    m_filterAction->setStatusTip(SidebarFilters::helpText);

    m_showHidden = addAction(QStringLiteral("Show Hidden Apps"));
    m_showHidden->setCheckable(true);
    connect(m_showHidden, &QAction::toggled, m_filters, &SidebarFilters::setShowHiddenApps);
    addSeparator();

    addChoices(QStringLiteral("Stars"), m_stars, allStarFilters(), &SidebarFilters::setStars);
    addChoices(QStringLiteral("Promo Codes"), m_promos, allPromoFilters(), &SidebarFilters::setPromos);

    m_clearSeparator = addSeparator();
    m_clear = addAction(QStringLiteral("Clear Filters"));
    connect(m_clear, &QAction::triggered, m_filters, &SidebarFilters::clear);

    connect(m_filters, &SidebarFilters::filtersChanged, this, &FilterMenu::refresh);
    kit::followAppearance(this, [this] { refresh(); });
    // Has to follow the creation of all actions, since refresh touches each of them.
    refresh();
}

template <typename Filter>
void FilterMenu::addChoices(const QString &heading, QActionGroup *group, const QList<Filter> &choices,
                            void (SidebarFilters::*choose)(Filter))
{
    addSection(heading);
    group->setExclusive(true);
    for (const Filter choice : choices) {
        // The qualification is needed because QMenu::title() would otherwise hide the namespace's
        // title functions.
        QAction *action = addAction(kippet::title(choice));
        action->setCheckable(true);
        action->setData(int(choice));
        group->addAction(action);
        SidebarFilters *filters = m_filters;
        // Uses triggered, which setChecked does not emit, so refresh can move the check mark
        // without calling the setter again.
        connect(action, &QAction::triggered, filters, [filters, choose, choice] { (filters->*choose)(choice); });
    }
}

void FilterMenu::refresh()
{
    const KippetAppFilters &filters = m_filters->filters();
    // The hidden-apps action is connected through toggled, which setChecked does emit, so without
    // the blocker a refresh would call back into setShowHiddenApps.
    const QSignalBlocker blockHidden(m_showHidden);
    m_showHidden->setChecked(filters.showHiddenApps);
    // The action data is the enum value as an integer: with stars at starred, which is 1, only the
    // action holding 1 ends up checked.
    for (QAction *action : m_stars->actions())
        action->setChecked(action->data().toInt() == int(filters.stars));
    for (QAction *action : m_promos->actions())
        action->setChecked(action->data().toInt() == int(filters.promos));
    const bool active = filters.isActive();
    m_clearSeparator->setVisible(active);
    m_clear->setVisible(active);
    const QColor ink = kit::resolve(Color::kippetInk, this);
    m_clear->setIcon(symbols::icon(u"xmark.circle", ink));
    m_filterAction->setIcon(symbols::icon(m_filters->menuSymbol(), ink));
}

} // namespace kippet

#include "moc_FilterMenu.cpp"
