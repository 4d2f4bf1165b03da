/*
 * Answers what the page of a single reusable-code offer shows, always from the controller's
 * present data. Details, link, title and share text each go through livePool() again instead of
 * keeping a result, so one changed signal, forwarded from the controller, is enough for a view to
 * read everything anew. The pool passed at construction is used just for its id. The only state
 * kept here is the copied flag, which copyCode() sets and the m_reset timer clears.
 */
#include "views/offermgmt/CustomOfferState.h"

#include "api/livelist/LiveListDerived.h"
#include "library/links/RedemptionLink.h"
#include "platform/clipboard/Pasteboard.h"
#include "views/offermgmt/OfferActionRouting.h"

namespace kippet::offermgmt {

CustomOfferState::CustomOfferState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                                   QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool))
{
    // The loop variable takes one type from the braced list, so a signal added here needs the same
    // signature as the others.
    for (auto signal : {&WharfenSyncController::productsChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::pendingDeletionsChanged,
                        &WharfenSyncController::handoffsChanged, &WharfenSyncController::sessionChanged,
                        &WharfenSyncController::hasLoadedCatalogChanged})
        connect(&sync, signal, this, &CustomOfferState::changed);
    m_reset.setSingleShot(true);
    connect(&m_reset, &QTimer::timeout, this, [this] {
        m_copied = false;
        Q_EMIT changed();
    });
}

std::optional<WharfenPromoPool> CustomOfferState::livePool() const
{
    if (!m_sync || !m_sync->canUseOffer(m_product.id, m_pool.id))
        return std::nullopt;
    std::optional<WharfenPromoPool> live = liveOfferActionPool(*m_sync, m_product.id, m_pool.id);
    // A code with a queued or finished deletion is dropped from this local copy alone. The pool
    // itself is still returned, so title() keeps the offer's name while shareText() and
    // redemptionURL() come back empty.
    if (live && live->customCode) {
        const QString &codeID = live->customCode->id;
        if (m_sync->pendingDeletionCodeIDs().contains(codeID) || m_sync->deletedCodeIDs().contains(codeID))
            live->customCode.reset();
    }
    return live;
}

WharfenPromoDetails CustomOfferState::fallbackDetails()
{
    WharfenPromoDetails d;
    d.schemaVersion = 1;
    d.productKind = QStringLiteral("unspecified");
    d.codeKind = QStringLiteral("custom");
    d.environment = QStringLiteral("production");
    return d;
}

WharfenPromoDetails CustomOfferState::details() const
{
    const auto live = livePool();
    return live && live->details ? *live->details : fallbackDetails();
}

bool CustomOfferState::isExpired() const
{
    const auto end = details().expirationDate();
    // The end instant itself counts as expired. Without an end date, or once the controller is
    // gone, the offer is not reported as expired.
    return end && m_sync && m_sync->clock().now() >= *end;
}

std::optional<QUrl> CustomOfferState::redemptionURL() const
{
    if (isSandbox() || isExpired() || !m_sync)
        return std::nullopt;
    const auto live = livePool();
    if (!live || !live->customCode)
        return std::nullopt;
    const WharfenCustomCode &code = *live->customCode;
    // The stored link wins if it passes the check against this code; otherwise a link is built
    // from the details, the code and the app's store id.
    if (auto stored = appleRedemptionURL(code.redeemUrl.value_or(QString()), code.code))
        return stored;
    return details().redemptionURL(code.code, m_product.appStoreId, m_sync->clock().now());
}

QString CustomOfferState::shareText() const
{
    const auto live = livePool();
    if (!live || !live->customCode)
        return {};
    WharfenPromoCode code;
    code.id = live->customCode->id;
    code.code = live->customCode->code;
    // A sandbox or expired offer yields no link, so redeemUrl stays unset and the message is
    // composed without one.
    if (const auto url = redemptionURL())
        code.redeemUrl = url->toString(QUrl::FullyEncoded);
    code.status = QStringLiteral("active");
    // A stand-in hand-out for the message only; never stored or sent.
    WharfenHandoff handoff;
    handoff.id = QStringLiteral("custom");
    handoff.productId = m_product.id;
    handoff.offerId = m_pool.id;
    handoff.state = QStringLiteral("custom");
    handoff.codes = {code};
    handoff.details = details();
    return promoShareText(handoff, m_product.name, live->name, std::nullopt, true);
}

QString CustomOfferState::title() const
{
    const auto live = livePool();
    return live ? live->name : QStringLiteral("Offer");
}

QString CustomOfferState::copyTitle() const
{
    if (m_copied)
        return QStringLiteral("Copied");
    return isSandbox() ? QStringLiteral("Copy Test Code") : QStringLiteral("Copy Code");
}

bool CustomOfferState::copyCode()
{
    if (!m_sync)
        return false;
    const bool written = m_sync->pasteboard().writeText(shareText());
    if (!written)
        return false;
    // A running timer is not restarted. With copies at 0 ms and 1500 ms, "Copied" ends at 2000 ms,
    // 500 ms after the second copy.
    if (!m_reset.isActive())
        m_reset.start(copiedMilliseconds);
    m_copied = true;
    Q_EMIT changed();
    return true;
}

} // namespace kippet::offermgmt

#include "moc_CustomOfferState.cpp"
