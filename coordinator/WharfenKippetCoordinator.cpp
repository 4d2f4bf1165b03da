/*
 * Keeps a member's hidden-app wishes in step with the service, and runs purchase scans and
 * activation re-checks while the app is in the foreground. updateSession comes first: it loads the
 * scope's preferences, and the work does nothing without a session. Later changes to the
 * preferences go through saveState, which writes the file before memory. The work runs in
 * coroutines holding copies of the session and epoch; reset changes the epoch, so one that resumes
 * afterwards finds itself outdated and leaves the new scope alone. Purchase and activation tasks
 * also have a handle each, while a flag keeps visibility runs single.
 */
#include "coordinator/WharfenKippetCoordinator.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "api/records/ProductOrdering.h"
#include "platform/PlatformError.h"
#include "sync/ErrorKinds.h"
#include "platform/Uuid.h"
#include "platform/time/DateTime.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <utility>

namespace kippet {

const QString WharfenKippetCoordinator::storageErrorMessage =
    QStringLiteral("Saved Kippet preferences could not be read. Contact Support before changing hidden apps.");
const QString WharfenKippetCoordinator::visibilitySaveFailedPrefix =
    QStringLiteral("Could not save this visibility change. Try again. ");
const QString WharfenKippetCoordinator::visibilityConflictMessage =
    QStringLiteral("Hidden apps changed on another device. The current Wharfen setting is shown.");
const QString WharfenKippetCoordinator::visibilityRefreshMessage =
    QStringLiteral("Refresh the app list to see the current hidden-app setting.");
const QString WharfenKippetCoordinator::visibilityWaitingMessage =
    QStringLiteral("Some hidden-app changes are saved here and waiting to sync. Other apps can still sync.");
const QString WharfenKippetCoordinator::visibilityProgressSaveFailedMessage =
    QStringLiteral("Could not save hidden-app sync progress. Try again.");
const QString WharfenKippetCoordinator::purchaseRefreshFailedMessage =
    QStringLiteral("Purchase information could not be refreshed.");

namespace {

// Rethrows the stored exception to get its type back. The specific types are caught first, because
// a std::exception handler above them would take any type derived from it. The last handler covers
// thrown values of other types.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.description();
    } catch (const PlatformError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

std::optional<QDateTime> readTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return datetime::parseInternetDateTime(*text);
}

// The first live app with that product id and App Store id.
std::optional<WharfenPromoProduct> findProduct(const QList<WharfenPromoProduct> &products, const QString &productID,
                                               const QString &appStoreID)
{
    for (const WharfenPromoProduct &product : products) {
        // Both ids must match, so an answer for an App Store id that the app no longer has finds
        // no product and is dropped.
        if (product.id == productID && product.appStoreId == appStoreID)
            return product;
    }
    return std::nullopt;
}

// "unknown" is left out on purpose: applyPurchaseAnswer uses this to tell a real earlier result,
// worth keeping, from one that says nothing.
bool isKnownPurchaseStatus(const QString &status)
{
    return status == u"hasPurchases" || status == u"none";
}

} // namespace

// m_api and m_store are copied from the parameter before std::move hands it to m_dependencies.
// Members initialise in the order the class declares them, so those two must stay declared ahead
// of m_dependencies.
WharfenKippetCoordinator::WharfenKippetCoordinator(CoordinatorDependencies dependencies, QObject *parent)
    : QObject(parent), m_api(dependencies.api), m_store(dependencies.store),
      m_dependencies(std::move(dependencies)), m_epoch(uuid::newId())
{
}

WharfenKippetCoordinator::~WharfenKippetCoordinator() = default;

std::unique_ptr<CoordinatorCompanion> makeCoordinatorCompanion(CoordinatorDependencies dependencies)
{
    return std::make_unique<WharfenKippetCoordinator>(std::move(dependencies));
}

QDateTime WharfenKippetCoordinator::now() const
{
    return m_dependencies.now ? m_dependencies.now() : QDateTime::currentDateTimeUtc();
}

QList<WharfenPromoProduct> WharfenKippetCoordinator::catalog() const
{
    return m_dependencies.catalog ? m_dependencies.catalog() : QList<WharfenPromoProduct>();
}

// Without a callback the answer is no, so a coordinator built without one sends nothing.
bool WharfenKippetCoordinator::canUseApp() const
{
    return m_dependencies.canUseApp && m_dependencies.canUseApp();
}

// The gate for purchase scans and activation re-checks. Visibility sync has its own conditions and
// does not need the foreground.
bool WharfenKippetCoordinator::canStartDuties() const
{
    return m_foreground && canUseApp() && !m_storageError;
}

void WharfenKippetCoordinator::replaceTask(std::optional<TaskHandle> &slot, std::optional<TaskHandle> task,
                                           void (WharfenKippetCoordinator::*changed)())
{
    // Compared before the move, which empties `task`. The signal is emitted only when the slot
    // gains, loses or swaps a task, and after the assignment, so that listeners read the new
    // value.
    const bool differs = slot.has_value() != task.has_value() || (task && slot && task->id != slot->id);
    slot = std::move(task);
    if (differs)
        Q_EMIT(this->*changed)();
}

