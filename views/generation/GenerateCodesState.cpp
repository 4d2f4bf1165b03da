/*
 * Holds the form behind the Generate Codes sheet, runs its loads and operations, and derives
 * titles, buttons and layout from the current fields. A load for the current scope (product,
 * server, workspace, member) looks for a saved request; without one it fetches purchases, and
 * choosing a purchase loads its options, which fill the form. Pressing Generate turns the form
 * into a request for the controller, and the saved intent then takes the form's place. Coroutines
 * suspend often, so after waiting they check that this object still exists, and the loads also
 * check that the scope has not moved on, before they write fields.
 */
#include "views/generation/GenerateCodesState.h"

#include "generation/WharfenCodeGenerationController.h"
#include "library/offer/OfferDates.h"
#include "library/offer/PromoDetails.h"
#include "platform/Clock.h"
#include "views/library/AppFilters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace kippet::generationview {

// Kept apart from the controller's purchases: purchaseKeys() appends this key itself when the
// paid-download check succeeded, so selectedPurchase() has no purchase to return for it and no
// options are loaded.
const QString GenerateCodesState::appDownloadKey = QStringLiteral("appDownload");
// Marker value for m_offerID. request() then describes a new offer from the form fields instead of
// sending the id of an existing one.
const QString GenerateCodesState::newOfferKey = QStringLiteral("new");

