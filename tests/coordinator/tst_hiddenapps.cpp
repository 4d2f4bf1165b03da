/*
 * Drives the coordinator's hiding of apps against a fake service and a saved preferences file, and
 * checks what is sent, what stays queued and what isHidden() reports. A wish is saved first, a
 * queued change then carries it to the service with an expected revision, and an accepted answer
 * normally replaces both with an acknowledgement. Preferences written before signedIn() are what
 * the new coordinator starts from. Routes have to be set up before a change is made, because
 * setHidden() sends by itself.
 */
#include "tests/coordinator/CoordinatorFixture.h"
#include "tests/support/AwaitTask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::CoordinatorFixture;
using kippet::testsupport::FakeWharfenService;
using C = WharfenKippetCoordinator;

Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QString visibilityRoute = FakeWharfenService::promo(QStringLiteral("/{productId}/visibility"));

// The service's answer to a change it accepts.
FakeWharfenService::Response accept(const FakeWharfenService::Call &call, qint64 revisionStep = 1)
{
    // The revision is the caller's expected one plus the step, so a change sent with
    // expectedRevision 3 is answered with 4. Flag and request id are echoed, because the
    // coordinator compares them with what it sent.
    return FakeWharfenService::json(QJsonObject{{"productId", call.params.value("productId")},
                                                {"hidden", call.json["hidden"].toBool()},
                                                {"revision", call.json["expectedRevision"].toInteger() + revisionStep},
                                                {"requestId", call.json["requestId"].toString()}});
}

WharfenPendingVisibility queued(const QString &product, bool hidden, qint64 revision)
{
    return {uuid::newId(), product, hidden, revision};
}

// Puts changes in the scope's file before the coordinator reads it.
void seed(CoordinatorFixture &f, const QList<WharfenPendingVisibility> &changes)
{
    WharfenKippetPreferences preferences;
    preferences.visibility = changes;
    for (const auto &change : changes)
        preferences.desiredVisibility.insert(change.productID, change.hidden);
    coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
}

} // namespace

// Slots whose name ends in _data fill the rows for the test of the same name, which then runs once
// per row. Each test builds its own CoordinatorFixture, so no coordinator or route setup carries
// over.
class HiddenAppsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isHidden_data();
    void isHidden();
    void hiddenAppSurvivesRestartAndReachesService();
    void expectedRevision_data();
    void expectedRevision();
    void changeOfMindWhileSendingIsSentInSameRun();
    void answerChecks_data();
    void answerChecks();
    void failedChangesKeepTheirOrder();
    void changeFromAnotherDevice_data();
    void changeFromAnotherDevice();
    void unauthorisedEndsRun();
    void outdatedAnswerDropsWish();
    void runSendsAtMostFifty();
    void saveFailureAndRefusals();
};

// The rows fix the precedence: a local wish first, then an acknowledgement with a revision
// strictly above the list's, then the list's own flag. With nothing known the app is visible.
void HiddenAppsTest::isHidden_data()
{
    QTest::addColumn<std::optional<bool>>("wish");
    QTest::addColumn<std::optional<qint64>>("acknowledged"); // revision of an acknowledgement that says hidden
    QTest::addColumn<std::optional<qint64>>("listRevision");
    QTest::addColumn<std::optional<bool>>("listHidden");
    QTest::addColumn<bool>("hidden");
    using B = std::optional<bool>;
    using R = std::optional<qint64>;
    QTest::newRow("wish wins over the list") << B(false) << R(9) << R(1) << B(true) << false;
    QTest::newRow("newer acknowledgement") << B() << R(5) << R(4) << B(false) << true;
    QTest::newRow("acknowledgement, no list revision") << B() << R(5) << R() << B() << true;
    QTest::newRow("acknowledgement as old as the list") << B() << R(5) << R(5) << B(false) << false;
    // A missing list revision behaves like 0, and 0 is not above 0, so this acknowledgement is
    // ignored although it says hidden.
    QTest::newRow("revision 0 without list revision") << B() << R(0) << R() << B() << false;
    QTest::newRow("list flag") << B() << R() << R() << B(true) << true;
    QTest::newRow("nothing known") << B() << R() << R() << B() << false;
}

