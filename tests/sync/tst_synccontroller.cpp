// The sync controller's session life cycle, error rules, observed
// properties and companions, against the fake Wharfen service.

#include "api/WharfenPromoAPIError.h"
#include "memberauth/MemberAuthError.h"
#include "platform/PlatformError.h"
#include "platform/storage/StateFile.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/SyncFixture.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;
using memberauth::MemberAuthError;
using memberauth::MemberAuthRefreshError;

// Exercises the sync controller from the outside: a test builds a SyncFixture, sets up its parts
// (the fake service's answers, the scripted sign-in, the snapshot on disk, the clock), calls the
// controller, and then compares its observed state, the recorded service calls and the stored
// files. Slots ending in _data supply rows for the slot of the same name. Several tests start a
// task, act while it is suspended and await it afterwards, so the order of their lines is the
// scenario itself. Two tests walk the controller's Qt properties through its meta-object instead
// of naming them one by one. The metatype declaration lets an exception travel as a test data
// column.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Captures the error under its static type E, so whoever rethrows it can catch it by that type.
// Pass the concrete error: an argument typed as a base class would be sliced to that base.
template <class E>
std::exception_ptr errorOf(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// The offline state most tests start from: one app and one hand-off h1 holding c1 and c2. The app
// is made with 2 offers, so a test whose service answers with 1 can tell the cached list from the
// live one.
WharfenOfflineSnapshot loadedSnapshot()
{
    WharfenOfflineSnapshot snapshot;
    snapshot.catalogVersion = 2;
    snapshot.products = {liveApp(QStringLiteral("app-1"), 2)};
    snapshot.handoffs = {handoff(QStringLiteral("h1"), QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                 {QStringLiteral("c1"), QStringLiteral("c2")})};
    snapshot.policy = policy();
    return snapshot;
}

// A keyring whose item cannot be removed; it answers after a pause, as the
// Secret Service does from its worker thread.
class StuckKeyring final : public memberauth::MemberAuthSessionStore {
public:
    // Answers that no session is stored, so a client over this keyring starts signed out and the
    // tests set the session on the controller themselves.
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> load(CancellationToken) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<void> save(memberauth::WharfenMemberSession, CancellationToken) override { co_return; }
    QCoro::Task<void> clear(CancellationToken token) override
    {
        // The pause makes the failure arrive after signOut() has returned to its caller. Without
        // it the error might surface within the call, and the background path would not be
        // exercised.
        co_await cancellableSleep(std::chrono::milliseconds(20), token);
        throw MemberAuthError::sessionStoreFailure(7);
    }
};

} // namespace

class SyncControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInIsReadyFromTheSnapshotBeforeTheService();
    void signingInAgainBringsBackTheCodesHeldHere();
    void signInThatDoesNotStart_data();
    void signInThatDoesNotStart();
    void signOutWhileTheBrowserIsOpenForgetsTheStoredSession();
    void restoreRunsOncePerRun();
    void restoreFailureIsShown();
    void nothingRunsBeforeTheRestoredSnapshotIsApplied_data();
    void nothingRunsBeforeTheRestoredSnapshotIsApplied();
    void signOutResetsExactlyTheAccountState();
    void signOutShowsASessionThatCouldNotBeRemoved_data();
    void signOutShowsASessionThatCouldNotBeRemoved();
    void reportError_data();
    void reportError();
    void observedPropertiesNotifyOnlyOnChange();
    void companionsAreMadeOnceAndHoldTheControllerWeakly();
    void purchaseAvailabilityMergeSavesFirst();
    void workspaceName();
    void deletionPreviewValidation_data();
    void deletionPreviewValidation();
};

// Proves the order of a sign-in: the snapshot is applied and the controller is ready before the
// first request leaves. The check is made inside the change signal, because once signInNow()
// returns the cycle has already run and the intermediate state is gone.
void SyncControllerTest::signInIsReadyFromTheSnapshotBeforeTheService()
{
    SyncFixture f;
    f.writeSnapshot(loadedSnapshot());
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 1)})));
    std::optional<bool> readyBeforeCycle;
    // Starts at -1 so that a handler that never ran fails the comparison with 0 below, rather than
    // passing as "no calls".
    int callsBeforeCycle = -1;
    QObject::connect(f.controller.get(), &WharfenSyncController::isWorkingChanged, [&] {
        // Takes the first moment work ends, which is the end of the snapshot load. The optional is
        // filled then, so later drops of isWorking, such as the cycle's own, leave the recorded
        // values alone.
        if (!f.controller->isWorking() && !readyBeforeCycle) {
            readyBeforeCycle = f.controller->isReady();
            callsBeforeCycle = f.fake.calls().size();
        }
    });
    f.signInNow();

    QCOMPARE(readyBeforeCycle, std::optional<bool>(true));
    QCOMPARE(callsBeforeCycle, 0);
    QCOMPARE(f.controller->session(), std::optional(f.session()));
    QCOMPARE(f.controller->handoffs().size(), 1);
    // The cycle then brought the live list: one offer now.
    QCOMPARE(f.catalog().count(), 1);
    // The snapshot had 2 offers and the service answers with 1, so a size of 1 shows the live list
    // replaced the cached one.
    QCOMPARE(f.controller->products().first().offers.size(), 1);
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QCOMPARE(f.companions->log->sessions.size(), 3); // after the load, the cycle's session step and the live list
}