std::pair<quint64, CancellationToken> WharfenKippetCoordinator::installTask(std::optional<TaskHandle> &slot,
                                                                           void (WharfenKippetCoordinator::*changed)())
{
    // The handle is in place before the task runs its first steps, which
    // may already end it.
    TaskHandle task{m_nextTaskID++, CancellationSource()};
    // Id and token are copied out before the handle moves into the slot; the caller passes them to
    // the coroutine, which needs them even if the slot has been cleared or refilled.
    std::pair<quint64, CancellationToken> started{task.id, task.cancellation.token()};
    replaceTask(slot, std::move(task), changed);
    return started;
}

// Tells a finishing task whether the slot is still its own. Without the check, an old task that
// ends late would clear the handle of the task that replaced it.
bool WharfenKippetCoordinator::ownsTask(const std::optional<TaskHandle> &slot, const QString &epoch,
                                        quint64 taskID) const
{
    return m_epoch == epoch && slot && slot->id == taskID;
}

// Cancels but leaves the handles in their slots, unlike reset. startPurchaseScan relies on this:
// it sees a cancelled task still winding down and asks for a resume instead of running a second
// scan beside it.
void WharfenKippetCoordinator::cancelTasks()
{
    // A cancelled task may run its ending steps at once and drop its handle,
    // so cancel through copies of the sources.
    std::optional<CancellationSource> purchase;
    // Both sources are copied before the first cancel, since the code that runs on it may already
    // change the other slot.
    std::optional<CancellationSource> activation;
    if (m_purchaseTask)
        purchase = m_purchaseTask->cancellation;
    if (m_activationTask)
        activation = m_activationTask->cancellation;
    if (purchase)
        purchase->cancel();
    if (activation)
        activation->cancel();
}

// ---- state, scope and lifecycle

void WharfenKippetCoordinator::updateSession(const Session &session)
{
    const QString key = scopeKey(session, m_store);
    // The same scope with a new session only swaps the session: preferences, queue and running
    // tasks stay, and a running coroutine goes on with the session it copied at its start.
    if (!m_scope || *m_scope != key) {
        reset();
        assign(m_scope, std::optional<QString>(key), &WharfenKippetCoordinator::scopeChanged);
        // The new scope starts from the empty state left by reset. If loading fails, that state
        // stays and the storage error makes saveState throw, so the unreadable file is not
        // overwritten by an empty record.
        try {
            setState(coordinator::loadKippetPreferences(session, m_store));
        } catch (...) {
            assign(m_storageError, std::optional<QString>(storageErrorMessage),
                   &WharfenKippetCoordinator::storageErrorChanged);
        }
    }
    m_session = session;
}

void WharfenKippetCoordinator::setForeground(bool active)
{
    if (active) {
        if (m_foreground)
            return;
        // Set before scheduling, because canStartDuties reads it.
        assign(m_foreground, true, &WharfenKippetCoordinator::foregroundChanged);
        if (canUseApp())
            scheduleStartupWork();
        return;
    }
    // Cleared before the tasks are cancelled: a purchase task that ends at once on the
    // cancellation reads this flag and must not start the next scan.
    assign(m_foreground, false, &WharfenKippetCoordinator::foregroundChanged);
    cancelTasks();
    setPurchaseProgress(std::nullopt);
    // Allows a new startup scan on the next return to the foreground. Clearing the overdue set
    // below likewise gives each overdue batch another try then.
    m_didScheduleStartupScan = false;
    m_forceNegativeScan = false;
    m_resumePurchaseScan = false;
    m_specificProducts.clear();
    m_overdueActivationAttempts.clear();
}

void WharfenKippetCoordinator::scheduleStartupWork()
{
    if (!canStartDuties())
        return;
    // May be called repeatedly: the purchase scan starts once per stay in the foreground, while
    // the activation re-check is tried on each call and is skipped if one is running.
    if (!m_didScheduleStartupScan) {
        m_didScheduleStartupScan = true;
        startPurchaseScan(false, std::nullopt);
    }
    startActivationRecheck();
}

void WharfenKippetCoordinator::reset()
{
    // The handles go first, so that a task ending at once on its
    // cancellation finds itself replaced and changes nothing.
    std::optional<TaskHandle> purchase = m_purchaseTask;
    std::optional<TaskHandle> activation = m_activationTask;
    replaceTask(m_purchaseTask, std::nullopt, &WharfenKippetCoordinator::purchaseTaskChanged);
    replaceTask(m_activationTask, std::nullopt, &WharfenKippetCoordinator::activationTaskChanged);
    if (purchase)
        purchase->cancellation.cancel();
    if (activation)
        activation->cancellation.cancel();
    m_session.reset();
    assign(m_scope, std::optional<QString>(), &WharfenKippetCoordinator::scopeChanged);
    // A new epoch makes isCurrent and ownsTask fail for earlier work, even when the same account
    // returns at once and the scope key is equal again.
    assign(m_epoch, uuid::newId(), &WharfenKippetCoordinator::epochChanged);
    setState({});
    assign(m_storageError, std::optional<QString>(), &WharfenKippetCoordinator::storageErrorChanged);
    setVisibilityError(std::nullopt);
    setPurchaseProgress(std::nullopt);
    // Cleared here because a visibility run that finds itself outdated returns without touching
    // the flag; left set, it would block the next scope's sync.
    setSyncingVisibility(false);
    m_didScheduleStartupScan = false;
    m_forceNegativeScan = false;
    m_resumePurchaseScan = false;
    setRecheckingActivation(false);
    m_specificProducts.clear();
    m_overdueActivationAttempts.clear();
}