void HiddenAppsTest::isHidden()
{
    QFETCH(std::optional<bool>, wish);
    QFETCH(std::optional<qint64>, acknowledged);
    QFETCH(std::optional<qint64>, listRevision);
    QFETCH(std::optional<bool>, listHidden);
    QFETCH(bool, hidden);
    CoordinatorFixture f;
    WharfenKippetPreferences preferences;
    if (wish)
        preferences.desiredVisibility.insert(QStringLiteral("p1"), *wish);
    if (acknowledged)
        preferences.acknowledgedVisibility.insert(QStringLiteral("p1"), {true, *acknowledged});
    coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
    auto c = f.signedIn();
    auto product = CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One"));
    product.kippetVisibilityRevision = listRevision;
    product.isHiddenInKippet = listHidden;
    QCOMPARE(c->isHidden(product), hidden);
}

void HiddenAppsTest::hiddenAppSurvivesRestartAndReachesService()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One"))};
    f.products[0].kippetVisibilityRevision = 3;
    auto &route = f.fake.on("PUT", visibilityRoute);
    route.answer(FakeWharfenService::failure(503));

    // The service is down: the wish stays saved and queued.
    {
        auto c = f.signedIn();
        // True means that the wish was saved, not that the service took it. The 503 shows up in
        // visibilityError() instead.
        QVERIFY(await(c->setHidden(QStringLiteral("p1"), true)));
        QCOMPARE(c->visibilityError(), C::visibilityWaitingMessage);
        QVERIFY(c->isHidden(f.products[0]));
        QCOMPARE(c->state().visibility.size(), 1);
    }
    // A single request shows that a run does not repeat a failed change by itself; the change
    // waits for a later sync.
    QCOMPARE(route.count(), 1);
    const auto first = route.calls().first();

    // After a restart the queued change is read back and sent again with its
    // own request id.
    route.handle([](const auto &call) { return accept(call); });
    auto c = f.signedIn();
    QVERIFY(c->isHidden(f.products[0]));
    QSignalSpy syncing(c.get(), &C::isSyncingVisibilityChanged);
    await(c->syncVisibility());
    QCOMPARE(syncing.count(), 2);
    QCOMPARE(route.count(), 2);
    const auto second = route.calls().at(1);
    // The retry must repeat the stored id, flag and revision exactly. A new id would turn it into
    // a different request.
    QCOMPARE(second.body, first.body);
    const QString id = first.json["requestId"].toString();
    QVERIFY(uuid::isUuidText(id));
    QCOMPARE(second.body, QStringLiteral(R"({"expectedRevision":3,"hidden":true,"requestId":"%1"})").arg(id).toUtf8());
    QCOMPARE(second.header("Authorization"), QByteArray("Bearer tok-123"));

    QVERIFY(c->state().visibility.isEmpty());
    QVERIFY(c->state().desiredVisibility.isEmpty());
    QCOMPARE(c->state().acknowledgedVisibility.value(QStringLiteral("p1")), (WharfenVisibilityAcknowledgement{true, 4}));
    // The wish is gone by now. The app stays hidden because the acknowledged revision 4 is above
    // the list's 3.
    QVERIFY(c->isHidden(f.products[0]));
    QCOMPARE(c->visibilityError(), std::nullopt); // cleared by the accepted answer
    QCOMPARE(coordinator::loadKippetPreferences(f.fake.session(), f.store), c->state());
}

// expectedRevision is the largest of the list's revision, the acknowledged one and 0: 3 and 7 give
// 7, 9 and 7 give 9, and -4 alone gives 0. A negative value must not reach the queue, since a
// record holding one is refused when the file is read.
void HiddenAppsTest::expectedRevision_data()
{
    QTest::addColumn<std::optional<qint64>>("listRevision");
    QTest::addColumn<std::optional<qint64>>("acknowledged");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("acknowledgement newer") << std::optional<qint64>(3) << std::optional<qint64>(7) << qint64(7);
    QTest::newRow("list newer") << std::optional<qint64>(9) << std::optional<qint64>(7) << qint64(9);
    QTest::newRow("neither") << std::optional<qint64>() << std::optional<qint64>() << qint64(0);
    QTest::newRow("negative list revision") << std::optional<qint64>(-4) << std::optional<qint64>() << qint64(0);
}

