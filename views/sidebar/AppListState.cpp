/*
 * Works out which apps the sidebar shows and carries out what the user asks of them. Changes to
 * the products, handoffs, coordinator state, filters, search and selection all lead to
 * recompute(), which rebuilds the rows and signals them if they differ. Selection and rows are
 * kept in step by two rules: a newly selected app widens the filters until it shows, and a
 * selected app that drops out of the rows is deselected. m_holdPruning keeps the second rule quiet
 * while the first is at work. Menu choices arrive through run(), which checks them again before
 * acting.
 */
#include "views/sidebar/AppListState.h"

#include "api/livelist/LiveListDerived.h"
#include "api/livelist/OfferRules.h"
#include "api/records/ProductOrdering.h"
#include "coordinator/WharfenKippetCoordinator.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContext.h"
#include "views/controller/KippetController.h"
#include "views/handout/OfferRedemption.h"
#include "views/sidebar/StagedImportsState.h"

#include <QDesktopServices>
#include <QLocale>

namespace kippet::sidebar {

namespace {

// Runs on by itself: the sync finishes even when the sidebar goes away.
QCoro::Task<void> sidebarSyncNow(QPointer<WharfenSyncController> sync)
{
    if (sync)
        co_await sync->syncNow();
}

// The coordinator may go with its sync controller while the wish waits.
QCoro::Task<bool> sidebarSetHidden(QPointer<WharfenKippetCoordinator> coordinator, QString productID, bool hidden)
{
    if (!coordinator)
        co_return false;
    co_return co_await coordinator->setHidden(std::move(productID), hidden);
}

} // namespace

// Summed in 64 bits over all the app's offers, whether or not visibleOffers() would return them;
// no offers give 0. The promo filter and the clear command in menuFor() both go by this number.
qint64 appCodeTotal(const WharfenPromoProduct &product)
{
    qint64 total = 0;
    for (const WharfenPromoPool &offer : product.offers)
        total += offer.summary.total;
    return total;
}

// `override` lifts just the last rule, the one against hidden apps and free apps without
// purchases; the star and promo filters still apply. The caller must have put the current hidden
// state into the row, as recompute() does, because the coordinator is not asked here.
bool matchesFilters(const WharfenPromoProduct &row, const KippetAppFilters &filters, bool override,
                    const QDateTime &now)
{
    const bool starred = row.isStarred.value_or(false);
    switch (filters.stars) {
    case KippetStarFilter::all:
        break;
    case KippetStarFilter::starred:
        if (!starred)
            return false;
        break;
    case KippetStarFilter::notStarred:
        if (starred)
            return false;
        break;
    }
    if (filters.promos != KippetPromoFilter::all) {
        const bool withCodes = appCodeTotal(row) > 0;
        // One comparison serves both directions. An app with 0 codes has withCodes false: under
        // the withCodes filter that differs from true and drops the app, under the opposite filter
        // it equals false and keeps it.
        if (withCodes != (filters.promos == KippetPromoFilter::withCodes))
            return false;
    }
    if (override)
        return true;
    return !row.isHiddenInKippet.value_or(false) && !isFreeAppWithoutPurchases(row, now);
}

namespace {

// Text as the search compares it: precomposed and decomposed letters alike,
// the case folded by the rules of the user's locale (Turkish dotted and
// dotless i included).
QString searchForm(const QString &text, const QLocale &locale)
{
    return locale.toLower(text.normalized(QString::NormalizationForm_C));
}

} // namespace

// An app matches by its own name or by that of an offer visibleOffers() returns for these
// handoffs. The typed text may stand anywhere in the name, so "no" finds "Piano".
bool matchesSearch(const WharfenPromoProduct &product, const QString &typed, const QList<WharfenHandoff> &handoffs)
{
    if (typed.isEmpty())
        return true;
    const QLocale locale;
    const QString search = searchForm(typed, locale);
    const auto contains = [&](const QString &name) { return searchForm(name, locale).contains(search); };
    if (contains(product.name))
        return true;
    // Cheap first: only an app with an offer whose name matches pays for the
    // shown-offers rule.
    bool anyName = false;
    for (const WharfenPromoPool &offer : product.offers) {
        if (contains(offer.name)) {
            anyName = true;
            break;
        }
    }
    if (!anyName)
        return false;
    for (const WharfenPromoPool &offer : visibleOffers(product, handoffs)) {
        if (contains(offer.name))
            return true;
    }
    return false;
}

// Joins base URL, workspace and member into one string, so that comparing two of them shows
// whether the account changed during a wait. Without a session the result is "::", the same form
// with its parts empty.
QString accountScopeOf(const OptionalMemberSession &session)
{
    if (!session)
        return QStringLiteral("::");
    return session->baseURL.toString() + u':' + session->identity.workspaceID + u':' + session->identity.memberID;
}

QString stagedImportsTitle(qint64 count)
{
    return QStringLiteral("Finish ") + QString::number(count) + QStringLiteral(" CSV ")
        + (count == 1 ? QStringLiteral("import") : QStringLiteral("imports"));
}

// The controller may be null; there is then no sync and no coordinator, and the list stays empty.
// m_filters is built from m_env.settings, so m_env has to be initialised before it, which the
// members' declaration order decides. The two calls at the end pick up what was there before the
// connections were made.
AppListState::AppListState(KippetController *controller, AppListEnvironment environment, QObject *parent)
    : QObject(parent), m_controller(controller), m_sync(controller ? controller->wharfen() : nullptr),
      m_env(std::move(environment)), m_filters(new SidebarFilters(m_sync, m_env.settings, this))
{
    if (!m_env.openURL)
        m_env.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (m_sync) {
        m_coordinator = qobject_cast<WharfenKippetCoordinator *>(m_sync->kippetPreferences().object());
        // A setHidden that came with the environment is left in place. The default captures the
        // coordinator and not this object, so a wish under way does not depend on the sidebar.
        if (!m_env.setHidden && m_coordinator)
            m_env.setHidden = [coordinator = m_coordinator](QString productID, bool hidden) -> QCoro::Task<bool> {
                return sidebarSetHidden(coordinator, std::move(productID), hidden);
            };
        connect(m_sync, &WharfenSyncController::productsChanged, this, [this] {
            // The cached order holds positions in the product list, and recompute() rebuilds it
            // when the counts differ. A renamed app leaves the count as it was, so the cache must
            // be emptied before contentChanged() uses it.
            m_nameOrder.clear();
            contentChanged();
        });
        connect(m_sync, &WharfenSyncController::handoffsChanged, this, &AppListState::contentChanged);
        // Staged imports are looked up by session, so another account can have another count.
        connect(m_sync, &WharfenSyncController::sessionChanged, this, [this] {
            countStaged();
            Q_EMIT changed();
        });
        connect(m_sync, &WharfenSyncController::isWorkingChanged, this, &AppListState::changed);
        connect(m_sync, &WharfenSyncController::offlineStorageErrorChanged, this, &AppListState::changed);
    }
    if (m_coordinator) {
        connect(m_coordinator, &WharfenKippetCoordinator::stateChanged, this, &AppListState::contentChanged);
        // The "waiting to sync" notice follows the coordinator's queue.
        connect(m_coordinator, &WharfenKippetCoordinator::stateChanged, this, &AppListState::changed);
        connect(m_coordinator, &WharfenKippetCoordinator::storageErrorChanged, this, &AppListState::changed);
        connect(m_coordinator, &WharfenKippetCoordinator::visibilityErrorChanged, this, &AppListState::changed);
        connect(m_coordinator, &WharfenKippetCoordinator::purchaseProgressChanged, this, &AppListState::changed);
    }
    if (m_controller) {
        connect(m_controller, &KippetController::selectedProductIDChanged, this, &AppListState::selectionChanged);
        connect(m_controller, &KippetController::canImportChanged, this, &AppListState::changed);
    }
    // The general signal follows even when the rows stay the same, because the empty state's
    // choices depend on the filters too.
    connect(m_filters, &SidebarFilters::filtersChanged, this, [this] {
        recompute();
        Q_EMIT changed();
    });
    if (m_env.context) {
        connect(m_env.context, &store::ModelContext::didSave, this, &AppListState::countStaged);
        connect(m_env.context, &store::ModelContext::didRollback, this, &AppListState::countStaged);
    }
    countStaged();
    recompute();
}

AppListState::~AppListState() = default;

void AppListState::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT searchChanged();
    recompute();
}

