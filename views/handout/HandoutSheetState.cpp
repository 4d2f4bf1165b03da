/*
 * Answers, each time it is asked, what the hand-out sheet should show, and runs its operations on
 * the sync controller. The opening hand-out is the key for looking up the live offer, its stock
 * and its prepared batch, so a change there needs just a changed signal to make views read again.
 * Preparing, marking and returning run as coroutines through one shared error holder, and a saved
 * mark or return ends in dismissRequested. The controller is held weakly; once it is gone the
 * panel is unavailable and operations start nothing.
 */
#include "views/handout/HandoutSheetState.h"

#include "api/livelist/LiveListDerived.h"
#include "library/links/RedemptionLink.h"
#include "library/offer/OfferDates.h"

#include <QLocale>
#include <QTimer>

namespace kippet::handout {

namespace {

const QString sandboxEnvironment = QStringLiteral("sandbox");

bool isSandboxDetails(const std::optional<WharfenPromoDetails> &details)
{
    return details && details->environment == sandboxEnvironment;
}

} // namespace

HandoutSheetState::HandoutSheetState(WharfenSyncController &sync, Opening opening, QObject *parent)
    : QObject(parent), m_sync(&sync), m_opening(std::move(opening))
{
    // The list compiles only while its signals share one member pointer type, so a signal with
    // other parameters needs a connect of its own. They all funnel into changed, which says that
    // something moved but not what.
    for (auto signal : {&WharfenSyncController::productsChanged, &WharfenSyncController::handoffsChanged,
                        &WharfenSyncController::preparedIDsChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::pendingDeletionsChanged,
                        &WharfenSyncController::masterCopiesChanged})
        connect(&sync, signal, this, &HandoutSheetState::changed);
    connect(&m_error, &OperationError::changed, this, &HandoutSheetState::changed);
}

// Covers a state destroyed without disappeared() having been called; after an earlier call m_gone
// makes this one return at once.
HandoutSheetState::~HandoutSheetState() { disappeared(); }

std::optional<WharfenPromoDetails> HandoutSheetState::effectiveDetails() const
{
    const WharfenHandoff &h = m_opening.handoff;
    if (m_sync) {
        const WharfenPromoPool *live =
            WharfenSyncController::findOffer(WharfenSyncController::findProduct(m_sync->products(), h.productId), h.offerId);
        if (live && live->details)
            return live->details;
        for (const WharfenHandoff &held : m_sync->handoffs()) {
            if (held.id == h.id && held.details)
                return held.details;
        }
    }
    if (h.details)
        return h.details;
    return m_opening.details;
}

bool HandoutSheetState::isSandbox() const { return isSandboxDetails(effectiveDetails()); }

bool HandoutSheetState::isExpired() const { return m_sync && m_sync->hasExpired(effectiveDetails()); }

std::optional<WharfenHandoff> HandoutSheetState::liveStock() const
{
    if (!m_sync)
        return std::nullopt;
    return m_sync->poolStockForHandoff(m_opening.handoff);
}

// A code with no state counts as in reserve beside those marked "reserved"; one with another state
// is left out. The list is built afresh on each call and is empty when there is no stock.
QList<WharfenPromoCode> HandoutSheetState::stockCodes() const
{
    QList<WharfenPromoCode> codes;
    if (const auto stock = liveStock()) {
        for (const WharfenPromoCode &code : stock->codes) {
            if (!code.handoffState || *code.handoffState == QLatin1String("reserved"))
                codes.append(code);
        }
    }
    return codes;
}

std::optional<WharfenHandoff> HandoutSheetState::prepared() const
{
    if (!m_sync)
        return std::nullopt;
    return m_sync->preparedCodes(m_opening.handoff);
}

// The order of the tests decides. Expiry comes before the prepared batch, so a batch that expires
// while the sheet is up gives way to the expired card. A prepared batch in turn hides the stock:
// with 2 codes prepared and 8 in stock the panel is prepared, not quantity.
HandoutSheetState::Panel HandoutSheetState::panel() const
{
    if (!m_sync || !m_sync->canUseOffer(m_opening.handoff.productId, m_opening.handoff.offerId))
        return Panel::unavailable;
    if (isExpired())
        return Panel::expired;
    if (prepared())
        return Panel::prepared;
    if (!stockCodes().isEmpty())
        return Panel::quantity;
    return Panel::finished;
}

QString HandoutSheetState::title() const
{
    return isSandbox() ? QStringLiteral("Sandbox Test Codes") : QStringLiteral("Hand Out Codes");
}

std::optional<QString> HandoutSheetState::sandboxNote() const
{
    if (!isSandbox())
        return std::nullopt;
    return QStringLiteral("Sandbox \u00b7 Test only");
}

OptionalText HandoutSheetState::errorMessage() const { return m_error.message(); }

// ---- quantity card ----

void HandoutSheetState::setQuantity(qint64 value)
{
    // Empty stock still gives an upper bound of 1, so the range is never inverted. With 5 codes in
    // stock, 9 is stored as 5 and 0 as 1; with none, 4 becomes 1.
    const qint64 upper = std::max<qint64>(stockCodes().size(), 1);
    const qint64 clamped = std::min(std::max<qint64>(value, 1), upper);
    if (clamped == m_quantity)
        return;
    m_quantity = clamped;
    Q_EMIT quantityChanged();
}

QString HandoutSheetState::stockCountText() const { return QLocale().toString(qint64(stockCodes().size())); }

QString HandoutSheetState::stockUnitText() const
{
    return stockCodes().size() == 1 ? QStringLiteral("code on this device") : QStringLiteral("codes on this device");
}

QString HandoutSheetState::quantityExplanation() const
{
    return isSandbox() ? QStringLiteral("Choose Sandbox test codes to copy into your Sandbox Apple Account settings.")
                       : QStringLiteral("Show one code as a QR, or choose several to copy or share.");
}

// Depends on m_quantity, whose changes emit quantityChanged and not changed, so a view of this
// title has to listen to both signals.
QString HandoutSheetState::prepareTitle() const
{
    if (m_quantity != 1)
        return QStringLiteral("Share %1 Codes").arg(m_quantity);
    return isSandbox() ? QStringLiteral("Show Test Code") : QStringLiteral("Show QR");
}

QString HandoutSheetState::prepareSymbol() const
{
    if (isSandbox())
        return QStringLiteral("testtube.2");
    return m_quantity == 1 ? QStringLiteral("qrcode") : QStringLiteral("square.and.arrow.up");
}

// m_preparing is raised before the task starts and lowered after it ends, so a second press in
// between does nothing. Both steps emit changed, which lets views read prepareEnabled() again.
void HandoutSheetState::prepare()
{
    if (!m_sync || m_preparing)
        return;
    m_preparing = true;
    Q_EMIT changed();
    // The batch shows once it is saved; the sheet may close meanwhile.
    QCoro::Task<std::optional<WharfenHandoff>> preparing =
        m_error.run([sync = m_sync, handoff = m_opening.handoff, count = m_quantity]() mutable {
            // The captures are copies, so a quantity changed during the save does not alter this
            // batch.
            return sync->makePreparedHandoutSaved(std::move(handoff), count, false);
        });
    // The weak pointer and the task are parameters, not captures: captures live in the lambda
    // object, which is gone after this statement, while parameters are kept in the coroutine frame
    // across the wait.
    [](QPointer<HandoutSheetState> self, QCoro::Task<std::optional<WharfenHandoff>> preparing) -> QCoro::Task<void> {
        co_await std::move(preparing);
        if (!self)
            co_return;
        self->m_preparing = false;
        Q_EMIT self->changed();
    }(this, std::move(preparing));
}

// ---- prepared panel ----

qint64 HandoutSheetState::preparedCount() const
{
    const auto batch = prepared();
    return batch ? batch->codes.size() : 0;
}

// A link needs exactly one prepared code outside the sandbox; with two codes, or in the sandbox,
// the result is empty before any URL is built. A code without a redeemUrl passes an empty string
// on and leaves the outcome to appleRedemptionURL.
std::optional<QUrl> HandoutSheetState::ticketLink() const
{
    const auto batch = prepared();
    if (!batch || batch->codes.size() != 1)
        return std::nullopt;
    if (isSandboxDetails(ticketDetails()))
        return std::nullopt;
    const WharfenPromoCode &code = batch->codes.first();
    return appleRedemptionURL(code.redeemUrl.value_or(QString()), code.code);
}

std::optional<WharfenPromoDetails> HandoutSheetState::ticketDetails() const
{
    if (auto details = effectiveDetails())
        return details;
    const auto batch = prepared();
    return batch ? batch->details : std::nullopt;
}

QString HandoutSheetState::ticketCode() const
{
    const auto batch = prepared();
    return batch && !batch->codes.isEmpty() ? batch->codes.first().code : QString();
}

QString HandoutSheetState::ticketFallbackSymbol() const
{
    return isSandboxDetails(ticketDetails()) ? QStringLiteral("testtube.2") : QStringLiteral("link.badge.plus");
}

QString HandoutSheetState::ticketFallbackText() const
{
    return isSandboxDetails(ticketDetails()) ? QStringLiteral("Sandbox test code. Copy it into your Sandbox Apple Account settings; this is "
                                        "not a production redemption QR.")
                       : QStringLiteral("No current Apple redemption link is available. Check the offer details and "
                                        "expiration.");
}

QString HandoutSheetState::cardTitle() const
{
    return isSandbox() ? QStringLiteral("Sandbox test codes") : QStringLiteral("%1 codes ready to send").arg(preparedCount());
}

QString HandoutSheetState::previewText() const
{
    auto batch = prepared();
    if (!batch)
        return {};
    // prepared() returned a copy, so cutting it leaves the controller's batch whole. Of 5 codes
    // the first 3 remain; 3 or fewer pass as they are.
    if (batch->codes.size() > previewLimit)
        batch->codes = batch->codes.mid(0, previewLimit);
    return promoShareText(*batch, m_opening.productName, m_opening.poolName, effectiveDetails(), true);
}

std::optional<QString> HandoutSheetState::showingText() const
{
    const qint64 count = preparedCount();
    if (count <= previewLimit)
        return std::nullopt;
    // The 3 is previewLimit written out, so a new limit has to be entered here too. A batch of 3
    // gives no note, one of 4 gives "Showing 3 of 4".
    return QStringLiteral("Showing 3 of %1. Copy and Share include every code.").arg(count);
}

QString HandoutSheetState::shareText() const
{
    const auto batch = prepared();
    if (!batch)
        return {};
    return promoShareText(*batch, m_opening.productName, m_opening.poolName, effectiveDetails(), true);
}

QString HandoutSheetState::copyTitle() const
{
    if (m_copied)
        return QStringLiteral("Copied");
    if (isSandbox())
        return QStringLiteral("Copy Test Codes");
    const qint64 count = preparedCount();
    return count == 1 ? QStringLiteral("Copy Code") : QStringLiteral("Copy %1 Codes").arg(count);
}

QString HandoutSheetState::copySymbol() const
{
    return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QString HandoutSheetState::preparedCaption() const
{
    return preparedCount() == 1
               ? QStringLiteral("Mark it handed out once they have it. Close without marking and it stays on this "
                                "device.")
               : QStringLiteral("Mark them handed out once they have them. Close without marking and they stay on "
                                "this device.");
}

void HandoutSheetState::copy()
{
    if (const auto shown = prepared())
        copy(*shown);
}

void HandoutSheetState::copy(const WharfenHandoff &shown)
{
    if (!m_sync)
        return;
    // The batch may have been marked, returned or deleted since it showed.
    const auto current = m_sync->preparedCodes(shown);
    if (!current) {
        m_error.set(codesGoneMessage);
        return;
    }
    // Built from the batch just read, not from shown, so codes that have left it since are not
    // copied.
    const QString text = promoShareText(*current, m_opening.productName, m_opening.poolName, current->details, true);
    if (!m_sync->pasteboard().writeText(text)) {
        m_error.set(clipboardRefusedMessage);
        return;
    }
    m_error.set(std::nullopt);
    setCopied(true);
    // Each copy has its own timer; the first to end clears the confirmation.
    QTimer::singleShot(m_copiedDuration, this, [this] { setCopied(false); });
}

void HandoutSheetState::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    Q_EMIT copiedChanged();
}

// ---- action bar ----

bool HandoutSheetState::showsActionBar() const
{
    const Panel shown = panel();
    return shown != Panel::unavailable && !isExpired() && prepared().has_value();
}

// m_sync needs no check of its own: without it panel() is unavailable, and the first operand
// already stops the test.
bool HandoutSheetState::markEnabled() const { return showsActionBar() && !m_sync->isWorking(); }

QString HandoutSheetState::markTitle() const
{
    const qint64 count = preparedCount();
    return count == 1 ? QStringLiteral("Mark Handed Out") : QStringLiteral("Mark %1 Handed Out").arg(count);
}

void HandoutSheetState::markHandedOut()
{
    // The batch is read at the press, so the codes passed on are those prepared then.
    // markEnabled() is tested here too because a sync may have started since the button was drawn.
    const auto shown = prepared();
    if (!shown || !markEnabled())
        return;
    complete(*shown, false);
}

// Shared by marking, which passes the prepared batch, and by the expired return, which passes
// stock codes with setAside true. The hand-out is moved into the task, which may outlive this
// object.
void HandoutSheetState::complete(WharfenHandoff handoff, bool setAside)
{
    // The completion runs to its end even when the sheet closes meanwhile.
    QCoro::Task<bool> completing = m_error.run([sync = m_sync, handoff = std::move(handoff), setAside]() mutable {
        return sync->completeHandoff(std::move(handoff), setAside);
    });
    [](QPointer<HandoutSheetState> self, QCoro::Task<bool> completing) -> QCoro::Task<void> {
        const bool saved = co_await std::move(completing);
        // A save that failed emits nothing, so the sheet stays open and can show errorMessage().
        if (saved && self)
            Q_EMIT self->dismissRequested();
    }(this, std::move(completing));
}

// ---- expired card ----

QString HandoutSheetState::expiredText() const
{
    const auto details = effectiveDetails();
    return QStringLiteral("Expired ") + expirationDisplayText(details ? details->expiresOn.value_or(QString()) : QString());
}

bool HandoutSheetState::returnEnabled() const
{
    return m_sync && !m_sync->isWorking() && !stockCodes().isEmpty();
}

void HandoutSheetState::setConfirmingReturn(bool confirming)
{
    if (m_confirmingReturn == confirming)
        return;
    m_confirmingReturn = confirming;
    Q_EMIT confirmingReturnChanged();
}

void HandoutSheetState::returnUnused()
{
    // The question is closed first, so it goes away even when nothing is left to return.
    setConfirmingReturn(false);
    // Confirmed: the controller queues the return even while a sync runs.
    if (!m_sync || stockCodes().isEmpty())
        return;
    // The opening hand-out supplies the ids, but its codes are replaced: the stock may have
    // changed since the sheet opened, and the return covers just the codes still in reserve.
    WharfenHandoff unused = m_opening.handoff;
    unused.codes = stockCodes();
    complete(std::move(unused), true);
}

void HandoutSheetState::disappeared()
{
    if (m_gone)
        return;
    // Set before the discard, so that a later call, such as the destructor's, does not discard
    // twice.
    m_gone = true;
    // Saved after the sheet has gone; a failed save keeps the batch.
    if (m_sync)
        m_sync->discardPreparedHandoutSaved(m_opening.handoff.productId, m_opening.handoff.offerId);
}

} // namespace kippet::handout

#include "moc_HandoutSheetState.cpp"
