#pragma once

// The sync status bar at the bottom of the sidebar (SidebarSyncStatusState
// holds everything it shows): the status icon or a spinner, the status text
// with its second line, and the "Sync Now" button. The compact form mutes
// the colours and folds the second line into the accessible value.

#include <QWidget>

class QLabel;
class QToolButton;

namespace kippet {

class SidebarSyncStatusState;
class WharfenSyncController;

namespace kit {
class KippetSymbol;
}

// A small indeterminate spinner; it stands still under reduced motion.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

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
