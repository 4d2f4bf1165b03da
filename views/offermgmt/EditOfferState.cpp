/*
 * Keeps the form and the update time it is based on in step: the constructor and reloadLatest take
 * both from an offer, and save sends both. Signals from the form, the controller and the error are
 * merged into one changed for the sheet.
 */
#include "views/offermgmt/EditOfferState.h"

#include "views/offermgmt/OfferActionRouting.h"

namespace kippet::offermgmt {

OfferClassifyFields EditOfferState::fieldsForPool(const WharfenPromoPool &pool)
{
    // Without details: schema 1, no product kind, one-time production codes.
    return OfferClassifyFields(pool.name, pool.details.value_or(WharfenPromoDetails{}));
}

offers::ClassifyInputs EditOfferState::inputsForPool(const WharfenPromoPool &pool)
{
    offers::ClassifyInputs inputs;
    inputs.codeCount = pool.summary.total;
    inputs.appCount = 1;
    inputs.showPublicName = true;
    inputs.requireExpiration = false;
    // Details together with at least one code lock the options; the expiry locks only if a date is
    // set as well. With 3 codes but no details nothing is locked, so such an offer can still be
    // classified.
    const bool heldCodes = pool.details && pool.summary.total > 0;
    inputs.codeOptionsLocked = heldCodes;
    inputs.expirationLocked = heldCodes && pool.details->expiresOn.has_value();
    return inputs;
}

// The offer is moved into m_pool first, so the form and the revision read m_pool and not the
// emptied parameter; this relies on the order in which the members are declared.
EditOfferState::EditOfferState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                               QObject *parent)
    : QObject(parent),
      m_sync(&sync),
      m_product(std::move(product)),
      m_pool(std::move(pool)),
      m_form(new offers::OfferClassifyState(inputsForPool(m_pool), fieldsForPool(m_pool), this)),
      m_revision(m_pool.detailsUpdatedAt)
{
    connect(m_form, &offers::OfferClassifyState::changed, this, &EditOfferState::changed);
    connect(&sync, &WharfenSyncController::isWorkingChanged, this, &EditOfferState::changed);
    connect(&m_error, &OperationError::changed, this, &EditOfferState::changed);
}

bool EditOfferState::canSave() const
{
    return m_sync && !m_sync->isWorking() && !m_form->fields().validationMessage();
}

QCoro::Task<void> EditOfferState::reloadLatest()
{
    QPointer<EditOfferState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return;
    auto running = m_error.run([sync] { return sync->syncNow(); });
    co_await std::move(running);
    if (!self || !sync)
        co_return;
    // A failed cycle still refills the form from the list as it stands.
    if (const auto live = liveOfferActionPool(*sync, m_product.id, m_pool.id)) {
        m_form->setFields(fieldsForPool(*live));
        // Replaced together with the fields: a newer time beside older text would let a save pass
        // over details the user hasn't seen.
        m_revision = live->detailsUpdatedAt;
    }
    Q_EMIT changed();
}

QCoro::Task<bool> EditOfferState::save()
{
    QPointer<EditOfferState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return false;
    // Copied before the first wait, so typing during the save doesn't change what is sent.
    const OfferClassifyFields fields = m_form->fields();
    auto running = m_error.run(
        [sync, productID = m_product.id, offerID = m_pool.id, fields, revision = m_revision] {
            return sync->saveOfferDetails(productID, offerID, fields.name.trimmed(), fields.promoDetails(), revision);
        });
    const bool saved = co_await std::move(running);
    // The state may be gone after the wait; only the local result is used then.
    if (!self)
        co_return saved;
    Q_EMIT changed();
    if (saved)
        Q_EMIT dismissRequested();
    co_return saved;
}

} // namespace kippet::offermgmt

#include "moc_EditOfferState.cpp"
