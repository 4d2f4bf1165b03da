/*
 * Exercises the sync controller's savePolicy, loadDistribution and saveDistribution against a fake
 * service. Each test builds a fresh ReadyFixture, sets the routes and controller state it needs,
 * awaits one operation and then compares the request sent, the state in memory, the stored state
 * and the shown message. Table tests read their rows from the slot of the same name ending in
 * _data, by column name. The fixture's default routes let the refill pass after a policy save end
 * quietly, so a test replaces only the routes it wants to count or to fail.
 */
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/SyncFixture.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString policyPath = FakeWharfenService::promo(QStringLiteral("/policy"));
const QString distributionPath = FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/distribution"));
// What an answer that contradicts its request shows.
QString unparseableDescription()
{
    // The expected text comes from the exception the controller itself throws, so the rows that
    // use it follow a change of wording without an edit here.
    try {
        WharfenSyncController::throwUnparseableAnswer();
    } catch (const PlatformError &e) {
        return e.description();
    }
}
// Set during static initialisation, before main runs, so the data slots can use it as a plain
// constant.
const QString unparseableText = unparseableDescription();

// Signed in with the live app list loaded: one app with two offers, a
// policy of revision 3 that keeps no codes offline.
struct ReadyFixture : CycleFixture {
    // The CycleFixture base is built first, so controller and fake already exist here.
    ReadyFixture()
    {
        controller->setProducts({app("app-1", {offer("o0"), offer("o1")})});
        controller->setPolicy(synctest::policy(0, 100));
        // Both savePolicy and loadDistribution send nothing while this is false, so setting the
        // products alone would not make the controller ready.
        controller->setHasLoadedCatalog(true);
        // Refills after a policy save find nothing to add.
        fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))
            .byDefault(FakeWharfenService::json(QJsonObject{}));
        fake.on("GET", FakeWharfenService::promo("/{productId}/handoffs"))
            .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    }

    // The service's answer to a policy save: what was asked, at revision 4.
    FakeWharfenService::Route &acceptPolicies()
    {
        // The answer is computed for each call from the request body, but its revision is fixed: a
        // request that expects revision 9 is still answered with 4. A field absent from the body
        // would read as 0.
        return fake.on("PUT", policyPath).handle([](const FakeWharfenService::Call &call) {
            WharfenPromoPolicy saved{1, call.json["offlineCodesPerDevice"].toInteger(),
                                     call.json["defaultWebCodes"].toInteger(), 4, QStringLiteral("2026-12-17")};
            return FakeWharfenService::json(QJsonObject{{"policy", asJson(saved)}});
        });
    }

    FakeWharfenService::Route &answerCatalog()
    {
        // Built when the request arrives, not when the route is set up, so a reload after a policy
        // save returns the policy the controller holds by then and does not bring back the old
        // one.
        return fake.on("GET", catalogPath).handle([this](const FakeWharfenService::Call &) {
            return FakeWharfenService::json(synctest::catalogAnswer(controller->products(), controller->policy()));
        });
    }
};

// The counts are fixed unless the caller passes webCodes. Tests that load a distribution rely on
// the 7 and 3, and tests of mismatched answers vary just the two ids.
QJsonObject distribution(const QString &productID, const QString &offerID, qint64 webCodes = 7)
{
    WharfenPromoDistribution d;
    d.productId = productID;
    d.offerId = offerID;
    d.webCodeCount = webCodes;
    d.kippetCodeCount = 3;
    d.availableCount = 10;
    d.enabled = true;
    d.updatedAt = QStringLiteral("2026-12-17T09:00:00Z");
    return QJsonObject{{"distribution", asJson(d)}};
}

} // namespace

// Qt Test runs each private slot as a test, except the _data slots, which it calls first to fill
// the table for their namesake.
class PolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void savePolicyChecksFirst_data();
    void savePolicyChecksFirst();
    void savePolicyLiftsPausesAndRefills();
    void savePolicyRefused_data();
    void savePolicyRefused();
    void savePolicyWriteFailsAfterServiceAccepted();
    void savePolicyRefillFailureStillSaves();
    void savePolicyDroppedAfterSignOut();
    void loadDistribution();
    void loadDistributionFailures_data();
    void loadDistributionFailures();
    void saveDistribution_data();
    void saveDistribution();
};