// Coroutines call this after waiting, before they write anything. The epoch rules out work from
// before a reset, and the scope key rules out a session of another account.
bool WharfenKippetCoordinator::isCurrent(const QString &epoch, const Session &session) const
{
    return epoch == m_epoch && m_scope && *m_scope == scopeKey(session, m_store);
}

void WharfenKippetCoordinator::saveState(const WharfenKippetPreferences &preferences, const Session &session)
{
    if (m_storageError)
        throw WharfenPromoAPIError(0, *m_storageError);
    // The file comes first: if writing throws, m_state keeps its earlier value and memory does not
    // run ahead of the disk.
    coordinator::saveKippetPreferences(preferences, session, m_store);
    setState(preferences);
}

void WharfenKippetCoordinator::finishVisibilitySync(const QString &epoch, const Session &session,
                                                    const std::optional<QString> &message)
{
    if (!isCurrent(epoch, session))
        return;
    setSyncingVisibility(false);
    // No message leaves the current error alone, so a conflict text set during the run remains
    // visible.
    if (message)
        setVisibilityError(message);
}

// ---- hidden apps

bool WharfenKippetCoordinator::isHidden(const WharfenPromoProduct &product) const
{
    // The user's own wish wins while it is unconfirmed, so the app changes place at once and does
    // not wait for the service.
    if (const auto wish = m_state.desiredVisibility.constFind(product.id); wish != m_state.desiredVisibility.cend())
        return *wish;
    const auto acknowledged = m_state.acknowledgedVisibility.constFind(product.id);
    // The confirmation counts only while it is newer than the app list. Confirmed at revision 5
    // with a list at 4, the confirmation decides; once the list reaches 5, the list's own flag
    // does.
    if (acknowledged != m_state.acknowledgedVisibility.cend()
        && acknowledged->revision > product.kippetVisibilityRevision.value_or(0))
        return acknowledged->hidden;
    return product.isHiddenInKippet.value_or(false);
}

QCoro::Task<bool> WharfenKippetCoordinator::setHidden(QString productID, bool hidden)
{
    return setHiddenTask(Self(this), std::move(productID), hidden);
}

// True means that the wish was saved on this device, not that the service has accepted it; the
// result of the sync is not part of the answer. Parameters are taken by value because a coroutine
// can outlive its caller's arguments.
QCoro::Task<bool> WharfenKippetCoordinator::setHiddenTask(Self self, QString productID, bool hidden)
{
    if (!self->m_session || !self->canUseApp() || self->m_storageError || productID.isEmpty())
        co_return false;
    std::optional<WharfenPromoProduct> product;
    for (const WharfenPromoProduct &candidate : self->catalog()) {
        if (candidate.id == productID) {
            product = candidate;
            break;
        }
    }
    if (!product)
        co_return false;

    // Works on a copy, so that a failed save leaves the wish and the queue as they were.
    WharfenKippetPreferences copy = self->m_state;
    copy.desiredVisibility.insert(productID, hidden);
    const bool queued = std::any_of(copy.visibility.cbegin(), copy.visibility.cend(),
                                    [&](const WharfenPendingVisibility &c) { return c.productID == productID; });
    // A change already queued for this app is left untouched, as it may be on its way. Only the
    // wish is updated; when the answer arrives, acceptVisibilityAnswer compares the two and queues
    // a follow-up if they differ.
    if (!queued) {
        // Revisions start at 0: a negative list revision is not a base.
        qint64 expected = std::max<qint64>(product->kippetVisibilityRevision.value_or(0), 0);
        // The base is the highest revision known from either source: with the list at 3 and a
        // confirmation at 5, the change expects 5. Using 3 would ask for a change to a state
        // already replaced.
        if (const auto ack = copy.acknowledgedVisibility.constFind(productID);
            ack != copy.acknowledgedVisibility.cend())
            expected = std::max(expected, ack->revision);
        copy.visibility.append({uuid::newId(), productID, hidden, expected});
    }
    try {
        self->saveState(copy, *self->m_session);
    } catch (...) {
        self->setVisibilityError(visibilitySaveFailedPrefix + describe(std::current_exception()));
        co_return false;
    }
    self->setVisibilityError(std::nullopt);
    co_await visibilityRun(self);
    co_return true;
}

QCoro::Task<void> WharfenKippetCoordinator::syncVisibility()
{
    return visibilityRun(Self(this));
}

