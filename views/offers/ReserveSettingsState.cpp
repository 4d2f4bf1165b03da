/*
 * Holds the two edited counts beside the pair last loaded and treats a difference between the
 * pairs as unsaved work. The setters change the edited pair and drop the saved mark, while
 * reload() copies the controller's policy into both pairs and takes over its revision. save()
 * sends the edited pair with that revision and reloads on success.
 */
#include "views/offers/ReserveSettingsState.h"

namespace kippet::offers {

ReserveSettingsState::ReserveSettingsState(WharfenSyncController *sync, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
{
    if (m_sync) {
        connect(m_sync, &WharfenSyncController::policyChanged, this, &ReserveSettingsState::policyChanged);
        connect(m_sync, &WharfenSyncController::isWorkingChanged, this, &ReserveSettingsState::changed);
        connect(m_sync, &WharfenSyncController::remainingTopUpOffersChanged, this, &ReserveSettingsState::changed);
    }
}

bool ReserveSettingsState::showsNoPolicyCaption() const
{
    return !m_sync || !m_sync->policy();
}

bool ReserveSettingsState::showsWaitingCaption() const
{
    return m_sync && m_sync->remainingTopUpOffers() >= 1;
}

bool ReserveSettingsState::canSave() const
{
    // Both ranges include their ends: 0 and 100 offline codes can be saved, 101 cannot.
    return m_sync && !m_sync->isWorking() && m_sync->policy() && hasChanges() && m_offlineCount >= 0
        && m_offlineCount <= offlineMaximum && m_webCount >= 0 && m_webCount <= webMaximum;
}

void ReserveSettingsState::setOfflineCount(qint64 count)
{
    if (m_offlineCount == count)
        return;
    m_offlineCount = count;
    m_saved = false;
    Q_EMIT changed();
}

void ReserveSettingsState::setWebCount(qint64 count)
{
    if (m_webCount == count)
        return;
    m_webCount = count;
    m_saved = false;
    Q_EMIT changed();
}

void ReserveSettingsState::setSharesOnPromoPage(bool on)
{
    if (on == sharesOnPromoPage())
        return;
    // Switching on brings back a loaded count of at least 1, else the proposal: loaded 40 gives
    // 40, loaded 0 gives 25.
    setWebCount(on ? (m_loadedWebCount >= 1 ? m_loadedWebCount : proposedWebCount) : 0);
}

void ReserveSettingsState::reload()
{
    if (!m_sync || !m_sync->policy())
        return;
    const WharfenPromoPolicy &policy = *m_sync->policy();
    setOfflineCount(policy.offlineCodesPerDevice);
    setWebCount(policy.defaultWebCodes);
    m_revision = policy.revision;
    m_loadedOfflineCount = m_offlineCount;
    m_loadedWebCount = m_webCount;
    Q_EMIT changed();
}

void ReserveSettingsState::policyChanged()
{
    // A sync never overwrites unsaved edits.
    if (!hasChanges())
        reload();
    Q_EMIT changed();
}

QCoro::Task<bool> ReserveSettingsState::save()
{
    if (!canSave())
        co_return false;
    // This object can be destroyed while the save is awaited, so no member is touched afterwards
    // until the guard has been checked. The caller gets the result either way.
    QPointer<ReserveSettingsState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    const bool done = co_await sync->savePolicy(m_offlineCount, m_webCount, m_revision);
    if (!self)
        co_return done;
    m_saved = done;
    if (done)
        reload();
    Q_EMIT changed();
    co_return done;
}

} // namespace kippet::offers

#include "moc_ReserveSettingsState.cpp"
