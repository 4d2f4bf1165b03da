/*
 * Runs a sync controller through whole cycles against a fake service and checks which requests
 * went out, which error message was left, and whether the session and queues survived.
 * CycleFixture supplies the controller, fake service, sign-in, clock and companion log, and
 * CycleScript then seeds the controller and scripts the routes for a successful cycle. A test
 * overrides single routes or state, awaits the controller call, and only then compares. The cases
 * cover step order and failures, refused runs, session renewal, sign-out in mid-cycle and the gap
 * between automatic syncs.
 */
#include "api/WharfenPromoAPIError.h"
#include "memberauth/MemberAuthError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;
using memberauth::MemberAuthRefreshError;

namespace {

// A signed-in account with one queued completion, one live offer short of
// stock and every route of the cycle scripted to succeed.
struct CycleScript {
    // Without bankSyncVersion the catalog answer announces no list version, which sends a clean
    // cycle to the app reload instead of the saved list.
    explicit CycleScript(CycleFixture &f, std::optional<qint64> bankSyncVersion = std::nullopt)
        : complete(f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/complete"))),
          catalog(f.fake.on("GET", FakeWharfenService::promo(""))),
          savedList(f.fake.on("GET", FakeWharfenService::promo("/handoffs"))),
          appReload(f.fake.on("GET", FakeWharfenService::promo("/{productId}/handoffs"))),
          reserve(f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))),
          deleteCodes(f.fake.on("DELETE", FakeWharfenService::promo("/{productId}/codes")))
    {
        WharfenSyncController &c = *f.controller;
        // The queued completion and the handoff name the same h1, app-1 and c1, so completing one
        // settles the other.
        c.setPending({WharfenPendingCompletion{"P1", "app-1", "h1", {"c1"}, std::nullopt}});
        c.setHandoffs({handoff("h1", "app-1", "o0", {"c1"})});
        const QList<WharfenPromoProduct> products{app("app-1", {offer("o0")})};
        catalog.byDefault(FakeWharfenService::json(
            synctest::catalogAnswer(products, synctest::policy(1), 2, bankSyncVersion)));
        // One completed copy of h1 serves the completion, saved list and app reload answers, so
        // the controller sees the same state whichever route it reads.
        WharfenHandoff done = handoff("h1", "app-1", "o0", {"c1"});
        done.codes[0].handoffState = "completed";
        complete.byDefault(FakeWharfenService::json(QJsonObject{{"handoff", asJson(done)}}));
        savedList.byDefault(FakeWharfenService::json(
            QJsonObject{{"handoffs", QJsonArray{asJson(done)}}, {"complete", true}}));
        appReload.byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{asJson(done)}}}));
        reserve.byDefault(FakeWharfenService::json(QJsonObject{}));
    }

    // The steps that reached the service, in the cycle's order.
    QStringList steps() const
    {
        // Built from call counts in a fixed order: a route hit twice appears once, and the list
        // shows which steps ran rather than when they ran.
        QStringList result;
        if (complete.count())
            result.append("complete");
        if (deleteCodes.count())
            result.append("delete");
        if (catalog.count())
            result.append("catalog");
        if (savedList.count())
            result.append("saved list");
        if (appReload.count())
            result.append("app reload");
        if (reserve.count())
            result.append("reserve");
        return result;
    }

    // References to routes registered on the fixture's fake service, so the fixture must outlive
    // the script. Overrides made through them affect the next request.
    FakeWharfenService::Route &complete;
    FakeWharfenService::Route &catalog;
    FakeWharfenService::Route &savedList;
    FakeWharfenService::Route &appReload;
    FakeWharfenService::Route &reserve;
    // Has no default answer from the constructor; a test that queues a deletion scripts it itself.
    FakeWharfenService::Route &deleteCodes;
};

} // namespace

// Qt Test calls each slot once per row of its matching _data slot. Each run builds its own
// fixture, so rows share no state and may be reordered.
class SyncCycleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data();
    void outcomes();
    void doesNothingWhenItCannotRun_data();
    void doesNothingWhenItCannotRun();
    void session_data();
    void session();
    void signOutWhileTheListLoads();
    void automaticGap_data();
    void automaticGap();
    void automaticSyncSurvivesAClockSetBack();
    void syncNowSignedOutStillScans();
};