// Sends queued changes one after another. The syncing flag admits one run at a time; a call during
// a run returns at once, and the run picks up newly queued changes because it reads the queue
// afresh on each pass.
QCoro::Task<void> WharfenKippetCoordinator::visibilityRun(Self self)
{
    if (!self || !self->m_session || !self->canUseApp() || self->m_isSyncingVisibility || self->m_storageError)
        co_return;
    const QString epoch = self->m_epoch;
    const Session session = *self->m_session;
    WharfenPromoAPI *api = self->m_api;
    self->setSyncingVisibility(true);
    // Ids already tried in this run. A failed change stays in the queue, so without this set the
    // loop would send it again straight away.
    QSet<QString> sent;
    std::optional<QString> message;

    // Follow-up changes carry new ids and can extend the queue while it is worked through, so the
    // number of passes is bounded.
    for (int pass = 0; pass < maximumVisibilityRequests; ++pass) {
        // Returning without finishVisibilitySync is right here: reset has already cleared the
        // flag, which may by now belong to another run.
        if (!self || !self->isCurrent(epoch, session))
            co_return;
        std::optional<WharfenPendingVisibility> change;
        for (const WharfenPendingVisibility &queued : self->m_state.visibility) {
            if (!sent.contains(queued.id)) {
                change = queued;
                break;
            }
        }
        if (!change)
            break;
        sent.insert(change->id);

        std::exception_ptr failure;
        std::optional<WharfenKippetVisibilityResponse> answer;
        try {
            // The change's own id is the request id, so a repeat after a lost answer carries the
            // same id as the first attempt.
            QJsonObject body{{QStringLiteral("expectedRevision"), change->expectedRevision},
                             {QStringLiteral("hidden"), change->hidden},
                             {QStringLiteral("requestId"), change->id}};
            if (!api)
                throw CancelledError();
            WharfenPromoCall call{.method = QStringLiteral("PUT"),
                                  .path = {change->productID, QStringLiteral("visibility")},
                                  .rawBody = QJsonDocument(body).toJson(QJsonDocument::Compact)};
            answer = co_await api->request<WharfenKippetVisibilityResponse>(std::move(call), session);
        } catch (...) {
            failure = std::current_exception();
        }
        // The coordinator may have been destroyed during the wait, so `self` is tested before any
        // member is used.
        if (!self)
            co_return;
        if (!failure) {
            if (!self->isCurrent(epoch, session))
                co_return;
            // The answer must confirm exactly this change, one revision up: expecting 4, only 5 is
            // accepted. The limit check comes before the addition, which would overflow at the
            // largest qint64. Request ids are compared without regard to case.
            const bool matches = answer->productId == change->productID && answer->hidden == change->hidden
                                 && change->expectedRevision < std::numeric_limits<qint64>::max()
                                 && answer->revision == change->expectedRevision + 1
                                 && uuid::isUuidText(answer->requestId) && uuid::isUuidText(change->id)
                                 && answer->requestId.compare(change->id, Qt::CaseInsensitive) == 0;
            try {
                if (!matches)
                    throw WharfenPromoAPIError(0, WharfenPromoAPIError::invalidResponseMessage);
                // Inside the try because saving may fail; a mismatch or a failed save then takes
                // the same path as a failed request.
                self->acceptVisibilityAnswer(*change, *answer, session);
                self->setVisibilityError(std::nullopt);
                continue;
            } catch (...) {
                failure = std::current_exception();
            }
        }

        // A failed change.
        if (!self->isCurrent(epoch, session))
            co_return;
        bool endRun = isCancellation(failure);
        bool unauthorised = false;
        bool conflict = false;
        try {
            // Rethrown only to read the status and code. Other exception types leave both flags
            // false and count as ordinary failures.
            std::rethrow_exception(failure);
        } catch (const WharfenPromoAPIError &e) {
            unauthorised = e.status == 401;
            conflict = e.status == 409 && e.code == QStringLiteral("visibility_conflict");
        } catch (...) {
        }
        if (conflict) {
            // No value means that the coordinator is gone or the scope has changed, so nothing
            // more may be touched. Otherwise the run goes on with the other apps.
            const std::optional<QString> shown = co_await resolveConflict(self, epoch, session, *change);
            if (!shown)
                co_return;
            self->setVisibilityError(shown);
        } else if (!endRun) {
            message = visibilityWaitingMessage;
            WharfenKippetPreferences copy = self->m_state;
            const auto at = std::find_if(copy.visibility.begin(), copy.visibility.end(),
                                         [&](const WharfenPendingVisibility &c) { return c.id == change->id; });
            // Moves the failed change to the end and saves that order, so one that keeps failing
            // does not hold up the rest: A, B, C becomes B, C, A. It is looked up by id because
            // the queue may have changed during the request.
            if (at != copy.visibility.end()) {
                const WharfenPendingVisibility moved = *at;
                copy.visibility.erase(at);
                copy.visibility.append(moved);
            }
            try {
                self->saveState(copy, session);
            } catch (...) {
                message = visibilityProgressSaveFailedMessage;
                break;
            }
        }
        // After a 401 the remaining requests would go out with the same refused session, so the
        // run stops. Unsent changes stay queued for a later run.
        if (endRun || unauthorised)
            break;
    }
    if (self)
        self->finishVisibilitySync(epoch, session, message);
}

