#pragma once

// "Copy Several Offers" over MasterHandoutState, and the "Discard Unsent
// Selection…" control (UnsharedSelectionActions) that this sheet, the
// hand-out sheet and the unlisted reservations embed.

#include "kit/KippetSheet.h"
#include "views/offermgmt/MasterHandoutState.h"

#include <QPointer>
#include <QMessageBox>
#include <QPushButton>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace kippet::kit {
class KippetActionButton;
class KippetCountRow;
class KippetDisclosureGroup;
}

namespace kippet::offermgmt {

class UnsharedSelectionActions : public QWidget {
    Q_OBJECT
public:
    UnsharedSelectionActions(WharfenSyncController &sync, const QString &productID, QWidget *parent = nullptr);
    ~UnsharedSelectionActions() override;

    UnsharedSelectionState *state() const { return m_state; }
    QPushButton *discardButton() const { return m_discard; }
    // The confirmation; its buttons return, keep or cancel.
    void confirm();
    QMessageBox *dialog() const { return m_dialog; }

private:
    void refresh();

    QPointer<UnsharedSelectionState> m_state;
    QPushButton *m_discard;
    QLabel *m_caption;
    QLabel *m_feedback;
    QLabel *m_error;
    QPointer<QMessageBox> m_dialog;
};

class MasterHandoutSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    MasterHandoutSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, QWidget *parent = nullptr);
    ~MasterHandoutSheet() override;

    MasterHandoutState *state() const { return m_state; }
    kit::KippetActionButton *copyButton() const { return m_copy; }
    kit::KippetActionButton *markButton() const { return m_mark; }
    // The count row of an offer, or none.
    kit::KippetCountRow *countRow(const QString &offerID) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void updateOffers();
    void rebuildDiscard();

    QPointer<MasterHandoutState> m_state;
    QLabel *m_name;
    QWidget *m_offers;
    QVBoxLayout *m_offersLayout;
    QHash<QString, kit::KippetCountRow *> m_rows;
    QHash<QString, QLabel *> m_availability;
    QLabel *m_feedback;
    QLabel *m_pendingLine;
    QWidget *m_discardHost;
    QPointer<UnsharedSelectionActions> m_discard;
    QWidget *m_lastCopied;
    // Shown since it last opened (a restore from minimised shows it again).
    bool m_opened = false;
    QLabel *m_copiedCounts;
    QLabel *m_copiedNote;
    QLabel *m_copiedSynced;
    QLabel *m_copiedQueued;
    QLabel *m_copiedText;
    QLabel *m_error;
    kit::KippetActionButton *m_copy;
    kit::KippetActionButton *m_mark;
};

} // namespace kippet::offermgmt
