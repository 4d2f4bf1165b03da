#pragma once

// "Redeem on This Device" over RedeemState: the offer's header, why a code
// is saved first, the saved redemption's card with "Copy Saved Link", the
// reason nothing can be redeemed now, the redeem button and the
// controller's error. A link that opened closes the sheet.

#include "kit/KippetSheet.h"
#include "views/offermgmt/RedeemState.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetCard;
}

namespace kippet::offermgmt {

class RedeemSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    RedeemSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, const WharfenPromoPool &pool,
                WharfenSyncController::UrlOpener open = {}, QWidget *parent = nullptr);
    ~RedeemSheet() override;

    RedeemState *state() const { return m_state; }
    kit::KippetActionButton *redeemButton() const { return m_redeem; }
    kit::KippetCard *card() const { return m_card; }
    kit::KippetCallout *blockerCallout() const { return m_blocker; }
    kit::KippetCallout *errorCallout() const { return m_error; }

private:
    void refresh();

    QPointer<RedeemState> m_state;
    kit::KippetCard *m_card;
    QLabel *m_code;
    QLabel *m_link;
    QLabel *m_openedLine;
    QLabel *m_notOpenedLine;
    kit::KippetCallout *m_blocker;
    kit::KippetCallout *m_error;
    kit::KippetActionButton *m_redeem;
};

} // namespace kippet::offermgmt