// Removes the confirmed change and settles the app's wish in one save, so the file does not hold
// one without the other.
void WharfenKippetCoordinator::acceptVisibilityAnswer(const WharfenPendingVisibility &change,
                                                      const WharfenKippetVisibilityResponse &answer,
                                                      const Session &session)
{
    WharfenKippetPreferences copy = m_state;
    copy.visibility.removeIf([&](const WharfenPendingVisibility &c) { return c.id == change.id; });
    const QString &productID = change.productID;
    qint64 known = 0;
    for (const WharfenPromoProduct &product : catalog()) {
        if (product.id == productID) {
            known = product.kippetVisibilityRevision.value_or(0);
            break;
        }
    }
    // The newest revision known for the app, from the list or an earlier confirmation, and at
    // least 0.
    if (const auto ack = copy.acknowledgedVisibility.constFind(productID); ack != copy.acknowledgedVisibility.cend())
        known = std::max(known, ack->revision);
    else
        known = std::max<qint64>(known, 0);

    // Something newer is already known: an answer at 5 against a list at 7 must not replace it.
    // The wish goes too, and isHidden falls back to the newer state.
    if (answer.revision < known) {
        copy.desiredVisibility.remove(productID);
    } else {
        copy.acknowledgedVisibility.insert(productID, {answer.hidden, answer.revision});
        const auto wish = copy.desiredVisibility.constFind(productID);
        // The user changed their mind while the request was under way. If hiding was confirmed at
        // revision 5 but the wish is now to show the app, a new change expecting 5 is queued, and
        // the running sync can send it in a later pass.
        if (wish != copy.desiredVisibility.cend() && *wish != answer.hidden)
            copy.visibility.append({uuid::newId(), productID, *wish, answer.revision});
        else
            copy.desiredVisibility.remove(productID);
    }
    saveState(copy, session);
}

// Gives up the local change in favour of the service's state: the queue entry and the wish are
// dropped and saved, then the list is fetched again. Returns the text to show, or no value when
// the run must end silently.
QCoro::Task<std::optional<QString>> WharfenKippetCoordinator::resolveConflict(Self self, QString epoch,
                                                                             Session session,
                                                                             WharfenPendingVisibility change)
{
    WharfenKippetPreferences copy = self->m_state;
    copy.visibility.removeIf([&](const WharfenPendingVisibility &c) { return c.id == change.id; });
    copy.desiredVisibility.remove(change.productID);
    try {
        self->saveState(copy, session);
    } catch (...) {
        co_return visibilityRefreshMessage;
    }
    // Copied out of the coordinator, so that the callable outlives it if it is destroyed during
    // the wait.
    const auto refresh = self->m_dependencies.refreshCatalog;
    bool refreshed = false;
    try {
        if (!refresh)
            throw CancelledError();
        co_await refresh();
        refreshed = true;
    } catch (...) {
    }
    if (!self || !self->isCurrent(epoch, session))
        co_return std::nullopt;
    // The conflict text claims that the current setting is shown, which holds only after a
    // successful refresh.
    co_return refreshed ? visibilityConflictMessage : visibilityRefreshMessage;
}

// ---- purchase availability

QString WharfenKippetCoordinator::purchaseAttemptKey(const WharfenPromoProduct &product)
{
    return product.id + QLatin1Char(':') + product.appStoreId.value_or(QString());
}

// Decides from the stored record alone whether it is worth asking again; the time since the last
// attempt is shouldScanProduct's concern. `force` widens the check to apps recorded as "none", not
// to those with purchases.
bool WharfenKippetCoordinator::needsPurchaseCheck(const WharfenPromoProduct &product, bool force) const
{
    if (product.type != QStringLiteral("app") || product.status != QStringLiteral("active") || !product.appStoreId
        || product.appStoreId->isEmpty())
        return false;
    const QString &appStoreID = *product.appStoreId;
    if (!product.purchaseAvailability)
        return true;
    const WharfenPurchaseAvailability &availability = *product.purchaseAvailability;
    // The record belongs to another App Store id, so it says nothing about this app.
    if (availability.appleAppId != appStoreID)
        return true;
    if (availability.status == u"unknown" || availability.stale)
        return true;
    if (force && availability.status == u"none")
        return true;
    if (availability.status != u"none")
        return false;
    if (!availability.downloadPricing)
        return true;
    const QDateTime at = now();
    const WharfenDownloadPricing &pricing = *availability.downloadPricing;
    // An app without purchases needs a download price that is still fresh, as either paid or free;
    // one fresh answer is enough to skip it.
    return !pricing.isFresh(QStringLiteral("paid"), appStoreID, at)
           && !pricing.isFresh(QStringLiteral("free"), appStoreID, at);
}

