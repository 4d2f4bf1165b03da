// Reservations of codes for this device and the automatic refill of its
// offline stock. A reservation is saved before it is sent and replayed with
// the same request id until the service answers or refuses it, so a lost
// answer never reserves twice.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "api/livelist/LiveListDerived.h"
#include "platform/Uuid.h"

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

// The service refused the reservation for good: a 4xx other than 408.
bool refusesForGood(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status >= 400 && e.status <= 499 && e.status != 408;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<std::optional<WharfenHandoff>> WharfenSyncController::reserveCodes(QString productID, QString offerID,
                                                                               qint64 target,
                                                                               WharfenMemberSession session,
                                                                               QUuid generation)
{
    const QString key = offerKey(productID, offerID);
    QPointer<WharfenSyncController> self(this);
    // A saved record is replayed as it stands, target and all; saved before
    // it is sent.
    WharfenPendingReservation record;
    QCoro::Task<void> recording = saveFirstQueued([this, key, target, &record] {
        record = m_pendingReservations.value(key, WharfenPendingReservation{uuid::newId(), target, target});
        PendingReservations reservations = m_pendingReservations;
        reservations.insert(key, record);
        SaveStep step;
        step.change = [reservations](WharfenOfflineSnapshot &snapshot) { snapshot.reservations = reservations; };
        step.apply = [this](const WharfenOfflineSnapshot &saved) { setPendingReservations(saved.reservations); };
        return std::optional<SaveStep>(std::move(step));
    });
    try {
        co_await std::move(recording);
    } catch (const StaleGenerationError &) {
        co_return std::nullopt; // a sign-out came in between: nothing is sent
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    WharfenPromoCall call;
    call.method = QStringLiteral("POST");
    call.path = {productID, QStringLiteral("handoffs")};
    QJsonObject body{{QStringLiteral("offerId"), offerID},
                     {QStringLiteral("requestId"), record.requestID},
                     {QStringLiteral("deviceId"), self->m_offline.deviceID}};
    if (record.targetCount)
        body.insert(QStringLiteral("targetCount"), *record.targetCount);
    else
        body.insert(QStringLiteral("count"), record.count);
    call.jsonBody = body;

    std::optional<WharfenTopUpResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await self->m_api->request<WharfenTopUpResponse>(std::move(call), session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && self->m_generation == generation && refusesForGood(failure)) {
            // Forgotten: the next reservation of the offer gets a new id.
            self->drainSaves();
            PendingReservations remaining = self->m_pendingReservations;
            remaining.remove(key);
            self->setPendingReservations(remaining);
            try {
                self->persistOfflineState();
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    WharfenSyncController &c = *self;

    // The reserved hand-out joins the held ones and the record leaves, made
    // from the state when this save's turn comes.
    std::optional<WharfenHandoff> reserved;
    QCoro::Task<void> saving = c.saveFirstQueued([&c, key, answered = answer->handoff, &reserved] {
        Handoffs handoffs = c.m_handoffs;
        reserved.reset();
        if (answered) {
            reserved = c.applyingPendingCompletions(*answered);
            handoffs.removeIf([&](const WharfenHandoff &handoff) { return handoff.id == reserved->id; });
            handoffs.append(*reserved);
        }
        PendingReservations remaining = c.m_pendingReservations;
        remaining.remove(key);
        SaveStep step;
        step.change = [handoffs, remaining](WharfenOfflineSnapshot &snapshot) {
            snapshot.handoffs = handoffs;
            snapshot.reservations = remaining;
        };
        step.apply = [&c](const WharfenOfflineSnapshot &saved) {
            c.setHandoffs(saved.handoffs);
            c.setPendingReservations(saved.reservations);
        };
        return std::optional<SaveStep>(std::move(step));
    });
    try {
        co_await std::move(saving);
    } catch (const StaleGenerationError &) {
        co_return std::nullopt; // a sign-out came in between
    }
    co_return reserved;
}

QCoro::Task<void> WharfenSyncController::replayUnlistedReservations(WharfenMemberSession session, QUuid generation,
                                                                    CancellationToken token)
{
    if (!m_hasLoadedCatalog)
        co_return;
    QList<QString> unlisted;
    for (auto record = m_pendingReservations.constBegin(); record != m_pendingReservations.constEnd(); ++record) {
        // Offer ids hold no colon: the key's last one ends the product id.
        const qsizetype colon = record.key().lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && !findOffer(findProduct(m_products, record.key().left(colon)), record.key().mid(colon + 1)))
            unlisted.append(record.key());
    }
    QPointer<WharfenSyncController> self(this);
    for (const QString &key : std::as_const(unlisted)) {
        token.throwIfCancelled();
        if (!self || self->m_generation != generation)
            co_return;
        if (!self->m_pendingReservations.contains(key))
            continue;
        const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
        // The saved record is sent as it stands; the count given is not used.
        std::exception_ptr failure;
        try {
            co_await self->reserveCodes(key.left(colon), key.mid(colon + 1),
                                        self->m_pendingReservations.value(key).count, session, generation);
        } catch (...) {
            failure = std::current_exception();
        }
        // A refusal is the answer expected for an offer that is gone: the
        // record was dropped, and nothing is left to show.
        if (failure && !refusesForGood(failure))
            std::rethrow_exception(failure);
    }
}

QCoro::Task<void> WharfenSyncController::topUpOffers(WharfenMemberSession session, QUuid generation,
                                                     bool reloadHandoffs, CancellationToken token)
{
    // A reservation of an offer that has left the live list is never a
    // candidate below; it is settled here, or it would block Return Codes
    // and Sign Out for good.
    {
        QPointer<WharfenSyncController> guard(this);
        auto replaying = replayUnlistedReservations(session, generation, token);
        co_await std::move(replaying);
        if (!guard || guard->m_generation != generation)
            co_return;
    }
    if (!m_policy || m_policy->offlineCodesPerDevice < 1) {
        setRemainingTopUpOffers(0);
        co_return;
    }
    const qint64 target = m_policy->offlineCodesPerDevice;
    const QDateTime now = m_clock->now();

    struct Candidate {
        QString productID;
        QString offerID;
    };
    QList<Candidate> candidates;
    for (const WharfenPromoProduct &product : std::as_const(m_products)) {
        for (const WharfenPromoPool &offer : product.offers) {
            const QString key = offerKey(product.id, offer.id);
            if (isCustomOffer(offer) || isExpiredOffer(offer, now) || m_pausedTopUps.contains(key))
                continue;
            const bool deletionQueued =
                std::any_of(m_pendingDeletions.begin(), m_pendingDeletions.end(), [&](const auto &deletion) {
                    return deletion.productID == product.id && deletion.offerID == offer.id;
                });
            if (deletionQueued)
                continue;
            if (handoutAvailableCount(offer, now) < 1 && offer.summary.disabled < 1
                && !m_pendingReservations.contains(key))
                continue;
            candidates.append({product.id, offer.id});
        }
    }
    if (candidates.isEmpty()) {
        setRemainingTopUpOffers(0);
        co_return;
    }

    // The window moves on before anything is sent, so a pass that stops
    // part-way still hands the next pass the following group.
    const qint64 count = candidates.size();
    const qint64 start = ((m_topUpCursor % count) + count) % count;
    const qint64 n = std::min(count, topUpGroupSize);
    setTopUpCursor((start + n) % count);
    setRemainingTopUpOffers(count - n);

    QPointer<WharfenSyncController> self(this);
    QSet<QString> reloadedProducts;
    bool reserved = false;
    for (qint64 i = 0; i < n; ++i) {
        const Candidate &candidate = candidates.at((start + i) % count);
        token.throwIfCancelled();
        if (!self || self->m_generation != generation)
            co_return;
        if (reloadHandoffs && !reloadedProducts.contains(candidate.productID)) {
            co_await self->refreshHandoffs(candidate.productID, session, generation);
            reloadedProducts.insert(candidate.productID);
            if (!self || self->m_generation != generation)
                co_return;
        }
        WharfenSyncController &c = *self;
        const qint64 stock = c.poolStock(candidate.productID, candidate.offerID).codes.size();
        bool reserve = c.m_pendingReservations.contains(offerKey(candidate.productID, candidate.offerID));
        if (!reserve && stock < target) {
            const WharfenPromoPool *offer =
                findOffer(findProduct(c.m_products, candidate.productID), candidate.offerID);
            reserve = offer && handoutAvailableCount(*offer, c.m_clock->now()) != 0;
        }
        if (!reserve)
            continue;
        co_await c.reserveCodes(candidate.productID, candidate.offerID, target, session, generation);
        reserved = true;
    }
    if (reserved) {
        if (!self || self->m_generation != generation)
            co_return;
        co_await self->refreshCatalog(session, generation);
    }
    if (!self || self->m_generation != generation)
        co_return;
    // The stock and the live list are indexed once, so the count stays
    // linear in the offers.
    const QHash<QString, qint64> stock = self->stockSizes();
    const QHash<QString, const WharfenPromoPool *> listed = self->listedOffers();
    qint64 waiting = 0;
    for (const Candidate &candidate : std::as_const(candidates)) {
        const QString key = offerKey(candidate.productID, candidate.offerID);
        if (self->needsTopUp(listed.value(key), key, stock.value(key), target))
            ++waiting;
    }
    self->setRemainingTopUpOffers(waiting);
}

bool WharfenSyncController::needsTopUp(const QString &productID, const QString &offerID, qint64 target) const
{
    return needsTopUp(findOffer(findProduct(m_products, productID), offerID), offerKey(productID, offerID),
                      poolStock(productID, offerID).codes.size(), target);
}

bool WharfenSyncController::needsTopUp(const WharfenPromoPool *offer, const QString &key, qint64 stock,
                                       qint64 target) const
{
    const bool inFlight = m_pendingReservations.contains(key);
    if (!offer || inFlight)
        return inFlight;
    if (handoutAvailableCount(*offer, m_clock->now()) < 1)
        return false;
    return stock < target;
}

} // namespace kippet
