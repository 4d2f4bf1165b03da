// Return Codes and Sign Out against the fake Wharfen service: what counts
// as returnable, what blocks it, and that the returns are saved before they
// are sent and only an empty outbox removes the file and signs out.

#include "tests/support/AwaitTask.h"
#include "tests/sync/HandoutTestData.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {


// Both actions share this one pattern. The action is captured as a parameter, so a test can tell a
// completion from a return by reading params["action"], and handoffAnswer chooses its state from
// it.
QString handoffActionRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs/{handoffId}/{action}"));
}

// The service's answer to a completion or return: the handoff with the
// sent codes in their new state.
FakeWharfenService::Response handoffAnswer(const FakeWharfenService::Call &call)
{
    // Starts without codes, so the answer lists exactly the ids that were sent and nothing from
    // the fixture. The offer is offer-1 whichever hand-out the request names.
    WharfenHandoff answered = handoff(call.params["handoffId"], call.params["productId"], QStringLiteral("offer-1"), {});
    // An action other than "release" is answered as completed.
    const QString state = call.params["action"] == QLatin1String("release") ? QStringLiteral("released")
                                                                            : QStringLiteral("completed");
    for (const QJsonValue &id : call.json.value("codeIds").toArray())
        answered.codes.append(promoCode(id.toString(), state));
    return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(answered)}});
}

QList<QStringList> codeIDsOf(const PendingCompletions &pending)
{
    // Keeps the queue's order and one inner list per entry, so a comparison checks both which
    // codes travel together and which entry goes first.
    QList<QStringList> ids;
    for (const WharfenPendingCompletion &completion : pending)
        ids.append(completion.codeIDs);
    return ids;
}

bool returnCodes(SyncFixture &f)
{
    // Waits for the task to finish. The tests read true as signed out, and false as refused, not
    // saved, or still holding codes that wait to return.
    return testsupport::await(f.controller->returnCodesAndSignOut());
}

} // namespace

// Qt Test runs a slot once for each row of the function with the same name plus _data. Each slot
// builds its own SyncFixture, so no queue, session or snapshot carries over from one row to the
// next.
class ReturnCodesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void returnableCodeCount();
    void signOutBlocker_data();
    void signOutBlocker();
    void refusesWithoutChange_data();
    void refusesWithoutChange();
    void failedSaveChangesNothing();
    void offlineReturnsStayQueuedAndSaved_data();
    void offlineReturnsStayQueuedAndSaved();
    void returnsEveryCodeThenRemovesTheFileAndSignsOut();
    void nothingToReturnStillSignsOut();
};

void ReturnCodesTest::returnableCodeCount()
{
    SyncFixture f;
    WharfenHandoff held = handoff("h1", app, "offer-1", {});
    // A code without a state counts like a reserved one. Of these seven only a and b can go back:
    // c and d are already settled, and the last three are ruled out by the queues and the deletion
    // mark set below.
    held.codes = {promoCode("a", std::nullopt), promoCode("b", "reserved"), promoCode("c", "completed"),
                  promoCode("d", "released"), promoCode("queued", "reserved"), promoCode("deleting", "reserved"),
                  promoCode("deleted", "reserved")};
    WharfenHandoff other = handoff("h2", app, "offer-2", {"e"});
    // The mark sits on h2 although h1 lists the code, so a deletion noted on one hand-out must
    // also exclude the code from another.
    other.deletedCodeIds = QList<QString>{QStringLiteral("deleted")};
    signedInHere(f, {liveApp(app, 2)}, {held, other});
    f.controller->setPending({completion("h1", {"queued"})});
    f.controller->setPendingDeletions({codeDeletion("D1", app, "offer-1", {"deleting"})});
    QCOMPARE(f.controller->returnableCodeCount(), 3); // a, b and e
}

