// Sending queued deletions to the fake Wharfen service: order, the outbox
// rule, answer checks, the local clean-up saved before it is shown, and
// deletions the service refuses as stale.

#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/HandoutTestData.h"

#include <QJsonArray>
#include <QTest>
#include <QTimer>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {

// Request ids have to be UUIDs, because an answer whose id is not one is refused. The capital
// letters matter too: one row below answers in lower case.
const QString d1 = QStringLiteral("0B5F8C52-3E0A-4D7B-9C1E-6A2F4B8D0E11");
const QString d2 = QStringLiteral("7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F");

// The braces are placeholders. The fake service files the real value under params["productId"],
// while the recorded route keeps the pattern.
QString codesRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/codes"));
}

// The offer id is part of the path here, so the body of this request does not repeat it.
QString offerRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}"));
}

// Builds the service's confirmation. A negative count stands for the number of ids given, while 0
// is kept as 0, so a row can make the count disagree with the ids. Without an offer id the answer
// has no deletedOfferId field at all.
QJsonObject deletionAnswer(const QString &requestID, const QStringList &codeIDs,
                           const std::optional<QString> &offerID = std::nullopt, qint64 deleted = -1)
{
    QJsonObject answer{{"requestId", requestID},
                       {"deletedCodeIds", QJsonArray::fromStringList(codeIDs)},
                       {"deleted", deleted < 0 ? codeIDs.size() : deleted},
                       {"replayed", false}};
    if (offerID)
        answer.insert("deletedOfferId", *offerID);
    return answer;
}

// Runs the queue once and returns what it threw, or null when it ended without an error. Tests can
// then look at the controller's state before or after they examine the error.
std::exception_ptr sendDeletions(SyncFixture &f)
{
    try {
        // Session and generation are read at the start of the run, so a sign-out while it waits
        // leaves the run with outdated ones.
        testsupport::await(f.controller->syncPendingDeletions(f.session(), f.controller->generation()));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Gives a status only for an error from the service. No error and any other kind of exception both
// give an empty value, so comparing with a status also checks the type.
std::optional<int> statusOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception pointer is undefined behaviour, so the check has to come
        // first.
        if (error)
            std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status;
    } catch (...) {
    }
    return std::nullopt;
}

// True only for the platform's "cannot parse response" error, which is how a refused answer shows
// up. It is false when nothing was thrown, so a test can compare it directly with whether a
// refusal is expected.
bool cannotParse(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const PlatformError &e) {
        return e.is(PlatformError::urlDomain, PlatformError::urlCannotParseResponse);
    } catch (...) {
    }
    return false;
}

// Gives both offers a custom code of their own. Deleting one of them can then be shown to leave
// the other alone.
WharfenPromoProduct appWithCustomCode()
{
    WharfenPromoProduct product = liveApp(app, 2);
    // The optional has to hold a value before its id is set through the arrow on the next line.
    product.offers[0].customCode = WharfenCustomCode{};
    product.offers[0].customCode->id = QStringLiteral("custom-1");
    product.offers[1].customCode = WharfenCustomCode{};
    product.offers[1].customCode->id = QStringLiteral("custom-2");
    return product;
}

} // namespace

// The tests fill the queue through its setter, script the fake service and run the queue with
// sendDeletions. They then compare the controller with the requests, and where saving matters,
// with the snapshot on disk.
class DeletionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingToSend_data();
    void nothingToSend();
    void requestsCarryTheRecord();
    void answerChecks_data();
    void answerChecks();
    void confirmedCodeDeletionCleansUpAndSaves();
    void confirmedOfferDeletionRemovesTheOffer();
    void failureKeepsTheRecordAndStopsTheRun_data();
    void failureKeepsTheRecordAndStopsTheRun();
    void staleDeletion_data();
    void staleDeletion();
    void signOutDuringTheRequestDropsTheAnswer();
};

// Two reasons to send nothing: there is no deletion, or a completion has not reached the service
// yet.
void DeletionsTest::nothingToSend_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("outboxWaits");
    QTest::newRow("empty queue") << false << false;
    QTest::newRow("completion waiting") << true << true;
}