namespace {

const QString productionEnvironment = QStringLiteral("production");
const QString sandboxEnvironment = QStringLiteral("sandbox");
const QString replaceIntroOffers = QStringLiteral("replaceIntroOffers");

QString generateGroupedNumber(qint64 value)
{
    return QLocale().toString(value);
}

QString generateTrimmed(const QString &text)
{
    return text.trimmed();
}

// QSet has no dependable iteration order, so sorting gives equal selections the same list in the
// request.
QList<QString> generateSorted(const QSet<QString> &set)
{
    QList<QString> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// A JSON number that is a whole number (within the exact range of a double).
std::optional<qint64> generateJsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Rejects fractions such as 2.5 and magnitudes above 9.0e15, which lies just below 2^53 (about
    // 9.007e15), where doubles stop representing every whole number. The cast to qint64 that
    // follows therefore loses nothing.
    if (number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

QSet<QString> generateTerritoryIDs(const WharfenAppleGenerationOptions &options)
{
    QSet<QString> ids;
    for (const auto &territory : options.territories)
        ids.insert(territory.id);
    return ids;
}

// Gives nothing for an absent action, broken JSON, a non-object or a count that is not whole.
// Callers differ on what that means: loadScope() keeps the count it already has, while
// importRetryNote() shows 0.
std::optional<qint64> generateWebCodeCount(const std::optional<QByteArray> &actionJSON)
{
    if (!actionJSON)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*actionJSON, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return generateJsonInteger(document.object().value(QStringLiteral("webCodeCount")));
}

} // namespace

// ---- defaults ----

QString KippetGenerateDefaults::storageKey(const QString &productID)
{
    return QStringLiteral("kippet.generate.defaults.") + productID;
}

// Both counts are written together as one JSON object per product. load() reads them back through
// generateJsonInteger(), so the key names here and there have to stay the same.
void KippetGenerateDefaults::save(const QString &productID, QSettings &settings, const KippetGenerateDefaults &value)
{
    QJsonObject object;
    object.insert(QStringLiteral("count"), double(value.count));
    object.insert(QStringLiteral("webCount"), double(value.webCount));
    settings.setValue(appFiltersSettingsKey(storageKey(productID)), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// All or nothing: if either count is missing or not a whole number, the stored value is treated as
// absent, so a half-read pair never reaches the form.
std::optional<KippetGenerateDefaults> KippetGenerateDefaults::load(const QString &productID, QSettings &settings)
{
    const QVariant stored = settings.value(appFiltersSettingsKey(storageKey(productID)));
    if (!stored.isValid())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto count = generateJsonInteger(object.value(QStringLiteral("count")));
    const auto webCount = generateJsonInteger(object.value(QStringLiteral("webCount")));
    if (!count || !webCount)
        return std::nullopt;
    return KippetGenerateDefaults{*count, *webCount};
}

// ---- request builder helpers ----

QString defaultReferenceName(const QString &purchaseName)
{
    constexpr qsizetype limit = 64;
    if (purchaseName.size() <= limit)
        return purchaseName;
    // The limit counts UTF-16 units, but the cut falls on a grapheme boundary so that no visible
    // character is split. If an emoji fills units 64 and 65, the boundary after it is 65, the loop
    // stops, and the name is cut to 63 units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, purchaseName);
    qsizetype end = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0 && next <= limit; next = finder.toNextBoundary())
        end = next;
    return purchaseName.left(end);
}

// The day is taken in the formatter's time zone, not the device's, because near midnight the two
// can differ. addMonths() shortens the day where the target month is too short: 30 November gives
// 28 February, or 29 in a leap year.
QString defaultExpiry(const QDateTime &now)
{
    const PacificDateFormatter formatter = pacificDateFormatter();
    const QDateTime local = now.toTimeZone(formatter.timeZone());
    const QDate target = local.date().addMonths(3);
    if (!target.isValid())
        return QString();
    return target.toString(QStringLiteral("yyyy-MM-dd"));
}

qint64 clampedCount(qint64 count, const WharfenAppleGenerationRange &range)
{
    // For a range of 1 to 500, a count of 700 becomes 500 and 0 becomes 1. If the range arrives
    // with max below min, say 10 and 5, the upper bound is raised to min, so the result is 10
    // whatever the count.
    if (count >= range.min && count <= range.max)
        return count;
    return std::min(std::max(count, range.min), std::max(range.min, range.max));
}

// ---- task bookkeeping ----

// Counts a running load or operation while it lives; tells the sheet when
// the count changes.
class GenerateCodesState::Running {
public:
    explicit Running(GenerateCodesState *state) : m_state(state)
    {
        ++m_state->m_running;
        // Only the steps from 0 to 1 and back to 0 are announced. When loadScope() calls
        // loadPurchaseChoices(), the count goes 1, 2, 1 without a signal for the inner one.
        if (m_state->m_running == 1)
            m_state->notify();
    }
    ~Running()
    {
        if (!m_state)
            return;
        --m_state->m_running;
        if (m_state->m_running == 0)
            m_state->notify();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    // A suspended coroutine keeps its Running in its frame and can outlive the state, so the
    // destructor has to be able to see that the state is gone.
    QPointer<GenerateCodesState> m_state;
};

// ---- life ----

GenerateCodesState::GenerateCodesState(WharfenSyncController &sync, WharfenPromoProduct product,
                                       bool canImportAppCodes, std::function<void()> importAppCodes, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_canImportAppCodes(canImportAppCodes),
      m_importAppCodes(std::move(importAppCodes)), m_clock(std::make_shared<SystemClock>()),
      m_opener(desktopSetupLinkOpener())
{
    // A factory rather than one held object: openSettings() creates a QSettings for each use and
    // the caller owns it. A factory that returns null simply means no saved defaults.
    m_settings = [] { return std::make_unique<QSettings>(); };
    // The cast gives null when the object is of another type, and the pointer also clears if the
    // controller is destroyed. That is why the methods below test it before use.
    m_controller = qobject_cast<WharfenCodeGenerationController *>(sync.codeGeneration().object());

    // These signals can mean a different account or catalog, so they go through watchScope(),
    // which may start a load. The controller's signals further down only announce a change.
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::productsChanged,
                        &WharfenSyncController::policyChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                        &WharfenSyncController::offlineStorageErrorChanged})
        connect(&sync, signal, this, &GenerateCodesState::watchScope);
    if (m_controller) {
        using C = WharfenCodeGenerationController;
        for (auto signal : {&C::purchasesChanged, &C::optionsChanged, &C::intentsChanged, &C::isLoadingChanged,
                            &C::isWorkingChanged, &C::progressChanged, &C::errorMessageChanged, &C::setupIssueChanged,
                            &C::setupURLChanged, &C::storageErrorChanged, &C::finishingSyncErrorChanged,
                            &C::productContextChanged, &C::purchasesLoadedForChanged})
            connect(m_controller, signal, this, &GenerateCodesState::notify);
    }
}

GenerateCodesState::~GenerateCodesState()
{
    // Nothing may hear of this object once it goes.
    disconnect();
    // Cancelling asks the loads to stop, but a suspended coroutine may still resume later. Its own
    // QPointer check after the wait is what keeps it from touching this object.
    m_scopeTask.cancel();
    m_purchaseTask.cancel();
}

void GenerateCodesState::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = std::move(clock);
}

QDateTime GenerateCodesState::now() const
{
    return m_clock->now();
}

void GenerateCodesState::notify()
{
    Q_EMIT changed();
}

std::optional<GenerateCodesState::Session> GenerateCodesState::session() const
{
    if (!m_sync)
        return std::nullopt;
    return m_sync->session();
}

std::unique_ptr<QSettings> GenerateCodesState::openSettings() const
{
    return m_settings ? m_settings() : nullptr;
}

WharfenCodeGenerationController *GenerateCodesState::controller() const
{
    return m_controller.data();
}

void GenerateCodesState::importAppCodes()
{
    if (m_canImportAppCodes && m_importAppCodes)
        m_importAppCodes();
}

// The guard keeps repeated show events from starting the loads again. The purchase task is started
// as well because a key set while hidden did not start one; with no matching purchase it ends at
// once.
void GenerateCodesState::appear()
{
    if (m_shown)
        return;
    m_shown = true;
    startScopeTask();
    restartPurchaseTask();
}

void GenerateCodesState::disappear()
{
    if (!m_shown)
        return;
    m_shown = false;
    m_scopeTask.cancel();
    m_purchaseTask.cancel();
    notify();
}

// Every signal announces a change, but the load starts again only when the scope held by the task
// differs from the current one. While the sheet is hidden nothing starts, since appear() will do
// it.
void GenerateCodesState::watchScope()
{
    notify();
    if (m_shown && m_scopeTask.key().toString() != currentScope())
        startScopeTask();
}

void GenerateCodesState::startScopeTask()
{
    const auto ticket = m_scopeTask.restart(currentScope());
    runScopeTask(ticket);
}

void GenerateCodesState::restartPurchaseTask()
{
    const auto ticket = m_purchaseTask.restart(m_purchaseKey);
    runPurchaseTask(ticket);
}

QCoro::Task<void> GenerateCodesState::runScopeTask(kit::KeyedTask::Ticket ticket)
{
    // The pointer is taken before the wait because `this` may be destroyed during it. The ticket
    // goes back to finish(), so the task can tell which run has ended.
    QPointer<GenerateCodesState> self(this);
    co_await loadScope(ticket.token);
    if (self)
        self->m_scopeTask.finish(ticket);
}

QCoro::Task<void> GenerateCodesState::runPurchaseTask(kit::KeyedTask::Ticket ticket)
{
    QPointer<GenerateCodesState> self(this);
    co_await loadSelectedPurchaseOptions(ticket.token);
    if (self)
        self->m_purchaseTask.finish(ticket);
}

// ---- fields and their change rules ----

void GenerateCodesState::setPurchaseKey(const QString &key)
{
    // Setting the same key again does nothing, not even a reload of the options. Code that needs a
    // reload for an unchanged key must clear the key first, as restoreFromSavedRequest() does, or
    // load the options itself, as runCheckSetupAgain() does.
    if (m_purchaseKey == key)
        return;
    m_purchaseKey = key;
    notify();
    if (m_shown)
        restartPurchaseTask();
}

void GenerateCodesState::setOfferID(const QString &id) { assign(m_offerID, id); }
void GenerateCodesState::setReferenceName(const QString &name) { assign(m_referenceName, name); }
void GenerateCodesState::setPublicName(const QString &name) { assign(m_publicName, name); }
void GenerateCodesState::setExpiresOn(const QString &day) { assign(m_expiresOn, day); }
void GenerateCodesState::setCustomers(const QSet<QString> &customers) { assign(m_customers, customers); }
void GenerateCodesState::setTerritories(const QSet<QString> &territories) { assign(m_territories, territories); }
void GenerateCodesState::setDuration(const QString &duration) { assign(m_duration, duration); }
void GenerateCodesState::setIntroEligibility(const QString &mode) { assign(m_introEligibility, mode); }
void GenerateCodesState::setWebCount(qint64 count) { assign(m_webCount, count); }
void GenerateCodesState::setActiveIntentID(const std::optional<QString> &id) { assign(m_activeIntentID, id); }
void GenerateCodesState::setCandidateID(const QString &id) { assign(m_candidateID, id); }
void GenerateCodesState::setMoreOptionsExpanded(bool expanded) { assign(m_moreOptionsExpanded, expanded); }

void GenerateCodesState::setRestoredRequest(const std::optional<WharfenGenerationRequest> &request)
{
    assign(m_restoredRequest, request);
}

void GenerateCodesState::setCustomer(const QString &code, bool on)
{
    // Changes a copy and passes it to the whole-set setter, so that a single tick and a bulk
    // change take the same path.
    QSet<QString> customers = m_customers;
    on ? void(customers.insert(code)) : void(customers.remove(code));
    setCustomers(customers);
}

void GenerateCodesState::setTerritory(const QString &id, bool on)
{
    QSet<QString> territories = m_territories;
    on ? void(territories.insert(id)) : void(territories.remove(id));
    setTerritories(territories);
}

void GenerateCodesState::selectAllTerritories()
{
    const auto options = selectedOptions();
    if (!options)
        return;
    setTerritories(generateTerritoryIDs(*options));
}

void GenerateCodesState::setAutoRenew(bool on)
{
    // The rule below runs only when the value really changes. Turning renewal back on leaves the
    // eligibility mode as it is.
    if (m_autoRenew == on)
        return;
    m_autoRenew = on;
    notify();
    // A free period that does not renew replaces an introductory offer.
    if (!on)
        setIntroEligibility(replaceIntroOffers);
}

void GenerateCodesState::setWebsite(bool on)
{
    if (m_website == on)
        return;
    m_website = on;
    notify();
    if (!on) {
        setWebCount(0);
    } else if (m_webCount == 0) {
        // Turning the page on with no share yet picks the policy default, at least 1, but not more
        // than the batch. A default of 50 gives 50 for a batch of 500 and 20 for a batch of 20;
        // without a policy the share is 1. A share that is already set is kept.
        const qint64 policyDefault = m_sync && m_sync->policy() ? std::max<qint64>(m_sync->policy()->defaultWebCodes, 1) : 1;
        setWebCount(std::min(policyDefault, std::max<qint64>(m_count, 0)));
    }
}

void GenerateCodesState::setCount(qint64 count)
{
    if (m_count == count)
        return;
    m_count = count;
    notify();
    // Keeps the share between 1 and the batch while the page is on. Lowering the batch from 500 to
    // 30 takes a share of 50 down to 30, and raising it again does not bring the 50 back. A count
    // of zero or less leaves the share alone for validationMessage() to reject.
    if (m_website && count > 0)
        setWebCount(std::min(count, std::max<qint64>(m_webCount, 1)));
}

void GenerateCodesState::setEnvironment(const QString &environment)
{
    if (m_environment == environment)
        return;
    m_environment = environment;
    notify();
    if (const auto options = selectedOptions()) {
        const auto &range = environment == sandboxEnvironment ? options->capabilities.sandbox
                                                              : options->capabilities.production;
        // A count that does not fit the new environment goes to the smallest allowed one, not to
        // the nearest end: 500 in a sandbox range of 1 to 100 becomes 1. Without loaded options
        // there is no range, and the count stays.
        if (m_count < range.min || m_count > range.max)
            setCount(range.min);
    }
    if (environment == sandboxEnvironment) {
        setWebsite(false);
        // setWebsite(false) returns early when the page is already off, so a share left in the
        // field is cleared here separately.
        setWebCount(0);
    }
}

// ---- derived values ----

QString GenerateCodesState::currentScope() const
{
    // Any change of product, server, workspace or member gives a different string, which is how
    // loads notice that their result is out of date. Signed out, the last three parts are empty
    // and the string is the product id followed by three colons.
    const auto s = session();
    return m_product.id + QLatin1Char(':') + (s ? s->baseURL.toString() : QString()) + QLatin1Char(':') +
           (s ? s->identity.workspaceID : QString()) + QLatin1Char(':') + (s ? s->identity.memberID : QString());
}

std::optional<WharfenGenerationIntent> GenerateCodesState::activeIntent() const
{
    if (!m_controller)
        return std::nullopt;
    // The remembered id comes first; if it is unset or no longer in the list, the controller's own
    // active intent for the product is used. Clearing m_activeIntentID therefore does not
    // guarantee that this returns nothing.
    if (m_activeIntentID) {
        for (const auto &intent : m_controller->intents())
            if (intent.id == *m_activeIntentID)
                return intent;
    }
    return m_controller->activeIntent(m_product.id);
}

std::optional<WharfenGenerationSetupIssue> GenerateCodesState::setupIssue() const
{
    if (!m_controller)
        return std::nullopt;
    if (m_controller->setupIssue())
        return m_controller->setupIssue();
    // Once purchases have loaded for this product, a setup code stored in an older job no longer
    // counts. Only an issue the controller itself reports, checked above, outranks that.
    if (m_controller->purchasesLoadedFor() == m_product.id)
        return std::nullopt;
    const auto intent = activeIntent();
    if (!intent || !intent->job)
        return std::nullopt;
    return generationSetupIssue(intent->job->setupCode);
}

std::optional<QUrl> GenerateCodesState::setupURL() const
{
    const auto s = session();
    if (!s || !m_controller)
        return std::nullopt;
    // The controller's link is preferred, and the one stored in the job is the fallback. Either
    // way the result passes through validatedSetupURL() with the session's server, the product
    // slug and the issue, so callers get no unchecked candidate.
    std::optional<QUrl> candidate = m_controller->setupURL();
    if (!candidate) {
        const auto intent = activeIntent();
        if (intent && intent->job && intent->job->setupUrl)
            candidate = QUrl(*intent->job->setupUrl);
    }
    return validatedSetupURL(candidate, s->baseURL, m_product.slug,
                             setupIssue().value_or(WharfenGenerationSetupIssue::connectionMissing));
}

std::optional<WharfenPromoProduct> GenerateCodesState::liveProduct() const
{
    if (!m_sync)
        return std::nullopt;
    // m_product is the copy handed over at construction. Offers and import history change with
    // each sync, so they are read from the controller's current list, and a product that has left
    // the list gives nothing.
    for (const auto &product : m_sync->products())
        if (product.id == m_product.id)
            return product;
    return std::nullopt;
}

QList<WharfenGenerationIntent> GenerateCodesState::otherOpenIntents() const
{
    QList<WharfenGenerationIntent> list;
    if (!m_controller)
        return list;
    const auto shown = activeIntent();
    for (const auto &intent : m_controller->intents()) {
        if (intent.productID != m_product.id || (shown && shown->id == intent.id) ||
            generation::isSet(intent.discardedUnstarted))
            continue;
        // A request stays listed while it has no job, while its job is unfinished, or when the job
        // has ended but its codes are not yet on this device. The shown request and discarded ones
        // were skipped above.
        if (!intent.job || !generation::isTerminal(*intent.job) || generation::isSet(intent.needsOfflineSync))
            list.append(intent);
    }
    return list;
}

QStringList GenerateCodesState::purchaseKeys() const
{
    QStringList keys;
    if (m_controller)
        for (const auto &purchase : m_controller->purchases())
            keys.append(purchase.purchaseKey());
    if (m_hasPaidDownload)
        keys.append(appDownloadKey);
    return keys;
}

std::optional<WharfenAppleGenerationOptions> GenerateCodesState::selectedOptions() const
{
    // After a change of purchase the controller may still hold the options of the previous one.
    // Comparing the keys keeps those from being shown or used in a request for the new purchase.
    if (!m_controller || !m_controller->options() || m_controller->options()->purchase.purchaseKey() != m_purchaseKey)
        return std::nullopt;
    return m_controller->options();
}

std::optional<WharfenApplePurchase> GenerateCodesState::selectedPurchase() const
{
    if (!m_controller)
        return std::nullopt;
    for (const auto &purchase : m_controller->purchases())
        if (purchase.purchaseKey() == m_purchaseKey)
            return purchase;
    return std::nullopt;
}

std::optional<WharfenGenerationRequest> GenerateCodesState::request() const
{
    const auto options = selectedOptions();
    if (!options || options->purchase.purchaseKey() != m_purchaseKey)
        return std::nullopt;
    const auto live = liveProduct();
    if (!live || !live->importHistory)
        return std::nullopt;
    const WharfenApplePurchase &purchase = options->purchase;

    WharfenGenerationRequest request;
    // Every call makes a new request id, including the calls from validationMessage(). generate()
    // therefore builds once and sends that same object.
    request.requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.purchaseToken = purchase.purchaseToken;
    request.purchaseId = purchase.id;
    request.purchaseKind = purchase.kind;
    if (m_offerID == newOfferKey) {
        WharfenNewFreeOffer offer;
        offer.referenceName = generateTrimmed(m_referenceName);
        offer.customerEligibility = generateSorted(m_customers);
        offer.territoryIds = generateSorted(m_territories);
        // Duration, eligibility and renewal are set only for subscriptions; for other kinds the
        // fields stay unset even if the form holds values. An empty m_offerID sets neither a new
        // offer nor an existing one, which is left to the request's own validation.
        if (purchase.kind == QLatin1String("subscription")) {
            offer.duration = m_duration;
            offer.offerEligibility = m_introEligibility;
            offer.autoRenewEnabled = m_autoRenew;
        }
        request.newOffer = offer;
    } else if (!m_offerID.isEmpty()) {
        request.appleOfferId = m_offerID;
    }
    request.count = m_count;
    request.environment = m_environment;
    request.expiresOn = m_expiresOn;
    const QString publicName = generateTrimmed(m_publicName);
    if (!publicName.isEmpty())
        request.publicName = publicName;
    // The import generation comes from the live product, which is why a product without import
    // history gives no request at all.
    request.resetGeneration = live->importHistory->generation;
    // The share counts only in production with the page on. A number still in m_webCount in any
    // other case is sent as 0.
    request.webCodeCount = m_website && m_environment == productionEnvironment ? m_webCount : 0;
    return request;
}

// No message means the form can be submitted. The checks run from the most basic to the most
// specific, so the user sees the first thing to put right: a batch of 10 with a share of 20
// reports the share before the request is even built.
std::optional<QString> GenerateCodesState::validationMessage() const
{
    const auto options = selectedOptions();
    if (!options)
        return QStringLiteral("Choose a purchase to load its offers.");
    if (m_website && m_environment == productionEnvironment && (m_webCount < 1 || m_count < m_webCount))
        return QStringLiteral("Choose between one and the batch quantity for the Promo Page, or turn the Promo Page off.");
    const auto built = request();
    if (!built)
        return QStringLiteral("Sync Wharfen before preparing this batch.");
    return built->validationMessage(*options, now());
}

// ---- layout decisions ----

GenerateMainPart GenerateCodesState::mainPart() const
{
    // The order sets the priority: a saved request hides everything else. m_submitted covers the
    // gap after Generate is pressed and before the intent exists, so the editable form does not
    // stay up while the request is being prepared.
    if (activeIntent())
        return GenerateMainPart::savedRequest;
    if (m_submitted && m_controller && m_controller->isWorking())
        return GenerateMainPart::preparing;
    if (!setupIssue())
        return GenerateMainPart::editableForm;
    return GenerateMainPart::none;
}

SavedRequestCase GenerateCodesState::savedRequestCase(const WharfenGenerationIntent &intent) const
{
    const bool working = m_controller && m_controller->isWorking();
    if (intent.job) {
        const QString &next = intent.job->nextAction;
        // While work runs, a job is shown as a result unless its next action is chooseBatch or
        // reviewImport; those two keep the review on screen. isJobBusy() repeats this test, so a
        // change here has to be made there too.
        if (intent.job->status == QLatin1String("completed") ||
            (working && next != QLatin1String("chooseBatch") && next != QLatin1String("reviewImport")))
            return SavedRequestCase::result;
        return SavedRequestCase::review;
    }
    return working ? SavedRequestCase::preparing : SavedRequestCase::noJob;
}

bool GenerateCodesState::isJobBusy() const
{
    const auto intent = activeIntent();
    if (!intent || !intent->job)
        return false;
    const QString &next = intent->job->nextAction;
    // Also true for a completed job when nothing is running. Callers that mean activity, such as
    // actionBarMode(), check isWorking() as well.
    return intent->job->status == QLatin1String("completed") ||
           (m_controller && m_controller->isWorking() && next != QLatin1String("chooseBatch") &&
            next != QLatin1String("reviewImport"));
}

bool GenerateCodesState::isSubmitting() const
{
    if (!m_controller || !m_controller->isWorking())
        return false;
    const auto intent = activeIntent();
    // Covers two stretches of one submission: before the intent is saved, known only from
    // m_submitted, and after it is saved but has no job yet.
    return (!intent && m_submitted) || (intent && !intent->job);
}

bool GenerateCodesState::isFinished() const
{
    const auto intent = activeIntent();
    return intent && intent->job && intent->job->status == QLatin1String("completed") &&
           !generation::isSet(intent->needsOfflineSync) && !(m_controller && m_controller->isWorking());
}

QString GenerateCodesState::cancelTitle() const
{
    const auto intent = activeIntent();
    // The word is Close when work is running, the outcome is unclear or the job has gone past
    // prepared, since leaving then undoes nothing. cancelOrClose() cancels a job only while it is
    // prepared.
    if ((m_controller && m_controller->isWorking()) || (intent && intent->outcomeUncertain) ||
        (intent && intent->job && intent->job->status != QLatin1String("prepared")))
        return QStringLiteral("Close");
    return QStringLiteral("Cancel");
}

ActionBarMode GenerateCodesState::actionBarMode() const
{
    if (m_controller && m_controller->isWorking() && (isJobBusy() || isSubmitting()))
        return ActionBarMode::empty;
    // Without options or a saved request, the bar disappears only when there is nothing to act on:
    // choices not loaded, no purchases, or the app download chosen. While the options of an
    // ordinary purchase load, the bar stays, with Generate disabled by validationMessage().
    if (!selectedOptions() && !activeIntent() &&
        (!m_purchaseChoicesLoaded || purchaseKeys().isEmpty() || m_purchaseKey == appDownloadKey))
        return ActionBarMode::absent;
    return ActionBarMode::buttons;
}

// generate() tests this again when it runs, so it guards the operation as well as the look of the
// buttons.
bool GenerateCodesState::actionBarEnabled() const
{
    return m_sync && m_controller && !m_controller->isWorking() && !m_refreshingChoices && m_sync->isSignedIn() &&
           m_sync->hasLoadedCatalog() && !m_sync->offlineStorageError();
}

std::optional<QString> GenerateCodesState::progressText() const
{
    // The main part already shows a busy job or a submission, so this line stays empty then.
    // Otherwise the controller's own progress wins over the two general texts.
    if (isJobBusy() || isSubmitting())
        return std::nullopt;
    if (m_controller && m_controller->progress())
        return m_controller->progress();
    if (m_refreshingChoices)
        return QStringLiteral("Refreshing your choices\u2026");
    if (m_loadingPurchaseChoices)
        return QStringLiteral("Loading purchases\u2026");
    return std::nullopt;
}

std::optional<QString> GenerateCodesState::errorText() const
{
    if (!m_controller)
        return std::nullopt;
    // A storage error is shown even when a setup issue exists. The ordinary error message gives
    // way to the setup issue, so that one problem is not reported twice.
    if (m_controller->storageError())
        return m_controller->storageError();
    if (!setupIssue())
        return m_controller->errorMessage();
    return std::nullopt;
}

bool GenerateCodesState::showsDeviceSyncWarning() const
{
    const auto intent = activeIntent();
    return intent && generation::isSet(intent->needsOfflineSync) && !(m_controller && m_controller->isWorking());
}

QString GenerateCodesState::deviceSyncWarningText() const
{
    if (m_controller && m_controller->finishingSyncError())
        return *m_controller->finishingSyncError();
    return QStringLiteral("Codes are saved in Wharfen. Sync them to this device before handing them out.");
}

bool GenerateCodesState::isOwner() const
{
    const auto s = session();
    return s && s->role == QStringLiteral("owner");
}

bool GenerateCodesState::isCheckingSetup() const
{
    return m_loadingPurchaseChoices || (m_controller && m_controller->isLoading());
}

std::optional<QString> GenerateCodesState::validationLine() const
{
    // Hidden while loads run, because the fields are still being filled and a message would only
    // flash up. buttons() asks validationMessage() directly, so Generate stays disabled meanwhile.
    if (activeIntent() || m_loadingPurchaseChoices || (m_controller && m_controller->isLoading()) || m_refreshingChoices)
        return std::nullopt;
    return validationMessage();
}

QString GenerateCodesState::generateTitle() const
{
    return m_count == 1 ? QStringLiteral("Generate 1 Code")
                        : QStringLiteral("Generate ") + generateGroupedNumber(m_count) + QStringLiteral(" Codes");
}

QString GenerateCodesState::continueTitle(const WharfenGenerationIntent &intent) const
{
    if (!intent.job)
        return QStringLiteral("Continue");
    const WharfenGenerationJob &job = *intent.job;
    // Must come before the general reviewImport case below: a request whose action is already
    // import has been tried once, and this title says so instead of offering a first save.
    if (intent.action == QStringLiteral("import") && job.nextAction == QLatin1String("reviewImport"))
        return QStringLiteral("Try Again");
    if (job.nextAction == QLatin1String("start"))
        return job.review.count == 1
                   ? QStringLiteral("Generate 1 Code")
                   : QStringLiteral("Generate ") + generateGroupedNumber(job.review.count) + QStringLiteral(" Codes");
    if (job.nextAction == QLatin1String("chooseBatch"))
        return QStringLiteral("Use This Batch");
    if (job.nextAction == QLatin1String("reviewImport"))
        return QStringLiteral("Save Codes to Wharfen");
    return QStringLiteral("Continue");
}

bool GenerateCodesState::continueEnabled(const WharfenGenerationIntent &intent) const
{
    if (!intent.job)
        return true;
    const WharfenGenerationJob &job = *intent.job;
    if (job.nextAction == QLatin1String("none"))
        return false;
    if (job.nextAction == QLatin1String("chooseBatch"))
        return std::any_of(job.candidates.begin(), job.candidates.end(), [&](const WharfenGenerationCandidate &c) {
            // The chosen batch must be among the job's candidates and also match what was
            // reviewed, so an id left from an earlier choice does not enable the button.
            return c.batchId == m_candidateID && c.matchesReview(job.review);
        });
    if (job.nextAction == QLatin1String("reviewImport")) {
        // A repeated import keeps the share saved with its action, so the form's share and the
        // live history are not checked. A first import needs both, and compares the share with the
        // job's reviewed count rather than with m_count.
        if (intent.action == QStringLiteral("import"))
            return true;
        const auto live = liveProduct();
        if (!live || !live->importHistory)
            return false;
        if (m_website && (m_webCount < 1 || job.review.count < m_webCount))
            return false;
    }
    return true;
}

QList<GenerateButton> GenerateCodesState::buttons() const
{
    using K = GenerateButton::Kind;
    // The order matters: a request that can be refreshed or whose outcome is unclear gets only
    // that one button, even if its job looks finished. Done appears only when the job has ended
    // and no device sync is due.
    const auto intent = activeIntent();
    if (!intent) {
        const bool enabled = !validationMessage() && !(m_controller && m_controller->isLoading());
        return {{K::generate, generateTitle(), enabled, true}};
    }
    if (generation::isSet(intent->canRefreshReview))
        return {{K::refreshChoices, QStringLiteral("Refresh Choices"), true, true}};
    if (!intent->job || intent->outcomeUncertain)
        return {{K::checkStatus, QStringLiteral("Check Status"), true, true}};
    if (!generation::isTerminal(*intent->job)) {
        QList<GenerateButton> list{{K::continueJob, continueTitle(*intent), continueEnabled(*intent), true}};
        if (intent->job->status == QLatin1String("prepared"))
            list.append({K::changeChoices, QStringLiteral("Change Choices"), true, false});
        return list;
    }
    if (generation::isSet(intent->needsOfflineSync))
        return {{K::syncToDevice, QStringLiteral("Sync to This Device"), true, true}};
    return {{K::done, QStringLiteral("Done"), true, true}};
}

std::optional<WharfenAppleGenerationRange> GenerateCodesState::countRange() const
{
    const auto options = selectedOptions();
    if (!options)
        return std::nullopt;
    WharfenAppleGenerationRange range =
        m_environment == sandboxEnvironment ? options->capabilities.sandbox : options->capabilities.production;
    // Applies the rule of clampedCount() to the range itself, so a max below min becomes a single
    // allowed value instead of an upside-down range.
    range.max = std::max(range.min, range.max);
    return range;
}

// ---- texts ----

QString GenerateCodesState::offerDisplayName(const WharfenAppleGenerationOffer &offer) const
{
    if (const auto live = liveProduct()) {
        for (const auto &pool : live->offers) {
            if (!pool.details || !pool.details->referenceName)
                continue;
            if (*pool.details->referenceName == offer.name && pool.details->codeKind != QLatin1String("custom"))
                return pool.name;
        }
    }
    // Cuts a trailing hyphen followed by at least 16 hexadecimal digits, with the spaces around
    // the hyphen. "Spring - 0123456789abcdef" becomes "Spring", while "Spring - 2024" stays
    // because four digits are too few.
    static const QRegularExpression suffix(QStringLiteral("\\s*-\\s*[0-9a-fA-F]{16,}$"));
    QString name = offer.name;
    return name.replace(suffix, QString());
}

QString GenerateCodesState::newOfferSummary(const WharfenAppleGenerationOptions &options) const
{
    const QSet<QString> allCustomers(options.newFreeOffer.customerEligibility.begin(),
                                     options.newFreeOffer.customerEligibility.end());
    const QSet<QString> allRegions = generateTerritoryIDs(options);
    // The empty case is tested first; otherwise an empty selection would equal an empty list of
    // choices and read as "All". With three groups on offer and two chosen, the text says "2
    // customer groups".
    const QString customers = m_customers.isEmpty()       ? QStringLiteral("No customer groups selected")
                              : m_customers == allCustomers ? QStringLiteral("All eligible customers")
                                                            : QString::number(m_customers.size()) + QStringLiteral(" customer groups");
    const QString regions = m_territories.isEmpty()       ? QStringLiteral("No regions selected")
                            : m_territories == allRegions ? QStringLiteral("All available regions")
                                                          : QString::number(m_territories.size()) + QStringLiteral(" regions");
    return QStringLiteral("Free \u00B7 ") + customers + QStringLiteral(" \u00B7 ") + regions;
}

QString GenerateCodesState::requestTargetName() const
{
    // Goes from the most specific name to the most general: the typed public name, the chosen
    // existing offer, the purchase, and the product when no options are loaded. A new offer
    // matches no id in the list and so takes the purchase name.
    const QString trimmed = generateTrimmed(m_publicName);
    if (!trimmed.isEmpty())
        return trimmed;
    if (const auto options = selectedOptions()) {
        for (const auto &offer : options->offers)
            if (offer.id == m_offerID)
                return offerDisplayName(offer);
        return options->purchase.name;
    }
    return m_product.name;
}

QString GenerateCodesState::preparingDetailText() const
{
    const QString share = m_website && m_environment == productionEnvironment && m_webCount > 0
                              ? generateGroupedNumber(m_webCount) + QStringLiteral(" on the Promo Page")
                              : QStringLiteral("All private");
    return share + QStringLiteral(" \u00B7 Expires ") + expirationDisplayText(m_expiresOn);
}

QString GenerateCodesState::privateShareText() const
{
    return QStringLiteral("Anyone on the app's Wharfen Promo Page can claim these. The other ") +
           generateGroupedNumber(std::max<qint64>(m_count - m_webCount, 0)) +
           QStringLiteral(" stay private for you to hand out.");
}

QString GenerateCodesState::purchaseIcon(const QString &purchaseKey, const std::optional<WharfenApplePurchase> &purchase)
{
    if (purchaseKey == appDownloadKey)
        return QStringLiteral("arrow.down.app");
    if (purchase && purchase->kind == QLatin1String("subscription"))
        return QStringLiteral("arrow.triangle.2.circlepath");
    return QStringLiteral("bag");
}

QString GenerateCodesState::durationTitle(const QString &code)
{
    // Works on a copy because replace() changes its string. "ONE_MONTH" is split into two words
    // and becomes "One Month"; empty words from doubled underscores are skipped to keep left() and
    // mid() meaningful.
    QStringList words = QString(code).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

QString GenerateCodesState::candidateSummary(const WharfenGenerationCandidate &candidate)
{
    QStringList parts;
    parts << (candidate.numberOfCodes ? QString::number(*candidate.numberOfCodes) + QStringLiteral(" codes")
                                      : QStringLiteral("Unknown quantity"));
    parts << (candidate.expiresOn ? expirationDisplayText(*candidate.expiresOn) : QStringLiteral("Unknown expiration"));
    parts << candidate.environment.value_or(QStringLiteral("Unknown environment"));
    // The active flag has three states: unset reads as unknown, which is not the same as a known
    // false.
    parts << (!candidate.active ? QStringLiteral("Unknown status")
                                : *candidate.active ? QStringLiteral("Active")
                                                    : QStringLiteral("Not active yet"));
    parts << candidate.batchId;
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString GenerateCodesState::resultDetailText(const WharfenGenerationJob &job)
{
    // Reads the reviewed values stored in the job, not the form, so the text stays right if the
    // fields change later. preparingDetailText() is the counterpart that reads the form.
    const QString share = job.review.webCodeCount >= 1
                              ? generateGroupedNumber(job.review.webCodeCount) + QStringLiteral(" on the Promo Page")
                              : QStringLiteral("All private");
    return share + QStringLiteral(" \u00B7 Expires ") + expirationDisplayText(job.review.expiresOn);
}

QString GenerateCodesState::importRetryNote(const QByteArray &actionJSON)
{
    return QStringLiteral("Trying again keeps the same Promo Page share (") +
           QString::number(generateWebCodeCount(actionJSON).value_or(0)) +
           QStringLiteral(" codes) and doesn't generate another batch.");
}

bool GenerateCodesState::readsAsObject(const std::optional<QByteArray> &actionJSON)
{
    if (!actionJSON)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*actionJSON, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

// ---- filling the form ----

void GenerateCodesState::resetForScope(const QString &scope)
{
    // Fields are written directly and announced once at the end. The setters would apply their
    // rules between half-reset fields, for example cutting the saved share to fit an old batch
    // size.
    m_loadedScope = scope;
    m_activeIntentID.reset();
    m_purchaseKey.clear();
    m_offerID.clear();
    m_purchaseChoicesLoaded = false;
    m_hasPaidDownload = false;
    m_restoredRequest.reset();
    std::optional<KippetGenerateDefaults> saved;
    if (auto settings = openSettings())
        saved = KippetGenerateDefaults::load(m_product.id, *settings);
    m_referenceName.clear();
    m_publicName.clear();
    m_expiresOn.clear();
    m_environment = productionEnvironment;
    m_count = saved ? saved->count : 500;
    m_customers.clear();
    m_territories.clear();
    m_duration.clear();
    m_introEligibility.clear();
    m_candidateID.clear();
    // The saved counts are taken as stored, since no range is known before options load;
    // applyPurchaseOptions() fits them later.
    m_webCount = saved ? saved->webCount : 0;
    m_website = m_webCount > 0;
    notify();
    if (m_shown)
        restartPurchaseTask();
}

void GenerateCodesState::applyPurchaseOptions(const WharfenAppleGenerationOptions &options)
{
    // The restored request fills the form only if it belongs to the selected purchase, compared as
    // kind, colon, id. It is dropped afterwards, so a later reload of the same purchase starts
    // from the defaults.
    if (m_restoredRequest &&
        m_restoredRequest->purchaseKind + QLatin1Char(':') + m_restoredRequest->purchaseId == m_purchaseKey) {
        const WharfenGenerationRequest restored = *m_restoredRequest;
        const auto &offer = restored.newOffer;
        setOfferID(restored.appleOfferId.value_or(newOfferKey));
        setReferenceName(offer ? offer->referenceName : QString());
        setCustomers(offer ? QSet<QString>(offer->customerEligibility.begin(), offer->customerEligibility.end())
                           : QSet<QString>());
        setTerritories(offer ? QSet<QString>(offer->territoryIds.begin(), offer->territoryIds.end()) : QSet<QString>());
        setDuration(offer ? offer->duration.value_or(QString()) : QString());
        setIntroEligibility(offer ? offer->offerEligibility.value_or(QString()) : QString());
        setAutoRenew(offer ? offer->autoRenewEnabled.value_or(false) : false);
        // The order matters. setCount() and setEnvironment() can both change the share, so the
        // share is restored after them, and setWebsite() comes last so that a non-zero share is
        // kept instead of being replaced by the policy default.
        setCount(restored.count);
        setEnvironment(restored.environment);
        setExpiresOn(restored.expiresOn);
        setPublicName(restored.publicName.value_or(QString()));
        setWebCount(restored.webCodeCount);
        setWebsite(m_webCount > 0);
        setRestoredRequest(std::nullopt);
        return;
    }

    // 1. The offer: a free, active one whose name a Wharfen offer of the app
    // already uses, else the first free, active one, else a new free offer.
    QSet<QString> namesInUse;
    if (const auto live = liveProduct())
        for (const auto &pool : live->offers)
            if (pool.details && pool.details->referenceName)
                namesInUse.insert(*pool.details->referenceName);
    std::optional<QString> first;
    std::optional<QString> inUse;
    for (const auto &offer : options.offers) {
        if (!offer.active || offer.details.offerKind != QStringLiteral("free"))
            continue;
        if (!first)
            first = offer.id;
        if (!inUse && namesInUse.contains(offer.name))
            inUse = offer.id;
    }
    setOfferID(inUse ? *inUse : first ? *first : newOfferKey);
    setReferenceName(defaultReferenceName(options.purchase.name));
    setPublicName(QString());
    const auto &free = options.newFreeOffer;
    setCustomers(QSet<QString>(free.customerEligibility.begin(), free.customerEligibility.end()));
    setTerritories(generateTerritoryIDs(options));
    setDuration(free.durations.contains(QStringLiteral("ONE_MONTH")) ? QStringLiteral("ONE_MONTH") : QString());
    setIntroEligibility(free.offerEligibility.contains(replaceIntroOffers) ? replaceIntroOffers : QString());
    setAutoRenew(free.defaultAutoRenewEnabled.value_or(false));
    setCount(clampedCount(m_count, options.capabilities.production));
    // setCount() trims the share only while the page is on and the count really changes, so a
    // larger share can still be left over here.
    if (m_webCount > m_count)
        setWebCount(m_count);
    // A date already in the form survives a change of purchase; only an empty one gets the
    // default.
    if (m_expiresOn.isEmpty())
        setExpiresOn(defaultExpiry(now()));
}

// ---- loads ----

QCoro::Task<void> GenerateCodesState::loadScope(CancellationToken token)
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    if (!m_sync || !m_controller || !m_sync->session() || !m_sync->hasLoadedCatalog() || m_sync->offlineStorageError())
        co_return;
    const Session session = *m_sync->session();
    const QString scope = currentScope();
    // The form is reset only for a scope not loaded before, so showing the sheet again for the
    // same account keeps what was entered.
    if (scope != m_loadedScope)
        resetForScope(scope);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    controller->selectProduct(m_product.id, session);
    try {
        co_await controller->refreshSavedGenerations(m_product.id, session, token);
    } catch (...) {
    }
    // Everything checked before the wait may have changed during it: this object or the controller
    // may be gone, the load cancelled, or the account switched. The same test follows the later
    // waits for that reason.
    if (!self || !controller || token.isCancelled() || currentScope() != scope)
        co_return;
    const auto active = controller->activeIntent(m_product.id);
    setActiveIntentID(active ? std::optional<QString>(active->id) : std::nullopt);
    // With a saved request the form is not shown, so purchases are fetched only when there is
    // none. Fetching can bring new facts, so activeIntent() is asked again below rather than
    // reused.
    if (!activeIntent()) {
        co_await loadPurchaseChoices(session, true, token);
        if (!self || !controller || token.isCancelled() || currentScope() != scope)
            co_return;
    }
    if (const auto shown = activeIntent(); shown && generation::isSet(shown->needsOfflineSync)) {
        try {
            co_await controller->retryDeviceSync(shown->id, session);
        } catch (...) {
        }
        if (!self || !controller || token.isCancelled() || currentScope() != scope)
            co_return;
    }
    const auto shown = activeIntent();
    if (shown && shown->job) {
        // The fields take the reviewed values so that the share and its checks fit the job on
        // screen. Count and environment go first because their setters may change the share.
        const WharfenGenerationJobReview &review = shown->job->review;
        setEnvironment(review.environment);
        setCount(review.count);
        setExpiresOn(review.expiresOn);
        setWebCount(review.webCodeCount);
        setWebsite(m_webCount > 0);
        if (shown->action == QStringLiteral("import")) {
            // An import that was already attempted has its share fixed in the saved action, so
            // that number replaces the reviewed one when it can be read.
            if (const auto saved = generateWebCodeCount(shown->actionJSON)) {
                setWebCount(*saved);
                setWebsite(m_webCount > 0);
            }
        }
        co_return;
    }
    bool hasDefaults = false;
    if (auto settings = openSettings())
        hasDefaults = KippetGenerateDefaults::load(m_product.id, *settings).has_value();
    // The policy default applies only if nothing was saved for the product; a saved share of 0 is
    // a choice and stays 0. With a policy of 25 and a batch of 500, the page turns on with 25.
    if (m_webCount == 0 && !hasDefaults) {
        const qint64 policyDefault = m_sync->policy() ? m_sync->policy()->defaultWebCodes : 0;
        setWebCount(std::min(policyDefault, m_count));
        setWebsite(m_webCount > 0);
    }
}

QCoro::Task<bool> GenerateCodesState::checkPaidDownload(CancellationToken token)
{
    const WharfenPromoProduct product = liveProduct().value_or(m_product);
    co_return co_await productHasPaidDownload(product, now(), m_lookup, std::move(token));
}

QCoro::Task<void> GenerateCodesState::loadPurchaseChoices(Session session, bool reuse, CancellationToken token)
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    if (!controller)
        co_return;
    const QString scope = currentScope();
    setLoadingPurchaseChoices(true);
    setPurchaseChoicesLoaded(false);

    // The paid-download check runs beside the purchase load.
    CancellationSource checkSource = CancellationSource::linkedTo(token);
    QCoro::Task<bool> paidCheck = checkPaidDownload(checkSource.token());
    bool loaded = true;
    if (!(reuse && controller->purchasesLoadedFor() == m_product.id)) {
        try {
            loaded = co_await controller->loadPurchases(m_product.id, session, token);
        } catch (...) {
            loaded = false;
        }
    }
    if (!loaded)
        checkSource.cancel();
    // Awaited even after a failed load, so that the check has ended before this coroutine and its
    // cancellation source go away.
    const bool paid = co_await std::move(paidCheck);
    if (!self)
        co_return;
    // Results are used only if they still belong to this product and scope and no saved request
    // has appeared meanwhile. Otherwise the choices stay marked as not loaded.
    if (loaded && controller && !token.isCancelled() && currentScope() == scope &&
        controller->productContext() == m_product.id && !activeIntent()) {
        setHasPaidDownload(paid);
        const QString wanted = m_restoredRequest
                                   ? m_restoredRequest->purchaseKind + QLatin1Char(':') + m_restoredRequest->purchaseId
                                   : m_purchaseKey;
        const QStringList keys = purchaseKeys();
        // Keeps the wanted purchase if it still exists, picks the only one if there is just one,
        // and otherwise leaves the choice to the user. A restored request whose purchase is gone
        // is dropped below.
        const QString chosen = keys.contains(wanted) ? wanted : keys.size() == 1 ? keys.first() : QString();
        if (chosen != wanted)
            setRestoredRequest(std::nullopt);
        setPurchaseChoicesLoaded(true);
        // Comes last because a changed key starts the options load, which reads the restored
        // request and the purchase list settled above.
        setPurchaseKey(chosen);
    }
    // After a change of scope the flag belongs to the newer load, so this older one must not clear
    // it.
    if (currentScope() == scope)
        setLoadingPurchaseChoices(false);
}

QCoro::Task<void> GenerateCodesState::loadSelectedPurchaseOptions(CancellationToken token)
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    const auto s = session();
    if (!s || !controller)
        co_return;
    // Remembered before the wait so that options arriving after the user has switched purchase are
    // not written over the new choice.
    const QString key = m_purchaseKey;
    const QString scope = currentScope();
    const auto purchase = selectedPurchase();
    if (!purchase)
        co_return;
    if (!controller->reusableOptions(*purchase, now())) {
        try {
            co_await controller->loadOptions(m_product.id, *purchase, *s, token);
        } catch (...) {
        }
    }
    if (!self || !controller || token.isCancelled() || currentScope() != scope || m_purchaseKey != key)
        co_return;
    // A failed load is swallowed above, so the controller may hold nothing or the options of
    // another purchase; neither may fill the form.
    const auto options = controller->options();
    if (!options || options->purchase.purchaseKey() != key)
        co_return;
    applyPurchaseOptions(*options);
}

QCoro::Task<void> GenerateCodesState::runCheckSetupAgain()
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    const auto s = session();
    if (!s || !controller || controller->isWorking())
        co_return;
    const QString scope = currentScope();
    const auto remembered = activeIntent();
    bool loaded = false;
    try {
        loaded = co_await controller->loadPurchases(m_product.id, *s, {});
    } catch (...) {
    }
    if (!self || !controller || !loaded || currentScope() != scope)
        co_return;
    // Purchases have just loaded, so a job that failed over setup no longer needs to be shown. One
    // with an unclear outcome is kept, because codes may exist for it.
    if (remembered && remembered->job && remembered->job->status == QLatin1String("failed") &&
        remembered->job->setupCode && !remembered->outcomeUncertain)
        setActiveIntentID(std::nullopt);
    if (activeIntent())
        co_return;
    // Reuse is on since the purchases were fetched a moment ago. If the selected key does not
    // change, setPurchaseKey() starts no options load, which is why the options are loaded
    // explicitly below and then applied.
    co_await loadPurchaseChoices(*s, true, {});
    if (!self || !controller || currentScope() != scope)
        co_return;
    const auto purchase = selectedPurchase();
    if (!purchase)
        co_return;
    try {
        co_await controller->loadOptions(m_product.id, *purchase, *s, {});
    } catch (...) {
    }
    if (!self)
        co_return;
    co_await loadSelectedPurchaseOptions({});
}

// ---- operations ----

void GenerateCodesState::reloadOffers()
{
    // Started without a ticket or a way to cancel it; the key and scope checks inside discard a
    // late result. Applying the options sets the offer fields back to their defaults but keeps a
    // chosen expiry date.
    loadSelectedPurchaseOptions({});
}

void GenerateCodesState::reloadPurchases()
{
    if (const auto s = session())
        loadPurchaseChoices(*s, false, {});
}

void GenerateCodesState::checkSetupAgain()
{
    runCheckSetupAgain();
}

void GenerateCodesState::openSetupURL()
{
    // Only a link that passed the checks is ever handed to the browser.
    if (const auto url = setupURL(); url && m_opener)
        m_opener(*url);
}

void GenerateCodesState::press(GenerateButton::Kind kind)
{
    // Done and Generate work without a saved request, so they are handled first. The remaining
    // kinds act on the active intent and do nothing if it has gone since the button was drawn.
    if (kind == GenerateButton::Kind::done) {
        Q_EMIT dismissRequested();
        return;
    }
    if (kind == GenerateButton::Kind::generate) {
        generate();
        return;
    }
    if (const auto intent = activeIntent())
        act(kind, *intent);
}

QCoro::Task<void> GenerateCodesState::generate()
{
    // However it was pressed, the form is checked again as it stands now:
    // a button drawn for other values never spends codes on these.
    if (activeIntent() || validationMessage() || !actionBarEnabled() || (m_controller && m_controller->isLoading()))
        co_return;
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    const auto s = session();
    if (!s || !controller)
        co_return;
    const auto built = request();
    if (!built)
        co_return;
    // Set before the wait so that the sheet shows the preparing part at once, and cleared after
    // the outcome has been stored.
    setSubmitted(true);
    // Only production counts become the next defaults, so a small sandbox trial does not replace
    // them. With the page off the share is saved as 0, which loadScope() later reads as a
    // deliberate choice.
    if (m_environment == productionEnvironment) {
        if (auto settings = openSettings())
            KippetGenerateDefaults::save(m_product.id, *settings, {m_count, m_website ? m_webCount : 0});
    }
    const QString productID = m_product.id;
    std::optional<WharfenGenerationIntent> saved;
    try {
        saved = co_await controller->prepareGeneration(*built, productID, *s, true);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (saved) {
        setActiveIntentID(saved->id);
    } else if (const auto active = controller ? controller->activeIntent(productID) : std::nullopt) {
        setActiveIntentID(active->id);
    } else {
        setActiveIntentID(std::nullopt);
    }
    setSubmitted(false);
}

// Intent is taken by value because the caller's copy is gone after the first suspension, while
// this coroutine still needs it to restore the form.
QCoro::Task<void> GenerateCodesState::act(GenerateButton::Kind kind, WharfenGenerationIntent intent)
{
    using K = GenerateButton::Kind;
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    const auto s = session();
    if (!s || !controller)
        co_return;
    try {
        switch (kind) {
        case K::refreshChoices:
            // The form is refilled only if the controller confirms the discard; otherwise the
            // saved request may still matter and stays on screen.
            if (controller->discardUnstartedRequest(intent.id, *s))
                co_await restoreFromSavedRequest(intent, *s);
            break;
        case K::checkStatus:
            co_await controller->checkSavedRequest(intent.id, *s);
            break;
        case K::continueJob: {
            // Checked again when it runs, since the candidate, the share or the import history may
            // have changed after the button was drawn.
            if (!continueEnabled(intent))
                break;
            const auto live = liveProduct();
            const std::optional<qint64> generation =
                live && live->importHistory ? std::optional<qint64>(live->importHistory->generation) : std::nullopt;
            co_await controller->continueJob(intent.id, *s, m_candidateID, generation, m_website ? m_webCount : 0);
            break;
        }
        case K::changeChoices: {
            // A refused cancel leaves the job in place, so the form returns only when the job
            // really was cancelled.
            const bool cancelled = co_await controller->cancelUnstartedReview(intent.id, *s);
            if (cancelled && self)
                co_await restoreFromSavedRequest(intent, *s);
            break;
        }
        case K::syncToDevice:
            co_await controller->retryDeviceSync(intent.id, *s);
            break;
        case K::generate:
        case K::done:
            break;
        }
    } catch (...) {
        // The controller reports its own failures.
    }
}

QCoro::Task<void> GenerateCodesState::restoreFromSavedRequest(WharfenGenerationIntent intent, Session session)
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    setRefreshingChoices(true);
    setActiveIntentID(std::nullopt);
    // Clearing the key makes the later choice of the same purchase count as a change, which is
    // what loads its options and applies the restored request.
    setPurchaseKey(QString());
    try {
        setRestoredRequest(json::decode<WharfenGenerationRequest>(intent.requestJSON));
    } catch (...) {
        // A request that cannot be decoded is not fatal: the form comes back with default values
        // instead.
        setRestoredRequest(std::nullopt);
    }
    QPointer<WharfenSyncController> sync = m_sync;
    if (sync)
        co_await sync->syncCycle();
    if (!self)
        co_return;
    const auto now = sync ? sync->session() : std::nullopt;
    // The session may have changed during the sync. The choices are loaded only for the same
    // member, workspace and server that owned the request, so one account's form is not filled
    // under another.
    if (now && now->identity.memberID == session.identity.memberID &&
        now->identity.workspaceID == session.identity.workspaceID && now->baseURL == session.baseURL) {
        co_await loadPurchaseChoices(*now, false, {});
        if (!self)
            co_return;
    }
    setRefreshingChoices(false);
}

void GenerateCodesState::cancelOrClose()
{
    const auto intent = activeIntent();
    const auto s = session();
    // Only an idle, prepared job with a known outcome is cancelled on the way out. In every other
    // case the sheet closes and the saved request remains for the next opening.
    if (intent && intent->job && intent->job->status == QLatin1String("prepared") && !intent->outcomeUncertain &&
        !(m_controller && m_controller->isWorking()) && s) {
        cancelPreparedAndDismiss(*intent, *s);
        return;
    }
    Q_EMIT dismissRequested();
}

QCoro::Task<void> GenerateCodesState::cancelPreparedAndDismiss(WharfenGenerationIntent intent, Session session)
{
    QPointer<GenerateCodesState> self(this);
    Running running(this);
    QPointer<WharfenCodeGenerationController> controller = m_controller;
    bool cancelled = false;
    try {
        if (controller)
            cancelled = co_await controller->cancelUnstartedReview(intent.id, session);
    } catch (...) {
    }
    // If the cancel fails or is refused, the sheet stays open so that the request remains in view.
    if (self && cancelled)
        Q_EMIT self->dismissRequested();
}

} // namespace kippet::generationview

#include "moc_GenerateCodesState.cpp"
