#include "tests/sync/SyncFixture.h"

#include "platform/storage/StateFile.h"
#include "tests/support/AwaitTask.h"

#include <qcoro/qcorosignal.h>

#include <QDir>

namespace kippet::synctest {

using memberauth::WharfenMemberSession;

// Waits first, then fails or succeeds, so a test can still set signInError while the browser is
// held open. The session is stored on success only, and nextSession must be set by then. The token
// is ignored: cancelling does not end a held sign-in.
QCoro::Task<WharfenMemberSession> FakeSignIn::signIn(CancellationToken)
{
    // The signal is not remembered, so release() has to come after the sign-in has reached this
    // wait.
    if (holdBrowser)
        co_await qCoro(this, &FakeSignIn::released);
    if (signInError)
        std::rethrow_exception(signInError);
    stored = nextSession;
    WharfenMemberSession copy = *nextSession; // g++ 12 moves from a member named in co_return
    co_return copy;
}

QCoro::Task<std::optional<WharfenMemberSession>> FakeSignIn::loadSession()
{
    // Counted before the error is thrown, so failed loads are included.
    ++loads;
    if (loadError)
        std::rethrow_exception(loadError);
    std::optional<WharfenMemberSession> copy = stored; // g++ 12 moves from a member named in co_return
    co_return copy;
}

QCoro::Task<void> FakeSignIn::clearSession()
{
    // A failed clearing is counted too, but leaves the stored session in place.
    ++clears;
    if (clearError)
        std::rethrow_exception(clearError);
    stored.reset();
    co_return;
}

// Hands back the stored session unchanged, however close its expiry is; the time, margin and token
// play no part.
QCoro::Task<std::optional<WharfenMemberSession>> FakeSignIn::sessionRefreshingIfNeeded(QDateTime, double,
                                                                                      CancellationToken)
{
    std::optional<WharfenMemberSession> copy = stored; // g++ 12 moves from a member named in co_return
    co_return copy;
}

namespace {

// Counts resets in the shared log. Because the log is held jointly with RecordingCompanions, a
// test can read it after the controller has destroyed the companion.
class LoggedCodeGeneration final : public CodeGenerationCompanion {
public:
    explicit LoggedCodeGeneration(std::shared_ptr<CompanionLog> log) : m_log(std::move(log)) {}
    void reset() override { ++m_log->codeGenerationResets; }
    QObject *object() override { return &m_object; }

private:
    std::shared_ptr<CompanionLog> m_log;
    QObject m_object;
};

// Records sessions in the order received and counts resets and start-up work. The visibility sync
// ends at once, and purchase scans and activation attempts leave no trace in the log.
class LoggedCoordinator final : public CoordinatorCompanion {
public:
    explicit LoggedCoordinator(std::shared_ptr<CompanionLog> log) : m_log(std::move(log)) {}
    void updateSession(const WharfenMemberSession &session) override { m_log->sessions.append(session); }
    void reset() override { ++m_log->coordinatorResets; }
    QCoro::Task<void> syncVisibility() override { co_return; }
    void scheduleStartupWork() override { ++m_log->startupWork; }
    void startPurchaseScan(bool, std::optional<QString>) override {}
    void recordActivationAttempt(const WharfenAppleBatchVerification &, const QDateTime &) override {}
    QObject *object() override { return &m_object; }

private:
    std::shared_ptr<CompanionLog> m_log;
    QObject m_object;
};

} // namespace

// Keeps the dependencies so a test can examine or use what the controller passed in. A second call
// replaces them, while the counter shows that there were two.
std::unique_ptr<CodeGenerationCompanion> RecordingCompanions::makeCodeGeneration(CodeGenerationDependencies d)
{
    ++log->codeGenerationsMade;
    log->codeGeneration = std::move(d);
    return std::make_unique<LoggedCodeGeneration>(log);
}

std::unique_ptr<CoordinatorCompanion> RecordingCompanions::makeCoordinator(CoordinatorDependencies d)
{
    ++log->coordinatorsMade;
    log->coordinator = std::move(d);
    return std::make_unique<LoggedCoordinator>(log);
}

WharfenPromoProduct liveApp(const QString &id, int offers, const QString &status)
{
    WharfenPromoProduct product;
    product.id = id;
    product.name = QStringLiteral("App ") + id;
    product.slug = id;
    product.type = QStringLiteral("app");
    product.status = status;
    // Numbering starts at 1: two offers become "offer-1" and "offer-2", and 0 gives an app without
    // offers.
    for (int i = 1; i <= offers; ++i) {
        WharfenPromoPool offer;
        offer.id = QStringLiteral("offer-%1").arg(i);
        offer.name = QStringLiteral("Offer %1").arg(i);
        offer.enabled = true;
        offer.updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
        offer.summary.total = 10;
        offer.summary.available = 10;
        product.offers.append(offer);
    }
    return product;
}

WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID, const QStringList &codeIDs)
{
    WharfenHandoff h;
    h.id = id;
    h.productId = productID;
    h.offerId = offerID;
    h.state = QStringLiteral("reserved");
    h.createdAt = h.updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
    // The codes are reserved by the hand-out while their own status stays "available".
    for (const QString &codeID : codeIDs)
        h.codes.append({codeID, QStringLiteral("CODE-") + codeID, std::nullopt, QStringLiteral("available"),
                        QStringLiteral("reserved")});
    return h;
}

