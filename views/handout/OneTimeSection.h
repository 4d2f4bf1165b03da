#pragma once

// The offer page's one-time codes section: a page of cards over
// OneTimeSectionState (header, quick actions, stock, hand-out, return,
// pending, details, notice and error), each made once and updated in place
// whenever the state changes.
// It opens the hand-out sheet on the hand-out the state names and runs a
// sync cycle whenever that sheet closes.

#include "kit/KippetContainers.h"
#include "views/handout/OfferActions.h"
#include "views/handout/HandoutSheet.h"
#include "views/handout/OneTimeSectionState.h"

#include <QPointer>

#include <functional>

namespace kippet::kit {
class KeyedParts;
}

namespace kippet::handout {

class OneTimeSection : public kit::KippetPage {
    Q_OBJECT

public:
    struct Slots {
        // The offer's quick actions; `disabled` while the controller works,
        // `select` runs one on the offer page.
        std::function<QWidget *(const WharfenPromoPool &, bool disabled, std::function<void(WharfenOfferAction)> select)>
            quickActions;
        HandoutSheet::Slots sheet;
    };

    OneTimeSection(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                   QWidget *parent = nullptr, Slots parts = {});
    ~OneTimeSection() override;

    OneTimeSectionState *state() const { return m_state; }
    // What the quick actions run (the offer page's actions).
    void setManage(std::function<void(WharfenOfferAction)> manage) { m_manage = std::move(manage); }
    HandoutSheet *sheet() const { return m_sheet; }
    void renderNow() { render(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleRender();
    void render();
    void showingChanged();
    void confirmReturn();
    void renderHandoutCard(kit::KeyedParts *into);
    void renderReturnCard(kit::KeyedParts *into);
    void renderPendingCard(kit::KeyedParts *into);

    OneTimeSectionState *m_state;
    Slots m_slots;
    std::function<void(WharfenOfferAction)> m_manage;
    QWidget *m_content = nullptr;
    // What the header and the details' summary show now.
    std::optional<WharfenPromoPool> m_shownPool;
    std::optional<std::optional<WharfenPromoDetails>> m_shownDetails;
    int m_quickActionsMade = 0;
    QPointer<HandoutSheet> m_sheet;
    bool m_renderQueued = false;
};

// The app's name, the offer's name and, when an offer is given, its status
// line; centred or leading.
QWidget *poolHeader(const QString &productName, const QString &poolName, const std::optional<WharfenPromoPool> &pool,
                    bool centered);

} // namespace kippet::handout