void SyncCycleTest::outcomes_data()
{
    QTest::addColumn<int>("bankSyncVersion"); // -1: not announced
    // 200 keeps the scripted success; other values replace it with a failure. The catalog and
    // savedList columns work the same way.
    QTest::addColumn<int>("outbox");          // status of the completion answer
    QTest::addColumn<int>("catalog");
    QTest::addColumn<int>("savedList");
    QTest::addColumn<int>("deletion"); // 0: none queued, else the status of its answer
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("message");

    const QStringList all{"complete", "catalog", "saved list", "reserve"};
    QTest::newRow("clean, list announced") << 1 << 200 << 200 << 200 << 0 << all << "";
    QTest::newRow("clean, not announced")
        << -1 << 200 << 200 << 200 << 0 << QStringList{"complete", "catalog", "app reload", "reserve"} << "";
    // A 409 on the completion does not stop the cycle: the lists still load, the reserve step is
    // skipped, and the conflict message is what remains at the end.
    QTest::newRow("outbox conflict shown last, no refill")
        << 1 << 409 << 200 << 200 << 0 << QStringList{"complete", "catalog", "saved list"} << "outbox conflict";
    QTest::newRow("outbox conflict, not announced")
        << -1 << 409 << 200 << 200 << 0 << QStringList{"complete", "catalog"} << "outbox conflict";
    // A later failure replaces the outbox message, so the user sees "catalog broken" rather than
    // the conflict.
    QTest::newRow("outbox conflict then list failure")
        << 1 << 409 << 422 << 200 << 0 << QStringList{"complete", "catalog"} << "catalog broken";
    QTest::newRow("outbox conflict then saved list failure")
        << 1 << 409 << 200 << 422 << 0 << QStringList{"complete", "catalog", "saved list"} << "list broken";
    QTest::newRow("outbox 401 stops at once")
        << 1 << 401 << 200 << 200 << 0 << QStringList{"complete"} << "Your Wharfen session expired. Sign in again.";
    // Deletions go out after the completions and before the catalog, so a 500 here means that no
    // list is loaded.
    QTest::newRow("failed deletion after the outbox ends the cycle")
        << 1 << 200 << 200 << 200 << 500 << QStringList{"complete", "delete"} << "deletion broken";
    // The 500 is scripted but never reached, because the deletion is not sent while a completion
    // is failing.
    QTest::newRow("deletions wait while the outbox fails")
        << 1 << 409 << 200 << 200 << 500 << QStringList{"complete", "catalog", "saved list"} << "outbox conflict";
}

void SyncCycleTest::outcomes()
{
    QFETCH(int, bankSyncVersion);
    QFETCH(int, outbox);
    QFETCH(int, catalog);
    QFETCH(int, savedList);
    QFETCH(int, deletion);
    QFETCH(QStringList, steps);
    QFETCH(QString, message);

    CycleFixture f;
    CycleScript script(f, bankSyncVersion < 0 ? std::nullopt : std::optional<qint64>(bankSyncVersion));
    // reset() comes first because the constructor has already scripted a success on this route.
    // The deletion route further down needs no reset.
    if (outbox != 200)
        script.complete.reset().byDefault(FakeWharfenService::failure(outbox, "conflict", "outbox conflict"));
    if (catalog != 200)
        script.catalog.reset().byDefault(FakeWharfenService::failure(catalog, "broken", "catalog broken"));
    if (savedList != 200)
        script.savedList.reset().byDefault(FakeWharfenService::failure(savedList, "broken", "list broken"));
    if (deletion != 0) {
        // Uses code c9, distinct from c1 in the queued completion, so the two queues do not
        // overlap.
        f.controller->setPendingDeletions({WharfenPendingDeletion{"D1", "app-1", "o0", "Offer", {"c9"},
                                                                  "2026-01-01T00:00:00Z", "1", false, std::nullopt}});
        script.deleteCodes.byDefault(FakeWharfenService::failure(deletion, "broken", "deletion broken"));
    }

    await(f.controller->syncCycle());
    QCOMPARE(script.steps(), steps);
    QCOMPARE(f.controller->errorMessage().value_or(QString()), message);
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(f.controller->isSignedIn(), outbox != 401);
    // The deletion only ends the cycle if it was sent, which needs a clean outbox. With outbox 409
    // and deletion 500 this is false, and one visibility sync is expected. A catalog failure also
    // still expects one.
    const bool endedEarly = outbox == 401 || (deletion != 0 && deletion != 200 && outbox == 200);
    QCOMPARE(f.companions->log->visibilitySyncs, endedEarly ? 0 : 1);
    // A deletion stays queued whether it failed or was never sent, so that it can be tried again.
    QCOMPARE(f.controller->pendingDeletions().size(), deletion == 0 ? 0 : 1);
}

