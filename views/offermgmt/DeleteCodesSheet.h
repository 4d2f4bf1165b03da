#pragma once

// "Clear Codes" / "Delete Offer" over DeleteCodesState: the explanation,
// the previewed inventory with the selection's choices and the list of the
// selected code ids (a model/view list: a batch holds up to a thousand), the
// waiting callout of a queued deletion, the error, reload, and the
// destructive button, which acts at once: the sheet is the confirmation.

#include "kit/KippetSheet.h"
#include "views/offermgmt/DeleteCodesState.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetCard;
}

namespace kippet::offermgmt {

class InventoryCountRow;

class DeleteCodesSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    DeleteCodesSheet(WharfenSyncController &sync, const QString &productID, const QString &offerID,
                     const QString &productName, std::optional<QStringList> selectedCodeIDs,
                     WharfenCodeDeletionMode initialMode, QWidget *parent = nullptr);
    ~DeleteCodesSheet() override;

    DeleteCodesState *state() const { return m_state; }
    kit::KippetActionButton *deleteButton() const { return m_delete; }
    QComboBox *picker() const { return m_picker; }
    QCheckBox *removeOfferToggle() const { return m_removeOffer; }
    QListView *codeList() const { return m_list; }
    CodeIDListModel *codeModel() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    QPointer<DeleteCodesState> m_state;
    CodeIDListModel *m_model;
    QLabel *m_barTitle;
    QLabel *m_title;
    kit::KippetCallout *m_callout;
    QWidget *m_loading;
    kit::KippetCard *m_card;
    QList<InventoryCountRow *> m_counts;
    QWidget *m_pickerRow;
    QComboBox *m_picker;
    InventoryCountRow *m_selected;
    QListView *m_list;
    QLabel *m_heldHere;
    QLabel *m_elsewhere;
    QLabel *m_limited;
    QLabel *m_limitedOffer;
    QPushButton *m_reviewBatch;
    QCheckBox *m_removeOffer;
    kit::KippetActionButton *m_delete;
    kit::KippetCallout *m_pending;
    kit::KippetCallout *m_error;
    kit::KippetActionButton *m_reload;
    bool m_loadStarted = false;
};

} // namespace kippet::offermgmt