bool WharfenKippetCoordinator::shouldScanProduct(const WharfenPromoProduct &product,
                                                 const QSet<QString> &attemptedKeys) const
{
    const QString key = purchaseAttemptKey(product);
    // A key tried in this run is out, whatever its result. This lets the scan end even when an app
    // still needs a check after its request.
    if (!product.appStoreId || attemptedKeys.contains(key))
        return false;
    // An app asked for by id skips both the need check and the spacing. A forced scan skips only
    // the spacing and still asks needsPurchaseCheck.
    if (m_specificProducts.contains(product.id))
        return true;
    if (!needsPurchaseCheck(product, m_forceNegativeScan))
        return false;
    if (m_forceNegativeScan)
        return true;
    // The attempt time comes from the saved preferences, so the spacing also holds across
    // restarts.
    if (const auto last = m_state.purchaseAttempts.constFind(key); last != m_state.purchaseAttempts.cend())
        return last->msecsTo(now()) >= purchaseSpacingSeconds * 1000;
    return true;
}

void WharfenKippetCoordinator::startPurchaseScan(bool force, std::optional<QString> productID)
{
    if (!canStartDuties() || !m_session)
        return;
    // Recorded before looking for a running task: a live scan reads both on its next pass, so it
    // takes up the request without a second task.
    m_forceNegativeScan = m_forceNegativeScan || force;
    if (productID)
        m_specificProducts.insert(*productID);
    if (m_purchaseTask) {
        // The running task is cancelled but has not ended, as after a quick switch to the
        // background and back. It will scan no more, so purchaseTask is told to start a new scan
        // when it finishes.
        if (m_purchaseTask->cancellation.isCancelled())
            m_resumePurchaseScan = true;
        return;
    }
    const auto [id, token] = installTask(m_purchaseTask, &WharfenKippetCoordinator::purchaseTaskChanged);
    purchaseTask(Self(this), m_epoch, id, token);
}

QCoro::Task<void> WharfenKippetCoordinator::purchaseTask(Self self, QString epoch, quint64 taskID,
                                                         CancellationToken token)
{
    co_await runPurchaseScan(self, epoch, token);
    // After a reset the slot and the progress belong to the new scope, so an old task leaves both
    // alone.
    if (!self || !self->ownsTask(self->m_purchaseTask, epoch, taskID))
        co_return;
    self->replaceTask(self->m_purchaseTask, std::nullopt, &WharfenKippetCoordinator::purchaseTaskChanged);
    self->setPurchaseProgress(std::nullopt);
    const bool resume = self->m_resumePurchaseScan;
    // Cleared before the restart, so that one request leads to one new scan. The slot is already
    // empty by now; otherwise startPurchaseScan would return without starting.
    self->m_resumePurchaseScan = false;
    if (self->m_foreground && (resume || (!token.isCancelled() && !self->m_specificProducts.isEmpty())))
        self->startPurchaseScan(false, std::nullopt);
}

