/*
 * Holds what one offer's card shows and runs the card's operations against the sync controller.
 * The controller's signals lead to syncChanged() or productsChanged(), which refresh the stored
 * offer, the held-code count and the prepared hand-out; the const terms then derive texts and
 * flags from these on demand. Copying, marking and discarding share m_busy: they set it, await the
 * controller, then store the outcome and emit changed(). The controller is held weakly, so the
 * terms and operations that use it check for null first.
 */
#include "views/appscreen/OfferCardState.h"

#include "api/livelist/LiveListDerived.h"
#include "api/livelist/OfferRules.h"
#include "library/offer/OfferDates.h"
#include "library/verification/AppleVerificationPresentation.h"

#include <algorithm>

namespace kippet::appscreen {

OfferCardState::OfferCardState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                               QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool))
{
    const auto refresh = [this] { syncChanged(); };
    // Hand-offs and prepared codes are cached here, so these two signals need a recount before the
    // card is redrawn.
    connect(&sync, &WharfenSyncController::handoffsChanged, this, refresh);
    connect(&sync, &WharfenSyncController::preparedIDsChanged, this, refresh);
    // The counts come with the offer: the card reads it again from the live
    // list whenever the controller's list changes, without waiting for its
    // screen to hand it in.
    connect(&sync, &WharfenSyncController::productsChanged, this, &OfferCardState::productsChanged);
    // Nothing derived from these four is cached here. The terms ask the controller when they are
    // read, so passing the signal on as changed() is enough.
    connect(&sync, &WharfenSyncController::checkingAppleOffersChanged, this, &OfferCardState::changed);
    connect(&sync, &WharfenSyncController::masterCopiesChanged, this, &OfferCardState::changed);
    connect(&sync, &WharfenSyncController::personalRedemptionsChanged, this, &OfferCardState::changed);
    connect(&sync, &WharfenSyncController::isRedeemingOneChanged, this, &OfferCardState::changed);
    syncChanged();
    appeared();
}

void OfferCardState::setOffer(const WharfenPromoProduct &product, const WharfenPromoPool &pool)
{
    const bool otherOffer = pool.id != m_pool.id;
    // A list change that left this offer alone ends here, without a recount or a redraw.
    if (!otherOffer && product == m_product && pool == m_pool)
        return;
    m_product = product;
    m_pool = pool;
    // New counts for the same offer keep the chosen quantity and the feedback; they are reset just
    // when the card moves to another offer id.
    if (otherOffer) {
        m_quantity = 1;
        m_feedback.reset();
    }
    syncChanged();
}

// ---- rules ----

QString OfferCardState::inventoryText(bool custom, qint64 available, qint64 total, qint64 activating, qint64 onDevice,
                                      const QLocale &locale)
{
    if (custom)
        return QStringLiteral("Reusable code");
    QStringList pieces;
    bool noneLeft = false;
    if (available < 1) {
        // "None left" is said only if codes once existed and none are on the way. With 0 available
        // of 50 the text is "None of 50 left"; with 20 of them activating it is "20 activating";
        // with a total of 0 and none on the device it falls through to "No codes yet".
        noneLeft = total > 0 && activating == 0;
        if (noneLeft)
            pieces.append(QStringLiteral("None of ") + locale.toString(total) + QStringLiteral(" left"));
    } else {
        pieces.append(locale.toString(available) + QStringLiteral(" of ") + locale.toString(total) +
                      QStringLiteral(" left"));
    }
    if (!noneLeft && activating > 0)
        pieces.append(locale.toString(activating) + QStringLiteral(" activating"));
    if (onDevice > 0)
        pieces.append(locale.toString(onDevice) + QStringLiteral(" on this device"));
    if (pieces.isEmpty())
        return QStringLiteral("No codes yet");
    return pieces.join(QStringLiteral(" \u00B7 "));
}

