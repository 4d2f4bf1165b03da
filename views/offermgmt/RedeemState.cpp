/*
 * Turns the sync controller's state for one product and pool into the texts and button state of a
 * redemption sheet, and runs the redemption itself. Nothing about the saved code is cached here:
 * the getters ask the controller afresh, and its signals are merged into one changed signal that
 * tells the view to read them again. redeem goes through the error holder, so a failure stays
 * readable, and a link that opened ends in dismissRequested.
 */
#include "views/offermgmt/RedeemState.h"

#include "platform/clipboard/Pasteboard.h"

#include <QDesktopServices>

namespace kippet::offermgmt {

RedeemState::RedeemState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                         WharfenSyncController::UrlOpener open, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool)), m_open(std::move(open)), m_error(&sync)
{
    // A failure being recorded or cleared must also redraw the view, since errorMessage reads
    // straight from this object.
    connect(&m_error, &OperationError::changed, this, &RedeemState::changed);
    // An empty opener, which is RedeemSheet's default argument, falls back to the desktop's
    // handler. Its bool tells whether the URL could be opened.
    if (!m_open)
        m_open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // The braced list deduces a single element type, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&WharfenSyncController::personalRedemptionsChanged, &WharfenSyncController::isRedeemingOneChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::productsChanged,
                        &WharfenSyncController::handoffsChanged, &WharfenSyncController::isWorkingChanged})
        connect(&sync, signal, this, &RedeemState::changed);
}

std::optional<WharfenPersonalRedemption> RedeemState::redemption() const
{
    // The controller is held weakly; once it is gone this reads as no saved redemption, so the
    // getters built on it need no check of their own.
    return m_sync ? m_sync->personalRedemption(m_product.id, m_pool.id) : std::nullopt;
}

OptionalText RedeemState::blocker() const
{
    return m_sync ? m_sync->redeemOneBlocker(m_product.id, m_pool.id) : std::nullopt;
}

QString RedeemState::explanation() const
{
    // A pool without details gets the one-time wording, as does one with a code kind other than
    // custom.
    return m_pool.details && m_pool.details->codeKind == QLatin1String("custom") ? reusableExplanation
                                                                                   : oneTimeExplanation;
}

QString RedeemState::cardStatus() const
{
    const auto saved = redemption();
    if (!saved)
        return {};
    if (!saved->opened)
        return notOpenedLine;
    return saved->reusable ? QStringLiteral("Apple's page opened. Reusable code unchanged.")
                           : QStringLiteral("Apple's page opened. The code is marked handed out. Kippet can't see "
                                            "whether Apple redeemed it.");
}

bool RedeemState::cardStatusIsWarning() const
{
    const auto saved = redemption();
    return saved && !saved->opened;
}

QString RedeemState::buttonTitle() const
{
    const auto saved = redemption();
    if (!saved)
        return QStringLiteral("Redeem One on This Device");
    return saved->opened ? QStringLiteral("Redeem Another Code") : QStringLiteral("Retry This Code");
}

bool RedeemState::canRedeem() const
{
    // The isRedeemingOne check keeps a second click from starting another redemption while one
    // runs.
    return m_sync && !blocker() && !m_sync->isRedeemingOne();
}

QCoro::Task<std::optional<WharfenPersonalRedemption>> RedeemState::redeem()
{
    if (!canRedeem())
        co_return std::nullopt;
    // The sheet may close and destroy this object during the wait, so the work captures copies and
    // weak pointers instead of members.
    QPointer<RedeemState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    auto running = m_error.run([sync, productID = m_product.id, offerID = m_pool.id, open = m_open] {
        return sync->redeemOne(productID, offerID, open);
    });
    auto result = co_await std::move(running);
    // The caller still gets the result when this object is gone, but no signal may be sent from
    // it.
    if (!self)
        co_return result;
    Q_EMIT changed();
    // A code that was saved but whose link did not open leaves the sheet up, where the button now
    // reads Retry This Code.
    if (result && result->opened)
        Q_EMIT dismissRequested();
    co_return result;
}

bool RedeemState::copySavedLink()
{
    const auto saved = redemption();
    if (!saved || !m_sync)
        return false;
    // The fully encoded form keeps the pasted link valid as a URL, for example with a space
    // written as %20.
    return m_sync->pasteboard().writeText(saved->url.toString(QUrl::FullyEncoded));
}

} // namespace kippet::offermgmt

#include "moc_RedeemState.cpp"
