// Clearing the codes of every offer of one app: the review made from one
// preview per offer, the checks that the sheet still shows exactly that
// review, which codes are eligible, and clearing that survives going
// offline between two offers.

#include "tests/sync/DeletionService.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::deletiontest;

// Lets QVariant carry a Reach, which addColumn() and QFETCH need. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Reach)

namespace {

// Offer id -> code ids of every deletion sent, in order.
QList<std::pair<QString, QStringList>> sentDeletions(const DeletionFixture &f)
{
    QList<std::pair<QString, QStringList>> sent;
    for (const FakeWharfenService::Call &call : f.deletionCalls())
        sent.append({call.json["offerId"].toString(), stringList(call.json["codeIds"])});
    return sent;
}

using Sent = QList<std::pair<QString, QStringList>>;

} // namespace

// The tests show an app to the controller, obtain previews from previewAppClear(), pass a list to
// clearAppCodes() and compare the deletions that reached the fake service with those expected. A
// slot ending in _data supplies the rows for the test of the same name, which runs once per row
// with a new fixture.
class AppClearingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reviewThenClear();
    void appWithoutOffers();
    void previewRefusals_data();
    void previewRefusals();
    void reviewChecks_data();
    void reviewChecks();
    void eligibleCodes_data();
    void eligibleCodes();
    void clearingSurvivesGoingOffline_data();
    void clearingSurvivesGoingOffline();
};

void AppClearingTest::reviewThenClear()
{
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1", "a2"}}, {"o2", {"b1"}}});

    const auto previews = await(f.controller->previewAppClear(app));
    QVERIFY(previews);
    // One preview per offer, requested in the order in which the app lists them.
    QCOMPARE(previews->size(), 2);
    QCOMPARE(f.service.previews().calls()[0].params["offerId"], QStringLiteral("o1"));
    QCOMPARE(f.service.previews().calls()[1].params["offerId"], QStringLiteral("o2"));
    QCOMPARE(f.service.catalog().count(), 1); // the list is read again first
    // The review ties the previews to the session's generation, the signed-in identity and the
    // app. reviewChecks() changes these one at a time to see clearing refused.
    const WharfenAppDeletionReview review{f.generation(), f.session().identity, app, *previews};
    QCOMPARE(f.controller->appDeletionReview(), std::optional(review));
    QVERIFY(!f.controller->isWorking());

    // The flags mean: not just unused codes, and device reservations included, so every code of
    // both offers goes.
    QVERIFY(await(f.controller->clearAppCodes(*previews, false, true)));
    QCOMPARE(sentDeletions(f), (Sent{{"o1", {"a1", "a2"}}, {"o2", {"b1"}}}));
    QCOMPARE(f.controller->appDeletionReview(), std::nullopt);
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    // Counts codes, not requests: a1, a2 and b1 make three, sent in two deletions.
    QCOMPARE(f.service.timesDeleted.size(), 3);

    // The review is spent: clearing again needs a new one.
    QVERIFY(!await(f.controller->clearAppCodes(*previews, false, true)));
    QCOMPARE(f.controller->errorMessage(), std::optional(WharfenSyncController::staleAppSelectionMessage));
    // Still the two deletions from before: the refusal comes without a request to the service.
    QCOMPARE(f.deletionCalls().size(), 2);
}

void AppClearingTest::appWithoutOffers()
{
    DeletionFixture f;
    f.showApp(app, {});

    const auto previews = await(f.controller->previewAppClear(app));
    // An empty list is a success and differs from nullopt, which stands for a failed preview.
    QCOMPARE(previews, std::optional(QList<WharfenDeletionPreview>()));
    QVERIFY(f.controller->appDeletionReview());
    QCOMPARE(f.controller->appDeletionReview()->previews.size(), 0);

    // The empty list matches the empty review, so the call succeeds and reports through the notice
    // that there was nothing to clear.
    QVERIFY(await(f.controller->clearAppCodes({}, false, true)));
    QCOMPARE(f.controller->notice(), std::optional(WharfenSyncController::noEligibleCodesNotice));
    QCOMPARE(f.deletionCalls().size(), 0);
    QVERIFY(f.controller->appDeletionReview()); // nothing was queued: the review stays
}