void AppListState::setOfferAction(const std::optional<SidebarOfferAction> &action)
{
    // Actions are compared by id alone: one with the current id is dropped, even if its other
    // contents differ.
    const bool same = (!action && !m_offerAction) || (action && m_offerAction && action->id == m_offerAction->id);
    if (same)
        return;
    m_offerAction = action;
    Q_EMIT offerActionChanged();
}

void AppListState::setClearingProduct(const std::optional<WharfenPromoProduct> &product)
{
    if (product == m_clearingProduct)
        return;
    m_clearingProduct = product;
    Q_EMIT clearingProductChanged();
}

void AppListState::setShowImports(bool show)
{
    if (show == m_showImports)
        return;
    m_showImports = show;
    Q_EMIT showImportsChanged();
}

QStringList AppListState::rowIDs() const
{
    return m_rowIDs;
}

// The coordinator's answer goes before the product's own flag. That flag counts when there is no
// coordinator, and unset means not hidden.
bool AppListState::isHidden(const WharfenPromoProduct &product) const
{
    if (m_coordinator)
        return m_coordinator->isHidden(product);
    return product.isHiddenInKippet.value_or(false);
}

QString AppListState::accountScope() const
{
    return accountScopeOf(m_sync ? m_sync->session() : std::nullopt);
}