WharfenPromoPolicy policy(qint64 offlineCodes, qint64 webCodes, qint64 schema)
{
    // The schema is the last parameter but the first field of the record.
    return {schema, offlineCodes, webCodes, 3, std::nullopt};
}

QJsonObject catalogAnswer(const QList<WharfenPromoProduct> &products, const std::optional<WharfenPromoPolicy> &policy,
                          std::optional<qint64> catalogVersion, std::optional<qint64> bankSyncVersion,
                          std::optional<qint64> bankSnapshotVersion)
{
    WharfenCatalogResponse answer{products, catalogVersion, policy, bankSyncVersion, bankSnapshotVersion};
    return json::encode(answer);
}

namespace {

// Retries go out at once: no test waits for the client's real back-off.
QCoro::Task<void> noRetryWait(std::chrono::milliseconds, CancellationToken)
{
    co_return;
}

} // namespace

SyncFixture::SyncFixture() : api(noRetryWait), clock(std::make_shared<FixedClock>(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)))
{
    fake.trust(api);
    // The folder and device id have to be set before dependencies() passes the store on.
    store.root = folder.filePath(QStringLiteral("OfflinePromos"));
    store.deviceID = QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A");
    controller = std::make_unique<WharfenSyncController>(dependencies());
    signIn->nextSession = session();
}

WharfenSyncDependencies SyncFixture::dependencies()
{
    WharfenSyncDependencies dependencies;
    // The controller gets a plain pointer to the client, and hasWindow below captures the fixture,
    // so both must outlive it. They do, as controller is the last member declared and is destroyed
    // first.
    dependencies.api = &api;
    dependencies.signIn = signIn;
    dependencies.offline = store;
    dependencies.iconStore = WharfenIconStore(folder.filePath(QStringLiteral("Icons")));
    dependencies.clock = clock;
    dependencies.companions = companions;
    // Read at each call, so a test can open or close the window at any point.
    dependencies.hasWindow = [this] { return windowOpen; };
    return dependencies;
}

QString SyncFixture::snapshotPath() const
{
    return store.fileURL(session().identity.memberID, session().identity.workspaceID);
}

void SyncFixture::writeSnapshot(const QByteArray &bytes) const
{
    // The folder may not exist yet when a test plants a file before the controller has saved
    // anything. The bytes are written unchecked, which allows a damaged snapshot.
    statefile::ensurePrivateFolder(store.root);
    statefile::writeAtomically(snapshotPath(), bytes);
}

void SyncFixture::writeSnapshot(const WharfenOfflineSnapshot &snapshot) const
{
    writeSnapshot(json::encodeBytes(snapshot));
}

testsupport::FakeWharfenService::Route &SyncFixture::catalog()
{
    return fake.on("GET", testsupport::FakeWharfenService::promo(QString()));
}

void SyncFixture::signInNow()
{
    testsupport::await(controller->signIn());
}

} // namespace kippet::synctest

#include "moc_SyncFixture.cpp"
