/*
 * Builds a sync controller around test doubles and makes the small records that tests feed it. The
 * doubles note what the controller asks of them in a shared log or in counters, and some throw an
 * error that a test has set. The constructor prepares the offline store before the controller,
 * then signs in with the session that the scripted sign-in also hands out. A restart replaces the
 * controller alone; files, clock, log and stored session carry over.
 */
#include "tests/sync/CycleFixture.h"

#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"

#include <QDir>
#include <QFile>

namespace kippet::cycletest {

using memberauth::WharfenMemberSession;

namespace {

class QuietCodeGeneration final : public CodeGenerationCompanion {
public:
    void reset() override {}
    QObject *object() override { return &m_object; }

private:
    QObject m_object;
};

// Shares the log with the factory, so counts outlive this coordinator and keep adding up when a
// restarted controller gets a new one.
class LoggingCoordinator final : public CoordinatorCompanion {
public:
    explicit LoggingCoordinator(std::shared_ptr<CoordinatorLog> log) : m_log(std::move(log)) {}
    void updateSession(const WharfenMemberSession &) override { ++m_log->sessionUpdates; }
    void reset() override {}
    QCoro::Task<void> syncVisibility() override
    {
        ++m_log->visibilitySyncs;
        co_return;
    }
    void scheduleStartupWork() override {}
    void startPurchaseScan(bool force, std::optional<QString> productID) override
    {
        m_log->purchaseScans.append({force, productID});
    }
    void recordActivationAttempt(const WharfenAppleBatchVerification &batch, const QDateTime &at) override
    {
        // Thrown before the append, so a failed attempt leaves no entry. The error stays set and
        // fails later attempts too.
        if (m_log->activationAttemptError)
            std::rethrow_exception(m_log->activationAttemptError);
        m_log->activationAttempts.append({batch.batchId, at});
    }
    QObject *object() override { return &m_object; }

private:
    std::shared_ptr<CoordinatorLog> m_log;
    QObject m_object;
};

// The client's wait between attempts: ignores the duration and finishes at once.
QCoro::Task<void> noWait(std::chrono::milliseconds, CancellationToken)
{
    co_return;
}

} // namespace

QCoro::Task<WharfenMemberSession> ScriptedSignIn::signIn(CancellationToken)
{
    // The co_return below is never reached but makes this a coroutine, so the cancellation is held
    // in the task and surfaces where the caller awaits it, not at the call itself.
    throw CancelledError();
    co_return WharfenMemberSession{};
}

QCoro::Task<std::optional<WharfenMemberSession>> ScriptedSignIn::loadSession()
{
    // A copy: g++ 12 moves from a member named in co_return.
    std::optional<WharfenMemberSession> copy = stored;
    co_return copy;
}

QCoro::Task<std::optional<WharfenMemberSession>> ScriptedSignIn::sessionRefreshingIfNeeded(QDateTime, double within,
                                                                                         CancellationToken)
{
    // Counted before the error is thrown, so failed renewals show in the count too. The window is
    // that of the latest call.
    ++refreshes;
    refreshWindow = within;
    if (refreshError)
        std::rethrow_exception(refreshError);
    std::optional<WharfenMemberSession> copy = stored;
    co_return copy;
}

std::unique_ptr<CodeGenerationCompanion> LoggingCompanions::makeCodeGeneration(CodeGenerationDependencies d)
{
    log->codeGeneration = std::move(d);
    return std::make_unique<QuietCodeGeneration>();
}

std::unique_ptr<CoordinatorCompanion> LoggingCompanions::makeCoordinator(CoordinatorDependencies d)
{
    log->coordinator = std::move(d);
    return std::make_unique<LoggingCoordinator>(log);
}

// Turns two error types into text and lets other exceptions through to the test. Status 409 with
// code "stale_selection" gives "status 409 stale_selection"; without a code the text ends after
// the number.
QString outcomeOf(const std::function<void()> &step)
{
    try {
        step();
        return QStringLiteral("ok");
    } catch (const WharfenPromoAPIError &e) {
        if (e.status == 0)
            return e.message;
        QString text = QStringLiteral("status %1").arg(e.status);
        if (e.code)
            text += QLatin1Char(' ') + *e.code;
        return text;
    } catch (const PlatformError &e) {
        return QStringLiteral("url %1").arg(e.code());
    }
}

// Id "c1" gives the text "CODE-C1". The status stays "available" whatever the hand-out state.
WharfenPromoCode code(const QString &id, const std::optional<QString> &state)
{
    WharfenPromoCode result;
    result.id = id;
    result.code = QStringLiteral("CODE-") + id.toUpper();
    result.status = QStringLiteral("available");
    result.handoffState = state;
    return result;
}

WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID,
                       const QStringList &codeIDs)
{
    WharfenHandoff result;
    result.id = id;
    result.productId = productID;
    result.offerId = offerID;
    result.state = QStringLiteral("reserved");
    result.createdAt = QStringLiteral("2026-12-01T10:00:00Z");
    result.updatedAt = result.createdAt;
    for (const QString &codeID : codeIDs)
        result.codes.append(code(codeID));
    return result;
}