// Sign-out leaves the account's file; the same member signing in again
// through the same browser gets the saved codes back and a working session.
void SyncControllerTest::signingInAgainBringsBackTheCodesHeldHere()
{
    SyncFixture f;
    f.writeSnapshot(loadedSnapshot());
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 2)})));
    // The round number doubles as the expected total of catalog reads: 1 after the first sign-in,
    // 2 after the second. A sign-in that synced twice or not at all would break the count. The
    // sign-out closing each round empties the controller, so the second round has to load the
    // hand-off again.
    for (int round = 1; round <= 2; ++round) {
        f.signInNow();
        QCOMPARE(f.controller->session(), std::optional(f.session()));
        QCOMPARE(f.controller->handoffs().size(), 1);
        QCOMPARE(f.controller->errorMessage(), std::nullopt);
        QCOMPARE(f.catalog().count(), round);
        // Checks the token that was really sent, since a session that merely looks restored on the
        // controller could still make requests with a missing or old one.
        QCOMPARE(f.catalog().calls().last().header("authorization"), "Bearer " + f.session().accessToken.toUtf8());
        f.controller->signOut();
    }
}

// An empty optional means no message may be shown: being busy and closing the browser are not
// errors to the member, while a missing window is.
void SyncControllerTest::signInThatDoesNotStart_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::newRow("busy") << "busy" << std::optional<QString>();
    QTest::newRow("no window") << "no window" << std::optional(WharfenSyncController::noWindowMessage);
    QTest::newRow("browser closed") << "cancelled" << std::optional<QString>();
}

// One body serves the three situations; each one changes a single precondition and leaves the rest
// of the fixture ready for a sign-in that would succeed.
void SyncControllerTest::signInThatDoesNotStart()
{
    QFETCH(QString, situation);
    QFETCH(std::optional<QString>, message);
    SyncFixture f;
    if (situation == QLatin1String("busy"))
        f.controller->setIsWorking(true);
    if (situation == QLatin1String("no window"))
        f.windowOpen = false;
    if (situation == QLatin1String("cancelled"))
        f.signIn->signInError = errorOf(MemberAuthError::browserCancelled());
    f.signInNow();
    QVERIFY(!f.controller->isSignedIn());
    QCOMPARE(f.controller->errorMessage(), message);
    // In the busy case the test itself set the flag, and a refused sign-in must not clear work it
    // does not own. In the other two the flag has to be false again, or the next sign-in would be
    // refused as busy.
    QCOMPARE(f.controller->isWorking(), situation == QLatin1String("busy"));
    QCOMPARE(f.fake.calls().size(), 0);
}

// Signs out in the middle of a sign-in. The held browser keeps the task suspended, so signOut()
// runs first and the session arrives afterwards, for an account the member has already left.
void SyncControllerTest::signOutWhileTheBrowserIsOpenForgetsTheStoredSession()
{
    SyncFixture f;
    f.signIn->holdBrowser = true;
    auto running = f.controller->signIn();
    QVERIFY(f.controller->isWorking());
    f.controller->signOut();
    f.signIn->release(); // the browser returns a session, which the library stores
    await(std::move(running));

    QVERIFY(!f.controller->isSignedIn());
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    // The removal done by signOut() came before this session was stored, so it cannot have caught
    // it. The late sign-in has to notice that it is outdated and remove what it brought.
    QCOMPARE(f.signIn->stored, std::nullopt); // it does not come back at the next launch
    QCOMPARE(f.fake.calls().size(), 0);
}

// Follows the load counter and the catalog counter together: the first call loads the session and
// syncs (1 and 1), the second just syncs (1 and 2), and after a sign-out neither moves.
void SyncControllerTest::restoreRunsOncePerRun()
{
    SyncFixture f;
    f.signIn->stored = f.session();
    f.writeSnapshot(loadedSnapshot());
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 2)})));
    QSignalSpy working(f.controller.get(), &WharfenSyncController::isWorkingChanged);
    await(f.controller->restoreAndSync());
    QVERIFY(f.controller->restored());
    QCOMPARE(f.controller->session(), std::optional(f.session()));
    QCOMPARE(f.controller->handoffs().size(), 1);
    QCOMPARE(f.catalog().count(), 1);

    await(f.controller->restoreAndSync());
    QCOMPARE(f.signIn->loads, 1);
    QCOMPARE(f.catalog().count(), 2);

    // Signed out, a later call neither reads the store nor syncs.
    f.controller->signOut();
    // Puts a session back after the sign-out removed it. If the later call read the store it would
    // find this one and sign in, so the unchanged load count and the signed-out state are real
    // evidence.
    f.signIn->stored = f.session();
    await(f.controller->restoreAndSync());
    QCOMPARE(f.signIn->loads, 1);
    QVERIFY(!f.controller->isSignedIn());
    QCOMPARE(f.catalog().count(), 2);
}

