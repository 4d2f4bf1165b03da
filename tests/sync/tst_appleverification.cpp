/*
 * Exercises verifyAppleOffer(), which asks the service about an offer's Apple batches one request
 * at a time, applies each fitting answer to the shown offer, saves it and returns the number of
 * requests sent. The fake service's handlers build replies from the controller's present state
 * through checkedNow(), so a later reply already contains what an earlier one changed. Some
 * handlers also act as probes that record or alter controller state while a request is open. The
 * outcome is read from shared state: the set of offers being checked, the metadata revision, the
 * saved snapshot and the log of activation attempts.
 */
#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

// Just under a minute before the 09:00 at which the fixture's clock starts, and later than the
// times shown on the device, so answers stamped with it count as fresh.
const QString newCheck = QStringLiteral("2026-12-17T08:59:00.250Z");
// Key of this offer's counter in metadataRevisions(). The set of offers being checked uses the
// shorter "app-1:o1", so the two are not interchangeable.
const QString revisionKey = QStringLiteral("apple:app-1:o1");

// The service's view: what the device shows, with the asked batch active and
// every batch checked now.
WharfenAppleOfferVerification checkedNow(const WharfenSyncController &c, const QString &batchID)
{
    // Read from the controller at the moment of the call: once 1111 has been applied as active,
    // the answer for 2222 carries it as active too.
    WharfenAppleOfferVerification answer = shownVerification(c);
    answer.checkedAt = newCheck;
    for (auto &b : answer.batches) {
        b.checkedAt = newCheck;
        if (b.batchId == batchID)
            b.status = QStringLiteral("active");
    }
    return answer;
}

FakeWharfenService::Response answerWith(const WharfenAppleOfferVerification &verification)
{
    return FakeWharfenService::json(QJsonObject{{"appleVerification", asJson(verification)}});
}

QStringList sentBatchIDs(const FakeWharfenService::Route &route)
{
    QStringList ids;
    for (const auto &call : route.calls())
        ids.append(call.json["batchId"].toString());
    return ids;
}

} // namespace

class AppleVerificationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void guardsSendNothing_data();
    void guardsSendNothing();
    void batchesToCheck_data();
    void batchesToCheck();
    void freshAnswersAreAppliedAndSaved();
    void answersThatDoNotFit_data();
    void answersThatDoNotFit();
    void failures_data();
    void failures();
    void failedSnapshotWriteRestoresTheOffer();
    void signOutDuringTheRequest();
};

void AppleVerificationTest::guardsSendNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("signed out") << "signed out";
    QTest::newRow("live list not loaded") << "no catalog";
    QTest::newRow("offline storage broken") << "storage";
    QTest::newRow("offer already being checked") << "checking";
    QTest::newRow("unknown offer") << "unknown offer";
    QTest::newRow("offer without verification") << "no verification";
    QTest::newRow("named batches the offer lacks") << "other batches";
}

void AppleVerificationTest::guardsSendNothing()
{
    QFETCH(QString, state);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111")});
    QString offerID = "o1";
    std::optional<QStringList> batchIDs;
    if (state == "signed out")
        c.setSession(std::nullopt);
    else if (state == "no catalog")
        c.setHasLoadedCatalog(false);
    else if (state == "storage")
        c.setOfflineStorageError(QStringLiteral("broken"));
    else if (state == "checking")
        c.setCheckingAppleOffers({"app-1:o1"});
    else if (state == "unknown offer")
        offerID = "o2";
    else if (state == "no verification")
        c.setProducts({app("app-1", {offer("o1")})});
    else
        batchIDs = QStringList{"2222"};
    // Taken after the state is set up: in the "checking" row it holds app-1:o1, and the refused
    // call must leave that mark, which belongs to the check already running.
    const TextSet checkingBefore = c.checkingAppleOffers();
    auto &route = f.fake.on("POST", appleVerificationPath).byDefault(FakeWharfenService::failure(500));

    // Refusals are silent even with the last argument set to true, which otherwise lets errors
    // through to errorMessage().
    QCOMPARE(await(c.verifyAppleOffer("app-1", offerID, batchIDs, true)), 0);
    QCOMPARE(route.count(), 0);
    QCOMPARE(c.checkingAppleOffers(), checkingBefore);
    QCOMPARE(f.companions->log->activationAttempts.size(), 0);
    QCOMPARE(c.errorMessage(), std::nullopt);
}

