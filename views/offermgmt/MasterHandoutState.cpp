/*
 * Keeps the quantity chosen for each offer of one app and derives the rest of what the copy sheet
 * shows from the sync controller at the moment of the call. Reads go through the live product, its
 * listed offers and the saved copy state, so a single changed signal is enough to tell a view to
 * read everything again. Copying and marking share one busy flag, so neither starts while the
 * other runs; discarding is a separate object with its own flag. The operations run through an
 * OperationError and are awaited, and the state object may be gone by the time they finish.
 */
#include "views/offermgmt/MasterHandoutState.h"

#include "api/livelist/OfferRules.h"
#include "library/offer/OfferDates.h"

#include <QLocale>

namespace kippet::offermgmt {

MasterHandoutState::MasterHandoutState(WharfenSyncController &sync, WharfenPromoProduct product, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product))
{
    // The controller's signals are folded into changed, since availability, offers and saved copy
    // are never cached here. The braced list deduces a single type, so a signal with other
    // parameters needs its own connect.
    for (auto signal : {&WharfenSyncController::productsChanged, &WharfenSyncController::masterCopiesChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::handoffsChanged,
                        &WharfenSyncController::pendingChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::pendingDeletionsChanged})
        connect(&sync, signal, this, &MasterHandoutState::changed);
    connect(&m_error, &OperationError::changed, this, &MasterHandoutState::changed);
}

WharfenPromoProduct MasterHandoutState::currentProduct() const
{
    if (m_sync) {
        for (const WharfenPromoProduct &live : m_sync->products()) {
            if (live.id == m_product.id)
                return live;
        }
    }
    return m_product;
}

// Once the controller is gone the list is empty, which makes selectedCount zero and so keeps
// canCopy false.
QList<WharfenPromoPool> MasterHandoutState::listedOffers() const
{
    return m_sync ? visibleOffers(currentProduct(), m_sync->handoffs()) : QList<WharfenPromoPool>();
}

qint64 MasterHandoutState::availability(const QString &offerID) const
{
    return m_sync ? std::max<qint64>(0, m_sync->masterCopyAvailableCount(m_product.id, offerID)) : 0;
}

// The stored number is left as typed and limited on every read, so it follows changes in
// availability. With 150 typed and 120 codes available the result is 100, the limit; with 30
// available it is 30.
qint64 MasterHandoutState::quantity(const QString &offerID) const
{
    // A negative number typed into the field selects nothing.
    return std::max<qint64>(0, std::min({m_quantities.value(offerID, 0), availability(offerID), quantityLimit}));
}

// Goes by the listed offers rather than m_quantities, so a number stored for an offer that is no
// longer listed is neither counted nor sent. Listed offers with nothing chosen stay in the map
// with 0.
QMap<QString, qint64> MasterHandoutState::effectiveQuantities() const
{
    QMap<QString, qint64> quantities;
    for (const WharfenPromoPool &offer : listedOffers())
        quantities.insert(offer.id, quantity(offer.id));
    return quantities;
}

qint64 MasterHandoutState::selectedCount() const
{
    qint64 count = 0;
    const QMap<QString, qint64> quantities = effectiveQuantities();
    for (const qint64 value : quantities)
        count += value;
    return count;
}

// A value here also means m_sync was alive, which copiedStatus relies on when it uses the
// controller without a check of its own.
std::optional<WharfenMasterCopyState> MasterHandoutState::copyState() const
{
    if (!m_sync || !m_sync->masterCopies().contains(m_product.id))
        return std::nullopt;
    return m_sync->masterCopies().value(m_product.id);
}

// The end moment itself already counts as expired. An offer without details or without an end date
// never does.
bool MasterHandoutState::hasExpired(const WharfenPromoPool &offer) const
{
    if (!offer.details || !m_sync)
        return false;
    const auto end = offer.details->expirationDate();
    return end && m_sync->clock().now() >= *end;
}