void HiddenAppsTest::expectedRevision()
{
    QFETCH(std::optional<qint64>, listRevision);
    QFETCH(std::optional<qint64>, acknowledged);
    QFETCH(qint64, expected);
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One"))};
    f.products[0].kippetVisibilityRevision = listRevision;
    if (acknowledged) {
        WharfenKippetPreferences preferences;
        preferences.acknowledgedVisibility.insert(QStringLiteral("p1"), {false, *acknowledged});
        coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
    }
    // The service keeps failing so that the change stays queued and its revision can be inspected.
    // An accepted answer would remove it.
    f.fake.on("PUT", visibilityRoute).byDefault(FakeWharfenService::failure(500));
    auto c = f.signedIn();
    QVERIFY(await(c->setHidden(QStringLiteral("p1"), true)));
    QVERIFY(await(c->setHidden(QStringLiteral("p1"), true))); // hiding twice queues one change
    QCOMPARE(c->state().visibility.size(), 1);
    QCOMPARE(c->state().visibility.first().expectedRevision, expected);
    // What was saved reads back at the next launch.
    QCOMPARE(coordinator::loadKippetPreferences(f.fake.session(), f.store), c->state());
}

void HiddenAppsTest::changeOfMindWhileSendingIsSentInSameRun()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One"))};
    auto &route = f.fake.on("PUT", visibilityRoute);
    // The 100 ms delay keeps the first request open long enough for the second wish to arrive
    // while it is in flight.
    route.handle([](const auto &call) { return accept(call).delayed(100); });
    auto c = f.signedIn();

    auto hiding = c->setHidden(QStringLiteral("p1"), true);
    QVERIFY(route.waitForCalls(1));
    // Another run is going: the wish is saved and the call returns at once.
    QVERIFY(await(c->setHidden(QStringLiteral("p1"), false)));
    // The queue still holds the change being sent, with hidden = true. The new wish must not alter
    // it, because the answer is compared with what was sent.
    QCOMPARE(c->state().visibility.size(), 1);
    QCOMPARE(c->state().visibility.first().hidden, true);
    QVERIFY(await(std::move(hiding)));

    QCOMPARE(route.count(), 2);
    QCOMPARE(route.calls().at(1).json["hidden"].toBool(), false);
    // The first change went out with 0 and was answered with 1. The second has to build on that
    // answer, so it expects 1 and ends at revision 2.
    QCOMPARE(route.calls().at(1).json["expectedRevision"].toInteger(), 1);
    QVERIFY(c->state().visibility.isEmpty());
    QVERIFY(c->state().desiredVisibility.isEmpty());
    QCOMPARE(c->state().acknowledgedVisibility.value(QStringLiteral("p1")),
             (WharfenVisibilityAcknowledgement{false, 2}));
    QVERIFY(!c->isSyncingVisibility());
}

// The change under test hides p1 with expectedRevision 4, so a valid answer names p1, says hidden,
// carries revision 5 and repeats the request id. The last four rows break one of these each. A
// request id in lower case still matches.
void HiddenAppsTest::answerChecks_data()
{
    QTest::addColumn<QString>("productId");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<bool>("sameRequestId");
    QTest::addColumn<bool>("lowerCaseId");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("matching") << "p1" << true << qint64(5) << true << false << true;
    QTest::newRow("request id in lower case") << "p1" << true << qint64(5) << true << true << true;
    QTest::newRow("another app") << "p2" << true << qint64(5) << true << false << false;
    QTest::newRow("other hidden state") << "p1" << false << qint64(5) << true << false << false;
    QTest::newRow("revision not expected + 1") << "p1" << true << qint64(6) << true << false << false;
    QTest::newRow("another request id") << "p1" << true << qint64(5) << false << false << false;
}

void HiddenAppsTest::answerChecks()
{
    QFETCH(QString, productId);
    QFETCH(bool, hidden);
    QFETCH(qint64, revision);
    QFETCH(bool, sameRequestId);
    QFETCH(bool, lowerCaseId);
    QFETCH(bool, accepted);
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One")),
                  CoordinatorFixture::app(QStringLiteral("p2"), QStringLiteral("Two"))};
    const auto first = queued(QStringLiteral("p1"), true, 4);
    const auto second = queued(QStringLiteral("p2"), true, 0);
    seed(f, {first, second});
    auto &route = f.fake.on("PUT", visibilityRoute);
    QString requestId = sameRequestId ? first.id : uuid::newId();
    if (lowerCaseId)
        requestId = requestId.toLower();
    // Answers are used in the order they are added: this one goes to p1, the 503 below to p2.
    route.answer(FakeWharfenService::json(
        QJsonObject{{"productId", productId}, {"hidden", hidden}, {"revision", revision}, {"requestId", requestId}}));
    route.answer(FakeWharfenService::failure(503));

    auto c = f.signedIn();
    await(c->syncVisibility());
    // A rejected answer does not end the run, so p2 is still sent. Because p2 fails in each row,
    // the waiting message is expected even where p1 was accepted.
    QCOMPARE(route.count(), 2);
    QCOMPARE(c->visibilityError(), C::visibilityWaitingMessage);
    if (accepted) {
        QCOMPARE(c->state().visibility, (QList<WharfenPendingVisibility>{second}));
        QCOMPARE(c->state().acknowledgedVisibility.value(QStringLiteral("p1")).revision, 5);
    } else {
        // Both failed and moved to the end once each: the order is unchanged.
        QCOMPARE(c->state().visibility, (QList<WharfenPendingVisibility>{first, second}));
        // A mismatching answer counts as a failure: nothing from it may be recorded, and the wish
        // for p1 has to survive for the next run.
        QVERIFY(c->state().acknowledgedVisibility.isEmpty());
        QCOMPARE(c->state().desiredVisibility.value(QStringLiteral("p1")), true);
    }
}