void SyncCycleTest::doesNothingWhenItCannotRun_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("signed out") << "signed out";
    QTest::newRow("working") << "working";
    QTest::newRow("unreadable snapshot") << "unreadable snapshot";
}

void SyncCycleTest::doesNothingWhenItCannotRun()
{
    QFETCH(QString, state);
    CycleFixture f;
    CycleScript script(f);
    WharfenSyncController &c = *f.controller;
    // A marker message: a refused run must leave it in place, neither clearing nor replacing it.
    c.setErrorMessage(QStringLiteral("earlier"));
    if (state == "signed out")
        c.setSession(std::nullopt);
    if (state == "working")
        c.setIsWorking(true);
    if (state == "unreadable snapshot")
        c.setOfflineStorageError(WharfenSyncController::unreadableSnapshotMessage);
    await(c.syncCycle());
    QCOMPARE(f.fake.calls().size(), 0);
    // Zero refreshes shows that the refusal comes before the session is renewed, not just before
    // the first service request.
    QCOMPARE(f.signIn->refreshes, 0);
    QCOMPARE(c.errorMessage(), OptionalText("earlier"));
}

void SyncCycleTest::session_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("ran");
    QTest::newRow("nothing stored: the session in memory goes on") << "none" << true << true;
    QTest::newRow("renewed") << "renewed" << true << true;
    // A rate limit keeps the user signed in but skips this cycle, unlike a revoked session, which
    // signs out.
    QTest::newRow("rate limited") << "rate limited" << true << false;
    QTest::newRow("revoked") << "revoked" << false << false;
    QTest::newRow("another workspace") << "another workspace" << false << false;
}

void SyncCycleTest::session()
{
    QFETCH(QString, refresh);
    QFETCH(bool, signedIn);
    QFETCH(bool, ran);

    CycleFixture f;
    CycleScript script(f);
    memberauth::WharfenMemberSession renewed = f.session();
    renewed.accessToken = QStringLiteral("tok-renewed");
    if (refresh == "none")
        f.signIn->stored.reset();
    if (refresh == "renewed")
        f.signIn->stored = renewed;
    if (refresh == "rate limited")
        f.signIn->refreshError =
            std::make_exception_ptr(MemberAuthRefreshError(MemberAuthRefreshError::Kind::rateLimited));
    if (refresh == "revoked")
        f.signIn->refreshError =
            std::make_exception_ptr(MemberAuthRefreshError(MemberAuthRefreshError::Kind::sessionRevoked));
    // The stored session is otherwise valid but belongs to a different workspace, so it must be
    // rejected instead of adopted.
    if (refresh == "another workspace") {
        renewed.identity.workspaceID = QStringLiteral("ws_other");
        f.signIn->stored = renewed;
    }

    await(f.controller->syncCycle());
    QCOMPARE(f.signIn->refreshWindow, 604800.0);
    QCOMPARE(f.controller->isSignedIn(), signedIn);
    QCOMPARE(script.catalog.count() > 0, ran);
    QVERIFY(!f.controller->isWorking());
    if (refresh == "renewed") {
        QCOMPARE(f.controller->session()->accessToken, QStringLiteral("tok-renewed"));
        // Checks the header actually sent: the renewed token has to be in use by the first catalog
        // request, not just stored afterwards.
        QCOMPARE(script.catalog.calls().first().header("authorization"), QByteArray("Bearer tok-renewed"));
    }
    if (refresh == "another workspace")
        QCOMPARE(f.controller->errorMessage(),
                 OptionalText(MemberAuthRefreshError(MemberAuthRefreshError::Kind::identityMismatch).description()));
    if (refresh == "rate limited")
        QVERIFY(f.controller->errorMessage().has_value());
}

