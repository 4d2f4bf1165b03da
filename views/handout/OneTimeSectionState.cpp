/*
 * Derives the section's texts, counts and flags from the controller at the moment they are asked
 * for. It stores only the opened product and offer, the chosen count, the hand-out being shown,
 * whether the return question is open and the load of the current appearance. Controller signals
 * come out as one changed, after which the section reads again. Longer actions run as coroutines
 * holding weak pointers, so they can go on while the section or the controller disappears.
 */
#include "views/handout/OneTimeSectionState.h"

#include "api/livelist/LiveListDerived.h"

#include <QLocale>

namespace kippet::handout {

OneTimeSectionState::OneTimeSectionState(WharfenSyncController &sync, WharfenPromoProduct product,
                                         WharfenPromoPool pool, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool))
{
    for (auto signal : {&WharfenSyncController::productsChanged, &WharfenSyncController::handoffsChanged,
                        &WharfenSyncController::preparedIDsChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::sessionChanged, &WharfenSyncController::pausedTopUpsChanged,
                        &WharfenSyncController::noticeChanged, &WharfenSyncController::errorMessageChanged,
                        &WharfenSyncController::pendingChanged})
        connect(&sync, signal, this, &OneTimeSectionState::changed);
}

// A code without a state counts as reserved too.
bool OneTimeSectionState::isReserved(const WharfenPromoCode &code)
{
    return !code.handoffState || *code.handoffState == QLatin1String("reserved");
}

// Falls back to the copy from opening when the offer has left the list or the controller is gone,
// so callers have an offer to read in either case.
WharfenPromoPool OneTimeSectionState::livePool() const
{
    if (m_sync) {
        if (const WharfenPromoPool *live = WharfenSyncController::findOffer(
                WharfenSyncController::findProduct(m_sync->products(), m_product.id), m_pool.id))
            return *live;
    }
    return m_pool;
}

// Keeps whole hand-outs: one reserved code is enough, and the codes beside it come along.
// codesOnDevice therefore tests each code again; a hand-out with two reserved codes and one in
// another state adds 2, not 3.
QList<WharfenHandoff> OneTimeSectionState::reservedHandoffs() const
{
    QList<WharfenHandoff> held;
    if (!m_sync)
        return held;
    for (const WharfenHandoff &handoff : m_sync->handoffs()) {
        if (handoff.productId == m_product.id && handoff.offerId == m_pool.id
            && std::any_of(handoff.codes.begin(), handoff.codes.end(), isReserved))
            held.append(handoff);
    }
    return held;
}

qint64 OneTimeSectionState::codesOnDevice() const
{
    qint64 count = 0;
    for (const WharfenHandoff &handoff : reservedHandoffs())
        count += std::count_if(handoff.codes.begin(), handoff.codes.end(), isReserved);
    return count;
}

bool OneTimeSectionState::isExpired() const { return m_sync && m_sync->hasExpired(livePool().details); }

bool OneTimeSectionState::isSandbox() const
{
    const auto details = livePool().details;
    return details && details->environment == QLatin1String("sandbox");
}

QList<OneTimeSectionState::StockRow> OneTimeSectionState::stockRows() const
{
    const WharfenPromoPool live = livePool();
    // Read once, so both availability counts below use the same instant. A disabled offer counts
    // as 0 on the Promo Page. Values of 12, 0 and 3 leave two rows, the first and the last.
    const QDateTime now = m_sync ? m_sync->clock().now() : QDateTime::currentDateTimeUtc();
    const QList<StockRow> all{
        {handoutAvailableCount(live, now), QStringLiteral("Left to hand out")},
        {live.enabled ? promoPageAvailableCount(live, now) : 0, QStringLiteral("On the Promo Page")},
        {codesOnDevice(), QStringLiteral("On this device")},
    };
    QList<StockRow> rows;
    for (const StockRow &row : all) {
        if (row.value >= 1)
            rows.append(row);
    }
    return rows;
}

std::optional<WharfenHandoff> OneTimeSectionState::prepared() const
{
    return m_sync ? m_sync->preparedHandout(m_product.id, m_pool.id) : std::nullopt;
}

// ---- hand-out card ----

bool OneTimeSectionState::showsHandoutCard() const { return livePool().summary.total > 0 || codesOnDevice() > 0; }