// A keyring that cannot be read (a locked one whose unlock was dismissed):
// its error shows, nothing of the account's offline state is touched, and
// the next restore asks the keyring again; once it opens, the account comes
// back with its offline codes.
void SyncControllerTest::restoreFailureIsShown()
{
    SyncFixture f;
    f.writeSnapshot(loadedSnapshot());
    // Keeps the raw bytes rather than the parsed snapshot, so even a rewrite with equal content
    // but different formatting would be noticed.
    const QByteArray onDisk = statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit);
    f.signIn->stored = f.session();
    f.signIn->loadError = errorOf(MemberAuthError::sessionStoreFailure(2));
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 2)})));
    await(f.controller->restoreAndSync());
    QVERIFY(!f.controller->isSignedIn());
    QCOMPARE(f.controller->errorMessage(), std::optional(MemberAuthError::sessionStoreFailure(2).description()));
    // restored() stays false after this failure, which is what lets the next call ask the keyring
    // again. Were it set here, the account would stay away for the rest of the run even after the
    // keyring opened.
    QVERIFY(!f.controller->restored());
    QCOMPARE(statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit), onDisk);
    await(f.controller->restoreAndSync()); // still locked
    QCOMPARE(f.signIn->loads, 2);
    QVERIFY(!f.controller->isSignedIn());

    f.signIn->loadError = nullptr; // the keyring opened
    await(f.controller->restoreAndSync());
    QCOMPARE(f.signIn->loads, 3);
    QVERIFY(f.controller->restored());
    QCOMPARE(f.controller->session(), std::optional(f.session()));
    QCOMPARE(f.controller->handoffs().size(), 1);

    // Any other failure to load a session is not asked again.
    SyncFixture corrupt;
    // A corrupt stored session would read the same the next time, so this failure uses up the
    // single restore: two calls, one load. The locked keyring above was asked at each call
    // instead. A second fixture is used because the first one has already restored.
    corrupt.signIn->loadError = errorOf(MemberAuthError::corruptStoredSession());
    await(corrupt.controller->restoreAndSync());
    await(corrupt.controller->restoreAndSync());
    QCOMPARE(corrupt.signIn->loads, 1);
}

void SyncControllerTest::nothingRunsBeforeTheRestoredSnapshotIsApplied_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("damaged");
    // The step text is both the row name and the value that selects the branch in the test. The
    // last one has no comparison of its own there and falls to the final else, so a new step needs
    // its own branch or it would run as a sign-in.
    for (const char *step : {"sync now", "forced automatic sync", "second restore", "sign-in to another account"})
        QTest::newRow(step) << QString::fromLatin1(step) << false;
    QTest::newRow("damaged snapshot, sync now") << QStringLiteral("sync now") << true;
}

