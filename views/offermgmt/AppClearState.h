#pragma once

// Clearing every code of one app as state: one deletion preview per offer
// from the service, the counts they give, and the clearing, which gets the
// previews back exactly as loaded.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class AppClearState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool unusedOnly READ unusedOnly WRITE setUnusedOnly NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool canClear READ canClear NOTIFY changed)
public:
    static inline const QString callout = QStringLiteral(
        "Clearing codes is permanent and updates Kippet, Wharfen Admin, and Promo Page inventory. Offer names and "
        "purchase details stay in place. Selected codes held on any device are also cleared; offline devices learn "
        "this when they next sync. Apple's codes are not revoked.");
    static inline const QString pendingCallout = QStringLiteral(
        "Confirmed deletions are waiting for Wharfen. Their exact codes stay unavailable here until sync resolves "
        "them.");
    static inline const QString limitedCaption = QStringLiteral(
        "Up to 1,000 codes in this reviewed batch. Remaining codes stay in Wharfen; reopen to review another batch.");

    AppClearState(WharfenSyncController &sync, WharfenPromoProduct product, QObject *parent = nullptr);

    const WharfenPromoProduct &product() const { return m_product; }
    const std::optional<QList<WharfenDeletionPreview>> &previews() const { return m_previews; }
    bool unusedOnly() const { return m_unusedOnly; }
    bool loading() const { return m_loading; }
    qint64 selectionCount(const WharfenDeletionPreview &preview) const;
    qint64 totalSelectionCount() const;
    bool hasPendingDeletions() const { return m_sync && !m_sync->pendingDeletions().isEmpty(); }
    bool canClear() const;
    bool canReload() const { return m_sync && !m_sync->isWorking() && !m_loading; }
    QString reloadTitle() const;
    QString clearTitle() const;
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }
    // The caption of an offer with codes held elsewhere, or empty.
    static QString heldElsewhereCaption(const WharfenDeletionPreview &preview);

    void setUnusedOnly(bool on);
    // Previews every offer again; the picker keeps its choice.
    QCoro::Task<void> load();
    // Clears what was previewed; asks to close when it went through.
    QCoro::Task<bool> clearSelection();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    WharfenPromoProduct m_product;
    std::optional<QList<WharfenDeletionPreview>> m_previews;
    bool m_unusedOnly = false;
    bool m_loading = false;
};

} // namespace kippet::offermgmt