void PolicyTest::savePolicyChecksFirst_data()
{
    // The type streamed into a row must be exactly the column's type, which is why the rows wrap
    // plain literals in qint64.
    QTest::addColumn<qint64>("offline");
    QTest::addColumn<qint64>("web");
    QTest::addColumn<QString>("state"); // "ready", "no policy", "not loaded", "working", "storage error"
    QTest::addColumn<bool>("sent");
    QTest::newRow("lowest") << qint64(0) << qint64(0) << "ready" << true;
    // Both limits are inclusive: 100 codes per device and 100000 web codes are sent, while 101 and
    // 100001 are refused. Each refused row breaks one condition and keeps the rest valid, so a
    // failure points at a single check.
    QTest::newRow("highest") << qint64(100) << qint64(100000) << "ready" << true;
    QTest::newRow("101 offline") << qint64(101) << qint64(0) << "ready" << false;
    QTest::newRow("-1 offline") << qint64(-1) << qint64(0) << "ready" << false;
    QTest::newRow("-1 web") << qint64(1) << qint64(-1) << "ready" << false;
    QTest::newRow("100001 web") << qint64(1) << qint64(100001) << "ready" << false;
    QTest::newRow("no policy yet") << qint64(1) << qint64(1) << "no policy" << false;
    QTest::newRow("live list not loaded") << qint64(1) << qint64(1) << "not loaded" << false;
    QTest::newRow("another operation runs") << qint64(1) << qint64(1) << "working" << false;
    QTest::newRow("offline storage error") << qint64(1) << qint64(1) << "storage error" << false;
}

// A refused save must be invisible: no request, a false result and the earlier message untouched.
void PolicyTest::savePolicyChecksFirst()
{
    QFETCH(qint64, offline);
    QFETCH(qint64, web);
    QFETCH(QString, state);
    QFETCH(bool, sent);

    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    if (state == "no policy")
        c.setPolicy(std::nullopt);
    if (state == "not loaded")
        c.setHasLoadedCatalog(false);
    if (state == "working")
        c.setIsWorking(true);
    if (state == "storage error")
        c.setOfflineStorageError(QStringLiteral("unreadable"));
    // A marker to tell the two outcomes apart: a refusal leaves it standing, an accepted save
    // clears it.
    c.setErrorMessage(QStringLiteral("earlier"));
    auto &route = f.acceptPolicies();
    f.answerCatalog();

    QCOMPARE(await(c.savePolicy(offline, web)), sent);
    QCOMPARE(route.count(), sent ? 1 : 0);
    if (!sent) {
        QCOMPARE(c.errorMessage(), OptionalText(QStringLiteral("earlier"))); // no message, no change
        return;
    }
    const QJsonObject body = route.calls().first().json;
    // The size check catches extra fields, which the three lookups below would miss.
    QCOMPARE(body.size(), 3);
    QCOMPARE(body["offlineCodesPerDevice"].toInteger(), offline);
    QCOMPARE(body["defaultWebCodes"].toInteger(), web);
    QCOMPARE(body["expectedRevision"].toInteger(), 3); // the current policy's
    // The new revision is taken from the service's answer; the controller sent 3 and now holds 4.
    QCOMPARE(c.policy()->revision, 4);
    QCOMPARE(c.errorMessage(), OptionalText());
    QVERIFY(!c.isWorking());
}

void PolicyTest::savePolicyLiftsPausesAndRefills()
{
    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    // Both offers start paused, so the two reservations counted below can happen only if the save
    // lifts the pauses before it refills.
    c.setPausedTopUps({"app-1:o0", "app-1:o1"});
    auto &route = f.acceptPolicies();
    auto &reserve = f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))
                        .byDefault(FakeWharfenService::json(QJsonObject{}));
    auto &reload = f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs"))
                       .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    f.answerCatalog();

    // The third argument replaces the expected revision. Without it the current policy's 3 would
    // be sent; here 9 goes out although the controller holds 3.
    QVERIFY(await(c.savePolicy(2, 50, 9)));
    QCOMPARE(route.calls().first().json["expectedRevision"].toInteger(), 9);
    QCOMPARE(c.policy(), OptionalPromoPolicy(WharfenPromoPolicy{1, 2, 50, 4, QStringLiteral("2026-12-17")}));
    QVERIFY(c.pausedTopUps().isEmpty());
    // Memory and store must agree after a save, for the policy as well as for the lifted pauses.
    QCOMPARE(f.saved()->policy, c.policy());
    QVERIFY(f.saved()->pausedTopUps.isEmpty());
    // The refill pass ran for both unpaused offers, reloading the hand-outs,
    // before the save returned.
    QCOMPARE(reserve.count(), 2);
    QCOMPARE(reload.count(), 1);
}