// While the launch restore reads the snapshot on a worker, nothing that
// reads or writes offline state runs: the restored outbox is what the cycle
// sends, with the restored account's session, and a damaged file stays.
void SyncControllerTest::nothingRunsBeforeTheRestoredSnapshotIsApplied()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, damaged);
    SyncFixture f;
    f.signIn->stored = f.session();
    WharfenOfflineSnapshot saved = loadedSnapshot();
    saved.pending = {WharfenPendingCompletion{QStringLiteral("P1"), QStringLiteral("app-1"), QStringLiteral("h1"),
                                              {QStringLiteral("c1")}}};
    // The damaged variant is JSON cut off inside an array, so parsing must fail. The sound variant
    // carries one outbox record, P1, which completes code c1 of hand-off h1.
    const QByteArray onDisk = damaged ? QByteArray("{\"products\": [") : json::encodeBytes(saved);
    f.writeSnapshot(onDisk);
    memberauth::WharfenMemberSession other = f.session();
    // The second account gets its own token and member id, so if its sign-in slipped in, the
    // session check and the authorization header below would both show it.
    other.accessToken = QStringLiteral("token-of-another-member");
    other.identity.memberID = QStringLiteral("mem_2");
    f.signIn->nextSession = other;
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 2)})));
    auto &complete = f.fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs/{handoffId}/{action}")));
    // Answers as the service would after accepting P1: the same hand-off with c1 completed and c2
    // left as it was. The hand-off id comes from the request's path, so the answer fits the record
    // that was sent.
    complete.handle([](const FakeWharfenService::Call &call) {
        WharfenHandoff answered = handoff(call.params["handoffId"], QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                          {QStringLiteral("c1"), QStringLiteral("c2")});
        answered.codes[0].handoffState = QStringLiteral("completed");
        return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(answered)}});
    });

    // The task runs up to its first suspension before this line returns, so the restore is already
    // under way when the next step is tried. It is awaited further down, after the check that the
    // step reached nothing.
    auto restoring = f.controller->restoreAndSync(); // now waiting for the worker's read
    if (meanwhile == QLatin1String("sync now"))
        await(f.controller->syncNow());
    else if (meanwhile == QLatin1String("forced automatic sync"))
        await(f.controller->syncAutomatically(true));
    else if (meanwhile == QLatin1String("second restore"))
        await(f.controller->restoreAndSync());
    else
        await(f.controller->signIn());
    QCOMPARE(f.fake.calls().size(), 0); // refused at once: nothing reached the service meanwhile
    await(std::move(restoring));

    WharfenSyncController &c = *f.controller;
    // Still the restored account, even in the row where another member tried to sign in meanwhile.
    QCOMPARE(c.session(), std::optional(f.session()));
    QVERIFY(!c.isWorking());
    if (damaged) {
        QCOMPARE(c.offlineStorageError(), std::optional(WharfenSyncController::unreadableSnapshotMessage));
        QCOMPARE(statefile::readBounded(f.snapshotPath(), WharfenOfflineStore::readLimit), onDisk);
        QCOMPARE(f.fake.calls().size(), 0);
        // The checks that follow are about sending the outbox, which cannot happen when the
        // snapshot could not be read.
        return;
    }
    QCOMPARE(c.errorMessage(), std::nullopt);
    // Exactly one request: the record was sent, and the step tried meanwhile did not send it a
    // second time.
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.calls().first().header("authorization"), "Bearer " + f.session().accessToken.toUtf8());
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(c.handoffs().size(), 1);
    // Reads the file again to show that the emptied outbox and the answered hand-off were saved
    // too. If they lived in memory alone, the next launch would send P1 again.
    const auto stored = f.store.load(f.session().identity.memberID, f.session().identity.workspaceID);
    QVERIFY(stored);
    QVERIFY(stored->pending.isEmpty());
    QCOMPARE(stored->handoffs, c.handoffs());
}

// Fills the controller's account state with values unlike the defaults, signs out, and compares it
// property by property with a new controller. Add a setter call here when you add account state: a
// property left at its default would pass the comparison even if signOut() forgot it.
void SyncControllerTest::signOutResetsExactlyTheAccountState()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    const auto snapshot = loadedSnapshot();
    c.setSession(f.session());
    c.setHasLoadedCatalog(true);
    c.setPolicy(policy());
    c.setPausedTopUps({QStringLiteral("app-1:offer-1")});
    c.setTopUpCursor(3);
    c.setRemainingTopUpOffers(2);
    c.setPendingDeletions({WharfenPendingDeletion{QStringLiteral("d1")}});
    c.setBankSyncVersion(2);
    c.setLastAutomaticAttempt(f.clock->now());
    c.setAppDeletionReview(WharfenAppDeletionReview{QUuid::createUuid(), f.session().identity, QStringLiteral("app-1")});
    c.setProducts(snapshot.products);
    c.setHandoffs(snapshot.handoffs);
    c.setIsWorking(true);
    c.setCheckingAppleOffers({QStringLiteral("app-1:offer-1")});
    c.setLastSyncedAt(f.clock->now());
    c.setOfflineStorageError(QStringLiteral("x"));
    c.setErrorMessage(QStringLiteral("x"));
    c.setImportNotice(QStringLiteral("x"));
    c.setNotice(QStringLiteral("x"));
    c.setIconWarmupGeneration(QUuid::createUuid());
    c.setIconWarmupRefreshPending(true);
    c.setIconCache({{QStringLiteral("k"), QByteArray("png")}});
    c.setLoadingIcons({QStringLiteral("k")});
    c.setPending({WharfenPendingCompletion{QStringLiteral("p1")}});
    c.setPreparedIDs({{QStringLiteral("h1"), {QStringLiteral("c1")}}});
    c.setMasterCopies({{QStringLiteral("app-1"), WharfenMasterCopyState{}}});
    c.setPersonalRedemptions({{QStringLiteral("app-1:offer-1"), WharfenPersonalRedemption{}}});
    c.setIsRedeemingOne(true);
    c.setMetadataRevisions({{QStringLiteral("purchase:app-1"), 1}});
    c.setPendingReservations({{QStringLiteral("app-1:offer-1"), WharfenPendingReservation{QStringLiteral("r"), 2}}});
    // Kept across the reset.
    c.setRestored(true);
    c.setCatalogReadSequence(7);
    c.setIconLoadsInFlight({{QUuid::createUuid(), 1}});
    c.setAutomaticImportRetries({QStringLiteral("import-1")});
    f.signIn->stored = f.session();
    const QUuid before = c.generation();
    // Copied before the sign-out because its key is a random id, which could not be written out
    // again as an expected value.
    const auto iconLoads = c.iconLoadsInFlight();

    c.signOut();

    // The reference for what reset means. It is built with the same service, sign-in and store, so
    // a difference comes from the controller's state and not from its dependencies.
    WharfenSyncController fresh({.api = &f.api, .signIn = f.signIn, .offline = f.store});
    const QMetaObject *meta = c.metaObject();
    // Properties exempt from the comparison; their own checks follow the loop. State that is meant
    // to survive a sign-out belongs here, together with a check that it did.
    const QSet<QByteArray> kept{"restored", "catalogReadSequence", "iconLoadsInFlight", "automaticImportRetries",
                                "generation"};
    // Starting at propertyOffset() skips what QObject declares, such as objectName. New observed
    // properties are covered without touching the loop, and the message names the one that failed.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (kept.contains(property.name()))
            continue;
        QVERIFY2(property.read(&c) == property.read(&fresh), property.name());
    }
    // A new generation is what makes work started before the sign-out recognisable as outdated.
    QVERIFY(c.generation() != before);
    QVERIFY(c.restored());
    QCOMPARE(c.catalogReadSequence(), quint64(7));
    QCOMPARE(c.iconLoadsInFlight(), iconLoads);
    QCOMPARE(c.automaticImportRetries(), TextSet{QStringLiteral("import-1")});
    QCOMPARE(f.signIn->stored, std::nullopt);
    QCOMPARE(f.companions->log->coordinatorResets, 1);
    QCOMPARE(f.companions->log->codeGenerationResets, 1);
}

