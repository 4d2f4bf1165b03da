/*
 * Holds the previews, the used/unused choice and the loading flag behind the clear sheet, and runs
 * its two asynchronous operations. Counts, titles and permissions are computed on demand from
 * these and the sync controller, so one changed() signal covers them all. load() has to deliver
 * previews before clearSelection() can do anything.
 */
#include "views/offermgmt/AppClearState.h"

#include "views/offermgmt/DeleteCodesState.h"

#include <QSet>

namespace kippet::offermgmt {

// m_error is initialised from m_sync.data() in the header, so m_sync must stay declared before it.
AppClearState::AppClearState(WharfenSyncController &sync, WharfenPromoProduct product, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product))
{
    connect(&sync, &WharfenSyncController::isWorkingChanged, this, &AppClearState::changed);
    connect(&m_error, &OperationError::changed, this, &AppClearState::changed);
    connect(&sync, &WharfenSyncController::pendingDeletionsChanged, this, &AppClearState::changed);
}

qint64 AppClearState::selectionCount(const WharfenDeletionPreview &preview) const
{
    // Without a list of unused ids the full count applies even for "unused only". Otherwise only
    // ids in both lists count: codes a, b, c with unused b, d give 1.
    if (!m_unusedOnly || !preview.unusedCodeIds)
        return preview.codeIds.size();
    const QSet<QString> unused(preview.unusedCodeIds->begin(), preview.unusedCodeIds->end());
    qint64 count = 0;
    for (const QString &id : preview.codeIds)
        count += unused.contains(id) ? 1 : 0;
    return count;
}

qint64 AppClearState::totalSelectionCount() const
{
    qint64 total = 0;
    if (m_previews) {
        for (const WharfenDeletionPreview &preview : *m_previews)
            total += selectionCount(preview);
    }
    return total;
}

bool AppClearState::canClear() const
{
    // A total of 0 blocks clearing too, as before the first load or when "unused only" matches no
    // code.
    return m_sync && !m_sync->isWorking() && !m_loading && totalSelectionCount() > 0 && !hasPendingDeletions();
}

QString AppClearState::reloadTitle() const
{
    return hasPendingDeletions() ? QStringLiteral("Retry Pending Deletions") : QStringLiteral("Reload Current Selection");
}

QString AppClearState::clearTitle() const
{
    return clearCodesTitle(totalSelectionCount());
}

QString AppClearState::heldElsewhereCaption(const WharfenDeletionPreview &preview)
{
    if (preview.heldElsewhere < 1)
        return {};
    return QString::number(preview.heldElsewhere)
        + QStringLiteral(" held on other devices. Selected held codes will also be cleared when those devices sync.");
}

void AppClearState::setUnusedOnly(bool on)
{
    if (m_unusedOnly == on)
        return;
    m_unusedOnly = on;
    Q_EMIT changed();
}

QCoro::Task<void> AppClearState::load()
{
    QPointer<AppClearState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return;
    m_loading = true;
    Q_EMIT changed();
    auto running = m_error.run(
        [sync, productID = m_product.id] { return sync->previewAppClear(productID); });
    std::optional<QList<WharfenDeletionPreview>> loaded = co_await std::move(running);
    // The state may be destroyed while the coroutine is suspended, so no member is touched before
    // this check.
    if (!self)
        co_return;
    // An empty result also replaces the old previews, which hides the card and brings the total to
    // 0.
    m_previews = std::move(loaded);
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<bool> AppClearState::clearSelection()
{
    if (!m_previews || !canClear())
        co_return false;
    QPointer<AppClearState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    // The copy fixes what is cleared, even if m_previews is replaced during the wait.
    const QList<WharfenDeletionPreview> previews = *m_previews;
    auto running = m_error.run(
        [sync, previews, unusedOnly = m_unusedOnly] { return sync->clearAppCodes(previews, unusedOnly, true); });
    const bool cleared = co_await std::move(running);
    if (!self)
        co_return cleared;
    Q_EMIT changed();
    if (cleared)
        Q_EMIT dismissRequested();
    co_return cleared;
}

} // namespace kippet::offermgmt

#include "moc_AppClearState.cpp"
