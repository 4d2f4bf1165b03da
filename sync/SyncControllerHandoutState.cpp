// What the outbox and the saved copies mean for the codes held here: the
// hand-out state a queued completion gives a code, the return of one
// handoff, the open multi-offer copies, and the counts and lists that the
// views show of what this device still owes the service.

#include "sync/WharfenSyncController.h"

#include "platform/Uuid.h"

#include <algorithm>

namespace kippet {

namespace {

// Derives hand-out state from the pending completions, the handoffs and the live product list. A
// completion counts as a release or, for any other action, as a hand-out, and that one test drives
// both the state laid over a code and the two totals. Releases are built from codes held in
// reserve that are not excluded, while unlistedBanks keeps the handoffs whose offer the live list
// lacks.
const QString releaseAction = QStringLiteral("release");

bool isRelease(const WharfenPendingCompletion &completion)
{
    return completion.action == releaseAction;
}

// Adds up codes, not completions: one release of 3 codes and one hand-out of 2 give 3 for releases
// and 2 otherwise.
qint64 countCodes(const PendingCompletions &pending, bool releases)
{
    qint64 total = 0;
    for (const WharfenPendingCompletion &completion : pending) {
        if (isRelease(completion) == releases)
            total += completion.codeIDs.size();
    }
    return total;
}

} // namespace

WharfenPromoCode handoffStateAfterCompletion(const WharfenPromoCode &code, const QList<WharfenPendingCompletion> &completions)
{
    WharfenPromoCode result = code;
    // The first completion in list order that names the code decides its state; with none, the
    // code comes back unchanged.
    const auto first = std::find_if(completions.begin(), completions.end(), [&](const WharfenPendingCompletion &c) {
        return c.codeIDs.contains(code.id);
    });
    if (first != completions.end())
        result.handoffState = isRelease(*first) ? QStringLiteral("released") : QStringLiteral("completed");
    return result;
}

bool WharfenSyncController::hasOpenMasterCopy(const QString &productID) const
{
    const auto state = m_masterCopies.constFind(productID);
    if (state == m_masterCopies.constEnd())
        return false;
    // A pending copy counts as open whatever the copied record says; without one, a copied record
    // stays open until it has a usedAt.
    if (state->pendingCopy)
        return true;
    return state->copied && !state->copied->usedAt;
}

std::optional<WharfenPendingCompletion> WharfenSyncController::handoffCodeRecords(const WharfenHandoff &handoff,
                                                                                  const TextSet &leaveOut) const
{
    TextSet excluded = leaveOut;
    // Queued and finished deletions join the caller's exclusions, so the release cannot name a
    // code that is going or gone.
    excluded.unite(pendingDeletionCodeIDs());
    excluded.unite(deletedCodeIDs());
    return releaseOfHandoff(handoff, excluded);
}

std::optional<WharfenPendingCompletion> WharfenSyncController::releaseOfHandoff(const WharfenHandoff &handoff,
                                                                                const TextSet &excluded)
{
    QList<QString> codeIDs;
    for (const WharfenPromoCode &code : handoff.codes) {
        if (isHeldInReserve(code) && !excluded.contains(code.id))
            codeIDs.append(code.id);
    }
    if (codeIDs.isEmpty())
        return std::nullopt;
    // Sorting makes the list independent of the order in the handoff. The completion id is new on
    // each call, so two calls for one handoff give two distinct records.
    std::sort(codeIDs.begin(), codeIDs.end());
    return WharfenPendingCompletion{uuid::newId(), handoff.productId, handoff.id, codeIDs, releaseAction};
}

qint64 WharfenSyncController::pendingHandouts() const
{
    return countCodes(m_pending, false);
}

qint64 WharfenSyncController::pendingReturns() const
{
    return countCodes(m_pending, true);
}

Handoffs WharfenSyncController::unlistedBanks() const
{
    Handoffs unlisted;
    // Before the catalog is loaded, every handoff would look unlisted, so the answer is empty
    // instead.
    if (!m_session || !m_hasLoadedCatalog || m_offlineStorageError)
        return unlisted;
    for (const WharfenHandoff &handoff : m_handoffs) {
        const bool listed = std::any_of(m_products.begin(), m_products.end(), [&](const WharfenPromoProduct &product) {
            return product.id == handoff.productId
                   && std::any_of(product.offers.begin(), product.offers.end(),
                                  [&](const WharfenPromoPool &offer) { return offer.id == handoff.offerId; });
        });
        if (listed)
            continue;
        std::optional<WharfenHandoff> current = poolStockForHandoff(handoff);
        if (!current)
            continue;
        // Trims the local copy only; m_handoffs keeps its codes. A bank of 5 codes with 2 in
        // reserve is listed with 2, and one with none in reserve is left out.
        current->codes.removeIf([](const WharfenPromoCode &code) { return !isHeldInReserve(code); });
        if (!current->codes.isEmpty())
            unlisted.append(*current);
    }
    return unlisted;
}

} // namespace kippet