void SyncControllerTest::signOutShowsASessionThatCouldNotBeRemoved_data()
{
    QTest::addColumn<bool>("application");
    QTest::newRow("scripted sign-in") << false;
    QTest::newRow("application sign-in over the keyring client") << true;
}

// The application's sign-in removes the keyring item in the background; its
// failure still reaches the member.
void SyncControllerTest::signOutShowsASessionThatCouldNotBeRemoved()
{
    QFETCH(bool, application);
    SyncFixture f;
    if (application) {
        // Starts from the fixture's dependencies and exchanges just the sign-in, then replaces the
        // controller. This has to come before setSession() below, since the session would
        // otherwise go to the discarded controller.
        WharfenSyncDependencies dependencies = f.dependencies();
        auto client = std::make_shared<memberauth::MemberAuthClient>(
            memberauth::MemberAuthConfiguration::application(f.fake.baseUrl()), std::make_shared<StuckKeyring>(),
            memberauth::MemberAuthTransport::network(f.fake.sslConfiguration()), nullptr);
        dependencies.signIn = std::make_shared<MemberAuthSignIn>(client);
        f.controller = std::make_unique<WharfenSyncController>(dependencies);
    } else {
        // Uses the same failure code as StuckKeyring, so both rows can share one expected message.
        f.signIn->clearError = errorOf(MemberAuthError::sessionStoreFailure(7));
    }
    f.controller->setSession(f.session());
    f.controller->signOut();
    // Holds at once, before the removal has answered: a keyring that fails must not keep the
    // member signed in.
    QVERIFY(!f.controller->isSignedIn());
    const auto expected = std::optional(WharfenSyncController::sessionNotRemovedPrefix
                                        + MemberAuthError::sessionStoreFailure(7).description());
    // Polls while events are processed, because in the application row the error comes after the
    // keyring's pause. A plain comparison would read the message too early.
    QTRY_COMPARE(f.controller->errorMessage(), expected);
}