void AppleVerificationTest::batchesToCheck_data()
{
    const QString uuid = QStringLiteral("0B5E7C1A-3D52-4F7E-9A61-2B7C5D8E9F10");
    const QString digits30 = QStringLiteral("123456789012345678901234567890");
    QTest::addColumn<QStringList>("offerBatches");
    QTest::addColumn<std::optional<QStringList>>("asked");
    QTest::addColumn<QStringList>("sent"); // in order, as the offer spells them

    // Without named batches all usable ones are taken. Of the five ids, "abc", the 31-digit number
    // and the empty text are dropped; the thirty digits and the UUID remain.
    QTest::newRow("only usable ids")
        << QStringList{"abc", digits30 + "1", "", digits30, uuid} << std::optional<QStringList>()
        << QStringList{digits30, uuid};
    // Two spellings of one UUID give one request, using the spelling found first.
    QTest::newRow("ids differing in case once") << QStringList{uuid, uuid.toLower(), "42"}
                                                 << std::optional<QStringList>() << QStringList{uuid, "42"};
    // Of the three named ids, 99 is not in the offer and is ignored; 11 is in the offer but not
    // named. The lower-case request finds the upper-case batch, which is then sent in upper case.
    QTest::newRow("named batches, any case")
        << QStringList{"11", uuid, "33"} << std::optional<QStringList>({uuid.toLower(), "33", "99"})
        << QStringList{uuid, "33"};
}

void AppleVerificationTest::batchesToCheck()
{
    QFETCH(QStringList, offerBatches);
    QFETCH(std::optional<QStringList>, asked);
    QFETCH(QStringList, sent);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    QList<WharfenAppleBatchVerification> batches;
    for (const QString &id : offerBatches)
        batches.append(activatingBatch(id));
    showVerifiedApp(f, batches);
    // Filled inside the handler, since the offer is marked as being checked only while the call
    // runs; afterwards the set is empty again.
    QList<TextSet> checkingWhileSent;
    auto &route = f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        checkingWhileSent.append(c.checkingAppleOffers());
        return answerWith(checkedNow(c, call.json["batchId"].toString()));
    });

    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", asked, true)), sent.size());

    QCOMPARE(sentBatchIDs(route), sent);
    for (const auto &call : route.calls()) {
        QCOMPARE(call.params["productId"], "app-1");
        QCOMPARE(call.params["offerId"], "o1");
    }
    QCOMPARE(checkingWhileSent, QList<TextSet>(sent.size(), TextSet{"app-1:o1"}));
    QCOMPARE(c.checkingAppleOffers(), TextSet());
    QCOMPARE(f.companions->log->activationAttempts.size(), sent.size());
}

void AppleVerificationTest::freshAnswersAreAppliedAndSaved()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222")});
    QList<MetadataRevisions> revisionsWhenSent;
    f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        // Sampled before the reply exists, so the list shows how far the previous answers had been
        // applied when each request arrived: 0, then 1.
        revisionsWhenSent.append(c.metadataRevisions());
        // Moves the clock while the request is open. The first attempt is still expected at 09:00,
        // which proves it is recorded before sending; one recorded after the reply would read
        // 09:01.
        f.clock->advance(std::chrono::minutes(1));
        return answerWith(checkedNow(c, call.json["batchId"].toString()));
    });

    // Started by a person: each attempt is recorded at the time it is made.
    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", std::nullopt, true)), 2);

    const WharfenAppleOfferVerification shown = shownVerification(c);
    QCOMPARE(shown.batches.at(0).status, "active");
    QCOMPARE(shown.batches.at(1).status, "active");
    QCOMPARE(shown.batches.at(0).checkedAt, newCheck);
    QCOMPARE(revisionsWhenSent.at(0).value(revisionKey), 0u);
    QCOMPARE(revisionsWhenSent.at(1).value(revisionKey), 1u);
    QCOMPARE(c.metadataRevisions().value(revisionKey), 2u);
    const auto saved = f.saved();
    QVERIFY(saved);
    QCOMPARE(saved->products.first().offers.first().appleVerification, shown);
    const QDateTime start(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC);
    // A reference into the log, so the comparison after clear() below sees the attempts of the
    // second call.
    const auto &attempts = f.companions->log->activationAttempts;
    QCOMPARE(attempts, (QList<std::pair<QString, QDateTime>>{{"1111", start}, {"2222", start.addSecs(60)}}));
    QCOMPARE(c.errorMessage(), std::nullopt);

    // Started by the coordinator: every attempt carries its time.
    showVerifiedApp(f, {activatingBatch("1111")});
    f.companions->log->activationAttempts.clear();
    // Earlier than the fixture clock's 09:00 start, so the logged time can only be the one passed
    // in.
    const QDateTime recheckAt(QDate(2026, 12, 17), QTime(7, 30), Qt::UTC);
    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", QStringList{"1111"}, false, recheckAt)), 1);
    QCOMPARE(attempts, (QList<std::pair<QString, QDateTime>>{{"1111", recheckAt}}));
}