void PolicyTest::savePolicyRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("answer"); // for status 200
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("signedIn");
    // The third argument sets the schema, so this policy differs from an acceptable answer in
    // nothing but its schema number.
    WharfenPromoPolicy schema2 = synctest::policy(2, 50, 2);
    WharfenPromoPolicy tooMany = synctest::policy(101, 50);
    QTest::newRow("409 stale revision") << 409 << QJsonObject() << "Revision moved on." << true;
    // The fake's failure text is the same for each failing status, yet a 401 shows the session
    // message instead of the service's words.
    QTest::newRow("401 signs out") << 401 << QJsonObject() << "Your Wharfen session expired. Sign in again."
                                   << false;
    QTest::newRow("schema 2 answered") << 200 << QJsonObject{{"policy", asJson(schema2)}} << unparseableText << true;
    // The limit of 100 applies to answers too: a policy of 101 is rejected even though the request
    // itself was valid.
    QTest::newRow("101 offline answered") << 200 << QJsonObject{{"policy", asJson(tooMany)}} << unparseableText
                                          << true;
}

void PolicyTest::savePolicyRefused()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, shown);
    QFETCH(bool, signedIn);

    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    // One paused offer shows whether a refused save leaves the pauses alone.
    c.setPausedTopUps({"app-1:o0"});
    f.fake.on("PUT", policyPath)
        .byDefault(status == 200 ? FakeWharfenService::json(answer)
                                 : FakeWharfenService::failure(status, "conflict", "Revision moved on."));

    QVERIFY(!await(c.savePolicy(2, 50)));
    QCOMPARE(c.errorMessage(), OptionalText(shown));
    QCOMPARE(c.isSignedIn(), signedIn);
    QVERIFY(!c.isWorking());
    // After the 401 the session is gone and with it the policy, so the unchanged state is compared
    // only while still signed in.
    if (signedIn) {
        QCOMPARE(c.policy(), OptionalPromoPolicy(synctest::policy(0, 100)));
        QCOMPARE(c.pausedTopUps(), TextSet({"app-1:o0"}));
    }
}

void PolicyTest::savePolicyWriteFailsAfterServiceAccepted()
{
    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    c.setPausedTopUps({"app-1:o0"});
    f.acceptPolicies();
    // This route has no answer set, because it serves only to count and must stay at zero.
    auto &reserve = f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"));
    // The service still accepts the PUT; only the local write that follows it fails.
    f.breakStore();

    // A false result here does not mean that nothing changed: the service and the memory both
    // moved to the new policy, and the caller learns of the failed write from the message.
    QVERIFY(!await(c.savePolicy(2, 50)));
    QVERIFY(c.errorMessage().has_value());
    QVERIFY(!c.isWorking());
    // The service holds the new policy; so does memory. No refill ran.
    QCOMPARE(c.policy()->offlineCodesPerDevice, 2);
    QVERIFY(c.pausedTopUps().isEmpty());
    QCOMPARE(reserve.count(), 0);
}

void PolicyTest::savePolicyRefillFailureStillSaves()
{
    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    f.acceptPolicies();
    // Replaces the fixture's empty answer, so the refill fails after the policy has been accepted
    // and stored.
    f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs"))
        .byDefault(FakeWharfenService::failure(400, "bad_request", "No codes for you."));
    f.fake.on("GET", FakeWharfenService::promo("/app-1/handoffs"))
        .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));

    // The save returns true and leaves a message at the same time, so a message alone does not
    // tell a caller that the save failed.
    QVERIFY(await(c.savePolicy(2, 50)));
    QCOMPARE(c.policy()->offlineCodesPerDevice, 2);
    QCOMPARE(f.saved()->policy->offlineCodesPerDevice, 2);
    QCOMPARE(c.errorMessage(), OptionalText(QStringLiteral("No codes for you.")));
    QVERIFY(!c.isWorking());
}

void PolicyTest::savePolicyDroppedAfterSignOut()
{
    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    // Signing out inside the handler places it between request and answer. The answer is valid, so
    // it can be dropped only because the session ended meanwhile.
    f.fake.on("PUT", policyPath).handle([&](const FakeWharfenService::Call &) {
        c.signOut();
        return FakeWharfenService::json(QJsonObject{{"policy", asJson(synctest::policy(2, 50))}});
    });
    QVERIFY(!await(c.savePolicy(2, 50)));
    // Sign-out clears the policy, and the late answer must not put one back or show an error.
    QCOMPARE(c.policy(), OptionalPromoPolicy());
    QCOMPARE(c.errorMessage(), OptionalText());
    QVERIFY(!c.isWorking());
}

