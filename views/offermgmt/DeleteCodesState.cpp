/*
 * Works out which codes a deletion would cover and runs it through the sync controller. load()
 * fetches a preview and resets the choices; the setters change the choices, and codesToDelete()
 * derives the ids from both on each call, so titles, counts and canDelete() agree with what
 * deleteSelection() sends. A preview must have been loaded before anything can be deleted.
 * Failures are kept in m_error, whose changes are forwarded as changed.
 */
#include "views/offermgmt/DeleteCodesState.h"

#include <QSet>

namespace kippet::offermgmt {

QString clearCodesTitle(qint64 count)
{
    return QStringLiteral("Clear %1 %2").arg(count).arg(count == 1 ? QStringLiteral("Code") : QStringLiteral("Codes"));
}

void CodeIDListModel::setIDs(const QStringList &ids)
{
    // A model reset makes views drop their selection and scroll position, so a refresh with the
    // same ids leaves the model alone.
    if (ids == m_ids)
        return;
    beginResetModel();
    m_ids = ids;
    endResetModel();
}

QVariant CodeIDListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_ids.at(index.row());
    return {};
}

DeleteCodesState::DeleteCodesState(WharfenSyncController &sync, QString productID, QString offerID,
                                   QString productName, std::optional<QStringList> selectedCodeIDs,
                                   WharfenCodeDeletionMode initialMode, QObject *parent)
    : QObject(parent),
      m_sync(&sync),
      m_productID(std::move(productID)),
      m_offerID(std::move(offerID)),
      m_productName(std::move(productName)),
      m_selectedCodeIDs(std::move(selectedCodeIDs)),
      m_initialMode(initialMode)
{
    connect(&sync, &WharfenSyncController::isWorkingChanged, this, &DeleteCodesState::changed);
    connect(&m_error, &OperationError::changed, this, &DeleteCodesState::changed);
    connect(&sync, &WharfenSyncController::pendingDeletionsChanged, this, &DeleteCodesState::changed);
}

// An explicit selection comes first, then offer deletion, then the unused filter, which applies
// only if the preview lists unused ids. For previewed codes A, B, C with A and C unused, the
// filter gives A, C and offer deletion gives A, B, C. An explicit B, X gives just B, because ids
// outside the preview are never added.
QStringList DeleteCodesState::codesToDelete() const
{
    if (!m_preview)
        return {};
    const QSet<QString> explicitIDs =
        m_selectedCodeIDs ? QSet<QString>(m_selectedCodeIDs->begin(), m_selectedCodeIDs->end()) : QSet<QString>();
    const QSet<QString> unused = m_preview->unusedCodeIds
                                     ? QSet<QString>(m_preview->unusedCodeIds->begin(), m_preview->unusedCodeIds->end())
                                     : QSet<QString>();
    QStringList ids;
    for (const QString &id : m_preview->codeIds) {
        bool selected = true;
        if (m_selectedCodeIDs)
            selected = explicitIDs.contains(id);
        else if (m_removeOffer)
            selected = true;
        else if (m_unusedOnly && m_preview->unusedCodeIds)
            selected = unused.contains(id);
        if (selected)
            ids.append(id);
    }
    return ids;
}

qint64 DeleteCodesState::heldHereSelectionCount() const
{
    if (!m_preview || !m_preview->heldHereCodeIds)
        return 0;
    const QSet<QString> held(m_preview->heldHereCodeIds->begin(), m_preview->heldHereCodeIds->end());
    const QStringList ids = codesToDelete();
    // A set, so that an id appearing twice counts once. With A and B held here and A and C
    // selected, the result is 1.
    QSet<QString> counted;
    for (const QString &id : ids) {
        if (held.contains(id))
            counted.insert(id);
    }
    return counted.size();
}

QString DeleteCodesState::title() const
{
    return m_preview ? m_preview->offerName : QStringLiteral("Delete Codes");
}

QString DeleteCodesState::deleteTitle() const
{
    return m_removeOffer ? QStringLiteral("Delete Offer") : clearCodesTitle(codesToDelete().size());
}

bool DeleteCodesState::canDelete() const
{
    if (!m_sync || m_sync->isWorking() || m_loading)
        return false;
    // An offer can be deleted only when the preview covers all of its codes.
    if (m_removeOffer && selectionLimited())
        return false;
    // An offer without codes can still be deleted, while clearing codes needs at least one id.
    return m_removeOffer || !codesToDelete().isEmpty();
}

QString DeleteCodesState::reloadTitle() const
{
    return hasPendingDeletions() ? QStringLiteral("Retry Pending Deletion") : QStringLiteral("Reload Current Selection");
}

void DeleteCodesState::setRemoveOffer(bool on)
{
    if (m_removeOffer == on)
        return;
    m_removeOffer = on;
    Q_EMIT changed();
}

void DeleteCodesState::setUnusedOnly(bool on)
{
    if (m_unusedOnly == on)
        return;
    m_unusedOnly = on;
    Q_EMIT changed();
}

void DeleteCodesState::reviewClearCodesBatch()
{
    // The fields are set directly so that listeners get one changed with both choices in place,
    // not a state in between.
    m_removeOffer = false;
    m_unusedOnly = false;
    Q_EMIT changed();
}

QCoro::Task<void> DeleteCodesState::load()
{
    // The object may be deleted while the coroutine waits, so self is checked before any member is
    // touched again.
    QPointer<DeleteCodesState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return;
    // Set before the signal, so deleting and reloading are already disabled while an older preview
    // is still on display.
    m_loading = true;
    m_removeOffer = m_initialMode == WharfenCodeDeletionMode::offer;
    m_unusedOnly = m_initialMode == WharfenCodeDeletionMode::unused;
    Q_EMIT changed();
    auto running = m_error.run(
        [sync, productID = m_productID, offerID = m_offerID] { return sync->previewDeletion(productID, offerID); });
    std::optional<WharfenDeletionPreview> loaded = co_await std::move(running);
    if (!self)
        co_return;
    // A failed load removes an older preview too.
    m_preview = std::move(loaded);
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<bool> DeleteCodesState::deleteSelection()
{
    if (!m_preview || !canDelete())
        co_return false;
    QPointer<DeleteCodesState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    // The preview, ids and offer choice are copied before the wait, so a choice changed meanwhile
    // cannot alter the request.
    const WharfenDeletionPreview preview = *m_preview;
    const QStringList ids = codesToDelete();
    const bool removeOffer = m_removeOffer;
    auto running = m_error.run(
        [sync, preview, ids, removeOffer] { return sync->deleteSelectedCodes(preview, ids, removeOffer, true); });
    const bool deleted = co_await std::move(running);
    if (!self)
        co_return deleted;
    Q_EMIT changed();
    // After a failure no close is requested, and the sheet stays open with the message from
    // m_error.
    if (deleted)
        Q_EMIT dismissRequested();
    co_return deleted;
}

} // namespace kippet::offermgmt

#include "moc_DeleteCodesState.cpp"