// Rows give the situations to set up and the blocker expected when they hold together; an empty
// optional means nothing stands in the way of signing out.
void ReturnCodesTest::signOutBlocker_data()
{
    QTest::addColumn<QStringList>("situations");
    QTest::addColumn<std::optional<QString>>("blocker");
    using C = WharfenSyncController;
    QTest::newRow("nothing") << QStringList{} << std::optional<QString>();
    QTest::newRow("prepared") << QStringList{"prepared"} << std::optional(C::preparedHandoutsBlocker);
    QTest::newRow("open copy") << QStringList{"open copy"} << std::optional(C::masterCopyBlocker);
    QTest::newRow("used copy") << QStringList{"used copy"} << std::optional<QString>();
    QTest::newRow("deletion") << QStringList{"deletion"} << std::optional(C::deletionsBlocker);
    QTest::newRow("reservation") << QStringList{"reservation"} << std::optional(C::reservationsBlocker);
    // Prepared hand-outs are named last here and still win, so the answer follows the controller's
    // own ranking and not the order in which the situations arose. With them gone, the next row
    // falls to the open copy.
    QTest::newRow("first rule wins") << QStringList{"reservation", "deletion", "open copy", "prepared"}
                                     << std::optional(C::preparedHandoutsBlocker);
    QTest::newRow("copy before deletion") << QStringList{"reservation", "deletion", "open copy"}
                                          << std::optional(C::masterCopyBlocker);
}

void ReturnCodesTest::signOutBlocker()
{
    QFETCH(QStringList, situations);
    QFETCH(std::optional<QString>, blocker);
    SyncFixture f;
    WharfenMasterHandout message;
    message.id = QStringLiteral("M1");
    for (const QString &situation : situations) {
        if (situation == QLatin1String("prepared"))
            f.controller->setPreparedIDs({{"pool:app-1:offer-1", {"a"}}});
        // app-2 has an entry with no copies in it, so the blocker has to look at what an entry
        // holds and not just at whether there is one.
        if (situation == QLatin1String("open copy"))
            f.controller->setMasterCopies({{"app-2", {}}, {app, {message, std::nullopt}}});
        // The same message with a time of use no longer blocks, which is why this row expects an
        // empty optional.
        if (situation == QLatin1String("used copy")) {
            message.usedAt = QDateTime(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);
            f.controller->setMasterCopies({{app, {message, std::nullopt}}});
        }
        if (situation == QLatin1String("deletion"))
            f.controller->setPendingDeletions({codeDeletion("D1", app, "offer-1", {"a"})});
        if (situation == QLatin1String("reservation"))
            f.controller->setPendingReservations({{"app-1:offer-1", {"R1", 5, std::nullopt}}});
    }
    QCOMPARE(f.controller->signOutBlocker(), blocker);
}

void ReturnCodesTest::refusesWithoutChange_data()
{
    QTest::addColumn<QString>("situation");
    for (const char *situation : {"signed out", "live list not loaded", "unreadable snapshot", "working", "prepared"})
        QTest::newRow(situation) << QString::fromLatin1(situation);
}

void ReturnCodesTest::refusesWithoutChange()
{
    QFETCH(QString, situation);
    SyncFixture f;
    // One reserved code is held, so there is something to return, and a refusal can come only from
    // the situation set up below.
    signedInHere(f, {liveApp(app)}, {handoff("h1", app, "offer-1", {"a"})});
    // The route would answer with success, so a request sent by mistake would show up in the call
    // count at the end.
    f.fake.on("*", handoffActionRoute()).handle(handoffAnswer);
    if (situation == QLatin1String("signed out"))
        f.controller->setSession(std::nullopt);
    else if (situation == QLatin1String("live list not loaded"))
        f.controller->setHasLoadedCatalog(false);
    else if (situation == QLatin1String("unreadable snapshot"))
        f.controller->setOfflineStorageError(QStringLiteral("unreadable"));
    else if (situation == QLatin1String("working"))
        f.controller->setIsWorking(true);
    else
        f.controller->setPreparedIDs({{"h1", {"a"}}});

    QVERIFY(!returnCodes(f));
    QCOMPARE(f.controller->pending(), PendingCompletions{});
    // A return that goes ahead pauses refills for the offers concerned. An empty set shows that
    // the refusal came before that step.
    QCOMPARE(f.controller->pausedTopUps(), TextSet{});
    // These refusals are silent, unlike a failed save, which explains itself in the error message.
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QCOMPARE(f.controller->isSignedIn(), situation != QLatin1String("signed out"));
    QCOMPARE(f.fake.calls().size(), 0);
}