QString AppListState::workspaceName() const
{
    return m_sync ? m_sync->workspaceName() : QString();
}

bool AppListState::canImport() const
{
    return m_controller && m_controller->canImport();
}

std::optional<QString> AppListState::selectedProductID() const
{
    return m_controller ? m_controller->selectedProductID() : std::nullopt;
}

std::optional<WharfenPurchaseScanProgress> AppListState::purchaseProgress() const
{
    return m_coordinator ? m_coordinator->purchaseProgress() : std::nullopt;
}

bool AppListState::hasVisibilityChanges() const
{
    return m_coordinator && !m_coordinator->state().visibility.isEmpty();
}

std::optional<QString> AppListState::availabilityMessage() const
{
    if (!m_coordinator)
        return std::nullopt;
    // With both errors present, the storage error is the one told.
    if (m_coordinator->storageError())
        return m_coordinator->storageError();
    return m_coordinator->visibilityError();
}

// Gives nothing while there are rows. Otherwise it tells an account without apps from one whose
// apps were all filtered out. Showing hidden apps is suggested if that filter is off and at least
// one product falls under the rule it lifts, even when the search or another filter would still
// leave that product out.
std::optional<SidebarEmptyState> AppListState::emptyState() const
{
    if (!m_rows.isEmpty())
        return std::nullopt;
    SidebarEmptyState empty;
    const PromoProducts products = m_sync ? m_sync->products() : PromoProducts();
    if (products.isEmpty()) {
        empty.title = noAppsTitle;
        empty.symbol = QStringLiteral("app.dashed");
        empty.description = noAppsDescription;
    } else {
        empty.title = noMatchTitle;
        empty.symbol = QStringLiteral("line.3.horizontal.decrease.circle");
        empty.description = noMatchDescription;
    }
    if (!m_filters->filters().showHiddenApps) {
        const QDateTime at = now();
        for (const WharfenPromoProduct &product : products) {
            if (isHidden(product) || isFreeAppWithoutPurchases(product, at)) {
                empty.showHiddenApps = true;
                break;
            }
        }
    }
    empty.clearFilters = m_filters->isActive();
    return empty;
}