void SyncControllerTest::reportError_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("signsOut");
    QTest::addColumn<std::optional<QString>>("message");
    using Kind = MemberAuthRefreshError::Kind;
    // Test data columns need exactly the declared type, so texts are wrapped as optionals here,
    // and the empty one below is a typed variable rather than nullopt.
    const auto shown = [](const QString &text) { return std::optional<QString>(text); };
    const std::optional<QString> none;

    // A 401 would normally sign the member out. Pairing it with an old generation shows that the
    // generation is checked first: the error of a former account neither signs out the present one
    // nor shows a message.
    QTest::newRow("stale generation") << errorOf(WharfenPromoAPIError(401, QStringLiteral("gone"))) << true << false
                                      << none;
    QTest::newRow("cancelled task") << errorOf(CancelledError()) << false << false << none;
    // Same domain as the next row and a different code: a cancelled load is silent, a timed-out
    // one is shown. The domain alone is therefore not enough to decide.
    QTest::newRow("cancelled load") << errorOf(PlatformError(PlatformError::urlDomain, PlatformError::urlCancelled,
                                                             QStringLiteral("cancelled")))
                                    << false << false << none;
    QTest::newRow("timed out load") << errorOf(PlatformError(PlatformError::urlDomain, PlatformError::urlTimedOut,
                                                             QStringLiteral("The request timed out.")))
                                    << false << false << shown(QStringLiteral("The request timed out."));
    QTest::newRow("401") << errorOf(WharfenPromoAPIError(401, QStringLiteral("Your Wharfen session expired.")))
                         << false << true << shown(QStringLiteral("Your Wharfen session expired."));
    QTest::newRow("403") << errorOf(WharfenPromoAPIError(403, QStringLiteral("Owner needed."))) << false << false
                         << shown(QStringLiteral("Owner needed."));
    // Of these kinds all but rateLimited end the session, as being asked to slow down says nothing
    // about the account. The number in the row name keeps the rows apart.
    for (Kind kind : {Kind::sessionExpired, Kind::sessionRevoked, Kind::membershipInactive, Kind::notAuthorized,
                      Kind::identityMismatch, Kind::rateLimited}) {
        const MemberAuthRefreshError error(kind);
        QTest::addRow("refresh %d", int(kind)) << errorOf(error) << false << (kind != Kind::rateLimited)
                                               << shown(error.description());
    }
    QTest::newRow("sign-in error") << errorOf(MemberAuthError::invalidResponse()) << false << false
                                   << shown(MemberAuthError::invalidResponse().description());
}

// Signing out has to show in three places at once: the session, the products and the stored
// session. The row's signsOut value drives all three comparisons, so a partial sign-out fails.
void SyncControllerTest::reportError()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(bool, stale);
    QFETCH(bool, signsOut);
    QFETCH(std::optional<QString>, message);
    SyncFixture f;
    f.controller->setSession(f.session());
    f.controller->setProducts({liveApp(QStringLiteral("app-1"))});
    f.signIn->stored = f.session();
    f.controller->reportError(error, stale ? QUuid::createUuid() : f.controller->generation());
    QCOMPARE(f.controller->isSignedIn(), !signsOut);
    QCOMPARE(f.controller->products().isEmpty(), signsOut);
    QCOMPARE(f.signIn->stored.has_value(), !signsOut);
    // Signing out clears the error message along with the other account state, so for a 401 the
    // text must be set after that reset to be seen here.
    QCOMPARE(f.controller->errorMessage(), message);
}

void SyncControllerTest::observedPropertiesNotifyOnlyOnChange()
{
    // Every observed property: writing its own value back is silent, a new
    // value notifies once. The new value comes from a controller whose
    // state has been filled from a snapshot and a few assignments.
    SyncFixture f;
    f.writeSnapshot(loadedSnapshot());
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({liveApp(QStringLiteral("app-1"), 3)}, policy(7))));
    f.signInNow();
    WharfenSyncController &filled = *f.controller;
    filled.setTopUpCursor(4);
    filled.setRemainingTopUpOffers(1);
    filled.setPausedTopUps({QStringLiteral("a:b")});
    filled.setNotice(QStringLiteral("Done."));
    filled.setIconLoadsInFlight({{QUuid::createUuid(), 2}});

    WharfenSyncController blank({.api = &f.api, .signIn = f.signIn, .offline = f.store});
    const QMetaObject *meta = blank.metaObject();
    int differing = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // A property without a notify signal or a setter fails straight away, since the rest of
        // the loop depends on both.
        QVERIFY2(property.hasNotifySignal() && property.isWritable(), property.name());
        QSignalSpy spy(&blank, property.notifySignal());
        QVERIFY(property.write(&blank, property.read(&blank)));
        QVERIFY2(spy.isEmpty(), property.name());
        const QVariant value = property.read(&filled);
        // With equal values there is nothing new to write, so a single notification cannot be
        // tested for this property.
        if (value == property.read(&blank))
            continue;
        ++differing;
        QVERIFY(property.write(&blank, value));
        QCOMPARE(spy.size(), 1);
        // Writing the same value a second time must stay silent, so the count remains 1.
        QVERIFY(property.write(&blank, value));
        QCOMPARE(spy.size(), 1);
        QVERIFY2(property.read(&blank) == value, property.name());
    }
    // Guards the loop against passing for lack of input: if the filled controller hardly differed
    // from the blank one, the notification checks would be skipped without a word. Raise the
    // variety above if this fails, not the tolerance.
    QVERIFY(differing >= 12);
}