QString OfferCardState::expiredMessage(const std::optional<QString> &expiresOn, qint64 onDevice)
{
    QString message = expiresOn ? QStringLiteral("Expired ") + expirationDisplayText(*expiresOn) + QLatin1Char('.')
                                : QStringLiteral("Expired.");
    message += QStringLiteral(" Generate a new batch to share more.");
    // Codes still held are mentioned last: one gives "Return the code on this device", three give
    // "Return the 3 codes on this device".
    if (onDevice > 0)
        message += QStringLiteral(" Return the ") +
                   (onDevice == 1 ? QStringLiteral("code") : QString::number(onDevice) + QStringLiteral(" codes")) +
                   QStringLiteral(" on this device from the offer page.");
    return message;
}

qint64 OfferCardState::quantityLimit(qint64 onDevice, qint64 available)
{
    // Codes already on the device can be handed out as well as the available ones, so 2 held and 5
    // available allow 7, unless largestQuantity is smaller. The lower bound of 1 keeps the
    // stepper's range valid when both are 0.
    return std::clamp<qint64>(onDevice + available, 1, largestQuantity);
}

// ---- terms ----

bool OfferCardState::isCustom() const { return isCustomOffer(m_pool); }

// Without the controller there is no clock to judge by, and the offer then counts as not expired.
bool OfferCardState::isExpired() const { return m_sync && isExpiredOffer(m_pool, m_sync->clock().now()); }

bool OfferCardState::isSandbox() const { return isSandboxOffer(m_pool); }

qint64 OfferCardState::available() const
{
    return m_sync ? handoutAvailableCount(m_pool, m_sync->clock().now()) : 0;
}

qint64 OfferCardState::activating() const { return isExpired() ? 0 : activatingCount(m_pool); }

qint64 OfferCardState::codesOnDevice() const { return m_codesOnDevice; }

QString OfferCardState::inventoryText() const
{
    return inventoryText(isCustom(), available(), m_pool.summary.total, activating(), codesOnDevice());
}

std::optional<QString> OfferCardState::expiryCaption() const
{
    if (!m_sync || isExpired() || isCustom() || !m_pool.details || !m_pool.details->expiresOn)
        return std::nullopt;
    const auto days = daysUntilExpiry(m_pool, m_sync->clock().now());
    // The caption is for distant dates: 15 days left shows it, 14 or fewer does not.
    if (!days || *days <= 14)
        return std::nullopt;
    return QStringLiteral("Expires ") + expirationDisplayText(*m_pool.details->expiresOn);
}

QString OfferCardState::expiredMessage() const
{
    return expiredMessage(m_pool.details ? m_pool.details->expiresOn : std::nullopt, codesOnDevice());
}

OfferCardState::Body OfferCardState::body() const
{
    // Expiry is checked first and so wins even for an offer with codes left. After that, one held
    // code is enough for the actions, even if the offer's total is 0.
    if (isExpired())
        return Body::expired;
    if (isCustom() || m_pool.summary.total >= 1 || codesOnDevice() >= 1)
        return Body::actions;
    return Body::empty;
}

bool OfferCardState::showsStockMeter() const { return !isCustom() && !isExpired() && m_pool.summary.total >= 1; }

bool OfferCardState::showsAppleBadge() const
{
    if (!m_pool.appleVerification || !m_sync)
        return false;
    // The status depends on the time as well as on the stored verification, so the badge can come
    // or go without a change to the offer.
    return AppleVerificationPresentation::offerStatus(*m_pool.appleVerification, m_sync->clock().now()) !=
           AppleVerificationPresentation::notVerified();
}

bool OfferCardState::showsAppleRecheck() const
{
    return m_pool.appleVerification && !m_pool.appleVerification->batches.isEmpty();
}

// Has to have the same form as the entries of checkingAppleOffers(), or a running check would not
// be recognised.
QString OfferCardState::appleKey() const { return m_product.id + QLatin1Char(':') + m_pool.id; }

bool OfferCardState::isCheckingApple() const { return m_sync && m_sync->checkingAppleOffers().contains(appleKey()); }