void DeletionsTest::nothingToSend()
{
    QFETCH(bool, queued);
    QFETCH(bool, outboxWaits);
    SyncFixture f;
    signedInHere(f, {liveApp(app)}, {});
    // Any promo path with two parts gets an empty answer, so the count below depends on what was
    // sent and not on a missing route.
    f.fake.on("*", FakeWharfenService::promo(QStringLiteral("/{a}/{b}"))).byDefault(FakeWharfenService::json({}));
    if (queued)
        f.controller->setPendingDeletions({codeDeletion(d1, app, offer, {"c1"})});
    // The waiting completion is for c9 and the deletion for c1. The deletion is held back all the
    // same, since the outbox has to be empty as a whole.
    if (outboxWaits)
        f.controller->setPending({completion("h1", {"c9"})});
    const PendingDeletions before = f.controller->pendingDeletions();
    // Holding the queue back is not an error: the run ends quietly and the record stays for later.
    QVERIFY(!sendDeletions(f));
    QCOMPARE(f.fake.calls().size(), 0);
    QCOMPARE(f.controller->pendingDeletions(), before);
    QCOMPARE(f.controller->notice(), std::nullopt);
}

// Sends one deletion of codes and one of a whole offer, and checks which route and fields each of
// them uses.
void DeletionsTest::requestsCarryTheRecord()
{
    SyncFixture f;
    signedInHere(f, {liveApp(app, 2)}, {});
    // The codes are deliberately out of order. The request must send them as recorded, and the
    // answer below lists them the other way round and is still accepted.
    WharfenPendingDeletion codes = codeDeletion(d1, app, offer, {"c2", "c1"});
    codes.includeDeviceReservations = false;
    WharfenPendingDeletion wholeOffer = codeDeletion(d2, app, QStringLiteral("offer-2"), {"c3"});
    wholeOffer.deleteOffer = true;
    f.controller->setPendingDeletions({codes, wholeOffer});
    auto &codesRequests = f.fake.on("DELETE", codesRoute()).answer(FakeWharfenService::json(deletionAnswer(d1, {"c1", "c2"})));
    auto &offerRequests = f.fake.on("DELETE", offerRoute())
                              .answer(FakeWharfenService::json(deletionAnswer(d2, {"c3"}, QStringLiteral("offer-2"))));

    QVERIFY(!sendDeletions(f));
    QCOMPARE(f.fake.calls().size(), 2);
    QCOMPARE(f.fake.calls()[0].route, QStringLiteral("DELETE ") + codesRoute());
    // The whole body is compared, so a field too many fails as well as one missing. Sending
    // outboxEmpty as true fits the rule that no deletion leaves while a completion waits.
    const QJsonObject expectedCodes{{"codeIds", QJsonArray{"c2", "c1"}},
                                    {"requestId", d1},
                                    {"deviceId", f.store.deviceID},
                                    {"outboxEmpty", true},
                                    {"expectedUpdatedAt", "2026-02-01T10:00:00Z"},
                                    {"expectedRevision", "rev-7"},
                                    {"offerId", offer},
                                    {"includeDeviceReservations", false}};
    QCOMPARE(codesRequests.calls().first().json, expectedCodes);
    QCOMPARE(codesRequests.calls().first().params["productId"], app);

    const FakeWharfenService::Call offerCall = offerRequests.calls().first();
    QCOMPARE(offerCall.params["productId"], app);
    QCOMPARE(offerCall.params["offerId"], QStringLiteral("offer-2"));
    QCOMPARE(offerCall.json.value("codeIds"), QJsonValue(QJsonArray{"c3"}));
    // The path already names the offer, and the choice about device reservations belongs to code
    // deletions only.
    QVERIFY(!offerCall.json.contains("offerId"));
    QVERIFY(!offerCall.json.contains("includeDeviceReservations"));
    // Each record leaves the queue after its own confirmation, so two confirmed requests leave it
    // empty.
    QCOMPARE(f.controller->pendingDeletions(), PendingDeletions{});
}

