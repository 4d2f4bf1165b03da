#pragma once

// The sync status bar at the bottom of the sidebar (SidebarSyncStatusState
// holds everything it shows): the status icon or a spinner, the status text
// with its second line, and the "Sync Now" button. The compact form mutes
// the colours and folds the second line into the accessible value.

#include "kit/KippetSpinner.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace kippet {

class SidebarSyncStatusState;
class WharfenSyncController;

namespace kit {
class KippetSymbol;
}

// The bar's spinner is the kit's.
using BusySpinner = kit::KippetSpinner;

class SidebarSyncStatus : public QWidget {
    Q_OBJECT
public:
    SidebarSyncStatus(WharfenSyncController *sync, bool compact, QWidget *parent = nullptr);
    // Shows a state made elsewhere; the bar takes it over.
    SidebarSyncStatus(SidebarSyncStatusState *state, bool compact, QWidget *parent = nullptr);

    SidebarSyncStatusState *state() const { return m_state; }
    QToolButton *syncNowButton() const { return m_button; }
    QString shownStatus() const;
    QString shownDetail() const;
    // The symbol shown (empty while the spinner turns).
    QString shownSymbol() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    SidebarSyncStatusState *m_state;
    bool m_compact;
    BusySpinner *m_spinner;
    kit::KippetSymbol *m_symbol;
    QLabel *m_status;
    QLabel *m_detail;
    QToolButton *m_button;
};

} // namespace kippet