void HiddenAppsTest::failedChangesKeepTheirOrder()
{
    CoordinatorFixture f;
    for (const QString &id : {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")})
        f.products.append(CoordinatorFixture::app(id, id));
    const QList<WharfenPendingVisibility> changes = {queued("p1", true, 0), queued("p2", false, 3),
                                                     queued("p3", true, 1)};
    seed(f, changes);
    auto &route = f.fake.on("PUT", visibilityRoute);
    route.byDefault(FakeWharfenService::failure(500));
    auto c = f.signedIn();
    await(c->syncVisibility());
    QCOMPARE(route.params("productId"), (QStringList{"p1", "p2", "p3"}));
    // A failed change goes to the end: p1 p2 p3 becomes p2 p3 p1, then p3 p1 p2, then p1 p2 p3
    // again. One full round restores the order.
    QCOMPARE(c->state().visibility, changes);
    QCOMPARE(c->visibilityError(), C::visibilityWaitingMessage);
    QVERIFY(!c->isSyncingVisibility());

    // A run with nothing to send leaves the message as it was.
    f.fake.clearCalls();
    route.reset().handle([](const auto &call) { return accept(call); });
    await(c->syncVisibility());
    QCOMPARE(route.count(), 3);
    QVERIFY(c->state().visibility.isEmpty());
    await(c->syncVisibility());
    QCOMPARE(route.count(), 3);
}

// A 409 discards the local change when its code is visibility_conflict, whether or not the list
// reload works. The status by itself is not enough: with another code the change stays queued like
// after other failures.
void HiddenAppsTest::changeFromAnotherDevice_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("refreshFails");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("conflict") << "visibility_conflict" << false << C::visibilityConflictMessage << true;
    QTest::newRow("conflict, list reload fails") << "visibility_conflict" << true << C::visibilityRefreshMessage
                                                 << true;
    QTest::newRow("409 with another code") << "setup_needed" << false << C::visibilityWaitingMessage << false;
}

void HiddenAppsTest::changeFromAnotherDevice()
{
    QFETCH(QString, code);
    QFETCH(bool, refreshFails);
    QFETCH(QString, message);
    QFETCH(bool, dropped);
    CoordinatorFixture f;
    f.refreshFails = refreshFails;
    f.products = {CoordinatorFixture::app(QStringLiteral("p1"), QStringLiteral("One"))};
    f.products[0].isHiddenInKippet = false;
    WharfenKippetPreferences preferences;
    preferences.visibility = {queued(QStringLiteral("p1"), true, 2)};
    preferences.desiredVisibility.insert(QStringLiteral("p1"), true);
    preferences.acknowledgedVisibility.insert(QStringLiteral("p1"), {false, 2});
    coordinator::saveKippetPreferences(preferences, f.fake.session(), f.store);
    f.fake.on("PUT", visibilityRoute).answer(FakeWharfenService::failure(409, code, QStringLiteral("Changed.")));

    auto c = f.signedIn();
    QVERIFY(c->isHidden(f.products[0]));
    await(c->syncVisibility());
    QCOMPARE(c->visibilityError(), message);
    QCOMPARE(f.catalogRefreshes, dropped ? 1 : 0);
    QCOMPARE(c->state().visibility.isEmpty(), dropped);
    QCOMPARE(c->state().desiredVisibility.isEmpty(), dropped);
    QCOMPARE(c->state().acknowledgedVisibility, preferences.acknowledgedVisibility); // left as it was
    QCOMPARE(c->isHidden(f.products[0]), !dropped);
}

void HiddenAppsTest::unauthorisedEndsRun()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One"), CoordinatorFixture::app("p2", "Two")};
    seed(f, {queued("p1", true, 0), queued("p2", true, 0)});
    auto &route = f.fake.on("PUT", visibilityRoute);
    route.byDefault(FakeWharfenService::failure(401));
    auto c = f.signedIn();
    await(c->syncVisibility());
    // After a 401 the run stops, so p2 is not sent with the same refused session. The failed p1
    // still moves to the end, which leaves p2 in front for the next run.
    QCOMPARE(route.params("productId"), QStringList{"p1"});
    QCOMPARE(c->visibilityError(), C::visibilityWaitingMessage);
    QCOMPARE(c->state().visibility.first().productID, QStringLiteral("p2"));
    QVERIFY(c->session()); // the coordinator does not sign out
}