void AppleVerificationTest::answersThatDoNotFit_data()
{
    QTest::addColumn<QString>("change"); // to the answer of the first request, or to the device meanwhile
    QTest::addColumn<int>("sent");
    QTest::addColumn<QStringList>("applied"); // batches whose answer is shown at the end

    // These eight mismatches end the run: only the request for 1111 goes out, 2222 is never asked
    // and nothing is applied.
    QTest::newRow("another scope") << "scope" << 1 << QStringList();
    QTest::newRow("answer's total differs from the offer's") << "answer total" << 1 << QStringList();
    QTest::newRow("answer lists other batches") << "answer batches" << 1 << QStringList();
    QTest::newRow("offer's total changed meanwhile") << "offer total" << 1 << QStringList();
    QTest::newRow("offer's batches changed meanwhile") << "offer batches" << 1 << QStringList();
    QTest::newRow("offer lost its verification") << "offer verification" << 1 << QStringList();
    QTest::newRow("app's App Store id changed") << "app store id" << 1 << QStringList();
    QTest::newRow("offer left the app") << "offer gone" << 1 << QStringList();
    // Skipped, not ended: the next batch is still checked.
    QTest::newRow("answer a second older than shown") << "older" << 2 << QStringList{"2222"};
    // The second answer is compared with the offer before the first request.
    QTest::newRow("first answer changed a code count") << "code count" << 2 << QStringList{"1111"};
    // The first answer raises the total to the offer's and is applied. The second carries the
    // raised total, differs from the state held before the first request, and is passed over.
    QTest::newRow("first answer changed the total codes") << "total codes" << 2 << QStringList{"1111"};
}

void AppleVerificationTest::answersThatDoNotFit()
{
    QFETCH(QString, change);
    QFETCH(int, sent);
    QFETCH(QStringList, applied);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222")});
    if (change == "total codes") {
        // Apple's total lags behind the offer's; the first answer catches up.
        PromoProducts products = c.products();
        products.first().offers.first().appleVerification->totalCodes -= 1;
        c.setProducts(products);
    }

    auto &route = f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        const QString asked = call.json["batchId"].toString();
        // Built before the device is altered below. In the rows that change the offer, the reply
        // therefore describes the state from which the request started.
        WharfenAppleOfferVerification answer = checkedNow(c, asked);
        if (asked != "1111")
            return answerWith(answer);
        // A working copy: changes made through o reach the controller only with setProducts() at
        // the end of the handler.
        PromoProducts products = c.products();
        WharfenPromoPool &o = products.first().offers.first();
        if (change == "scope")
            answer.scope = "individualRedemption";
        else if (change == "answer total")
            answer.totalCodes += 1;
        else if (change == "answer batches")
            answer.batches.append(activatingBatch("3333"));
        else if (change == "offer total")
            o.summary.total += 1;
        else if (change == "offer batches")
            o.appleVerification->batches.removeLast();
        else if (change == "offer verification")
            o.appleVerification.reset();
        else if (change == "app store id")
            products.first().appStoreId = "778";
        else if (change == "offer gone")
            products.first().offers.clear();
        else if (change == "older")
            answer.batches.first().checkedAt = "2026-12-17T07:59:59Z";
        else if (change == "code count")
            answer.batches.first().codeCount = 4;
        else if (change == "total codes")
            answer.totalCodes = o.summary.total;
        // Runs before the reply is returned, so the device changes while the request is still
        // open. For rows that alter only the answer, the same products are written back.
        c.setProducts(products);
        return answerWith(answer);
    });

    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", std::nullopt, true)), sent);

    QCOMPARE(route.count(), sent);
    const auto offer = c.products().first().offers.value(0);
    QStringList shownActive;
    if (offer.appleVerification)
        for (const auto &b : offer.appleVerification->batches)
            if (b.status == "active")
                shownActive.append(b.batchId);
    QCOMPARE(shownActive, applied);
    // A rejected answer must not move the counter, so it equals the number of applied batches, 0
    // or 1 here.
    QCOMPARE(c.metadataRevisions().value(revisionKey), quint64(applied.size()));
    QCOMPARE(c.checkingAppleOffers(), TextSet());
    QCOMPARE(c.errorMessage(), std::nullopt);
}