OptionalText OfferCardState::personalRedemptionReason() const
{
    return m_sync ? m_sync->redeemOneBlocker(m_product.id, m_pool.id) : OptionalText();
}

qint64 OfferCardState::quantityLimit() const { return quantityLimit(codesOnDevice(), available()); }

void OfferCardState::setQuantity(qint64 value)
{
    const qint64 clamped = std::clamp<qint64>(value, 1, quantityLimit());
    // An unchanged quantity still goes on if feedback is showing, because touching the stepper is
    // meant to clear it.
    if (clamped == m_quantity && !m_feedback)
        return;
    m_quantity = clamped;
    m_feedback.reset();
    Q_EMIT changed();
}

QString OfferCardState::copyTitle() const
{
    if (m_busy)
        return QStringLiteral("Copying\u2026");
    if (isCustom() || m_quantity == 1)
        return QStringLiteral("Copy Code");
    return QStringLiteral("Copy %1 Codes").arg(m_quantity);
}

bool OfferCardState::copyEnabled() const
{
    // A custom offer without its code has nothing to copy.
    return !m_busy && !isExpired() && !(isCustom() && !m_pool.customCode);
}

bool OfferCardState::qrEnabled() const
{
    // The order matters: the sandbox rule also covers custom offers, and a custom offer stays
    // enabled during a running operation. For the others, a prepared hand-out of two or more codes
    // blocks the button, while a single prepared code does not.
    if (isSandbox())
        return false;
    if (isCustom())
        return true;
    return !m_busy && !(m_prepared && m_prepared->codes.size() >= 2);
}

QString OfferCardState::qrHelp() const
{
    return isCustom() ? QStringLiteral("Show QR code") : QStringLiteral("Show one code as a QR");
}

std::optional<QString> OfferCardState::preparedText() const
{
    if (!m_prepared)
        return std::nullopt;
    if (m_prepared->codes.size() == 1)
        return QStringLiteral("1 code copied. Mark it handed out once it's sent.");
    return QString::number(m_prepared->codes.size()) +
           QStringLiteral(" codes copied. Mark them handed out once they're sent.");
}

// ---- following the controller ----

void OfferCardState::syncChanged()
{
    if (!m_sync)
        return;
    qint64 held = 0;
    for (const WharfenHandoff &handoff : m_sync->handoffs()) {
        if (handoff.productId != m_product.id || handoff.offerId != m_pool.id)
            continue;
        // Codes are counted one by one, since a hand-off may hold some in reserve and others not.
        // Hand-offs with 2 and 1 such codes give 3.
        held += std::count_if(handoff.codes.begin(), handoff.codes.end(), &WharfenSyncController::isHeldInReserve);
    }
    m_codesOnDevice = held;
    m_prepared = m_sync->preparedHandout(m_product.id, m_pool.id);
    QStringList ids;
    if (m_prepared) {
        for (const WharfenPromoCode &code : m_prepared->codes)
            ids.append(code.id);
    }
    // The quantity follows the prepared codes only when their ids change. If three codes become
    // prepared it turns to 3; should the user then pick 5, a later signal with the same three ids
    // leaves the 5 alone. When the hand-out goes, it returns to 1.
    if (ids != m_preparedIDs) {
        m_preparedIDs = ids;
        m_quantity = m_prepared ? qint64(m_prepared->codes.size()) : 1;
    }
    Q_EMIT changed();
}

void OfferCardState::productsChanged()
{
    if (!m_sync)
        return;
    const WharfenPromoProduct *product = WharfenSyncController::findProduct(m_sync->products(), m_product.id);
    const WharfenPromoPool *pool = WharfenSyncController::findOffer(product, m_pool.id);
    // An offer that left the list keeps its last counts until its screen
    // takes the card away.
    if (pool)
        setOffer(*product, *pool);
}

void OfferCardState::appeared()
{
    // Unlike syncChanged(), this resets the quantity even if the prepared codes are the same,
    // dropping a choice from an earlier showing.
    m_quantity = m_prepared ? qint64(m_prepared->codes.size()) : 1;
    Q_EMIT changed();
}