// Rows with a notice are accepted and the others refused. An answer must match the request id,
// exactly the codes asked for, and the offer if one was to be deleted.
void DeletionsTest::answerChecks_data()
{
    QTest::addColumn<bool>("deleteOffer");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<std::optional<QString>>("notice"); // none: refused
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const auto deleted = [](const char *count) {
        return std::optional(QStringLiteral("Deleted %1 from Wharfen. Apple's codes are not revoked.").arg(count));
    };
    const std::optional<QString> refused;
    QTest::newRow("exact") << false << deletionAnswer(d1, {"c1", "c2"}) << deleted("2 codes");
    // Two things at once: ids are compared without regard to case, and the notice uses the
    // service's count. Two ids with a count of 1 give "1 code".
    QTest::newRow("request id in lower case") << false << deletionAnswer(d1.toLower(), {"c1", "c2"}, {}, 1)
                                              << deleted("1 code");
    // The ids are compared as a set, so c2, c1, c2 equals c1, c2. The count of 0 is reported as it
    // came and does not lead to a refusal.
    QTest::newRow("other order, repeated id") << false << deletionAnswer(d1, {"c2", "c1", "c2"}, {}, 0)
                                              << deleted("0 codes");
    QTest::newRow("another request id") << false << deletionAnswer(other, {"c1", "c2"}) << refused;
    QTest::newRow("request id not a UUID") << false << deletionAnswer(QStringLiteral("req-1"), {"c1", "c2"}) << refused;
    // A partial answer is refused as a whole; c1 is not cleaned up on its own.
    QTest::newRow("only some codes") << false << deletionAnswer(d1, {"c1"}) << refused;
    QTest::newRow("an extra code") << false << deletionAnswer(d1, {"c1", "c2", "c3"}) << refused;
    // A deletedOfferId that was not asked for is refused, just as a missing or different one is
    // refused for an offer deletion below.
    QTest::newRow("codes answered with an offer") << false << deletionAnswer(d1, {"c1", "c2"}, offer) << refused;
    QTest::newRow("offer") << true << deletionAnswer(d1, {"c1", "c2"}, offer)
                           << std::optional(QStringLiteral("Offer and its codes deleted from Wharfen."));
    QTest::newRow("offer answered without it") << true << deletionAnswer(d1, {"c1", "c2"}) << refused;
    QTest::newRow("offer answered with another") << true << deletionAnswer(d1, {"c1", "c2"}, QStringLiteral("offer-2"))
                                                 << refused;
}

void DeletionsTest::answerChecks()
{
    QFETCH(bool, deleteOffer);
    QFETCH(QJsonObject, answer);
    QFETCH(std::optional<QString>, notice);
    SyncFixture f;
    // c3 is not part of the deletion, so an accepted answer must leave h1 with exactly this code.
    const Handoffs handoffs{handoff("h1", app, offer, {"c1", "c2", "c3"})};
    signedInHere(f, {liveApp(app)}, handoffs);
    WharfenPendingDeletion deletion = codeDeletion(d1, app, offer, {"c1", "c2"});
    deletion.deleteOffer = deleteOffer;
    f.controller->setPendingDeletions({deletion});
    f.fake.on("DELETE", deleteOffer ? offerRoute() : codesRoute()).byDefault(FakeWharfenService::json(answer));

    const std::exception_ptr error = sendDeletions(f);
    // A refused answer must surface as a parse error, and an accepted one must not.
    QCOMPARE(cannotParse(error), !notice);
    QCOMPARE(f.controller->notice(), notice);
    QCOMPARE(f.controller->pendingDeletions().isEmpty(), notice.has_value());
    // A refused answer changes nothing: the record stays queued and h1 keeps all three codes.
    QCOMPARE(f.controller->handoffs(), notice ? Handoffs{handoff("h1", app, offer, {"c3"})} : handoffs);
    // The offer disappears only when its own deletion was confirmed. Deleting codes, even with an
    // accepted answer, leaves the single offer in place.
    QCOMPARE(f.controller->products().first().offers.size(), notice && deleteOffer ? 0 : 1);
}