void AppleVerificationTest::failures_data()
{
    QTest::addColumn<QString>("failing"); // the second request, with 500 or 401, or recording the first attempt
    QTest::addColumn<bool>("reportsErrors");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<std::optional<QString>>("message");

    const std::optional<QString> none;
    const std::optional<QString> unavailable = QStringLiteral("Apple is unavailable.");
    const std::optional<QString> expired = QStringLiteral("Your Wharfen session expired. Sign in again.");
    const std::optional<QString> notSaved = QStringLiteral("Preferences could not be saved.");
    // The offer has three batches in every row. A failed second request ends the run at 2 sent;
    // 3333 is never asked.
    QTest::newRow("second request fails, shown") << "request" << true << 2 << true << unavailable;
    QTest::newRow("second request fails, quiet") << "request" << false << 2 << true << none;
    // Error reporting decides what a 401 does: with it, the session ends and the message says so;
    // without it, the session stays and nothing is shown.
    QTest::newRow("401, shown: signs out") << "401" << true << 2 << false << expired;
    QTest::newRow("401, quiet: stays signed in") << "401" << false << 2 << true << none;
    // The attempt is recorded first, so when recording fails not even the first request is sent.
    QTest::newRow("attempt not recorded, shown") << "coordinator" << true << 0 << true << notSaved;
    QTest::newRow("attempt not recorded, quiet") << "coordinator" << false << 0 << true << none;
}

void AppleVerificationTest::failures()
{
    QFETCH(QString, failing);
    QFETCH(bool, reportsErrors);
    QFETCH(int, sent);
    QFETCH(bool, signedIn);
    QFETCH(std::optional<QString>, message);
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222"), activatingBatch("3333")});
    if (failing == "coordinator")
        f.companions->log->activationAttemptError =
            std::make_exception_ptr(WharfenPromoAPIError(0, QStringLiteral("Preferences could not be saved.")));
    auto &route = f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        const QString asked = call.json["batchId"].toString();
        if (asked == "2222")
            return FakeWharfenService::failure(failing == "401" ? 401 : 500, "failed", "Apple is unavailable.");
        return answerWith(checkedNow(c, asked));
    });

    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", std::nullopt, reportsErrors)), sent);

    QCOMPARE(route.count(), sent);
    QCOMPARE(c.session().has_value(), signedIn);
    // After a sign-out the offer's state is gone, so its counter and mark are compared only while
    // signed in.
    if (signedIn) {
        // Earlier applied answers stay.
        QCOMPARE(c.metadataRevisions().value(revisionKey), quint64(sent > 0 ? 1 : 0));
        QCOMPARE(c.checkingAppleOffers(), TextSet());
    }
    QCOMPARE(c.errorMessage().value_or("<none>"), message.value_or("<none>"));
}

void AppleVerificationTest::failedSnapshotWriteRestoresTheOffer()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222")});
    const PromoProducts before = c.products();
    auto &route = f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        return answerWith(checkedNow(c, call.json["batchId"].toString()));
    });
    // Broken only after setup, so the first write to fail is the one that saves the answer for
    // 1111.
    f.breakStore();

    // One request, not two: the failed save ends the run before 2222.
    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", std::nullopt, true)), 1);

    QCOMPARE(route.count(), 1);
    // The answer itself was a fitting one, yet products and counter must be back at their former
    // values: what is shown may not run ahead of what could be saved.
    QCOMPARE(c.products(), before);
    QCOMPARE(c.metadataRevisions().value(revisionKey), 0u);
    QVERIFY(c.errorMessage());
    QCOMPARE(c.checkingAppleOffers(), TextSet());
}

void AppleVerificationTest::signOutDuringTheRequest()
{
    CycleFixture f;
    WharfenSyncController &c = *f.controller;
    showVerifiedApp(f, {activatingBatch("1111"), activatingBatch("2222")});
    auto &route = f.fake.on("POST", appleVerificationPath).handle([&](const FakeWharfenService::Call &call) {
        // Must come before signOut(), which empties the products that checkedNow() reads.
        const auto answer = checkedNow(c, call.json["batchId"].toString());
        c.signOut();
        return answerWith(answer);
    });

    // The request already sent still counts, but its answer is dropped and 2222 is not asked.
    QCOMPARE(await(c.verifyAppleOffer("app-1", "o1", std::nullopt, true)), 1);

    QCOMPARE(route.count(), 1);
    QCOMPARE(c.products(), PromoProducts());
    QCOMPARE(c.metadataRevisions(), MetadataRevisions());
    QCOMPARE(c.checkingAppleOffers(), TextSet());
    QCOMPARE(c.errorMessage(), std::nullopt);
}

QTEST_GUILESS_MAIN(AppleVerificationTest)
#include "tst_appleverification.moc"
