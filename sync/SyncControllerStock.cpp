// This device's stock of an offer: the codes it may still hand out, built on
// demand from its hand-outs, the sets of codes that must not be offered
// again, and the top-up that reserves what a hand-out lacks.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

namespace kippet {

// Gives the id of the merged hand-out that poolStock builds for an offer. poolStockForHandoff
// compares ids with it to tell that merged hand-out from a stored one.
QString WharfenSyncController::stockID(const QString &productID, const QString &offerID)
{
    return stockIDPrefix + offerKey(productID, offerID);
}

// The result points into `products`, so it must not be kept past a change to that list. With
// duplicate ids the first product wins.
const WharfenPromoProduct *WharfenSyncController::findProduct(const PromoProducts &products,
                                                              const QString &productID)
{
    for (const WharfenPromoProduct &product : products) {
        if (product.id == productID)
            return &product;
    }
    return nullptr;
}

// Accepts null so that findProduct's result can be passed straight in: an unknown product then
// simply has no offer.
const WharfenPromoPool *WharfenSyncController::findOffer(const WharfenPromoProduct *product, const QString &offerID)
{
    if (!product)
        return nullptr;
    for (const WharfenPromoPool &offer : product->offers) {
        if (offer.id == offerID)
            return &offer;
    }
    return nullptr;
}

// Covers the pending deletions of every offer, not just one; callers look single code ids up in
// it.
TextSet WharfenSyncController::pendingDeletionCodeIDs() const
{
    TextSet ids;
    for (const WharfenPendingDeletion &deletion : m_pendingDeletions)
        ids.unite(TextSet(deletion.codeIDs.begin(), deletion.codeIDs.end()));
    return ids;
}

TextSet WharfenSyncController::deletedCodeIDs() const
{
    TextSet ids;
    for (const WharfenHandoff &handoff : m_handoffs) {
        if (handoff.deletedCodeIds)
            ids.unite(TextSet(handoff.deletedCodeIds->begin(), handoff.deletedCodeIds->end()));
    }
    return ids;
}

// Builds the stock afresh on each call and stores nothing. An offer without hand-outs gives a
// hand-out with no codes, not an error.
WharfenHandoff WharfenSyncController::poolStock(const QString &productID, const QString &offerID) const
{
    WharfenHandoff stock;
    stock.id = stockID(productID, offerID);
    stock.productId = productID;
    stock.offerId = offerID;
    stock.state = QStringLiteral("reserved");
    // Collected over all hand-outs before the loop, so a code deleted through one hand-out is also
    // dropped where another still lists it.
    const TextSet removed = pendingDeletionCodeIDs() | deletedCodeIDs();
    const WharfenHandoff *first = nullptr;
    for (const WharfenHandoff &handoff : m_handoffs) {
        if (handoff.productId != productID || handoff.offerId != offerID)
            continue;
        // Taken before the codes are filtered, so a hand-out whose codes are all gone can still
        // supply the details below.
        if (!first)
            first = &handoff;
        for (const WharfenPromoCode &code : handoff.codes) {
            if (isHeldInReserve(code) && !removed.contains(code.id))
                stock.codes.append(code);
        }
    }
    // The listed offer's details come first. The first hand-out's are used when the offer is no
    // longer listed or is listed without details.
    const WharfenPromoPool *offer = findOffer(findProduct(m_products, productID), offerID);
    if (offer && offer->details)
        stock.details = offer->details;
    else if (first)
        stock.details = first->details;
    return stock;
}

// Counts with the same test as poolStock, in one pass over the hand-outs; change both together, or
// the sizes stop matching the stock.
QHash<QString, qint64> WharfenSyncController::stockSizes() const
{
    const TextSet removed = pendingDeletionCodeIDs() | deletedCodeIDs();
    QHash<QString, qint64> sizes;
    for (const WharfenHandoff &handoff : m_handoffs) {
        // Looking the key up creates it at zero, so an offer whose codes are all gone is present
        // with 0, while one without hand-outs is missing from the result.
        qint64 &size = sizes[offerKey(handoff.productId, handoff.offerId)];
        for (const WharfenPromoCode &code : handoff.codes) {
            if (isHeldInReserve(code) && !removed.contains(code.id))
                ++size;
        }
    }
    return sizes;
}

// The pointers lead into m_products, so the map must be dropped before that list changes. If a key
// occurs twice the last offer wins, unlike findOffer, which returns the first.
QHash<QString, const WharfenPromoPool *> WharfenSyncController::listedOffers() const
{
    QHash<QString, const WharfenPromoPool *> listed;
    for (const WharfenPromoProduct &product : m_products) {
        for (const WharfenPromoPool &offer : product.offers)
            listed.insert(offerKey(product.id, offer.id), &offer);
    }
    return listed;
}

// Uses the argument only for its ids and takes the codes from the current state, so an outdated
// copy may be passed in. None means that no stored hand-out has this id any more.
std::optional<WharfenHandoff> WharfenSyncController::poolStockForHandoff(const WharfenHandoff &handoff) const
{
    if (handoff.id == stockID(handoff.productId, handoff.offerId))
        return poolStock(handoff.productId, handoff.offerId);
    for (const WharfenHandoff &current : m_handoffs) {
        if (current.id != handoff.id)
            continue;
        const TextSet removed = pendingDeletionCodeIDs() | deletedCodeIDs();
        WharfenHandoff shown = current;
        // Only removed codes go. isHeldInReserve is not asked here, so a single hand-out can show
        // codes that poolStock leaves out.
        shown.codes.removeIf([&](const WharfenPromoCode &code) { return removed.contains(code.id); });
        return shown;
    }
    return std::nullopt;
}

TextSet WharfenSyncController::masterCopyHeldCodeIDs() const
{
    TextSet ids;
    for (const WharfenMasterCopyState &state : m_masterCopies) {
        for (const auto *handout : {&state.copied, &state.pendingCopy}) {
            // A master copy that has been used no longer holds its codes; one without usedAt does,
            // whether it is copied or still pending.
            if (!*handout || (*handout)->usedAt)
                continue;
            for (const WharfenSelectedCode &code : (*handout)->oneTimeCodes())
                ids.insert(code.code.id);
        }
    }
    return ids;
}

TextSet WharfenSyncController::allPreparedCodeIDs() const
{
    TextSet ids;
    for (const QList<QString> &codeIDs : m_preparedIDs)
        ids.unite(TextSet(codeIDs.begin(), codeIDs.end()));
    return ids;
}

// Pairs each stock code outside `excluded` with the id of a hand-out that holds it, in stock
// order.
QList<WharfenSelectedCode> WharfenSyncController::unpreparedCodes(const QString &productID, const QString &offerID,
                                                                  const TextSet &excluded) const
{
    QList<WharfenSelectedCode> picks;
    for (const WharfenPromoCode &code : poolStock(productID, offerID).codes) {
        if (excluded.contains(code.id))
            continue;
        // poolStock merges the hand-outs and loses where a code came from, so its owner is
        // searched for again; the first match wins and ends the search.
        for (const WharfenHandoff &handoff : m_handoffs) {
            if (handoff.productId != productID || handoff.offerId != offerID)
                continue;
            const bool holds = std::any_of(handoff.codes.begin(), handoff.codes.end(),
                                           [&](const WharfenPromoCode &held) { return held.id == code.id; });
            if (holds) {
                picks.append(WharfenSelectedCode{handoff.id, code});
                break;
            }
        }
    }
    return picks;
}

// Returning normally does not promise `wanted` codes: the rounds may run out, or the controller
// may go or change generation. Callers must count again. The arguments are taken by value because
// the coroutine outlives the call that started it.
QCoro::Task<void> WharfenSyncController::ensureUnpreparedStock(QString productID, QString offerID, qint64 wanted,
                                                               TextSet excluded,
                                                               memberauth::WharfenMemberSession session,
                                                               QUuid generation)
{
    for (const WharfenPendingDeletion &deletion : std::as_const(m_pendingDeletions)) {
        if (deletion.productID == productID && deletion.offerID == offerID)
            throw WharfenPromoAPIError(0, pendingDeletionBlocksStockMessage);
    }
    // The controller can be destroyed while the coroutine is suspended; the QPointer then turns
    // null, where `this` would dangle.
    QPointer<WharfenSyncController> self(this);
    constexpr int maximumReservations = 2;
    for (int round = 0; round < maximumReservations; ++round) {
        WharfenSyncController &c = *self;
        // Counted anew in each round, so codes that arrived in the round before lower the next
        // request.
        const qint64 shortfall = wanted - c.unpreparedCodes(productID, offerID, excluded).size();
        if (shortfall < 1)
            co_return;
        const QString key = offerKey(productID, offerID);
        // An entry already pending keeps its id and count, even if the shortfall is different now.
        // A new one asks for at most 100: with 130 wanted and 10 in stock the shortfall is 120 and
        // the entry says 100. If those all arrive, the second round finds 20 missing.
        if (!c.m_pendingReservations.contains(key)) {
            PendingReservations reservations = c.m_pendingReservations;
            reservations.insert(key, WharfenPendingReservation{uuid::newId(), std::min<qint64>(shortfall, 100), std::nullopt});
            c.setPendingReservations(reservations);
        }
        co_await c.reserveCodes(productID, offerID, wanted, session, generation);
        // Must come straight after the wait and test `self` first, since m_generation is read
        // through it. The next round dereferences `self` without a check of its own.
        if (!self || self->m_generation != generation)
            co_return;
    }
}

} // namespace kippet