// Keeps the count between 1 and maximumCount, so 0 becomes 1. The comparison uses the clamped
// value: asking for 0 while the count is 1 signals nothing.
void OneTimeSectionState::setCount(qint64 count)
{
    const qint64 clamped = std::clamp<qint64>(count, 1, maximumCount);
    if (clamped == m_count)
        return;
    m_count = clamped;
    Q_EMIT countChanged();
}

// The count is tested first here, while the symbol tests the sandbox first: three sandbox codes
// read Share 3 Codes beside the test tube.
QString OneTimeSectionState::handOutTitle() const
{
    if (m_count > 1)
        return QStringLiteral("Share %1 Codes").arg(m_count);
    return isSandbox() ? QStringLiteral("Show Test Code") : QStringLiteral("Show QR");
}

QString OneTimeSectionState::handOutSymbol() const
{
    if (isSandbox())
        return QStringLiteral("testtube.2");
    return m_count == 1 ? QStringLiteral("qrcode") : QStringLiteral("square.and.arrow.up");
}

bool OneTimeSectionState::handOutEnabled() const
{
    // A running sync does not block a hand-out this device's stock covers.
    if (!m_sync || isExpired())
        return false;
    // While the controller works, 3 codes on the device allow a count of 3 but not 5. When it is
    // idle, the stock on the device is not considered.
    return !(m_sync->isWorking() && codesOnDevice() < m_count);
}

QString OneTimeSectionState::handOutCaption() const
{
    if (isSandbox())
        return QStringLiteral("Sandbox codes are for your Sandbox Apple Account only.");
    return QStringLiteral("One code shows as a QR to scan. Several open ready to copy or share. Up to %1 at a time.")
        .arg(QLocale().toString(maximumCount));
}

QString OneTimeSectionState::preparedTitle() const
{
    const qint64 n = prepared() ? prepared()->codes.size() : 0;
    if (n >= 2)
        return QStringLiteral("Open %1 Copied Codes").arg(n);
    return isSandbox() ? QStringLiteral("Show Test Code") : QStringLiteral("Show QR");
}

QString OneTimeSectionState::preparedSymbol() const
{
    if (isSandbox())
        return QStringLiteral("testtube.2");
    const qint64 n = prepared() ? prepared()->codes.size() : 0;
    return n < 2 ? QStringLiteral("qrcode") : QStringLiteral("envelope.fill");
}

bool OneTimeSectionState::preparedEnabled() const
{
    if (!m_sync || isExpired())
        return false;
    // One code on the device is enough while the controller works; the stepper's count plays no
    // part, since the batch already exists.
    return !(m_sync->isWorking() && codesOnDevice() == 0);
}

QString OneTimeSectionState::preparedCaption() const
{
    const qint64 n = prepared() ? prepared()->codes.size() : 0;
    const QString codes = n == 1 ? QStringLiteral("1 code") : QStringLiteral("%1 codes").arg(n);
    return codes + QStringLiteral(" from your last handout aren't marked yet. Open them to mark them handed out.");
}

std::optional<QString> OneTimeSectionState::pausedNote() const
{
    // Paused refills are looked up by product and offer ID joined with a colon, as in p1:o2.
    if (!m_sync || !m_sync->pausedTopUps().contains(m_product.id + QLatin1Char(':') + m_pool.id))
        return std::nullopt;
    return QStringLiteral("Automatic refills are paused after returning codes. Your next handout resumes them.");
}

void OneTimeSectionState::handOut() { prepareAndShow(m_count); }

// Asking for one code gives an existing prepared batch back unchanged.
void OneTimeSectionState::openPrepared() { prepareAndShow(1); }

void OneTimeSectionState::prepareAndShow(qint64 count)
{
    if (!m_sync)
        return;
    // The coroutine takes its values as parameters and captures nothing: the lambda object is gone
    // after this statement and captures would go with it, while parameters are copied into the
    // coroutine's own storage. The section may close during the wait, so self is tested before the
    // result is stored. An empty result is stored too and opens no sheet.
    [](QPointer<WharfenSyncController> sync, QPointer<OneTimeSectionState> self, QString productID, QString offerID,
       qint64 count) -> QCoro::Task<void> {
        const std::optional<WharfenHandoff> handoff = co_await sync->prepareHandout(productID, offerID, count, false);
        if (self)
            self->setShowing(handoff);
    }(m_sync, this, m_product.id, m_pool.id, count);
}

// ---- return card ----

QString OneTimeSectionState::deviceHeadline() const
{
    return QLocale().toString(codesOnDevice()) + QStringLiteral(" on this device");
}

