#pragma once

// The offer editing sheet as state: the classification form filled from the
// offer, the update time the edit is based on (sent with the save, so the
// service refuses a save over details changed meanwhile), reloading the
// latest details from the service, and saving.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"
#include "views/offers/OfferClassifyState.h"

#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class EditOfferState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool canUseToolbar READ canUseToolbar NOTIFY changed)
public:
    EditOfferState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                   QObject *parent = nullptr);

    // The form of an offer: its name, its details (or plain one-time
    // production codes of no particular kind when it has none).
    static OfferClassifyFields fieldsForPool(const WharfenPromoPool &pool);
    // The form's locks, from the offer handed in.
    static offers::ClassifyInputs inputsForPool(const WharfenPromoPool &pool);

    offers::OfferClassifyState *form() const { return m_form; }
    const WharfenPromoProduct &product() const { return m_product; }
    const WharfenPromoPool &pool() const { return m_pool; }
    WharfenSyncController *sync() const { return m_sync; }
    const std::optional<QString> &revision() const { return m_revision; }
    bool canSave() const;
    // The Promo Page link and the reload.
    bool canUseToolbar() const { return m_sync && !m_sync->isWorking(); }
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }

    // A full sync, then the form and revision from the offer as listed now
    // (unsaved edits go); nothing changes when it is no longer listed.
    QCoro::Task<void> reloadLatest();
    // Sends the trimmed name and the details with the revision; asks to
    // close on success, keeps the edits otherwise.
    QCoro::Task<bool> save();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    offers::OfferClassifyState *m_form;
    std::optional<QString> m_revision;
};

} // namespace kippet::offermgmt