void ReturnCodesTest::failedSaveChangesNothing()
{
    SyncFixture f;
    const Handoffs handoffs{handoff("h1", app, "offer-1", {"a", "b"})};
    signedInHere(f, {liveApp(app)}, handoffs);
    // This pause was there before and has nothing to do with h1. Undoing the change must therefore
    // bring back the former set, not just empty it.
    f.controller->setPausedTopUps({QStringLiteral("app-1:offer-9")});
    f.fake.on("*", handoffActionRoute()).handle(handoffAnswer);
    // Blocked only after the fixture is signed in, so the first write to fail is the one made by
    // the return itself.
    blockSnapshotWrites(f);

    QVERIFY(!returnCodes(f));
    QVERIFY(f.controller->errorMessage()->startsWith(
        QStringLiteral("Could not save this change. Your codes are unchanged: ")));
    // The fixed text is 54 characters long, so a size above 60 means at least seven more follow
    // it.
    QVERIFY(f.controller->errorMessage()->size() > 60); // followed by the error's description
    QCOMPARE(f.controller->pending(), PendingCompletions{});
    QCOMPARE(f.controller->handoffs(), handoffs);
    QCOMPARE(f.controller->pausedTopUps(), TextSet{QStringLiteral("app-1:offer-9")});
    QVERIFY(f.controller->isSignedIn());
    QVERIFY(!f.controller->isWorking());
    // The save comes before sending. Had a request gone out first, the service could have taken
    // codes back while the device still listed them as its own.
    QCOMPARE(f.fake.calls().size(), 0);
}

void ReturnCodesTest::offlineReturnsStayQueuedAndSaved_data()
{
    QTest::addColumn<bool>("handoutWaits");
    QTest::addColumn<Handoffs>("handoffs");
    QTest::addColumn<QList<QStringList>>("queue");
    QTest::addColumn<QString>("waiting");
    // Listed as b, a but expected in the queue as a, b: ids are sorted within an entry. The
    // completed code is left out, so this hand-out adds two codes and the next one a third.
    WharfenHandoff mixed = handoff("h1", app, "offer-1", {"b", "a"});
    mixed.codes.append(promoCode("done", "completed"));
    // Its app isn't in the live list, yet its code still has to go back.
    const WharfenHandoff unlisted = handoff("h2", "gone-app", "offer-3", {"c"});
    QTest::newRow("three codes") << false << Handoffs{mixed, unlisted} << QList<QStringList>{{"a", "b"}, {"c"}}
                                 << QStringLiteral("3 codes are");
    QTest::newRow("one code") << false << Handoffs{unlisted} << QList<QStringList>{{"c"}} << QStringLiteral("1 code is");
    // The message counts the codes in the whole outbox, not just the returns: x waits as a
    // hand-out and c as a return, which makes two.
    QTest::newRow("a waiting hand-out counts") << true << Handoffs{unlisted} << QList<QStringList>{{"x"}, {"c"}}
                                               << QStringLiteral("2 codes are");
}

void ReturnCodesTest::offlineReturnsStayQueuedAndSaved()
{
    QFETCH(bool, handoutWaits);
    QFETCH(Handoffs, handoffs);
    QFETCH(QList<QStringList>, queue);
    QFETCH(QString, waiting);
    SyncFixture f;
    signedInHere(f, {liveApp(app, 2)}, handoffs);
    if (handoutWaits)
        f.controller->setPending({completion("h0", {"x"}, std::nullopt)});
    // Pauses set earlier must survive, as the return adds to the set and does not replace it.
    f.controller->setPausedTopUps({QStringLiteral("app-9:offer-1")});
    // Each request is lost without an answer, as when offline, so nothing in the queue is ever
    // confirmed.
    auto &route = f.fake.on("*", handoffActionRoute()).byDefault(FakeWharfenService::Response::dropped());

    QVERIFY(!returnCodes(f));
    const WharfenSyncController &c = *f.controller;
    QVERIFY(c.isSignedIn());
    QVERIFY(!c.isWorking());
    QCOMPARE(c.errorMessage(), std::optional(waiting + QStringLiteral(" still waiting to return. Stay signed in and "
                                                                       "try again when you're online.")));
    QCOMPARE(codeIDsOf(c.pending()), queue);
    // When a hand-out was waiting it keeps place 0, and the returns are queued behind it.
    for (qsizetype i = handoutWaits ? 1 : 0; i < c.pending().size(); ++i)
        QCOMPARE(c.pending()[i].action, std::optional(QStringLiteral("release")));
    // The same set is expected in each row, even where app-1 holds no codes. So the pauses cover
    // both offers of the live app as well as the offers of held hand-outs, such as gone-app's.
    QCOMPARE(c.pausedTopUps(), (TextSet{"app-9:offer-1", "app-1:offer-1", "app-1:offer-2", "gone-app:offer-3"}));
    for (const WharfenHandoff &h : c.handoffs()) {
        // Codes stop showing as reserved as soon as their return is queued, without waiting for
        // the service to confirm it.
        for (const WharfenPromoCode &code : h.codes)
            QVERIFY(code.handoffState != QStringLiteral("reserved"));
    }
    // The queue is sent from the front, so a waiting hand-out goes before the returns. Losing it
    // doesn't hold up the rest, as the last request is still a release.
    QCOMPARE(route.calls().first().params["action"], QString::fromLatin1(handoutWaits ? "complete" : "release"));
    QCOMPARE(route.calls().last().params["action"], QStringLiteral("release"));

    const std::optional<WharfenOfflineSnapshot> saved = savedSnapshot(f);
    QVERIFY(saved);
    QCOMPARE(saved->pending, c.pending());
    QCOMPARE(saved->handoffs, c.handoffs());
    // Compared as sets, so the order in which the file lists the pauses doesn't matter.
    QCOMPARE(TextSet(saved->pausedTopUps.begin(), saved->pausedTopUps.end()), c.pausedTopUps());
}

