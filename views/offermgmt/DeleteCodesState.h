#pragma once

// The code deletion sheet as state: a fresh deletion preview from the
// service, the choices within it (unused codes only, the offer itself), the
// ids the destructive button would delete now, and the deletion, which gets
// the previewed record back unchanged. The preview is never edited here.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"
#include "views/offermgmt/OfferActionRouting.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class DeleteCodesState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool removeOffer READ removeOffer WRITE setRemoveOffer NOTIFY changed)
    Q_PROPERTY(bool unusedOnly READ unusedOnly WRITE setUnusedOnly NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
public:
    static inline const QString offerCallout = QStringLiteral(
        "Deleting this offer removes its name, purchase details, and all selected codes across devices and Wharfen "
        "Admin. This is permanent. Offline devices learn the change when they next sync. Apple's codes are not "
        "revoked.");
    static inline const QString codesCallout = QStringLiteral(
        "Clearing codes keeps the offer's name and purchase details. Selected codes are permanently cleared from "
        "Wharfen and every device, including saved reservations. Offline devices learn the change when they next "
        "sync. Apple's codes are not revoked.");
    static inline const QString pendingCallout = QStringLiteral(
        "A deletion is waiting for confirmation from Wharfen. Its exact selected codes stay unavailable here until "
        "sync resolves it.");
    static inline const QString elsewhereCaption = QStringLiteral(
        "Selected codes held on other devices are included. Those devices lose these saved codes when they next "
        "sync; an offline device may still show a code until then.");
    static inline const QString limitedCaption = QStringLiteral(
        "This is an explicit batch of up to 1,000 codes. Other codes remain in Wharfen. Reload after deleting this "
        "batch to review the next one.");
    static inline const QString limitedOfferCaption = QStringLiteral(
        "Clear a reviewed batch first. Delete Offer becomes available when the entire offer fits in one review.");

    DeleteCodesState(WharfenSyncController &sync, QString productID, QString offerID, QString productName,
                     std::optional<QStringList> selectedCodeIDs, WharfenCodeDeletionMode initialMode,
                     QObject *parent = nullptr);

    const QString &productName() const { return m_productName; }
    const std::optional<WharfenDeletionPreview> &preview() const { return m_preview; }
    bool removeOffer() const { return m_removeOffer; }
    bool unusedOnly() const { return m_unusedOnly; }
    bool loading() const { return m_loading; }
    bool hasExplicitSelection() const { return m_selectedCodeIDs.has_value(); }
    bool selectionLimited() const { return m_preview && m_preview->selectionLimited.value_or(false); }

    // The ids the destructive button deletes now, in the preview's order.
    QStringList codesToDelete() const;
    qint64 heldHereSelectionCount() const;
    QString title() const;
    QString calloutText() const { return m_removeOffer ? offerCallout : codesCallout; }
    QString deleteTitle() const;
    bool canDelete() const;
    bool showsPicker() const { return !hasExplicitSelection() && m_preview && m_preview->unusedCodeIds.has_value(); }
    bool showsRemoveOfferToggle() const { return !selectionLimited() && !hasExplicitSelection(); }
    bool hasPendingDeletions() const { return m_sync && !m_sync->pendingDeletions().isEmpty(); }
    QString reloadTitle() const;
    bool canReload() const { return m_sync && !m_sync->isWorking() && !m_loading; }
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }

    void setRemoveOffer(bool on);
    void setUnusedOnly(bool on);
    // "Review Clear Codes Batch": the whole reviewed batch, used codes too.
    void reviewClearCodesBatch();
    // A fresh preview; every load resets the choices to the initial mode.
    QCoro::Task<void> load();
    // Deletes the selection as it is now; asks to close once the service
    // confirmed it.
    QCoro::Task<bool> deleteSelection();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    QString m_productID;
    QString m_offerID;
    QString m_productName;
    std::optional<QStringList> m_selectedCodeIDs;
    WharfenCodeDeletionMode m_initialMode;
    std::optional<WharfenDeletionPreview> m_preview;
    bool m_removeOffer = false;
    bool m_unusedOnly = true;
    bool m_loading = false;
};

// The ids of a deletion, as a list a view can show however many there are.
class CodeIDListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CodeIDListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    void setIDs(const QStringList &ids);
    const QStringList &ids() const { return m_ids; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_ids.size()); }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_ids;
};

// "Clear 1 Code", "Clear 3 Codes".
QString clearCodesTitle(qint64 count);

} // namespace kippet::offermgmt