// The first record is confirmed and the second fails. The clean-up after the first must reach the
// offer, hand-outs, prepared batches and redemptions, and must last although the run ends with an
// error.
void DeletionsTest::confirmedCodeDeletionCleansUpAndSaves()
{
    SyncFixture f;
    // Three cases: this hand-out loses both of its codes and goes, the next loses c2 and keeps c3,
    // and the last was empty from the start and goes as well.
    WharfenHandoff emptied = handoff("emptied", app, offer, {"c1", "custom-1"});
    WharfenHandoff kept = handoff("kept", app, offer, {"c2", "c3"});
    WharfenHandoff alreadyEmpty = handoff("already-empty", app, offer, {});
    signedInHere(f, {appWithCustomCode()}, {emptied, kept, alreadyEmpty});
    // The pool batch holds c2, which is deleted, so it is dropped whole although c3 still exists.
    // The batch of the kept hand-out has only c3 and stays.
    f.controller->setPreparedIDs({{"pool:app-1:offer-1", {"c3", "c2"}}, {"kept", {"c3"}}, {"emptied", {"c1"}}});
    WharfenPersonalRedemption lost;
    lost.id = QStringLiteral("R1");
    lost.url = QUrl(QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&code=CODE"));
    // This redemption uses the custom code being deleted and must go. The one after it uses c3 and
    // must stay.
    lost.selected.code = promoCode("custom-1", std::nullopt);
    WharfenPersonalRedemption staying = lost;
    staying.id = QStringLiteral("R2");
    staying.selected.code = promoCode("c3", "reserved");
    f.controller->setPersonalRedemptions({{"app-1:offer-1", lost}, {"app-1:offer-2", staying}});
    const WharfenPendingDeletion later = codeDeletion(d2, app, QStringLiteral("offer-2"), {"c9"});
    f.controller->setPendingDeletions({codeDeletion(d1, app, offer, {"c1", "custom-1", "c2"}), later});
    // The first answer confirms three ids with a count of 1, which is the number the notice has to
    // show. Later requests get the failure.
    f.fake.on("DELETE", codesRoute())
        .answer(FakeWharfenService::json(deletionAnswer(d1, {"c1", "custom-1", "c2"}, std::nullopt, 1)))
        .byDefault(FakeWharfenService::failure(500, "server_error", "Try later."));

    QCOMPARE(statusOf(sendDeletions(f)), std::optional(500)); // the second record fails
    const WharfenSyncController &c = *f.controller;
    QCOMPARE(c.notice(), std::optional(QStringLiteral("Deleted 1 code from Wharfen. Apple's codes are not revoked.")));
    QCOMPARE(c.products().first().offers[0].customCode, std::nullopt);
    // Only the offer whose custom code was deleted loses it.
    QCOMPARE(c.products().first().offers[1].customCode->id, QStringLiteral("custom-2"));
    QCOMPARE(c.products().first().offers[0].summary.total, 10); // counts wait for the live list
    QCOMPARE(c.handoffs(), (Handoffs{handoff("kept", app, offer, {"c3"})}));
    QCOMPARE(c.preparedIDs(), (PreparedCodeIDs{{"kept", {"c3"}}}));
    QCOMPARE(c.personalRedemptions(), (PersonalRedemptions{{"app-1:offer-2", staying}}));
    QCOMPARE(c.pendingDeletions(), PendingDeletions{later});

    // The snapshot must match what is shown, including the shortened queue. Otherwise a restart
    // would bring back deleted codes or send the confirmed deletion again.
    const std::optional<WharfenOfflineSnapshot> saved = savedSnapshot(f);
    QVERIFY(saved);
    QCOMPARE(saved->handoffs, c.handoffs());
    QCOMPARE(saved->prepared, c.preparedIDs());
    QCOMPARE(saved->deletions, c.pendingDeletions());
    QCOMPARE(saved->personalRedemptions, c.personalRedemptions());
    QCOMPARE(saved->products, c.products());
}

void DeletionsTest::confirmedOfferDeletionRemovesTheOffer()
{
    SyncFixture f;
    // The second app has an offer with the same id. Removing the offer must therefore match the
    // app as well as the offer id.
    signedInHere(f, {liveApp(app, 2), liveApp(QStringLiteral("app-2"))}, {handoff("h1", app, offer, {"c1"})});
    WharfenPendingDeletion deletion = codeDeletion(d1, app, offer, {"c1"});
    deletion.deleteOffer = true;
    f.controller->setPendingDeletions({deletion});
    // The count of a code deletion is not part of this notice.
    f.fake.on("DELETE", offerRoute()).answer(FakeWharfenService::json(deletionAnswer(d1, {"c1"}, offer, 5)));

    QVERIFY(!sendDeletions(f));
    QCOMPARE(f.controller->notice(), std::optional(QStringLiteral("Offer and its codes deleted from Wharfen.")));
    QCOMPARE(f.controller->products().first().offers.size(), 1);
    QCOMPARE(f.controller->products().first().offers.first().id, QStringLiteral("offer-2"));
    QCOMPARE(f.controller->products().last().offers.size(), 1); // the other app keeps its offer of that id
    // The only code of h1 went with the offer, so the emptied hand-out is dropped too.
    QCOMPARE(f.controller->handoffs(), Handoffs{});
}

// The first three rows fail at the service. In the last one the service confirms and only the
// local save fails.
void DeletionsTest::failureKeepsTheRecordAndStopsTheRun_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("lost connection") << QStringLiteral("dropped");
    QTest::newRow("service error") << QStringLiteral("500");
    QTest::newRow("unreadable answer") << QStringLiteral("unreadable");
    QTest::newRow("save fails") << QStringLiteral("save");
}