void HiddenAppsTest::outdatedAnswerDropsWish()
{
    CoordinatorFixture f;
    f.products = {CoordinatorFixture::app("p1", "One")};
    f.products[0].kippetVisibilityRevision = 10;
    f.products[0].isHiddenInKippet = false;
    // The change expects 0, so accept() answers with revision 1, far below the list's 10. That
    // settles the change but is too old to record: queue and wish are cleared, no acknowledgement
    // is stored, and the list's flag decides again.
    seed(f, {queued("p1", true, 0)});
    f.fake.on("PUT", visibilityRoute).handle([](const auto &call) { return accept(call); });
    auto c = f.signedIn();
    await(c->syncVisibility());
    QVERIFY(c->state().visibility.isEmpty());
    QVERIFY(c->state().desiredVisibility.isEmpty());
    QVERIFY(c->state().acknowledgedVisibility.isEmpty());
    QVERIFY(!c->isHidden(f.products[0]));
}

void HiddenAppsTest::runSendsAtMostFifty()
{
    CoordinatorFixture f;
    QList<WharfenPendingVisibility> changes;
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("p%1").arg(i);
        f.products.append(CoordinatorFixture::app(id, id));
        changes.append(queued(id, true, 0));
    }
    seed(f, changes);
    auto &route = f.fake.on("PUT", visibilityRoute);
    route.handle([](const auto &call) { return accept(call); });
    auto c = f.signedIn();
    await(c->syncVisibility());
    QCOMPARE(route.count(), C::maximumVisibilityRequests);
    // The 60 changes are ten more than one run may send. The first 50 are accepted and leave the
    // queue; mid(50) is the rest, p50 to p59, in their original order.
    QCOMPARE(c->state().visibility, changes.mid(50));
    QVERIFY(!c->isSyncingVisibility());
}

void HiddenAppsTest::saveFailureAndRefusals()
{
    CoordinatorFixture f;
    // The second product is in the list with an empty id, so its refusal below comes from the id
    // itself and not from a failed lookup.
    f.products = {CoordinatorFixture::app("p1", "One"), CoordinatorFixture::app("", "No id")};
    auto &route = f.fake.on("PUT", visibilityRoute);
    route.handle([](const auto &call) { return accept(call); });
    auto c = f.signedIn();

    // Not in the live list, without an id, or the app is not usable: nothing
    // is saved.
    QVERIFY(!await(c->setHidden(QStringLiteral("p9"), true)));
    QVERIFY(!await(c->setHidden(QString(), true)));
    QVERIFY(!QFile::exists(f.preferencesPath()));
    f.usable = false;
    QVERIFY(!await(c->setHidden(QStringLiteral("p1"), true)));
    f.usable = true;
    QCOMPARE(c->state(), WharfenKippetPreferences());

    // The file cannot be written: the state and the file stay as they were.
    QVERIFY(QDir(f.store.root).removeRecursively());
    // A plain file takes the place of the store's folder, so nothing can be created below it. This
    // also works for users whom file permissions would not stop.
    QFile blocker(f.store.root);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!await(c->setHidden(QStringLiteral("p1"), true)));
    QVERIFY(c->visibilityError()->startsWith(C::visibilitySaveFailedPrefix));
    QVERIFY(c->visibilityError()->size() > C::visibilitySaveFailedPrefix.size());
    QCOMPARE(c->state(), WharfenKippetPreferences());
    // Sending comes after saving, so a wish that could not be saved does not reach the service,
    // even though the route would accept it.
    QCOMPARE(route.count(), 0);
}

// Runs the slots with an event loop but without a GUI. The .moc include after it is required
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(HiddenAppsTest)
#include "tst_hiddenapps.moc"
