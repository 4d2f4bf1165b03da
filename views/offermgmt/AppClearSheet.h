#pragma once

// "Clear All App Codes" over AppClearState: the warning, one block per
// offer's preview with its count, the total, the destructive button (acting
// at once), the waiting callout of queued deletions, the error and reload.

#include "kit/KippetSheet.h"
#include "views/offermgmt/AppClearState.h"

#include <QPointer>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetCard;
}

namespace kippet::offermgmt {

class InventoryCountRow;

class AppClearSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    AppClearSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, QWidget *parent = nullptr);
    ~AppClearSheet() override;

    AppClearState *state() const { return m_state; }
    kit::KippetActionButton *clearButton() const { return m_clear; }
    QComboBox *picker() const { return m_picker; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void updateOffers();

    QPointer<AppClearState> m_state;
    QWidget *m_loading;
    kit::KippetCard *m_card;
    QComboBox *m_picker;
    QWidget *m_offers;
    QVBoxLayout *m_offersLayout;
    QList<InventoryCountRow *> m_offerRows;
    InventoryCountRow *m_total;
    kit::KippetActionButton *m_clear;
    kit::KippetCallout *m_pending;
    kit::KippetCallout *m_error;
    kit::KippetActionButton *m_reload;
    bool m_loadStarted = false;
};

} // namespace kippet::offermgmt
