/*
 * Picks out the offers of the library that the session's member staged and still has to publish,
 * and keeps them as a list. A save, a rollback or a session change runs refresh(), which fetches
 * again, compares offers and row texts with the ones held, and signals only a difference. Removal
 * goes through the sync controller and ends in the same refresh, while publishing only emits a
 * request. The list holds guarded pointers, so an entry can turn null between two refreshes and
 * readers have to check it.
 */
#include "views/sidebar/StagedImportsState.h"

#include "library/models/LibraryModels.h"
#include "platform/store/ModelContext.h"
#include "views/controller/KippetController.h"

#include <QLocale>

#include <algorithm>

namespace kippet::sidebar {

bool isStagedImport(const PromoOffer &offer, const OptionalMemberSession &session)
{
    if (!session)
        return false;
    return offer.stagedWorkspaceID() == session->identity.workspaceID
        && offer.stagedMemberID() == session->identity.memberID
        && (!offer.isPublished() || offer.publicationPending());
}

QList<PromoOffer *> stagedImports(store::ModelContext *context, const OptionalMemberSession &session)
{
    if (!context || !session)
        return {};
    QList<PromoOffer *> staged;
    try {
        for (PromoOffer *offer : context->fetch<PromoOffer>()) {
            if (isStagedImport(*offer, session))
                staged.append(offer);
        }
    } catch (...) {
        return {}; // an unreadable library lists nothing; the next change reads again
    }
    // Stable, so imports with equal times keep the order the fetch gave them.
    std::stable_sort(staged.begin(), staged.end(),
                     [](const PromoOffer *a, const PromoOffer *b) { return a->importedAt() > b->importedAt(); });
    return staged;
}

StagedImportsState::StagedImportsState(KippetController *controller, store::ModelContext *context, QObject *parent)
    : QObject(parent), m_controller(controller), m_context(context)
{
    if (m_context) {
        connect(m_context, &store::ModelContext::didSave, this, &StagedImportsState::refresh);
        connect(m_context, &store::ModelContext::didRollback, this, &StagedImportsState::refresh);
    }
    if (m_controller && m_controller->wharfen())
        connect(m_controller->wharfen(), &WharfenSyncController::sessionChanged, this, &StagedImportsState::refresh);
    // Filled here without refresh(), so construction emits nothing. m_rows has to match m_offers
    // from the start, or the first refresh would report a change that never happened.
    WharfenSyncController *sync = m_controller ? m_controller->wharfen() : nullptr;
    for (PromoOffer *offer : stagedImports(m_context, sync ? sync->session() : std::nullopt))
        m_offers.append(offer);
    m_rows = rowTexts(m_offers);
}

// The trailing 1 or 0 makes a change of removability count as a change of the row, even when title
// and code count stay the same. Offers that are gone add no entry, so the result can be shorter
// than the list.
QStringList StagedImportsState::rowTexts(const QList<QPointer<PromoOffer>> &offers)
{
    QStringList rows;
    for (const QPointer<PromoOffer> &offer : offers) {
        if (offer)
            rows.append(rowTitle(*offer) + QLatin1Char('\n') + rowDetail(*offer)
                        + (canRemove(*offer) ? QStringLiteral("\n1") : QStringLiteral("\n0")));
    }
    return rows;
}

QString StagedImportsState::rowTitle(const PromoOffer &offer)
{
    return offer.sourceFilename().isEmpty() ? offer.displayName() : offer.sourceFilename();
}

QString StagedImportsState::rowDetail(const PromoOffer &offer)
{
    return QString::number(offer.unusedCodeCount()) + QStringLiteral(" codes \u00b7 Finish publishing to a live app");
}

bool StagedImportsState::canRemove(const PromoOffer &offer)
{
    return !offer.publicationImportAttempted();
}

void StagedImportsState::remove(PromoOffer *offer)
{
    if (!offer || !canRemove(*offer) || !m_controller || !m_controller->wharfen())
        return;
    // A failure shows in the sync controller's message; the list follows
    // the library either way.
    m_controller->wharfen()->cancelImport(offer);
    // If a save during the cancel has already refreshed the list, this finds no difference and
    // stays silent.
    refresh();
}

void StagedImportsState::publish(PromoOffer *offer)
{
    // The null check has to come first: an entry whose offer is gone would match a null pointer in
    // contains().
    if (offer && m_offers.contains(offer))
        Q_EMIT publishRequested(offer);
}

void StagedImportsState::refresh()
{
    WharfenSyncController *sync = m_controller ? m_controller->wharfen() : nullptr;
    QList<QPointer<PromoOffer>> offers;
    for (PromoOffer *offer : stagedImports(m_context, sync ? sync->session() : std::nullopt))
        offers.append(offer);
    // The same imports may read differently now (a re-import added codes).
    QStringList rows = rowTexts(offers);
    if (offers == m_offers && rows == m_rows)
        return;
    // Read before the list is replaced. Listeners hear of the new list first and of the dismissal
    // after it.
    const bool hadRows = !m_offers.isEmpty();
    m_offers = std::move(offers);
    m_rows = std::move(rows);
    Q_EMIT offersChanged();
    if (hadRows && m_offers.isEmpty())
        Q_EMIT dismissRequested();
}

} // namespace kippet::sidebar

#include "moc_StagedImportsState.cpp"