// Companions are made on first use, hence the count of 0 at the start, and then reused: the same
// address twice and one creation each. The second half destroys the controller and calls the
// functions it handed out.
void SyncControllerTest::companionsAreMadeOnceAndHoldTheControllerWeakly()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    QCOMPARE(f.companions->log->coordinatorsMade, 0);
    QCOMPARE(&c.kippetPreferences(), &c.kippetPreferences());
    QCOMPARE(&c.codeGeneration(), &c.codeGeneration());
    QCOMPARE(f.companions->log->coordinatorsMade, 1);
    QCOMPARE(f.companions->log->codeGenerationsMade, 1);
    // Copies, so the functions inside can still be called after the controller is gone.
    const CoordinatorDependencies coordinator = *f.companions->log->coordinator;
    const CodeGenerationDependencies generation = *f.companions->log->codeGeneration;
    QCOMPARE(coordinator.api, &f.api);
    QCOMPARE(coordinator.store, f.store);
    QCOMPARE(generation.store, f.store);

    c.setSession(f.session());
    c.setHasLoadedCatalog(true);
    // One live and one paused app: the coordinator's catalog lists both, while code generation
    // gets access to the live one alone.
    c.setProducts({liveApp(QStringLiteral("app-1")), liveApp(QStringLiteral("app-2"), 1, QStringLiteral("paused"))});
    QCOMPARE(coordinator.catalog().size(), 2);
    QVERIFY(coordinator.canUseApp());
    QVERIFY(generation.canAccessProduct(QStringLiteral("app-1")));
    QVERIFY(!generation.canAccessProduct(QStringLiteral("app-2")));
    // An unreadable offline store closes both companions, even though the session and catalog are
    // still in place.
    c.setOfflineStorageError(QStringLiteral("x"));
    QVERIFY(!coordinator.canUseApp());
    QVERIFY(!generation.canAccessProduct(QStringLiteral("app-1")));
    QCOMPARE(coordinator.now(), f.clock->now());

    // From here the functions outlive their controller. Those that answer directly give an empty
    // or negative result, and a recheck counts 0, whereas those that would change or fetch
    // something throw CancelledError so that the caller stops instead of taking it as done.
    f.controller.reset();
    QVERIFY(coordinator.catalog().isEmpty());
    QVERIFY(!coordinator.canUseApp());
    QVERIFY(!generation.canAccessProduct(QStringLiteral("app-1")));
    QCOMPARE(await(coordinator.recheckBatch(QStringLiteral("app-1"), QStringLiteral("offer-1"), QStringLiteral("b"),
                                            f.clock->now())),
             0);
    QVERIFY_THROWS_EXCEPTION(CancelledError,
                             coordinator.applyAvailability(QStringLiteral("app-1"), QStringLiteral("1"), {}));
    QVERIFY_THROWS_EXCEPTION(CancelledError, await(coordinator.refreshCatalog()));
    QVERIFY_THROWS_EXCEPTION(CancelledError,
                             await(generation.refreshCatalog(QStringLiteral("app-1"), QStringLiteral("offer-1"))));
    QCOMPARE(f.fake.calls().size(), 0);
}

void SyncControllerTest::purchaseAvailabilityMergeSavesFirst()
{
    SyncFixture f;
    WharfenSyncController &c = *f.controller;
    WharfenPromoProduct app = liveApp(QStringLiteral("app-1"));
    // Gives app-1 an App Store id and leaves app-2 without one, which is what the two refused
    // calls below rely on.
    app.appStoreId = QStringLiteral("123");
    c.setSession(f.session());
    c.setHasLoadedCatalog(true);
    c.setProducts({app, liveApp(QStringLiteral("app-2"))});
    const WharfenPurchaseAvailability found{QStringLiteral("hasPurchases"), QStringLiteral("2026-03-01T11:00:00Z"),
                                            QStringLiteral("123")};

    // Another App Store id, or an app without one: nothing happens.
    c.applyPurchaseAvailability(QStringLiteral("app-1"), QStringLiteral("999"), found);
    c.applyPurchaseAvailability(QStringLiteral("app-2"), QStringLiteral("123"), found);
    QVERIFY(c.metadataRevisions().isEmpty());
    // No file either: a refused result must not cause a save.
    QVERIFY(!QFile::exists(f.snapshotPath()));

    c.applyPurchaseAvailability(QStringLiteral("app-1"), QStringLiteral("123"), found);
    // The same result again still counts as a revision, so the counter goes from 1 to 2 although
    // the product does not change.
    c.applyPurchaseAvailability(QStringLiteral("app-1"), QStringLiteral("123"), found);
    QCOMPARE(c.products().first().purchaseAvailability, std::optional(found));
    QCOMPARE(c.metadataRevisions().value(QStringLiteral("purchase:app-1")), quint64(2));
    QCOMPARE(f.store.load(f.session().identity.memberID, f.session().identity.workspaceID)->products.first()
                 .purchaseAvailability,
             std::optional(found));

    // A save that fails restores the app and leaves the counter.
    c.setOfflineStorageError(QStringLiteral("Saved offline codes could not be read."));
    WharfenPurchaseAvailability newer = found;
    // Differs from the first result in both status and time, and is later (11:30 after 11:00), so
    // a change left behind by the failed save would be visible, and age is no reason to reject it.
    newer.status = QStringLiteral("none");
    newer.checkedAt = QStringLiteral("2026-03-01T11:30:00Z");
    QVERIFY_THROWS_EXCEPTION(WharfenPromoAPIError,
                             c.applyPurchaseAvailability(QStringLiteral("app-1"), QStringLiteral("123"), newer));
    QCOMPARE(c.products().first().purchaseAvailability, std::optional(found));
    QCOMPARE(c.metadataRevisions().value(QStringLiteral("purchase:app-1")), quint64(2));
}