WharfenPromoPool offer(const QString &id, qint64 available)
{
    WharfenPromoPool result;
    result.id = id;
    result.name = QStringLiteral("Offer ") + id;
    result.enabled = true;
    result.summary.total = available;
    result.summary.available = available;
    return result;
}

WharfenPromoProduct app(const QString &id, const QList<WharfenPromoPool> &offers)
{
    WharfenPromoProduct result;
    result.id = id;
    result.name = QStringLiteral("App ") + id;
    result.slug = id;
    result.offers = offers;
    result.type = QStringLiteral("app");
    result.status = QStringLiteral("active");
    return result;
}

WharfenAppleBatchVerification activatingBatch(const QString &id, qint64 codes)
{
    WharfenAppleBatchVerification b;
    b.scope = QStringLiteral("batchMetadata");
    b.status = QStringLiteral("activating");
    b.batchId = id;
    // One hour before the fixture's clock, which stands at 09:00 UTC.
    b.checkedAt = QStringLiteral("2026-12-17T08:00:00Z");
    b.codeCount = codes;
    return b;
}

WharfenPromoProduct verifiedApp(const QList<WharfenAppleBatchVerification> &batches)
{
    WharfenAppleOfferVerification verification;
    verification.scope = QStringLiteral("batchMetadata");
    verification.status = QStringLiteral("partial");
    // A batch without a count adds nothing. Two batches of 5 add 10, and the sum also becomes the
    // offer's total and available count.
    for (const auto &b : batches)
        verification.totalCodes += b.codeCount.value_or(0);
    verification.batches = batches;
    WharfenPromoPool o = offer(QStringLiteral("o1"), verification.totalCodes);
    o.appleVerification = verification;
    WharfenPromoProduct product = app(QStringLiteral("app-1"), {o});
    product.appStoreId = QStringLiteral("777");
    return product;
}

void showVerifiedApp(CycleFixture &f, const QList<WharfenAppleBatchVerification> &batches)
{
    f.controller->setProducts({verifiedApp(batches)});
    f.controller->setHasLoadedCatalog(true);
}

// Needs a shown app with an offer that has a verification: nothing here checks for an empty list
// or an absent value. The result is a copy, untouched by later changes in the controller.
WharfenAppleOfferVerification shownVerification(const WharfenSyncController &c)
{
    return *c.products().first().offers.first().appleVerification;
}

// The id is built from the code id, so two redemptions of one code share it: "c1" gives "R-c1".
WharfenPersonalRedemption redemption(const QString &productID, const QString &offerID, const QString &receiptID,
                                     const QString &codeID, bool reusable)
{
    WharfenPersonalRedemption result;
    result.id = QStringLiteral("R-") + codeID;
    result.productID = productID;
    result.offerID = offerID;
    result.selected.receiptID = receiptID;
    result.selected.code = code(codeID);
    result.url = QUrl(QStringLiteral("https://apps.apple.com/redeem?code=") + codeID);
    result.reusable = reusable;
    return result;
}

// The store's root and device id are set before makeController(), which copies the store into the
// controller's dependencies; set later, they would not reach it.
CycleFixture::CycleFixture(WharfenPromoTransport transport)
    : api(noWait, std::move(transport)), clock(std::make_shared<FixedClock>(QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC)))
{
    fake.trust(api);
    store.root = folder.filePath(QStringLiteral("offline"));
    store.deviceID = QStringLiteral("0E8B4C1A-3D52-4F7E-9A61-2B7C5D8E9F10");
    makeController();
    signIn->stored = session();
    controller->setSession(session());
}

void CycleFixture::makeController()
{
    WharfenSyncDependencies dependencies;
    // A plain pointer into the fixture: api is declared before the controller and so is destroyed
    // after it.
    dependencies.api = &api;
    dependencies.signIn = signIn;
    dependencies.companions = companions;
    dependencies.offline = store;
    dependencies.clock = clock;
    dependencies.iconStore = WharfenIconStore(iconFolder());
    dependencies.hasWindow = [] { return true; };
    dependencies.pasteboard = pasteboard;
    controller = std::make_unique<WharfenSyncController>(std::move(dependencies));
}

void CycleFixture::restart()
{
    // Dropped first, because assigning over it would build the new controller while the old one
    // still existed on the same files.
    controller.reset();
    makeController();
    const WharfenMemberSession s = session();
    // The session goes in before the load, and the generation is read after that, so the load gets
    // the one current for this sign-in.
    controller->setSession(s);
    testsupport::await(
        controller->loadOfflineState(s.identity.memberID, s.identity.workspaceID, controller->generation()));
}

QString CycleFixture::iconFolder() const
{
    return folder.filePath(QStringLiteral("Icons"));
}

std::optional<WharfenOfflineSnapshot> CycleFixture::saved() const
{
    const WharfenMemberSession s = session();
    return store.load(s.identity.memberID, s.identity.workspaceID);
}

void CycleFixture::breakStore() const
{
    // A folder where the snapshot file should go: the atomic replace fails.
    const WharfenMemberSession s = session();
    const QString path = store.fileURL(s.identity.memberID, s.identity.workspaceID);
    // The file has to go first, since a folder cannot be made under a name that a file holds. The
    // snapshot saved so far is lost with it.
    QFile::remove(path);
    QDir().mkpath(path);
}

} // namespace kippet::cycletest
