#pragma once

// The sidebar toolbar's filter menu: "Show Hidden Apps", the star and the
// promo-code choices (each an exclusive group), and "Clear Filters" while a
// filter is active. The action that opens it shows the filled symbol while
// a filter is active.

#include <QList>
#include <QMenu>

class QAction;
class QActionGroup;

namespace kippet {

class SidebarFilters;

class FilterMenu : public QMenu {
    Q_OBJECT
public:
    FilterMenu(SidebarFilters *filters, QWidget *parent = nullptr);

    // The toolbar action "Filter" that opens this menu.
    QAction *filterAction() const { return m_filterAction; }
    QAction *showHiddenAction() const { return m_showHidden; }
    QActionGroup *starGroup() const { return m_stars; }
    QActionGroup *promoGroup() const { return m_promos; }
    QAction *clearAction() const { return m_clear; }

private:
    // A heading and one checkable action per choice, in an exclusive group.
    template <typename Filter>
    void addChoices(const QString &heading, QActionGroup *group, const QList<Filter> &choices,
                    void (SidebarFilters::*choose)(Filter));
    void refresh();

    SidebarFilters *m_filters;
    QAction *m_filterAction;
    QAction *m_showHidden;
    QActionGroup *m_stars;
    QActionGroup *m_promos;
    QAction *m_clearSeparator;
    QAction *m_clear;
};

} // namespace kippet