void AppClearingTest::previewRefusals_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message"); // empty: the unreadable-answer message
    QTest::newRow("app no longer listed") << "unlisted" << WharfenSyncController::appNotListedMessage;
    QTest::newRow("an offer listed twice") << "offer twice" << QString();
    QTest::newRow("total below the codes") << "total" << QString();
    QTest::newRow("preview of another offer") << "other offer" << QString();
    QTest::newRow("service refuses a preview") << "refused" << QStringLiteral("No such offer.");
    QTest::newRow("outbox cannot be sent") << "outbox" << QStringLiteral("Try again later.");
}

// Each row first obtains a good review and then makes the next preview fail. That shows that a
// failure also discards the review already held.
void AppClearingTest::previewRefusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1"}}, {"o2", {"b1", "b2"}}});
    const auto shown = await(f.controller->previewAppClear(app));
    QVERIFY(f.controller->appDeletionReview());

    QString product = app;
    if (fault == "unlisted")
        product = QStringLiteral("app-9");
    // Changing the service's list is enough, because previewAppClear() reads the list again before
    // it asks for previews.
    if (fault == "offer twice")
        f.service.products[0].offers.append(f.service.products[0].offers[0]);
    // Starts as a correct preview of o2 and is then spoiled in one respect. With the total at 1 it
    // claims fewer codes than the two it lists.
    WharfenDeletionPreview second = preview(app, "o2", {"b1", "b2"});
    if (fault == "total")
        second.total = 1;
    if (fault == "other offer")
        second.offerId = QStringLiteral("o1");
    // The answers are scripted in offer order, a good one for o1 and the faulty one for o2. One
    // valid preview must not be enough to produce a review.
    if (fault == "total" || fault == "other offer") {
        f.service.previews().answer(FakeWharfenService::json(QJsonObject{{"preview", json::encode(preview(app, "o1", {"a1"}))}}));
        f.service.previews().answer(FakeWharfenService::json(QJsonObject{{"preview", json::encode(second)}}));
    }
    if (fault == "refused")
        f.service.previews().answer(FakeWharfenService::failure(422, "invalid_offer", "No such offer."));
    // A completion that is still waiting has to go out before the preview. The failure is the
    // route's default, so a repeated request fails as well and the service's message reaches the
    // user.
    if (fault == "outbox") {
        f.controller->setPending({{QStringLiteral("P1"), app, QStringLiteral("h1"), {"c9"}, std::nullopt}});
        f.fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/{action}"))
            .byDefault(FakeWharfenService::failure(503, "unavailable", "Try again later."));
    }

    QCOMPARE(await(f.controller->previewAppClear(product)), std::nullopt);
    QCOMPARE(f.controller->errorMessage(),
             std::optional(message.isEmpty() ? DeletionFixture::unreadableAnswerMessage() : message));
    QCOMPARE(f.controller->appDeletionReview(), std::nullopt); // the earlier review is gone too
    QVERIFY(!f.controller->isWorking());
    // An old review list cannot be cleared any more.
    QVERIFY(!await(f.controller->clearAppCodes(*shown, false, true)));
    // Even the list that was valid at the start of the test leads to no deletion once its review
    // is gone.
    QCOMPARE(f.deletionCalls().size(), 0);
}

void AppClearingTest::reviewChecks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("unusedOnly");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("as shown") << "" << false << true;
    // Order is not part of the check. The deletions then follow the list as it was passed in, here
    // o2 before o1.
    QTest::newRow("in another order") << "reversed" << false << true;
    QTest::newRow("offer added since") << "offer added" << false << false;
    QTest::newRow("one preview left out") << "left out" << false << false;
    QTest::newRow("a preview changed") << "changed" << false << false;
    QTest::newRow("signed out and in again") << "new generation" << false << false;
    QTest::newRow("another member") << "other member" << false << false;
    // Nothing is changed here; the flag alone makes the difference from the first row. Without a
    // list of unused codes the controller refuses instead of guessing which ones qualify.
    QTest::newRow("unused only, without an unused list") << "" << true << false;
    // Review and list agree in this row, yet clearing is refused because a1 would be deleted under
    // both o1 and o2.
    QTest::newRow("a code in two offers") << "shared code" << false << false;
}

