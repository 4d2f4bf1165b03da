/*
 * Exposes the controller's unlisted reservations and carries out their return or a sync, reporting
 * failures through one error holder. A return is a small two-step protocol: askToReturn stores the
 * reservation, and returnCodes or cancelReturn takes it out again. Signals from the controller and
 * from the error holder all lead to changed, on which a view reads the getters again.
 */
#include "views/offermgmt/UnlistedBanksState.h"

namespace kippet::offermgmt {

UnlistedBanksState::UnlistedBanksState(WharfenSyncController &sync, QObject *parent) : QObject(parent), m_sync(&sync)
{
    for (auto signal : {&WharfenSyncController::handoffsChanged, &WharfenSyncController::productsChanged,
                        &WharfenSyncController::pendingChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::masterCopiesChanged})
        connect(&sync, signal, this, &UnlistedBanksState::changed);
    connect(&m_error, &OperationError::changed, this, &UnlistedBanksState::changed);
}

QString UnlistedBanksState::appName(const WharfenHandoff &bank)
{
    // A missing name and an empty one are treated alike: the product id stands in, so a card still
    // has a heading.
    return bank.productName && !bank.productName->isEmpty() ? *bank.productName : bank.productId;
}

QString UnlistedBanksState::offerName(const WharfenHandoff &bank)
{
    return bank.offerName && !bank.offerName->isEmpty() ? *bank.offerName : bank.offerId;
}

QString UnlistedBanksState::returnTitle(const WharfenHandoff &bank)
{
    return QStringLiteral("Return %1 Unused Codes").arg(bank.codes.size());
}

QString UnlistedBanksState::waitingLine() const
{
    // With no controller the count is 0 and the line empty. With 3 waiting it starts "3 codes
    // waiting to return."
    const qint64 waiting = m_sync ? m_sync->pendingReturns() : 0;
    if (waiting < 1)
        return {};
    return QString::number(waiting) + QStringLiteral(" codes waiting to return. They are already unavailable on this device.");
}

void UnlistedBanksState::askToReturn(const WharfenHandoff &bank)
{
    m_returning = bank;
    Q_EMIT changed();
}

void UnlistedBanksState::cancelReturn()
{
    m_returning.reset();
    Q_EMIT changed();
}

QCoro::Task<bool> UnlistedBanksState::returnCodes()
{
    // Without a stored reservation there is nothing to return, so a second call after the first
    // gives false and does no work.
    if (!m_returning || !m_sync)
        co_return false;
    // The reservation is copied and the pending slot cleared before the work starts, so a dialog
    // closing meanwhile finds nothing to cancel.
    const WharfenHandoff bank = *m_returning;
    m_returning.reset();
    Q_EMIT changed();
    QPointer<WharfenSyncController> sync = m_sync;
    // The work holds its own copies and no member is used after the wait.
    auto running = m_error.run([sync, bank] { return sync->completeHandoff(bank, true); });
    co_return co_await std::move(running);
}

QCoro::Task<void> UnlistedBanksState::syncNow()
{
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return;
    auto running = m_error.run([sync] { return sync->syncNow(); });
    co_await std::move(running);
}

} // namespace kippet::offermgmt

#include "moc_UnlistedBanksState.cpp"
