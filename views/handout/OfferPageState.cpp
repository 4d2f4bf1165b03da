/*
 * Looks the offer up in the controller's product list, by product and offer ID, each time it is
 * needed, so the content, the menu and the actions follow the list as it stands. Controller
 * signals come in here and go out as changed; a list change passes through productsChanged first,
 * which also decides on closing. The copies taken at opening supply the IDs and the menu's
 * fallback.
 */
#include "views/handout/OfferPageState.h"

#include "views/handout/OfferRedemption.h"

namespace kippet::handout {

OfferPageState::OfferPageState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                               WharfenSyncController::UrlOpener openURL, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool)),
      m_openURL(std::move(openURL))
{
    // The state at opening is no change: a page opened on a missing offer
    // stays open.
    m_wasGone = !currentPool().has_value();
    connect(&sync, &WharfenSyncController::productsChanged, this, &OfferPageState::productsChanged);
    for (auto signal : {&WharfenSyncController::isWorkingChanged, &WharfenSyncController::sessionChanged,
                        &WharfenSyncController::personalRedemptionsChanged, &WharfenSyncController::handoffsChanged})
        connect(&sync, signal, this, &OfferPageState::changed);
}

std::optional<WharfenPromoPool> OfferPageState::currentPool() const
{
    if (!m_sync)
        return std::nullopt;
    if (const WharfenPromoPool *live = WharfenSyncController::findOffer(
            WharfenSyncController::findProduct(m_sync->products(), m_product.id), m_pool.id))
        return *live;
    return std::nullopt;
}

OfferPageState::Content OfferPageState::content() const
{
    const auto current = currentPool();
    if (!current)
        return Content::unavailable;
    if (current->details && current->details->codeKind == QLatin1String("custom"))
        return Content::customCode;
    // Also the answer for an offer without details and for every other code kind.
    return Content::oneTime;
}

WharfenPromoPool OfferPageState::menuPool() const { return currentPool().value_or(m_pool); }

OptionalText OfferPageState::personalRedemptionReason() const
{
    return m_sync ? m_sync->redeemOneBlocker(m_product.id, m_pool.id) : std::nullopt;
}

// The step from present to gone is what counts: false then true asks to close, true then true does
// not. An offer missing at opening that comes back and leaves again counts too. Both flags are set
// before their signals, so a slot that leads back in here finds them up to date.
void OfferPageState::productsChanged()
{
    const bool gone = !currentPool().has_value();
    const bool left = gone && !m_wasGone;
    m_wasGone = gone;
    Q_EMIT changed();
    if (left && !m_dismissed) {
        m_dismissed = true;
        Q_EMIT dismissRequested();
    }
}

void OfferPageState::manage(WharfenOfferAction action)
{
    const auto current = currentPool();
    if (!current)
        return;
    if (action == WharfenOfferAction::personalRedeem)
        redeemOnThisDevice(*current);
    else
        Q_EMIT actionRequested(action, *current);
}

void OfferPageState::redeemOnThisDevice(const WharfenPromoPool &pool)
{
    if (!m_sync)
        return;
    // Dropped when the page closed or the member or workspace changed.
    handout::redeemOnThisDevice(*m_sync, this, m_product.id, pool.id, m_openURL,
                                [this, pool] { Q_EMIT actionRequested(WharfenOfferAction::personalRedeem, pool); });
}

} // namespace kippet::handout

#include "moc_OfferPageState.cpp"