void OfferCardState::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

// ---- operations ----

void OfferCardState::copy()
{
    if (!m_sync || m_busy)
        return;
    // Set before the coroutine is called, because a QCoro task starts at once and may finish
    // without suspending. Set afterwards, the flag would then stay on.
    setBusy(true);
    const qint64 count = isCustom() ? 1 : m_quantity;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would die with the temporary lambda at the end of
    // this statement, while the task may still be suspended.
    [](QPointer<WharfenSyncController> sync, QPointer<OfferCardState> self, QString productID, QString offerID,
       qint64 count) -> QCoro::Task<void> {
        const std::optional<qint64> copied = co_await sync->copyPreparedCodes(productID, offerID, count);
        // The card may have been removed during the wait. No member may be touched before this
        // check.
        if (!self)
            co_return;
        if (copied)
            self->m_feedback = *copied == 1 ? QStringLiteral("Copied 1 code")
                                            : QStringLiteral("Copied %1 codes").arg(*copied);
        // m_busy is cleared directly and not through setBusy(), so the feedback and the enabled
        // buttons reach the card in a single changed().
        self->m_busy = false;
        Q_EMIT self->changed();
    }(m_sync, this, m_product.id, m_pool.id, count);
}

void OfferCardState::markHandedOut()
{
    if (!m_sync || m_busy || !m_prepared)
        return;
    setBusy(true);
    // The hand-off is passed as a copy, since syncChanged() can replace or clear m_prepared during
    // the wait. The count in the feedback is taken from that copy.
    [](QPointer<WharfenSyncController> sync, QPointer<OfferCardState> self,
       WharfenHandoff handoff) -> QCoro::Task<void> {
        const bool done = co_await sync->completeHandoff(handoff, false);
        if (!self)
            co_return;
        if (done) {
            const qsizetype n = handoff.codes.size();
            self->m_feedback = n == 1 ? QStringLiteral("1 code handed out")
                                      : QString::number(n) + QStringLiteral(" codes handed out");
            self->m_quantity = 1;
        }
        self->m_busy = false;
        Q_EMIT self->changed();
    }(m_sync, this, *m_prepared);
}

void OfferCardState::discard()
{
    if (!m_sync || m_busy)
        return;
    setBusy(true);
    [](QPointer<WharfenSyncController> sync, QPointer<OfferCardState> self, QString productID,
       QString offerID) -> QCoro::Task<void> {
        co_await sync->discardPreparedHandoutSaved(productID, offerID);
        if (!self)
            co_return;
        // m_prepared, refreshed by syncChanged(), tells whether the hand-out is gone. If it is
        // still there, the quantity stays as it was.
        if (!self->m_prepared)
            self->m_quantity = 1;
        self->m_busy = false;
        Q_EMIT self->changed();
    }(m_sync, this, m_product.id, m_pool.id);
}

void OfferCardState::showQR()
{
    if (!m_sync || isCustom())
        return;
    [](QPointer<WharfenSyncController> sync, QPointer<OfferCardState> self, QString productID,
       QString offerID) -> QCoro::Task<void> {
        const std::optional<WharfenHandoff> handoff = co_await sync->prepareHandout(productID, offerID, 1, false);
        // Without a prepared code nothing is emitted and no sheet opens.
        if (self && handoff)
            Q_EMIT self->qrRequested(*handoff);
    }(m_sync, this, m_product.id, m_pool.id);
}

void OfferCardState::recheckApple()
{
    // A running check is tracked by the controller and not by m_busy, so copying stays possible
    // meanwhile. The coroutine touches no member after its wait and needs no pointer to this
    // object.
    if (!m_sync || isCheckingApple())
        return;
    [](QPointer<WharfenSyncController> sync, QString productID, QString offerID) -> QCoro::Task<void> {
        co_await sync->verifyAppleOffer(productID, offerID, std::nullopt, true);
    }(m_sync, m_product.id, m_pool.id);
}

} // namespace kippet::appscreen

#include "moc_OfferCardState.cpp"
