/*
 * Drives the sync controller's resolveAppleBatch() against a fake service and checks which of
 * three results the caller gets: no value, the service's answer as received, or a locally made
 * "unavailable" resolution. No value covers a controller that is not ready, a match that does not
 * fit the request, and a sign-out before the result is taken. Each test builds its own fixture,
 * calls makeReady(), then spoils one condition or scripts one reply at lookupPath. The assertions
 * look at both the returned value and the requests the fake recorded.
 */
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QJsonDocument>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

const QString lookupPath = FakeWharfenService::promo(QStringLiteral("/apple/resolve-batch"));
// Thirty digits is the longest numeric batch id a match may carry; the rows below append one more
// digit to step over that limit.
const QString digits30 = QStringLiteral("123456789012345678901234567890");

// Supplies the product and the loaded flag a lookup needs. The session and working storage come
// from the fixture, which is why tests that need them gone must remove them afterwards.
void makeReady(CycleFixture &f)
{
    f.controller->setProducts({app("app-1", {offer("o1")})});
    f.controller->setHasLoadedCatalog(true);
}

// An empty optional leaves its key out of the object altogether, so a test can tell an absent
// batch id or source apart from a wrong one.
QJsonObject matchJson(const QString &productID, const std::optional<QString> &batchID,
                      const std::optional<QString> &source)
{
    QJsonObject match{{"productId", productID},
                      {"publicName", "Spring Sale"},
                      {"details", json::encode(WharfenPromoDetails{})},
                      {"numberOfCodes", 500}};
    if (batchID)
        match.insert("batchId", *batchID);
    if (source)
        match.insert("source", *source);
    return match;
}

} // namespace

class AppleLookupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notReadySendsNothing_data();
    void notReadySendsNothing();
    void answersReachTheCallerOnlyWhenTheyFit_data();
    void answersReachTheCallerOnlyWhenTheyFit();
    void failedLookupAnswersUnavailable_data();
    void failedLookupAnswersUnavailable();
    void signOutDuringTheLookupDropsIt_data();
    void signOutDuringTheLookupDropsIt();
};

void AppleLookupTest::notReadySendsNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("signed out") << "signed out";
    QTest::newRow("live list not loaded") << "no catalog";
    QTest::newRow("offline storage broken") << "storage";
}

void AppleLookupTest::notReadySendsNothing()
{
    QFETCH(QString, state);
    CycleFixture f;
    makeReady(f);
    // One condition is undone after makeReady(), so each row proves that this condition alone is
    // enough to hold the request back.
    if (state == "signed out")
        f.controller->setSession(std::nullopt);
    else if (state == "no catalog")
        f.controller->setHasLoadedCatalog(false);
    else
        f.controller->setOfflineStorageError(QStringLiteral("broken"));
    f.fake.on("POST", lookupPath).byDefault(FakeWharfenService::json(QJsonObject{}));

    QCOMPARE(await(f.controller->resolveAppleBatch("app-1", "1234")), std::nullopt);
    QCOMPARE(f.fake.calls().size(), 0);
}

void AppleLookupTest::answersReachTheCallerOnlyWhenTheyFit_data()
{
    QTest::addColumn<QString>("batchID"); // what the caller asks for
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("passed"); // the answer comes back as received, else none

    const QJsonObject noMatch{{"reason", "notFound"}, {"message", "No batch with that id."}};
    const auto withMatch = [](const QJsonObject &match) { return QJsonObject{{"match", match}}; };
    const QString uuid = QStringLiteral("0b5e7c1a-3d52-4f7e-9a61-2b7c5d8e9f10");

    QTest::newRow("no match: reason and message as sent") << "1234" << noMatch << true;
    QTest::newRow("fitting match") << "1234" << withMatch(matchJson("app-1", "1234", "appStoreConnect")) << true;
    // Ids are compared without regard to case: the caller asks in upper case, the answer spells
    // the id in lower case, and the lower-case spelling is what comes back.
    QTest::newRow("batch id differs only in case")
        << uuid.toUpper() << withMatch(matchJson("app-1", uuid, "appStoreConnect")) << true;
    QTest::newRow("30-digit batch id") << digits30 << withMatch(matchJson("app-1", digits30, "appStoreConnect"))
                                       << true;
    // The next five rows each differ from the fitting match in one point only: app, batch id,
    // missing batch id, missing source, or a source other than appStoreConnect.
    QTest::newRow("match for another app") << "1234" << withMatch(matchJson("app-2", "1234", "appStoreConnect"))
                                           << false;
    QTest::newRow("match for another batch") << "1234" << withMatch(matchJson("app-1", "1235", "appStoreConnect"))
                                             << false;
    QTest::newRow("match without a batch id") << "1234" << withMatch(matchJson("app-1", {}, "appStoreConnect"))
                                              << false;
    QTest::newRow("match without a source") << "1234" << withMatch(matchJson("app-1", "1234", {})) << false;
    QTest::newRow("match from another source") << "1234" << withMatch(matchJson("app-1", "1234", "wharfen"))
                                               << false;
    QTest::newRow("31-digit batch id, match") << digits30 + "1"
                                              << withMatch(matchJson("app-1", digits30 + "1", "appStoreConnect"))
                                              << false;
    // The id format is enforced on matches only; an answer without a match passes even for an id
    // that could not have matched.
    QTest::newRow("31-digit batch id, no match") << digits30 + "1" << noMatch << true;
    QTest::newRow("letters, match") << "abc" << withMatch(matchJson("app-1", "abc", "appStoreConnect")) << false;
    QTest::newRow("letters, no match") << "abc" << noMatch << true;
}