void ReturnCodesTest::returnsEveryCodeThenRemovesTheFileAndSignsOut()
{
    SyncFixture f;
    WharfenHandoff held = handoff("h1", app, "offer-1", {"c", "a"});
    held.codes.append(promoCode("done", "completed"));
    signedInHere(f, {liveApp(app)}, {held, handoff("h2", app, "offer-1", {"a", "b"})});
    f.controller->setPending({completion("h0", {"x"}, std::nullopt)});
    // Writes the file first, so that its absence at the end proves it was removed and not just
    // never written.
    f.controller->persistOfflineState();
    QVERIFY(QFileInfo::exists(f.snapshotPath()));
    // c and a from h1 plus a and b from h2 make four; the completed code is not returnable.
    QCOMPARE(f.controller->returnableCodeCount(), 4); // a is counted in each handoff that lists it
    auto &route = f.fake.on("*", handoffActionRoute()).handle(handoffAnswer);

    QVERIFY(returnCodes(f));
    QVERIFY(!f.controller->isSignedIn());
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QVERIFY(!QFileInfo::exists(f.snapshotPath()));
    QCOMPARE(f.signIn->stored, std::nullopt);
    // One request for each queue entry: the waiting h0, then the returns for h1 and h2.
    QCOMPARE(route.count(), 3);
    QCOMPARE(route.calls()[0].params["handoffId"], QStringLiteral("h0"));
    QCOMPARE(route.calls()[1].params["action"], QStringLiteral("release"));
    QCOMPARE(route.calls()[1].json.value("codeIds"), QJsonValue(QJsonArray{"a", "c"}));
    QCOMPARE(route.calls()[1].json.value("deviceId").toString(), f.store.deviceID);
    // A code two handoffs list goes back once.
    QCOMPARE(route.calls()[2].params["handoffId"], QStringLiteral("h2"));
    // h1 has already sent a, so of h2's a and b only b is left.
    QCOMPARE(route.calls()[2].json.value("codeIds"), QJsonValue(QJsonArray{"b"}));
}

void ReturnCodesTest::nothingToReturnStillSignsOut()
{
    SyncFixture f;
    // The hand-out is held but has no codes. The sign-out then succeeds and removes the file
    // without a single request.
    signedInHere(f, {liveApp(app)}, {handoff("h1", app, "offer-1", {})});
    f.controller->persistOfflineState();
    f.fake.on("*", handoffActionRoute()).handle(handoffAnswer);
    QVERIFY(returnCodes(f));
    QVERIFY(!f.controller->isSignedIn());
    QVERIFY(!QFileInfo::exists(f.snapshotPath()));
    QCOMPARE(f.fake.calls().size(), 0);
}

// Runs with a QCoreApplication, so no display is needed. The class is declared in a .cpp file, so
// its moc output has to be included below it.
QTEST_GUILESS_MAIN(ReturnCodesTest)
#include "tst_returncodes.moc"