void DeletionsTest::failureKeepsTheRecordAndStopsTheRun()
{
    QFETCH(QString, failure);
    SyncFixture f;
    const Handoffs handoffs{handoff("h1", app, offer, {"c1", "c2"})};
    signedInHere(f, {liveApp(app), liveApp(QStringLiteral("app-2"))}, handoffs);
    // The records are for different apps, so the product id of a request tells which of them was
    // sent.
    const PendingDeletions queue{codeDeletion(d1, app, offer, {"c1"}),
                                 codeDeletion(d2, QStringLiteral("app-2"), offer, {"c7"})};
    f.controller->setPendingDeletions(queue);
    auto &route = f.fake.on("DELETE", codesRoute());
    if (failure == QLatin1String("dropped"))
        route.byDefault(FakeWharfenService::Response::dropped());
    else if (failure == QLatin1String("500"))
        route.byDefault(FakeWharfenService::failure(500));
    else if (failure == QLatin1String("unreadable"))
        route.byDefault(FakeWharfenService::json(QJsonObject{{"requestId", d1}}));
    else {
        // The service has confirmed, but the cleaned-up state cannot be saved. It must then not be
        // shown either, and the record stays queued.
        route.byDefault(FakeWharfenService::json(deletionAnswer(d1, {"c1"})));
        blockSnapshotWrites(f);
    }

    QVERIFY(sendDeletions(f));
    QCOMPARE(f.controller->pendingDeletions(), queue);
    QCOMPARE(f.controller->handoffs(), handoffs);
    QCOMPARE(f.controller->notice(), std::nullopt);
    // Checks whose request it was and not how many there were, so the first record may be sent
    // more than once.
    for (const FakeWharfenService::Call &call : route.calls())
        QCOMPARE(call.params["productId"], app); // the second record was never sent
}

// A refusal as stale makes the controller read the live list again. Dropped means the record
// leaves the queue; already removed means the run also carries on as if the deletion had worked.
void DeletionsTest::staleDeletion_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<qint64>>("bankSyncVersion");
    QTest::addColumn<bool>("offerListed");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("alreadyRemoved");
    const std::optional<qint64> none;
    QTest::newRow("409") << 409 << std::optional<qint64>(1) << true << true << false;
    QTest::newRow("400") << 400 << std::optional<qint64>(2) << true << true << false;
    QTest::newRow("404, offer still listed") << 404 << std::optional<qint64>(1) << true << true << false;
    QTest::newRow("404, offer gone") << 404 << std::optional<qint64>(1) << false << true << true;
    // Without a bank sync version the saved-code list is not read, so nothing replaces the local
    // codes and the record must stay. The next row shows that version 0 counts the same as none.
    QTest::newRow("409 without a saved-code list") << 409 << none << true << false << false;
    QTest::newRow("404 without a saved-code list") << 404 << std::optional<qint64>(0) << false << false << false;
}