void SyncCycleTest::signOutWhileTheListLoads()
{
    CycleFixture f;
    CycleScript script(f, 1);
    WharfenSyncController &c = *f.controller;
    // Signs out from inside the catalog handler, while the cycle is still waiting for the answer.
    // The failure then arrives for an account that is gone, so it must not surface as a message or
    // lead to further requests.
    script.catalog.reset().handle([&](const FakeWharfenService::Call &) {
        c.signOut();
        return FakeWharfenService::failure(422, "broken", "old account's failure");
    });
    await(c.syncCycle());
    QCOMPARE(script.savedList.count(), 0);
    QCOMPARE(script.reserve.count(), 0);
    QCOMPARE(c.errorMessage(), std::nullopt);
    // The script seeded h1, so an empty list shows that sign-out cleared it and the resumed cycle
    // did not put it back.
    QVERIFY(c.handoffs().isEmpty());
    QVERIFY(!c.isWorking());
}

void SyncCycleTest::automaticGap_data()
{
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("runs");
    QTest::newRow("forced after 1 s") << true << false << 1000 << false;
    // Forced rows run with ready false, so this one also shows that a forced sync does not need a
    // loaded catalog.
    QTest::newRow("forced after 2 s") << true << false << 2000 << true;
    QTest::newRow("unforced after 29 s") << false << true << 29000 << false;
    QTest::newRow("unforced after 30 s") << false << true << 30000 << true;
    // 60 s is well past the 30 s gap, which leaves the missing catalog as the only reason to
    // refuse.
    QTest::newRow("unforced, not ready") << false << false << 60000 << false;
}

void SyncCycleTest::automaticGap()
{
    QFETCH(bool, force);
    QFETCH(bool, ready);
    QFETCH(int, afterMs);
    QFETCH(bool, runs);

    CycleFixture f;
    CycleScript script(f, 1);
    WharfenSyncController &c = *f.controller;
    await(c.syncAutomatically(true)); // the launch: restores and syncs
    const int before = script.catalog.count();
    QVERIFY(before > 0);
    const OptionalTime first = c.lastAutomaticAttempt();
    QCOMPARE(first, OptionalTime(f.clock->now()));
    if (!ready)
        c.setHasLoadedCatalog(false);

    f.clock->advance(std::chrono::milliseconds(afterMs));
    await(c.syncAutomatically(force));
    QCOMPARE(script.catalog.count() > before, runs);
    // A refused attempt must not move the time stamp. If the call at 29 s did, frequent calls
    // would keep pushing the next sync back.
    QCOMPARE(c.lastAutomaticAttempt(), runs ? OptionalTime(f.clock->now()) : first);
}

void SyncCycleTest::automaticSyncSurvivesAClockSetBack()
{
    CycleFixture f;
    CycleScript script(f, 1);
    WharfenSyncController &c = *f.controller;
    await(c.syncAutomatically(true));
    // The wall clock jumps a day back; thirty seconds later a sync is due.
    f.clock->set(f.clock->now().addDays(-1));
    // Wall time now reads 30 s minus a day after the launch, roughly -86370 s. A gap taken from
    // that difference alone would block syncing for about a day.
    f.clock->advance(std::chrono::seconds(30));
    const int before = script.catalog.count();
    await(c.syncAutomatically(false));
    QVERIFY(script.catalog.count() > before);
    // The stamp follows the clock backwards, to a time earlier than the launch stamp.
    QCOMPARE(c.lastAutomaticAttempt(), OptionalTime(f.clock->now()));
}

// No routes are scripted, since a signed-out call must send nothing to the service, yet the
// purchase scan still has to run once.
void SyncCycleTest::syncNowSignedOutStillScans()
{
    CycleFixture f;
    f.controller->setSession(std::nullopt);
    await(f.controller->syncNow());
    QCOMPARE(f.fake.calls().size(), 0);
    // QCOMPARE returns from the test on a mismatch, so first() below is not reached with an empty
    // list.
    QCOMPARE(f.companions->log->purchaseScans.size(), 1);
    QCOMPARE(f.companions->log->purchaseScans.first(), std::make_pair(true, std::optional<QString>()));
}

// Runs with a QCoreApplication and no GUI. The .moc include after it is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SyncCycleTest)
#include "tst_synccycle.moc"