void PolicyTest::loadDistribution()
{
    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    c.setIsWorking(true); // a sync runs; the distribution is still read
    auto &route = f.fake.on("GET", distributionPath).byDefault(FakeWharfenService::json(distribution("app-1", "o1")));

    const auto loaded = await(c.loadDistribution("app-1", "o1"));
    QVERIFY(loaded);
    QCOMPARE(loaded->webCodeCount, 7);
    QCOMPARE(loaded->kippetCodeCount, 3);
    QCOMPARE(loaded->updatedAt, QStringLiteral("2026-12-17T09:00:00Z"));
    // The fake fills params from the braces in the route's path, so this checks which offer was
    // asked for.
    QCOMPARE(route.calls().first().params["offerId"], QStringLiteral("o1"));
    QVERIFY(c.isWorking()); // neither taken nor released

    // Without the loaded list no request goes out, so the count stays at the 1 from the first
    // call.
    c.setHasLoadedCatalog(false);
    QVERIFY(!await(c.loadDistribution("app-1", "o1")));
    QCOMPARE(route.count(), 1);
}

void PolicyTest::loadDistributionFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("service error") << 400 << QJsonObject() << "No such offer.";
    // Both answers are well formed and differ only in one id. Asking for app-1 and o1 and getting
    // o0 or app-2 back must fail, or one offer's numbers would show under another.
    QTest::newRow("another offer's distribution") << 200 << distribution("app-1", "o0") << unparseableText;
    QTest::newRow("another app's distribution") << 200 << distribution("app-2", "o1") << unparseableText;
}

void PolicyTest::loadDistributionFailures()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, shown);

    ReadyFixture f;
    // A 400 shows the service's own text, while a 200 with the wrong ids shows the controller's
    // text for a contradictory answer.
    f.fake.on("GET", distributionPath)
        .byDefault(status == 200 ? FakeWharfenService::json(answer)
                                 : FakeWharfenService::failure(status, "not_found", "No such offer."));
    QVERIFY(!await(f.controller->loadDistribution("app-1", "o1")));
    QCOMPARE(f.controller->errorMessage(), OptionalText(shown));
}

void PolicyTest::saveDistribution_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("status"); // 0: nothing is sent
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("shown");
    // An empty text in the last column stands for no message. The bounds are the same as for the
    // policy's web codes: 0 to 100000.
    QTest::newRow("accepted") << qint64(100000) << 200 << true << QString();
    QTest::newRow("none on the page") << qint64(0) << 200 << true << QString();
    QTest::newRow("100001 codes") << qint64(100001) << 0 << false << QString();
    QTest::newRow("negative count") << qint64(-1) << 0 << false << QString();
    QTest::newRow("409 stale stamp") << qint64(5) << 409 << false << "The Promo Page changed.";
}

void PolicyTest::saveDistribution()
{
    QFETCH(qint64, count);
    QFETCH(int, status);
    QFETCH(bool, saved);
    QFETCH(QString, shown);

    ReadyFixture f;
    WharfenSyncController &c = *f.controller;
    // The answer says 7 codes and enabled, whatever was sent. The accepted rows still count as
    // saved, so the success of a save does not depend on those fields matching the request.
    auto &route = f.fake.on("PUT", distributionPath)
                      .byDefault(status == 200 ? FakeWharfenService::json(distribution("app-1", "o0"))
                                               : FakeWharfenService::failure(status, "conflict",
                                                                             "The Promo Page changed."));
    auto &catalog = f.answerCatalog();

    QCOMPARE(await(c.saveDistribution("app-1", "o0", count, false, "2026-12-01T00:00:00Z")), saved);
    // The status doubles as a flag: 0 expects no request, 200 and 409 expect one.
    QCOMPARE(route.count(), status ? 1 : 0);
    QCOMPARE(catalog.count(), saved ? 1 : 0); // the live list is reloaded only after a save
    QCOMPARE(c.errorMessage(), shown.isEmpty() ? OptionalText() : OptionalText(shown));
    QVERIFY(!c.isWorking());
    if (status) {
        const QJsonObject body = route.calls().first().json;
        // The whole body is compared, so an added or missing field fails. The caller's stamp must
        // pass through unchanged for the service to detect a stale edit.
        QCOMPARE(body, (QJsonObject{{"webCodeCount", count},
                                    {"enabled", false},
                                    {"expectedUpdatedAt", "2026-12-01T00:00:00Z"}}));
    }
}

// Creates main with a core application and no GUI. The moc file is included after it because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(PolicyTest)
#include "tst_policy.moc"