void DeletionsTest::staleDeletion()
{
    QFETCH(int, status);
    QFETCH(std::optional<qint64>, bankSyncVersion);
    QFETCH(bool, offerListed);
    QFETCH(bool, dropped);
    QFETCH(bool, alreadyRemoved);
    SyncFixture f;
    signedInHere(f, {liveApp(app)}, {handoff("h1", app, offer, {"c1"})});
    const WharfenPendingDeletion refused = codeDeletion(d1, app, offer, {"c1"});
    // Belongs to the other app, which stays listed in each row, so only the handling of the first
    // record decides whether this one is sent.
    const WharfenPendingDeletion next = codeDeletion(d2, QStringLiteral("app-2"), offer, {"c5"});
    f.controller->setPendingDeletions({refused, next});
    // When the offer is gone the app itself is still listed, only with no offers.
    f.catalog().byDefault(FakeWharfenService::json(
        catalogAnswer({offerListed ? liveApp(app) : liveApp(app, 0), liveApp(QStringLiteral("app-2"))}, policy(), 2,
                      bankSyncVersion)));
    // The saved-code list no longer holds the refused codes.
    auto &savedCodes = f.fake.on("GET", FakeWharfenService::promo(QStringLiteral("/handoffs")))
                           .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}},
                                                                          {"complete", true},
                                                                          {"bankSyncVersion", 2},
                                                                          {"snapshotRevision", "r1"}}));
    auto &route = f.fake.on("DELETE", codesRoute());
    // The refusal goes to the first record. The second answer is used up in the main run only if
    // that run goes on to the next record.
    route.answer(FakeWharfenService::failure(status, QStringLiteral("conflict"), QStringLiteral("The offer changed.")))
        .answer(FakeWharfenService::json(deletionAnswer(d2, {"c5"})));

    const std::exception_ptr error = sendDeletions(f);
    QCOMPARE(f.catalog().count(), 1);
    // The saved-code list is read in just those rows where the record is dropped.
    QCOMPARE(savedCodes.count(), dropped ? 1 : 0);
    // The offer is gone from the live list, so a 404 means the work is already done. The run
    // continues, and the notice comes from the second record's confirmation of c5.
    if (alreadyRemoved) {
        QVERIFY(!error);
        QCOMPARE(route.count(), 2); // goes on with the next record
        QCOMPARE(f.controller->pendingDeletions(), PendingDeletions{});
        QCOMPARE(f.controller->notice(),
                 std::optional(QStringLiteral("Deleted 1 code from Wharfen. Apple's codes are not revoked.")));
        return;
    }
    // The caller gets the original refusal, although the list was read successfully in between.
    QCOMPARE(statusOf(error), std::optional(status));
    QCOMPARE(route.count(), 1);
    // The run stops after the refusal even when the record was dropped, so the next one is still
    // queued and waits for another run.
    QCOMPARE(f.controller->pendingDeletions(), dropped ? (PendingDeletions{next}) : (PendingDeletions{refused, next}));
    QCOMPARE(savedSnapshot(f)->deletions, f.controller->pendingDeletions());

    // The next run starts with what is still queued.
    route.byDefault(FakeWharfenService::failure(500));
    sendDeletions(f);
    // The error of this second run does not matter, only which record came first: d2 if the stale
    // one was dropped, otherwise d1 again.
    QCOMPARE(route.calls().last().json.value("requestId").toString(), dropped ? d2 : d1);
}

// The service confirms the deletion only after the account has signed out. The answer must not
// touch the signed-out state or the account's saved file.
void DeletionsTest::signOutDuringTheRequestDropsTheAnswer()
{
    SyncFixture f;
    signedInHere(f, {liveApp(app)}, {handoff("h1", app, offer, {"c1"})});
    f.controller->setPendingDeletions({codeDeletion(d1, app, offer, {"c1"})});
    // Setting the queue does not write it. Without this save there would be no file to compare
    // with after the sign-out.
    f.controller->persistOfflineState();
    const WharfenOfflineSnapshot before = *savedSnapshot(f);
    // The answer takes 300 ms and the sign-out comes after 50 ms, so it falls while the request is
    // under way. The timer only fires if the wait keeps the event loop running.
    f.fake.on("DELETE", codesRoute()).byDefault(FakeWharfenService::json(deletionAnswer(d1, {"c1"})).delayed(300));
    QTimer::singleShot(50, f.controller.get(), [&] { f.controller->signOut(); });

    // An answer that arrives after the sign-out is dropped quietly and not reported as an error.
    QVERIFY(!sendDeletions(f));
    QCOMPARE(f.controller->notice(), std::nullopt);
    // The queue is empty in memory because of the sign-out, not because of the confirmation; the
    // saved file below still holds the record.
    QCOMPARE(f.controller->pendingDeletions(), PendingDeletions{});
    // The account's file keeps the deletion for the next sign-in.
    QCOMPARE(savedSnapshot(f)->deletions, before.deletions);
    QCOMPARE(savedSnapshot(f)->handoffs, before.handoffs);
}

QTEST_GUILESS_MAIN(DeletionsTest)
#include "tst_deletions.moc"