void OneTimeSectionState::openCodes()
{
    if (!m_sync)
        return;
    // A prepared batch comes first; the pool's stock stands in when there is none. Neither is
    // awaited, so the hand-out is named before the click returns.
    if (const auto batch = prepared())
        setShowing(batch);
    else
        setShowing(m_sync->poolStock(m_product.id, m_pool.id));
}

bool OneTimeSectionState::returnEnabled() const
{
    return m_sync && !m_sync->isWorking() && m_sync->session().has_value();
}

QString OneTimeSectionState::returnTitle() const
{
    const qint64 n = codesOnDevice();
    return QStringLiteral("Return %1 unused %2 to Wharfen?")
        .arg(QLocale().toString(n), n == 1 ? QStringLiteral("code") : QStringLiteral("codes"));
}

void OneTimeSectionState::setConfirmingReturn(bool confirming)
{
    if (m_confirmingReturn == confirming)
        return;
    m_confirmingReturn = confirming;
    Q_EMIT confirmingReturnChanged();
}

void OneTimeSectionState::returnToWharfen()
{
    setConfirmingReturn(false);
    // Confirmed: the controller decides. A sync that started while the
    // question was open only delays the send; the return is queued.
    if (!m_sync)
        return;
    // The stock as it stands at the tap.
    WharfenHandoff stock = m_sync->poolStock(m_product.id, m_pool.id);
    // No pointer to this object goes along: once confirmed, the return runs on even when the
    // section closes.
    [](QPointer<WharfenSyncController> sync, WharfenHandoff stock) -> QCoro::Task<void> {
        co_await sync->completeHandoff(std::move(stock), true);
    }(m_sync, std::move(stock));
}

// ---- pending card ----

bool OneTimeSectionState::showsPendingCard() const
{
    return m_sync && (m_sync->pendingHandouts() >= 1 || m_sync->pendingReturns() >= 1);
}

// Gives up to two lines, handed out before returning. The totals are the controller's, asked for
// without naming this offer.
QStringList OneTimeSectionState::pendingLines() const
{
    QStringList lines;
    if (!m_sync)
        return lines;
    if (const qint64 n = m_sync->pendingHandouts(); n >= 1)
        lines.append(QLocale().toString(n) + QStringLiteral(" handed out \u00b7 Waiting to sync"));
    if (const qint64 n = m_sync->pendingReturns(); n >= 1)
        lines.append(QLocale().toString(n) + QStringLiteral(" returning \u00b7 Waiting to sync"));
    return lines;
}

bool OneTimeSectionState::syncNowEnabled() const { return m_sync && !m_sync->isWorking(); }

void OneTimeSectionState::syncNow()
{
    if (!m_sync)
        return;
    [](QPointer<WharfenSyncController> sync, QString productID) -> QCoro::Task<void> {
        co_await sync->syncNow();
        // The controller may have gone during the first wait. The reload comes second, so that it
        // follows what the sync changed.
        if (sync)
            co_await sync->reloadHandoffs(productID);
    }(m_sync, m_product.id);
}

// Signals even when the value is unchanged, so naming the same hand-out again is still announced.
void OneTimeSectionState::setShowing(const std::optional<WharfenHandoff> &handoff)
{
    m_showing = handoff;
    Q_EMIT showingHandoffChanged();
}

// The shown hand-out is cleared even without a controller; only the sync cycle needs one.
void OneTimeSectionState::sheetClosed()
{
    setShowing(std::nullopt);
    if (!m_sync)
        return;
    [](QPointer<WharfenSyncController> sync) -> QCoro::Task<void> { co_await sync->syncCycle(); }(m_sync);
}

void OneTimeSectionState::appeared()
{
    if (!m_sync)
        return;
    // The ticket names this run. A load that ends after a newer appearance has begun hands in its
    // own ticket, which tells the two apart.
    const auto ticket = m_appearance.restart(QStringLiteral("appearance"));
    [](QPointer<WharfenSyncController> sync, QPointer<OneTimeSectionState> self, QString productID,
       kit::KeyedTask::Ticket ticket) -> QCoro::Task<void> {
        co_await sync->reloadHandoffs(productID);
        if (self)
            self->m_appearance.finish(ticket);
    }(m_sync, this, m_product.id, ticket);
}

void OneTimeSectionState::disappeared() { m_appearance.cancel(); }

} // namespace kippet::handout

#include "moc_OneTimeSectionState.cpp"