QString MasterHandoutState::availabilityText(const WharfenPromoPool &offer) const
{
    const qint64 available = availability(offer.id);
    QStringList parts;
    parts.append(available == 0 ? QStringLiteral("No codes ready")
                                : QLocale().toString(available) + QStringLiteral(" available"));
    // The date is left out for reusable codes and for offers already past their end, so such a row
    // shows the count alone.
    if (offer.details && !hasExpired(offer) && offer.details->codeKind != QLatin1String("custom")
        && offer.details->expiresOn)
        parts.append(QStringLiteral("Expires ") + expirationDisplayText(*offer.details->expiresOn));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString MasterHandoutState::kindLine(const WharfenPromoPool &offer)
{
    if (!offer.details)
        return {};
    if (offer.details->codeKind == QLatin1String("custom"))
        return QStringLiteral("Reusable code \u00b7 share it as often as you like");
    if (offer.details->environment == QLatin1String("sandbox"))
        return QStringLiteral("Sandbox \u00b7 plain test codes only");
    return {};
}

QString MasterHandoutState::purchaseNameLine(const WharfenPromoPool &offer)
{
    if (offer.details && offer.details->iapName && *offer.details->iapName != offer.name)
        return *offer.details->iapName;
    return {};
}

QString MasterHandoutState::copyTitle() const
{
    if (m_copying)
        return QStringLiteral("Preparing Codes\u2026");
    const qint64 count = selectedCount();
    if (count == 0)
        return QStringLiteral("Copy Selected");
    if (count == 1)
        return QStringLiteral("Copy 1 Code");
    return QStringLiteral("Copy %1 Codes").arg(count);
}

bool MasterHandoutState::showsPendingLine() const
{
    const auto state = copyState();
    return state && state->pendingCopy;
}

bool MasterHandoutState::showsLastCopied() const
{
    const auto state = copyState();
    return state && state->copied;
}

// The first number covers one-time codes only, the second all offers of the copied message, so a
// message with just a reusable code reads as 0 codes and 1 offer.
QString MasterHandoutState::lastCopiedCounts() const
{
    const auto state = copyState();
    if (!state || !state->copied)
        return {};
    return QStringLiteral("%1 one-time codes \u00b7 %2 offers")
        .arg(state->copied->oneTimeCodes().size())
        .arg(state->copied->offers.size());
}

// The order of the checks matters: without usedAt the copy is not marked yet, and only the note
// differs by whether it holds one-time codes. After marking, open code IDs decide: three left
// gives queued, an empty or absent set gives synced.
MasterHandoutState::CopiedStatus MasterHandoutState::copiedStatus() const
{
    const auto state = copyState();
    if (!state || !state->copied)
        return CopiedStatus::none;
    if (!state->copied->usedAt)
        return state->copied->oneTimeCodes().isEmpty() ? CopiedStatus::reusableNote : CopiedStatus::unmarkedNote;
    const auto open = m_sync->openMasterCopyCodeIDs(m_product.id);
    return open && open->size() >= 1 ? CopiedStatus::queued : CopiedStatus::synced;
}

QString MasterHandoutState::copiedStatusText() const
{
    switch (copiedStatus()) {
    case CopiedStatus::none:
        return {};
    case CopiedStatus::unmarkedNote:
        return unmarkedNote;
    case CopiedStatus::reusableNote:
        return reusableNote;
    case CopiedStatus::synced:
        return QStringLiteral("Used codes synced");
    case CopiedStatus::queued:
        // Reading the optional without a test relies on copiedStatus having just found at least
        // one open ID in the same call chain.
        return QString::number(m_sync->openMasterCopyCodeIDs(m_product.id)->size())
            + QStringLiteral(" used codes queued for sync");
    }
    return {};
}

// A copied message with only reusable codes has nothing to mark, so it shows reusableNote and no
// button.
bool MasterHandoutState::showsMarkHandedOut() const
{
    const auto state = copyState();
    return state && state->copied && !state->copied->usedAt && !state->copied->oneTimeCodes().isEmpty();
}

// Grows by 55 for each listed offer up to a cap: four offers give 520, five would give 575 and are
// held at 560.
int MasterHandoutState::minimumHeight() const
{
    return int(std::min<qint64>(300 + 55 * listedOffers().size(), 560));
}

// Clears the feedback because it speaks of the previous copy, not of the selection now being
// changed.
void MasterHandoutState::setQuantity(const QString &offerID, qint64 quantity)
{
    m_quantities.insert(offerID, quantity);
    m_feedback.reset();
    Q_EMIT changed();
}

// The pending copy wins because it is the selection that must be copied again before marking.
// Restored numbers are not limited here; quantity() does that when they are read.
void MasterHandoutState::restoreQuantities()
{
    const auto state = copyState();
    if (state && state->pendingCopy)
        m_quantities = state->pendingCopy->quantities;
    else if (state && state->copied)
        m_quantities = state->copied->quantities;
    else
        m_quantities.clear();
    Q_EMIT changed();
}

QCoro::Task<std::optional<qint64>> MasterHandoutState::copySelected()
{
    if (!canCopy() || !m_sync)
        co_return std::nullopt;
    // Guards the time after the await: the sheet may close and destroy this object while the
    // controller works, so no member may be touched until self is tested.
    QPointer<MasterHandoutState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    m_busy = true;
    m_copying = true;
    Q_EMIT changed();
    // The product ID and the limited quantities are captured by value at the start, so edits made
    // while the copy runs do not alter what is sent.
    auto running = m_error.run(
        [sync, productID = m_product.id, quantities = effectiveQuantities()] {
            return sync->copySelectedOffers(productID, quantities);
        });
    const std::optional<qint64> copied = co_await std::move(running);
    // The caller still gets the result, but flags and feedback belong to an object that no longer
    // exists.
    if (!self)
        co_return copied;
    if (copied)
        m_feedback = QStringLiteral("Copied %1 codes").arg(*copied);
    m_busy = false;
    m_copying = false;
    Q_EMIT changed();
    co_return copied;
}

// Refuses while a copy is pending, because the saved selection then has to be copied again first.
// Only m_busy is set, not m_copying, so the copy button keeps its normal title during marking.
QCoro::Task<bool> MasterHandoutState::markHandedOut()
{
    if (!canMarkHandedOut() || !m_sync)
        co_return false;
    QPointer<MasterHandoutState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    m_busy = true;
    Q_EMIT changed();
    auto running = m_error.run([sync, productID = m_product.id] { return sync->markMasterCopyUsed(productID); });
    const bool marked = co_await std::move(running);
    if (!self)
        co_return marked;
    m_busy = false;
    Q_EMIT changed();
    co_return marked;
}

UnsharedSelectionState::UnsharedSelectionState(WharfenSyncController &sync, QString productID, QObject *parent)
    : QObject(parent), m_sync(&sync), m_productID(std::move(productID))
{
    // The saved copy alone decides whether discarding is offered, so this object listens to fewer
    // signals than MasterHandoutState.
    connect(&sync, &WharfenSyncController::masterCopiesChanged, this, &UnsharedSelectionState::changed);
    connect(&m_error, &OperationError::changed, this, &UnsharedSelectionState::changed);
}

// A call made while another discard runs returns false without starting anything. returnCodes goes
// to the controller and also picks the feedback, which is set only after success.
QCoro::Task<bool> UnsharedSelectionState::discard(bool returnCodes)
{
    if (m_working || !m_sync)
        co_return false;
    QPointer<UnsharedSelectionState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    m_working = true;
    Q_EMIT changed();
    auto running = m_error.run(
        [sync, productID = m_productID, returnCodes] { return sync->clearUnsharedSelection(productID, returnCodes); });
    const bool cleared = co_await std::move(running);
    if (!self)
        co_return cleared;
    if (cleared)
        m_feedback = returnCodes
                         ? QStringLiteral("Unshared selection cleared. Unused returns are saved and sync when connected.")
                         : QStringLiteral("Unshared selection cleared. Codes remain on this device.");
    m_working = false;
    Q_EMIT changed();
    co_return cleared;
}

} // namespace kippet::offermgmt

#include "moc_MasterHandoutState.cpp"
