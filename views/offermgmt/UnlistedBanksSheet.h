#pragma once

// "Unlisted Reservations" over UnlistedBanksState: one card per reservation
// with its return button and the saved-selection control, the codes waiting
// to return, the error and Sync Now; a return is confirmed first.

#include "kit/KippetSheet.h"
#include "views/offermgmt/UnlistedBanksState.h"

#include <QHash>
#include <QPointer>
#include <QMessageBox>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetContentUnavailable;
}

namespace kippet::offermgmt {

class UnlistedBanksSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    explicit UnlistedBanksSheet(WharfenSyncController &sync, QWidget *parent = nullptr);
    ~UnlistedBanksSheet() override;

    UnlistedBanksState *state() const { return m_state; }
    kit::KippetActionButton *syncButton() const { return m_sync; }
    // The return buttons of the cards, in order.
    QList<kit::KippetActionButton *> returnButtons() const { return m_returns; }
    QMessageBox *confirmation() const { return m_confirmation; }

private:
    void refresh();
    void updateCards();
    void confirmReturn();

    QPointer<UnlistedBanksState> m_state;
    kit::KippetContentUnavailable *m_empty;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
    // The reservations the cards show, by id.
    QHash<QString, WharfenHandoff> m_shownBanks;
    QList<kit::KippetActionButton *> m_returns;
    QLabel *m_waiting;
    kit::KippetCallout *m_error;
    kit::KippetActionButton *m_sync;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace kippet::offermgmt
