#pragma once

// The hand-out sheet: a window-modal sheet over HandoutSheetState. It lays
// out the header, exactly one main panel (offer gone, expired, the prepared
// ticket or message preview, the quantity card, or nothing left), the offer
// details, the error callout and the "Mark Handed Out" bar. Each part is
// made once and updated in place whenever the state changes; a panel is made
// when it first shows. However it closes, its prepared
// codes go back to the device's unprepared stock.

#include "kit/KippetButtons.h"
#include "kit/KippetShareMenu.h"
#include "kit/KippetSheet.h"
#include "views/handout/HandoutSheetState.h"

#include <QPointer>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kippet::kit {
class KippetActionBar;
class KippetCallout;
class KippetDisclosureGroup;
class StatusDot;
} // namespace kippet::kit

namespace kippet::handout {

class HandoutSheet : public kit::KippetSheet {
    Q_OBJECT

public:
    // Parts that other screens provide; none leaves their place empty or
    // uses a plain stand-in.
    struct Slots {
        // The actions on an unshared multi-offer selection of the app.
        std::function<QWidget *(WharfenSyncController &, const QString &productID)> unsharedSelectionActions;
        // The offer details' summary.
        std::function<QWidget *(const std::optional<WharfenPromoDetails> &)> detailsSummary;
    };

    HandoutSheet(WharfenSyncController &sync, HandoutSheetState::Opening opening, QWidget *parent = nullptr,
                 Slots parts = {});
    ~HandoutSheet() override;

    HandoutSheetState *state() const { return m_state; }
    // The main panel as it shows now (for tests and pictures).
    QWidget *panelWidget() const { return m_panel; }
    kit::KippetActionButton *markButton() const { return m_mark; }
    kit::KippetActionButton *copyButton() const { return m_copy; }
    kit::KippetShareMenu *shareMenu() const { return m_share; }
    QWidget *actionBar() const;
    // Builds the panel now rather than on the next turn of the event loop.
    void renderNow();

private:
    void scheduleRender();
    void render();
    QWidget *unavailablePanel(const QString &title, const QString &symbol, const QString &description);
    QWidget *expiredPanel();
    QWidget *preparedPanel();
    QWidget *quantityPanel();
    void updateExpiredPanel(QWidget *panel);
    void updatePreparedPanel(QWidget *panel);
    void updateQuantityPanel(QWidget *panel);
    QWidget *ticket(const WharfenHandoff &batch);
    void confirmReturn();

    HandoutSheetState *m_state;
    Slots m_slots;
    QLabel *m_title;
    kit::StatusDot *m_sandbox;
    QVBoxLayout *m_panelHolder;
    QWidget *m_panel = nullptr;
    QVBoxLayout *m_detailsHolder;
    kit::KippetDisclosureGroup *m_details = nullptr;
    // What the details' summary and the prepared panel show now.
    std::optional<std::optional<WharfenPromoDetails>> m_shownDetails;
    std::optional<WharfenHandoff> m_shownBatch;
    kit::KippetCallout *m_error;
    kit::KippetActionBar *m_bar;
    kit::KippetActionButton *m_mark;
    QPointer<kit::KippetActionButton> m_copy;
    QPointer<kit::KippetShareMenu> m_share;
    bool m_renderQueued = false;
    // The quantity card's button had the focus when it went off for a save.
    bool m_prepareHadFocus = false;
};

} // namespace kippet::handout