// The default name stands in when there is no session or the session has no name. A name that is
// set but empty is returned as it is, so the fallback must not be decided by emptiness.
void SyncControllerTest::workspaceName()
{
    SyncFixture f;
    QCOMPARE(f.controller->workspaceName(), QStringLiteral("Wharfen workspace"));
    auto session = f.session();
    f.controller->setSession(session);
    QCOMPARE(f.controller->workspaceName(), QStringLiteral("Wharfen workspace"));
    session.workspaceName = QString();
    f.controller->setSession(session);
    QCOMPARE(f.controller->workspaceName(), QString());
    session.workspaceName = QStringLiteral("Studio");
    f.controller->setSession(session);
    QCOMPARE(f.controller->workspaceName(), QStringLiteral("Studio"));
}

// Each row names one change to a sound preview. The pairs mark the limits: 1000 ids pass and 1001
// do not, and a total above the number of ids passes just when the preview says its selection was
// limited.
void SyncControllerTest::deletionPreviewValidation_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("valid");
    QTest::newRow("sound") << "" << true;
    QTest::newRow("other offer") << "offer" << false;
    QTest::newRow("empty offer id asked") << "empty offer" << false;
    QTest::newRow("no revision") << "revision" << false;
    QTest::newRow("1000 ids") << "1000" << true;
    QTest::newRow("1001 ids") << "1001" << false;
    QTest::newRow("duplicate id") << "duplicate" << false;
    QTest::newRow("empty id") << "empty id" << false;
    QTest::newRow("total above ids") << "total" << false;
    QTest::newRow("total above ids, limited") << "limited" << true;
    QTest::newRow("total below ids") << "below" << false;
    QTest::newRow("foreign protected id") << "protected" << false;
}

void SyncControllerTest::deletionPreviewValidation()
{
    QFETCH(QString, change);
    QFETCH(bool, valid);
    // The sound starting point: two distinct ids, a total of 2, and a held code that is among the
    // ids. The changes below break one rule at a time, so a failing row points to its rule.
    WharfenDeletionPreview preview;
    preview.productId = QStringLiteral("app-1");
    preview.offerId = QStringLiteral("offer-1");
    preview.updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
    preview.revision = QStringLiteral("r1");
    preview.codeIds = {QStringLiteral("c1"), QStringLiteral("c2")};
    preview.total = 2;
    preview.heldHereCodeIds = QList<QString>{QStringLiteral("c1")};
    QString offer = preview.offerId;
    // Fills in the ids "0" to n-1 and keeps the rest consistent: the total follows, and the held
    // codes are dropped because c1 is no longer in the list. Otherwise the 1000 row would fail for
    // a reason other than its size.
    auto ids = [&](int n) {
        preview.codeIds.clear();
        for (int i = 0; i < n; ++i)
            preview.codeIds.append(QString::number(i));
        preview.total = n;
        preview.heldHereCodeIds.reset();
    };
    if (change == QLatin1String("offer"))
        offer = QStringLiteral("offer-2");
    // Empties both the offer asked for and the preview's own, so the two still match and the
    // emptiness itself is what must be refused.
    if (change == QLatin1String("empty offer"))
        offer = preview.offerId = QString();
    if (change == QLatin1String("revision"))
        preview.revision.clear();
    if (change == QLatin1String("1000"))
        ids(1000);
    if (change == QLatin1String("1001"))
        ids(1001);
    if (change == QLatin1String("duplicate"))
        preview.codeIds[1] = QStringLiteral("c1");
    if (change == QLatin1String("empty id"))
        preview.codeIds[1] = QString();
    // The limited row passes through here and through the next condition as well: a total of 5 for
    // 2 ids, first made too high and then explained by selectionLimited.
    if (change == QLatin1String("total") || change == QLatin1String("limited"))
        preview.total = 5;
    if (change == QLatin1String("limited"))
        preview.selectionLimited = true;
    if (change == QLatin1String("below"))
        preview.total = 1;
    // c9 is not among c1 and c2, and a preview may protect just the codes it lists.
    if (change == QLatin1String("protected"))
        preview.protectedCodeIds = QList<QString>{QStringLiteral("c9")};
    QCOMPARE(isValidDeletionPreview(preview, QStringLiteral("app-1"), offer), valid);
}

// Creates the application object before the slots run; the awaited tasks, timers and polling
// comparisons above need its event processing.
QTEST_MAIN(SyncControllerTest)
#include "tst_synccontroller.moc"