void AppClearingTest::reviewChecks()
{
    QFETCH(QString, change);
    QFETCH(bool, unusedOnly);
    QFETCH(bool, accepted);
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1", "a2"}}, {"o2", {"b1"}}});
    // Has to happen before the preview, since the shared code must be in the review itself. The
    // other changes come after it.
    if (change == "shared code")
        f.service.offerPreviews["app-1:o2"] = preview(app, "o2", {"b1", "a1"});
    auto previews = await(f.controller->previewAppClear(app));
    QVERIFY(previews);

    if (change == "reversed")
        std::reverse(previews->begin(), previews->end());
    // A copy of the first offer under a new id gives the controller three offers, while the review
    // covers two.
    if (change == "offer added") {
        PromoProducts products = f.controller->products();
        products[0].offers.append(products[0].offers[0]);
        products[0].offers.last().id = QStringLiteral("o3");
        f.controller->setProducts(products);
    }
    if (change == "left out")
        previews->removeLast();
    // Only the revision differs; offer and codes stay the same. The previews must match the review
    // in full, not just by id.
    if (change == "changed")
        (*previews)[1].revision = QStringLiteral("rev-9");
    if (change == "new generation")
        f.controller->setGeneration(QUuid::createUuid());
    if (change == "other member") {
        memberauth::WharfenMemberSession other = f.session();
        other.identity.memberID = QStringLiteral("mem_2");
        f.controller->setSession(other);
    }
    // Taken after the change and before clearing, so the comparison further down shows that a
    // refused attempt leaves the review as it found it.
    const std::optional<WharfenAppDeletionReview> review = f.controller->appDeletionReview();

    QCOMPARE(await(f.controller->clearAppCodes(*previews, unusedOnly, true)), accepted);
    QVERIFY(!f.controller->isWorking());
    if (accepted) {
        const Sent expected = change == "reversed" ? Sent{{"o2", {"b1"}}, {"o1", {"a1", "a2"}}}
                                                   : Sent{{"o1", {"a1", "a2"}}, {"o2", {"b1"}}};
        QCOMPARE(sentDeletions(f), expected);
        return;
    }
    // A refusal comes before anything is queued: the service receives no deletion and the saved
    // snapshot holds none that a later sync could send.
    QCOMPARE(f.controller->errorMessage(), std::optional(WharfenSyncController::staleAppSelectionMessage));
    QCOMPARE(f.controller->appDeletionReview(), review);
    QCOMPARE(f.deletionCalls().size(), 0);
    QVERIFY(f.saved()->deletions.isEmpty());
}

void AppClearingTest::eligibleCodes_data()
{
    QTest::addColumn<QStringList>("unusedOfFirst");
    QTest::addColumn<bool>("unusedOnly");
    QTest::addColumn<bool>("includeDeviceReservations");
    QTest::addColumn<Sent>("expected");
    // Listed against the order of the codes on purpose. The "unused only" row expects a2 before
    // a3, so the result follows the preview's code order and not this list.
    const QStringList unused{"a3", "a2"};
    QTest::newRow("everything") << unused << false << true << Sent{{"o1", {"a1", "a2", "a3"}}, {"o2", {"b1", "b2"}}};
    // Leaves out a2 from the first offer. Both codes of o2 are protected, so that offer gets no
    // deletion at all rather than an empty one.
    QTest::newRow("protected codes stay") << unused << false << false << Sent{{"o1", {"a1", "a3"}}};
    QTest::newRow("unused only") << unused << true << true << Sent{{"o1", {"a2", "a3"}}};
    // Both filters apply together: a2 and a3 are unused, a2 is protected, and a3 remains.
    QTest::newRow("unused and unprotected") << unused << true << false << Sent{{"o1", {"a3"}}};
    // The single unused code is also protected, which leaves nothing to send.
    QTest::newRow("nothing eligible") << QStringList{"a2"} << true << false << Sent{};
}

