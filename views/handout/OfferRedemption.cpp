/*
 * Starts the redemption as a coroutine and returns to the caller at its first wait; the outcome
 * reaches the screen only through the fallback.
 */
#include "views/handout/OfferRedemption.h"

#include <QPointer>

namespace kippet::handout {

namespace {

std::optional<memberauth::WharfenMemberIdentity> redemptionIdentityOf(const OptionalMemberSession &session)
{
    if (!session)
        return std::nullopt;
    return session->identity;
}

// Runs on by itself: the redemption finishes even when the screen goes.
QCoro::Task<void> redeemAndFallBack(QPointer<WharfenSyncController> sync, QPointer<QObject> owner, QString productID,
                                    QString offerID, WharfenSyncController::UrlOpener open,
                                    std::function<void()> fallback)
{
    // Taken before the wait and compared after it. Two missing sessions compare equal, so a
    // redemption that starts and ends signed out can still reach the fallback, while signing in or
    // out in between drops it.
    const auto before = redemptionIdentityOf(sync->session());
    const auto redemption = co_await sync->redeemOne(std::move(productID), std::move(offerID), std::move(open));
    if (!owner || !sync || redemptionIdentityOf(sync->session()) != before)
        co_return;
    if (!redemption || !redemption->opened)
        fallback();
}

} // namespace

void redeemOnThisDevice(WharfenSyncController &sync, QObject *owner, const QString &productID, const QString &offerID,
                        WharfenSyncController::UrlOpener open, std::function<void()> fallback)
{
    redeemAndFallBack(&sync, owner, productID, offerID, std::move(open), std::move(fallback));
}

} // namespace kippet::handout