// The entries describe the moment of the call: the first takes its wording from the app's hidden
// state, and syncing and clearing are disabled while the sync works. run() builds this menu again
// to check a choice, so a condition set here also decides what is carried out.
QList<SidebarMenuEntry> AppListState::menuFor(const WharfenPromoProduct &row) const
{
    using C = SidebarMenuEntry::Command;
    const bool hidden = isHidden(row);
    const bool working = m_sync && m_sync->isWorking();
    QList<SidebarMenuEntry> entries;
    SidebarMenuEntry hide{C::toggleHidden, hidden ? QStringLiteral("Unhide App") : QStringLiteral("Hide App"),
                          hidden ? QStringLiteral("eye") : QStringLiteral("eye.slash")};
    hide.enabled = !(m_coordinator && m_coordinator->storageError());
    entries.append(hide);
    entries.append({C::checkPurchases, QStringLiteral("Check for Purchases"), QStringLiteral("arrow.clockwise")});
    entries.append({C::divider});
    SidebarMenuEntry import{C::importCodes, QStringLiteral("Import Codes\u2026"), QStringLiteral("square.and.arrow.down")};
    import.enabled = canImport();
    entries.append(import);
    SidebarMenuEntry sync{C::syncNow, QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise")};
    sync.enabled = !working;
    entries.append(sync);
    if (appCodeTotal(row) >= 1) {
        SidebarMenuEntry clear{C::clearAppCodes, QStringLiteral("Clear All App Codes\u2026"), QStringLiteral("trash")};
        clear.enabled = !working;
        clear.destructive = true;
        entries.append(clear);
    }
    // Without a sync there are no handoffs to judge by, and the row's offers are listed as they
    // are.
    const QList<WharfenPromoPool> offers = m_sync ? visibleOffers(row, m_sync->handoffs()) : row.offers;
    if (!offers.isEmpty()) {
        entries.append({C::divider});
        for (const WharfenPromoPool &pool : offers) {
            SidebarMenuEntry entry{C::offer, pool.name};
            entry.pool = pool;
            entry.personalRedemptionReason = m_sync ? m_sync->redeemOneBlocker(row.id, pool.id) : std::nullopt;
            entries.append(entry);
        }
    }
    return entries;
}

// Choosing the app that is already selected leaves the selection alone and sends a signal of its
// own, so that listeners can still respond. An empty choice goes to the setter. When the
// controller reports a change, it comes back through selectionChanged().
void AppListState::select(const std::optional<QString> &productID)
{
    if (!m_controller)
        return;
    if (productID && m_controller->selectedProductID() == productID)
        Q_EMIT m_controller->selectedProductChosenAgain();
    else
        m_controller->setSelectedProductID(productID);
}

void AppListState::importCodes()
{
    if (!m_controller)
        return;
    if (m_controller->canImport()) {
        // A product id left from an app download import is cleared before the importer is
        // presented, so that whoever reacts to the presentation no longer finds it.
        if (m_controller->appDownloadImportProductID())
            m_controller->setAppDownloadImportProductID(std::nullopt);
        m_controller->setIsImporterPresented(true);
    } else {
        m_controller->setImportError(KippetController::notReadyMessage);
    }
}

void AppListState::importCodesForApp(const WharfenPromoProduct &row)
{
    // importCodes() is not told which app is meant, so the selection has to be in place before the
    // importer opens.
    select(row.id);
    importCodes();
}

void AppListState::toggleHidden(const WharfenPromoProduct &rowRef)
{
    // `rowRef` may be one of the rows, which the selection change replaces.
    const WharfenPromoProduct row = rowRef;
    if (!m_controller || (!m_coordinator && !m_env.setHidden))
        return;
    const bool hide = !isHidden(row);
    const std::optional<QString> selectedBefore = selectedProductID();
    const QString scopeBefore = accountScope();
    const bool wasSelected = selectedBefore == row.id;
    // Deselected without waiting for the answer, because recompute() keeps a selected app in the
    // list even when it is hidden. The earlier selection and account were noted above so that a
    // refusal can be undone.
    if (hide && wasSelected)
        select(std::nullopt);
    // The lambda is a temporary, gone while its coroutine still waits. What it needs is therefore
    // passed as parameters by value, which live in the coroutine's frame; captures would be lost
    // with the lambda. The QPointer shows after the wait whether this object still exists.
    [](std::function<QCoro::Task<bool>(QString, bool)> setHidden, QPointer<AppListState> self, QString productID,
       bool hide, bool wasSelected, QString scopeBefore) -> QCoro::Task<void> {
        const bool recorded = co_await setHidden(productID, hide);
        // A recorded change, an unhide and an app that was not selected leave nothing to put back.
        if (recorded || !hide || !wasSelected || !self)
            co_return;
        // Refused: the app comes back, unless the user picked something else
        // or the account changed meanwhile.
        if (!self->selectedProductID() && self->accountScope() == scopeBefore)
            self->select(productID);
    }(m_env.setHidden, this, row.id, hide, wasSelected, scopeBefore);
}

void AppListState::checkForPurchases(const WharfenPromoProduct &row)
{
    if (m_sync)
        m_sync->kippetPreferences().startPurchaseScan(false, row.id);
}

void AppListState::syncNow()
{
    // Dropping the task object does not stop the coroutine, so nobody has to wait for it.
    QCoro::Task<void> running = sidebarSyncNow(m_sync);
    Q_UNUSED(running);
}

// A personal redemption goes through redeemOnThisDevice() first and becomes the current action if
// the callback there runs; the other actions are set at once.
void AppListState::selectOfferAction(const WharfenPromoProduct &row, const WharfenPromoPool &pool,
                                     WharfenOfferAction action)
{
    if (action == WharfenOfferAction::personalRedeem)
        redeemOnThisDevice(row, pool);
    else
        setOfferAction(SidebarOfferAction::make(row, pool, action));
}

void AppListState::redeemOnThisDevice(const WharfenPromoProduct &row, const WharfenPromoPool &pool)
{
    if (!m_sync)
        return;
    // Dropped when the sidebar went away or the member or workspace changed.
    handout::redeemOnThisDevice(*m_sync, this, row.id, pool.id, m_env.openURL, [this, row, pool] {
        // Row and pool are held as copies, since the list may have been rebuilt by the time this
        // runs.
        setOfferAction(SidebarOfferAction::make(row, pool, WharfenOfferAction::personalRedeem));
    });
}

void AppListState::run(const SidebarMenuEntry &chosen, const WharfenPromoProduct &row)
{
    // The menu may have stayed open while a sync started or the app
    // changed: the item is checked again as things stand now.
    std::optional<SidebarMenuEntry> entry;
    // The command alone is enough to find the item: those carried out below occur at most once in
    // a menu, and offers and dividers, which can repeat, do nothing there.
    for (const SidebarMenuEntry &current : menuFor(row)) {
        if (current.command == chosen.command) {
            entry = current;
            break;
        }
    }
    // Sync Now chosen from a menu opened before a sync began ends here, as its fresh entry is
    // disabled.
    if (!entry || !entry->enabled)
        return;
    using C = SidebarMenuEntry::Command;
    switch (entry->command) {
    case C::toggleHidden:
        toggleHidden(row);
        break;
    case C::checkPurchases:
        checkForPurchases(row);
        break;
    case C::importCodes:
        importCodesForApp(row);
        break;
    case C::syncNow:
        syncNow();
        break;
    case C::clearAppCodes:
        clearAppCodes(row);
        break;
    case C::offer:
    case C::divider:
        break;
    }
}

// The expiry rules of the rows and of the empty state read the sync's clock, so both judge by the
// same source of time.
QDateTime AppListState::now() const
{
    return m_sync ? m_sync->clock().now() : QDateTime::currentDateTimeUtc();
}

void AppListState::recompute()
{
    // Ignores a nested call while the rows are being built. The flag is lowered before the signals
    // at the end, so a listener there may cause a full new pass.
    if (m_recomputing)
        return;
    m_recomputing = true;
    QList<WharfenPromoProduct> rows;
    if (m_sync) {
        const KippetAppFilters &filters = m_filters->filters();
        const std::optional<QString> selected = selectedProductID();
        const QDateTime now = this->now();
        const Handoffs &handoffs = m_sync->handoffs();
        const PromoProducts &products = m_sync->products();
        if (m_nameOrder.size() != products.size()) {
            // Filtering the apps in name order gives the order that sorting
            // the kept rows by name would (the sort is stable).
            QList<WharfenPromoProduct> numbered = products;
            // The copies' ids are overwritten with their positions, so that the sorted copies
            // spell out the order. Zebra and Acorn become "0" and "1", sort to "1", "0" and leave
            // m_nameOrder as {1, 0}.
            for (qsizetype i = 0; i < numbered.size(); ++i)
                numbered[i].id = QString::number(i);
            sortProductsByName(numbered);
            m_nameOrder.clear();
            m_nameOrder.reserve(numbered.size());
            for (const WharfenPromoProduct &product : numbered)
                m_nameOrder.append(product.id.toLongLong());
        }
        for (const qsizetype at : std::as_const(m_nameOrder)) {
            const WharfenPromoProduct &product = products.at(at);
            if (!matchesSearch(product, m_search, handoffs))
                continue;
            // The filters and the finished row use a copy that carries isHidden()'s answer, which
            // can differ from the flag in the product.
            WharfenPromoProduct row = product;
            row.isHiddenInKippet = isHidden(product);
            // The selected app is let past the hidden rule, so hiding alone does not take it out
            // of the list. The search and the other filters can still do so.
            const bool override = filters.showHiddenApps || (selected && *selected == product.id);
            if (matchesFilters(row, filters, override, now))
                rows.append(std::move(row));
        }
    }
    QStringList ids;
    ids.reserve(rows.size());
    for (const WharfenPromoProduct &row : rows)
        ids.append(row.id);
    // A changed star alters the rows but not the ids: rowsChanged is sent, and the selection needs
    // no check because no app left the list.
    const bool idsChanged = ids != m_rowIDs;
    const bool rowsDiffer = idsChanged || rows != m_rows;
    m_rows = std::move(rows);
    m_rowIDs = std::move(ids);
    m_recomputing = false;
    // Rows and ids are both stored by now, as AppListModel reads them back while it handles this
    // signal.
    if (rowsDiffer)
        Q_EMIT rowsChanged();
    // A list that was empty and stays empty changes no ids, so a selection the controller already
    // holds is not dropped here before the products arrive.
    if (idsChanged && !m_holdPruning)
        dropHiddenSelection();
}

// The generation rises even if the rows turn out equal, and it rises first: rowsChanged makes the
// view ask for sizes and contents, and the delegate must by then see its kept ones as outdated.
void AppListState::contentChanged()
{
    ++m_contentGeneration;
    recompute();
}

// The first recompute() lets a selected hidden app in through the override, so revealSelection()
// changes filters just when that was not enough.
void AppListState::selectionChanged()
{
    // The selection rule sees the rows of the new selection before the
    // pruning rule may look at them.
    m_holdPruning = true;
    recompute();
    revealSelection();
    m_holdPruning = false;
    dropHiddenSelection();
    Q_EMIT changed();
}

void AppListState::revealSelection()
{
    const std::optional<QString> selected = selectedProductID();
    if (!selected || m_rowIDs.contains(*selected))
        return;
    const PromoProducts products = m_sync ? m_sync->products() : PromoProducts();
    const auto found = std::find_if(products.begin(), products.end(),
                                    [&](const WharfenPromoProduct &product) { return product.id == *selected; });
    // An app that is not among the products cannot be shown by any filter, so its selection is
    // given up and the filters stay as they are.
    if (found == products.end()) {
        select(std::nullopt);
        return;
    }
    // Widen the list until the app shows; every filter change is stored.
    const bool holding = m_holdPruning;
    // Each change below can cause a recompute(), and between two of them the app may still be
    // missing, so pruning would deselect it halfway. The earlier value is put back instead of
    // false because selectionChanged() may itself be holding it.
    m_holdPruning = true;
    setSearch(QString());
    m_filters->setStars(KippetStarFilter::all);
    m_filters->setPromos(KippetPromoFilter::all);
    // The same two conditions as the last rule in matchesFilters(); for other apps the setting is
    // left alone.
    if (isHidden(*found) || isFreeAppWithoutPurchases(*found, now()))
        m_filters->setShowHiddenApps(true);
    m_holdPruning = holding;
}

void AppListState::dropHiddenSelection()
{
    const std::optional<QString> selected = selectedProductID();
    if (selected && !m_rowIDs.contains(*selected))
        select(std::nullopt);
}

// Runs at the start, when the session changes and after each save or rollback of the context. Code
// counting is asked for even if the number of imports is the same: one finished and one newly
// staged leave the count at 1 and send no signal, yet the new one needs its codes counted.
void AppListState::countStaged()
{
    const QList<PromoOffer *> staged = stagedImports(m_env.context, m_sync ? m_sync->session() : std::nullopt);
    // Their codes are counted on a worker now, not when the user opens the
    // app they wait for (100,000 codes take SQLite tens of milliseconds).
    for (const PromoOffer *offer : staged)
        offer->countUnusedCodesInBackground();
    const qint64 count = staged.size();
    if (count == m_stagedImportCount)
        return;
    m_stagedImportCount = count;
    Q_EMIT stagedImportCountChanged();
}

} // namespace kippet::sidebar

#include "moc_AppListState.cpp"