void AppClearingTest::eligibleCodes()
{
    QFETCH(QStringList, unusedOfFirst);
    QFETCH(bool, unusedOnly);
    QFETCH(bool, includeDeviceReservations);
    QFETCH(Sent, expected);
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1", "a2", "a3"}}, {"o2", {"b1", "b2"}}});
    // The previews are adjusted before previewAppClear() fetches them, so the review holds the
    // same lists. In o1 only a2 is protected; in o2 both codes are protected and none is unused.
    f.service.offerPreviews["app-1:o1"].protectedCodeIds = QStringList{"a2"};
    f.service.offerPreviews["app-1:o1"].unusedCodeIds = unusedOfFirst;
    f.service.offerPreviews["app-1:o2"].protectedCodeIds = QStringList{"b2", "b1"};
    f.service.offerPreviews["app-1:o2"].unusedCodeIds = QStringList{};
    const auto previews = await(f.controller->previewAppClear(app));
    QVERIFY(previews);

    // Succeeds even when no code is eligible; the notice tells the two outcomes apart.
    QVERIFY(await(f.controller->clearAppCodes(*previews, unusedOnly, includeDeviceReservations)));
    QCOMPARE(sentDeletions(f), expected);
    for (const FakeWharfenService::Call &call : f.deletionCalls()) {
        // The key is left out when reservations are not included, rather than sent as false.
        QCOMPARE(call.json.contains("includeDeviceReservations"), includeDeviceReservations);
        QCOMPARE(call.params["productId"], app);
    }
    // The notice appears, and the review stays, exactly when nothing was sent. Once a deletion has
    // been queued the review is used up.
    QCOMPARE(f.controller->notice() == WharfenSyncController::noEligibleCodesNotice, expected.isEmpty());
    QCOMPARE(f.controller->appDeletionReview().has_value(), expected.isEmpty());
}

void AppClearingTest::clearingSurvivesGoingOffline_data()
{
    QTest::addColumn<Reach>("trouble");
    QTest::newRow("offline after the first offer") << Reach::offline;
    QTest::newRow("answers lost after the first offer") << Reach::losesAnswers;
}

// Interrupts clearing after the first of three offers, restarts and lets a plain sync finish the
// work. When answers are lost, the service may already have deleted codes that the controller
// still lists as pending, so sending again must not delete them twice.
void AppClearingTest::clearingSurvivesGoingOffline()
{
    QFETCH(Reach, trouble);
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1", "a2"}}, {"o2", {"b1"}}, {"o3", {"c1", "c2"}}});
    const auto previews = await(f.controller->previewAppClear(app));
    QVERIFY(previews);

    // Set after the previews have been fetched, so the trouble strikes the deletions: the first is
    // answered, the next is not.
    f.service.troubleAfter = 1;
    f.service.trouble = trouble;
    QVERIFY(!await(f.controller->clearAppCodes(*previews, false, true)));
    QVERIFY(f.controller->errorMessage().has_value());
    // Unlike a refused attempt, this one had queued its deletions, so the review is spent although
    // the call returned false.
    QCOMPARE(f.controller->appDeletionReview(), std::nullopt);
    QCOMPARE(f.controller->pendingDeletions().size(), 2); // the first offer's deletion was confirmed
    // The file must match the list in memory, as it is all that a new controller has to go on.
    QCOMPARE(f.saved()->deletions, f.controller->pendingDeletions());
    QCOMPARE(f.controller->pendingDeletions()[0].offerID, QStringLiteral("o2"));

    // Quit, come back online: the next sync sends what is left, in order.
    f.restart();
    // The pending deletions of o2 and o3 are back before any contact with the service.
    QCOMPARE(f.controller->pendingDeletions().size(), 2);
    f.service.reach = Reach::answers;
    // No new review and no second clearAppCodes(): the queue alone carries what is needed.
    await(f.controller->syncCycle());
    QCOMPARE(f.controller->errorMessage(), std::nullopt);
    QVERIFY(f.controller->pendingDeletions().isEmpty());
    QVERIFY(f.saved()->deletions.isEmpty());
    // Comparing the whole map catches a missing code as well as a count of 2. Five codes in three
    // offers also explain the three answers below; a new request id for the repeated o2 could have
    // added a fourth.
    const QMap<QString, int> once{{"a1", 1}, {"a2", 1}, {"b1", 1}, {"c1", 1}, {"c2", 1}};
    QCOMPARE(f.service.timesDeleted, once); // nothing deleted twice, nothing left out
    QCOMPARE(f.service.answered.size(), 3);  // a replay carried its first request id
}

// Runs on a QCoreApplication, which provides the event loop without needing a display.
QTEST_GUILESS_MAIN(AppClearingTest)
#include "tst_appclearing.moc"