QCoro::Task<void> WharfenKippetCoordinator::runPurchaseScan(Self self, QString epoch, CancellationToken token)
{
    if (!self || !self->m_session)
        co_return;
    const Session session = *self->m_session;
    WharfenPromoAPI *api = self->m_api;
    const QDateTime startedAt = self->now();
    QSet<QString> attempted;
    qint64 completed = 0;
    qint64 withPurchases = 0;
    qint64 withoutPurchases = 0;

    while (self && self->m_foreground) {
        if (token.isCancelled() || !self->isCurrent(epoch, session))
            break;
        // The selection is rebuilt on each pass, because the catalog, the force flag and the
        // requested ids can change during a request. Only the first app by name is taken from it.
        QList<WharfenPromoProduct> selected;
        for (const WharfenPromoProduct &product : self->catalog()) {
            if (self->shouldScanProduct(product, attempted))
                selected.append(product);
        }
        sortProductsByName(selected);
        if (selected.isEmpty() || !selected.first().appStoreId)
            break;
        const WharfenPromoProduct product = selected.first();
        const QString appStoreID = *product.appStoreId;
        const QString key = purchaseAttemptKey(product);
        attempted.insert(key);
        self->m_specificProducts.remove(product.id);
        // With 2 apps done and 10 still selected, the total is 12 and the title reads 3 of 12. The
        // total can move when the selection changes.
        self->setPurchaseProgress(WharfenPurchaseScanProgress{completed, completed + selected.size(), product.name,
                                                              withPurchases, withoutPurchases, startedAt});

        std::exception_ptr failure;
        try {
            // The attempt is saved before the request, so a request that fails or is interrupted
            // also counts for the spacing. If saving fails, no request is sent.
            WharfenKippetPreferences copy = self->m_state;
            copy.purchaseAttempts.insert(key, self->now());
            self->saveState(copy, session);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            std::optional<WharfenPurchaseAvailabilityResponse> answer;
            try {
                if (!api)
                    throw CancelledError();
                WharfenPromoCall call{.method = QStringLiteral("GET"),
                                      .path = {product.id, QStringLiteral("purchase-availability")},
                                      .timeout = purchaseRequestTimeout};
                answer = co_await api->request<WharfenPurchaseAvailabilityResponse>(std::move(call), session, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (!failure) {
                // An answer that arrives after a cancellation, a move to the background or a
                // change of scope is dropped without being applied or counted.
                if (!self->isCurrent(epoch, session) || !self->m_foreground || token.isCancelled())
                    break;
                try {
                    self->applyPurchaseAnswer(product, *answer, withPurchases, withoutPurchases);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        if (failure) {
            // A cancelled request says nothing about the record, so it ends the scan without
            // marking the app outdated.
            if (isCancellation(failure))
                break;
            if (self->isCurrent(epoch, session) && self->m_foreground)
                self->markPurchaseOutdated(product);
        }
        ++completed;
    }
    if (self && self->isCurrent(epoch, session) && !token.isCancelled()) {
        // Ids that match no listed app are still in the set here. Left there, they would make
        // purchaseTask start scan after scan with nothing to fetch.
        self->m_forceNegativeScan = false;
        self->m_specificProducts.clear();
    }
}

// Checks the answer against the current catalog, stores it through applyAvailability and updates
// the caller's counters. An answer that does not fit is ignored without an error, so the old
// record stays.
void WharfenKippetCoordinator::applyPurchaseAnswer(const WharfenPromoProduct &product,
                                                   const WharfenPurchaseAvailabilityResponse &answer,
                                                   qint64 &withPurchases, qint64 &withoutPurchases)
{
    const QString appStoreID = product.appStoreId.value_or(QString());
    if (answer.productId != product.id)
        return;
    const std::optional<WharfenPromoProduct> current = findProduct(catalog(), product.id, appStoreID);
    if (!current)
        return;
    WharfenPurchaseAvailability record = answer.purchaseAvailability;
    if (record.appleAppId != appStoreID
        || (!isKnownPurchaseStatus(record.status) && record.status != QStringLiteral("unknown")))
        return;
    // An "unknown" answer does not wipe out an earlier result. A stored "none" is kept with its
    // old check time and marked stale, so needsPurchaseCheck still asks for the app in a later
    // scan.
    if (record.status == u"unknown" && current->purchaseAvailability
        && current->purchaseAvailability->appleAppId == appStoreID
        && isKnownPurchaseStatus(current->purchaseAvailability->status)) {
        record.status = current->purchaseAvailability->status;
        record.checkedAt = current->purchaseAvailability->checkedAt;
        record.stale = true;
    }
    if (!m_dependencies.applyAvailability)
        throw CancelledError();
    m_dependencies.applyAvailability(product.id, appStoreID, record);
    if (record.status == u"hasPurchases")
        ++withPurchases;
    else if (record.status == u"none")
        ++withoutPurchases;
}

void WharfenKippetCoordinator::markPurchaseOutdated(const WharfenPromoProduct &product)
{
    const QString appStoreID = product.appStoreId.value_or(QString());
    const std::optional<WharfenPromoProduct> current = findProduct(catalog(), product.id, appStoreID);
    if (!current || !current->purchaseAvailability || !m_dependencies.applyAvailability)
        return;
    // Status and check time are kept, so the last known result stays visible; the stale mark makes
    // the app eligible for a later scan.
    WharfenPurchaseAvailability record = *current->purchaseAvailability;
    record.stale = true;
    if (record.downloadPricing)
        record.downloadPricing->stale = true;
    record.error = purchaseRefreshFailedMessage;
    // The caller has no handler around this call, so an exception from here would end the whole
    // scan over one app.
    try {
        m_dependencies.applyAvailability(product.id, appStoreID, record);
    } catch (...) {
    }
}

// ---- activation re-checks

bool WharfenKippetCoordinator::shouldRecheckActivation(const WharfenAppleBatchVerification &batch,
                                                       const QDateTime &at) const
{
    const QString key = batch.batchId.toLower();
    const auto attemptEntry = m_state.activationAttempts.constFind(key);
    const std::optional<WharfenActivationAttempt> attempt =
        attemptEntry == m_state.activationAttempts.cend() ? std::nullopt
                                                          : std::optional<WharfenActivationAttempt>(*attemptEntry);
    std::optional<QDateTime> lastTouch = readTime(batch.checkedAt);
    // The last touch is the later of the service's check and this device's own attempt, so a
    // failed attempt also delays the next one.
    if (attempt && (!lastTouch || attempt->attemptedAt > *lastTouch))
        lastTouch = attempt->attemptedAt;
    const std::optional<QDateTime> end = readTime(batch.activationEndsAt);
    // Asks once for each activation end. With the end at 12:00 and the last check at 11:50, it is
    // due at 12:01; an attempt then records 12:00 and the case is closed. If the end moves to
    // 13:00, the recorded value no longer matches and a new check can fall due.
    const bool deadlineDue = end && at >= *end && (!lastTouch || *lastTouch < *end)
                             && !(attempt && attempt->deadlineAttempted == *end);
    const bool overdue = end && end->msecsTo(at) > activationOverdueSeconds * 1000;
    const bool spaced = !lastTouch || lastTouch->msecsTo(at) >= activationSpacingSeconds * 1000;

    // Long past the end, a batch is tried at most once per stay in the foreground, and only when
    // the normal spacing has passed too.
    if (overdue) {
        if (m_overdueActivationAttempts.contains(key))
            return false;
        if (!spaced)
            return false;
        return batch.needsActivationRecheck(at, true);
    }
    if (!batch.needsActivationRecheck(at, deadlineDue))
        return false;
    // A due deadline does not wait for the spacing: a batch checked at 11:59 with its end at 12:00
    // may be asked about again at 12:00.
    return deadlineDue || spaced;
}

void WharfenKippetCoordinator::recordActivationAttempt(const WharfenAppleBatchVerification &batch,
                                                       const QDateTime &attemptAt)
{
    if (!m_session)
        throw CancelledError();
    const QString key = batch.batchId.toLower();
    const std::optional<QDateTime> end = readTime(batch.activationEndsAt);
    std::optional<QDateTime> deadlineAttempted;
    // An attempt at or after the end marks that end as asked for. An earlier attempt carries the
    // existing mark over, since the new entry replaces the old one whole.
    if (end && attemptAt >= *end)
        deadlineAttempted = end;
    else if (const auto existing = m_state.activationAttempts.constFind(key);
             existing != m_state.activationAttempts.cend())
        deadlineAttempted = existing->deadlineAttempted;
    WharfenKippetPreferences copy = m_state;
    copy.activationAttempts.insert(key, {attemptAt, deadlineAttempted});
    saveState(copy, *m_session);
    // Marked only after the save has succeeded, so a failed save does not use up the batch's one
    // overdue try.
    if (end && end->msecsTo(attemptAt) > activationOverdueSeconds * 1000)
        m_overdueActivationAttempts.insert(key);
}

void WharfenKippetCoordinator::startActivationRecheck()
{
    if (m_activationTask || !canStartDuties())
        return;
    const auto [id, token] = installTask(m_activationTask, &WharfenKippetCoordinator::activationTaskChanged);
    activationTask(Self(this), m_epoch, id, token);
}

QCoro::Task<void> WharfenKippetCoordinator::activationTask(Self self, QString epoch, quint64 taskID,
                                                           CancellationToken token)
{
    co_await runActivationRecheck(self, token);
    if (!self || !self->ownsTask(self->m_activationTask, epoch, taskID))
        co_return;
    self->replaceTask(self->m_activationTask, std::nullopt, &WharfenKippetCoordinator::activationTaskChanged);
}

QCoro::Task<void> WharfenKippetCoordinator::runActivationRecheck(Self self, CancellationToken token)
{
    if (!self || !self->m_session)
        co_return;
    const Session session = *self->m_session;
    if (!self->canStartDuties())
        co_return;
    self->setRecheckingActivation(true);
    const QString epoch = self->m_epoch;
    const auto recheck = self->m_dependencies.recheckBatch;
    // A copy of the list, because the catalog may be replaced during the waits while the loops
    // still refer to its products.
    const QList<WharfenPromoProduct> products = self->catalog();
    QSet<QString> considered;
    qint64 sum = 0;
    bool stopped = false;

    for (const WharfenPromoProduct &product : products) {
        for (const WharfenPromoPool &offer : product.offers) {
            const QList<WharfenAppleBatchVerification> batches =
                offer.appleVerification ? offer.appleVerification->batches : QList<WharfenAppleBatchVerification>();
            for (const WharfenAppleBatchVerification &batch : batches) {
                if (!self)
                    co_return;
                // Tested before each batch, since the previous request may have taken long enough
                // for the scope or the foreground to change.
                if (!self->isCurrent(epoch, session) || !self->m_foreground || token.isCancelled()) {
                    stopped = true;
                    break;
                }
                const QString key = batch.batchId.toLower();
                const QDateTime at = self->now();
                if (considered.contains(key))
                    continue;
                // The same batch can appear under several offers; it is looked at once per run,
                // whether or not it is then sent.
                considered.insert(key);
                if (!self->shouldRecheckActivation(batch, at))
                    continue;
                int sent = 0;
                // A failure counts as no requests sent and does not keep the other batches from
                // being checked.
                try {
                    if (recheck)
                        sent = co_await recheck(product.id, offer.id, batch.batchId, at);
                } catch (...) {
                }
                if (!self)
                    co_return;
                sum += sent;
                // The limit is tested after each batch, so the last one may take the sum past it.
                // `stopped` carries the end of the run out through the two outer loops.
                if (sum >= activationRequestsPerRun) {
                    stopped = true;
                    break;
                }
            }
            if (stopped)
                break;
        }
        if (stopped)
            break;
    }
    // After a scope change reset has already cleared the flag, and a newer run may have set it
    // again.
    if (self && self->isCurrent(epoch, session))
        self->setRecheckingActivation(false);
}

} // namespace kippet

#include "moc_WharfenKippetCoordinator.cpp"
