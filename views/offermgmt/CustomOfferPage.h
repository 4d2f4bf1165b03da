#pragma once

// The page of an offer of one reusable custom code, over CustomOfferState:
// the offer's header and quick actions, the code with its QR code (or the
// sandbox, expired or missing-link note), Copy and Share of its message,
// and the offer's details; "Offer no longer available" once it is gone.

#include "views/handout/OfferActions.h"
#include "views/offermgmt/CustomOfferState.h"

#include <QPointer>
#include "kit/KippetButtons.h"
#include "kit/KippetShareMenu.h"
#include <QWidget>

class QVBoxLayout;

namespace kippet::kit {
class KippetActionButton;
class KippetShareMenu;
}

namespace kippet::offermgmt {

class CustomOfferPage : public QWidget {
    Q_OBJECT
public:
    CustomOfferPage(WharfenSyncController &sync, const WharfenPromoProduct &product, const WharfenPromoPool &pool,
                    OfferManagementSlots::Select manage, QWidget *parent = nullptr);
    ~CustomOfferPage() override;

    CustomOfferState *state() const { return m_state; }
    kit::KippetActionButton *copyButton() const { return m_copy; }
    kit::KippetActionButton *shareButton() const { return m_share; }
    kit::KippetShareMenu *shareMenu() const { return m_shareMenu; }
    QWidget *contentWidget() const { return m_content; }

private:
    void refresh();
    void render();
    QWidget *codeColumn(const WharfenPromoPool &live);

    QPointer<CustomOfferState> m_state;
    OfferManagementSlots::Select m_manage;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    // What the details' summary shows now.
    std::optional<WharfenPromoDetails> m_shownDetails;
    QPointer<kit::KippetActionButton> m_copy;
    QPointer<kit::KippetActionButton> m_share;
    QPointer<kit::KippetShareMenu> m_shareMenu;
    QList<QPointer<QWidget>> m_quickActions;
    QPointer<QWidget> m_errorCallout;
};

} // namespace kippet::offermgmt