void AppleLookupTest::answersReachTheCallerOnlyWhenTheyFit()
{
    QFETCH(QString, batchID);
    QFETCH(QJsonObject, answer);
    QFETCH(bool, passed);
    CycleFixture f;
    makeReady(f);
    auto &route = f.fake.on("POST", lookupPath).byDefault(FakeWharfenService::json(answer));

    const auto result = await(f.controller->resolveAppleBatch("app-1", batchID));

    QCOMPARE(route.count(), 1);
    // Sent as given: an id that is no offer identifier is still looked up.
    QCOMPARE(route.calls().first().json, (QJsonObject{{"productId", "app-1"}, {"batchId", batchID}}));
    // The expected value is decoded from the very JSON the route sent, so a decoded field altered
    // on the way fails the row.
    if (passed)
        QCOMPARE(result, json::decode<WharfenBatchResolution>(QJsonDocument(answer).toJson()));
    else
        QCOMPARE(result, std::nullopt);
}

void AppleLookupTest::failedLookupAnswersUnavailable_data()
{
    QTest::addColumn<int>("status"); // 0: the connection drops
    QTest::newRow("401 keeps the member signed in") << 401;
    QTest::newRow("service error") << 503;
    QTest::newRow("network down") << 0;
    QTest::newRow("unreadable answer") << 200;
}

void AppleLookupTest::failedLookupAnswersUnavailable()
{
    QFETCH(int, status);
    CycleFixture f;
    makeReady(f);
    auto &route = f.fake.on("POST", lookupPath);
    if (status == 0)
        route.byDefault(FakeWharfenService::Response::dropped());
    else if (status == 200)
        route.byDefault(FakeWharfenService::json(QJsonObject{{"match", "not a match"}}));
    else
        route.byDefault(FakeWharfenService::failure(status, "refused", "No."));

    const auto result = await(f.controller->resolveAppleBatch("app-1", "1234"));

    // A failure yields a filled result, unlike a misfit, which yields none; the caller therefore
    // has a message to show.
    QVERIFY(result);
    QCOMPARE(result->match, std::nullopt);
    QCOMPARE(result->reason, "unavailable");
    QCOMPARE(result->message, "Could not reach App Store Connect. Try again or enter the details manually.");
    QCOMPARE(result->verification, std::nullopt);
    QCOMPARE(route.count(), 1); // sent once, never resent
    // Even the 401 row keeps its session and raises no controller error; the failure is told
    // through the result alone.
    QVERIFY(f.controller->session());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
}

void AppleLookupTest::signOutDuringTheLookupDropsIt_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("answered") << false;
    QTest::newRow("failed") << true;
}

void AppleLookupTest::signOutDuringTheLookupDropsIt()
{
    QFETCH(bool, fails);
    CycleFixture f;
    makeReady(f);
    f.fake.on("POST", lookupPath)
        .byDefault(fails ? FakeWharfenService::failure(500)
                         : FakeWharfenService::json(QJsonObject{{"reason", "notFound"}}));

    // The task is kept unawaited so that signOut() runs before its result is collected. Both rows
    // must then give none: a failure here must not turn into the "unavailable" resolution.
    auto lookup = f.controller->resolveAppleBatch("app-1", "1234");
    f.controller->signOut();

    QCOMPARE(await(std::move(lookup)), std::nullopt);
}

QTEST_GUILESS_MAIN(AppleLookupTest)
#include "tst_applelookup.moc"
