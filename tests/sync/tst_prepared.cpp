/*
 * Checks how the sync controller picks codes for a hand-out, remembers them as a prepared batch
 * and copies them as a message. Shelf stocks one offer, then a test calls prepareHandout,
 * makePreparedHandout or copyPreparedCodes and compares the result with the prepared ids in memory
 * and, where it matters, in the store. A batch is kept under the offer's stock key or under a
 * hand-out's id, and a code that stands in one is not given to another. If the stock is too short,
 * preparing first refreshes the hand-outs, reserves more codes and reloads the live list, which
 * TopUpService answers.
 */
#include "tests/sync/HandoutFlow.h"

#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;

namespace {

// Batches made through prepareHandout are stored under this key, which joins the product and offer
// ids. Batches made from one hand-out use that hand-out's id instead, such as "h1".
const QString stockKey = QStringLiteral("pool:app-1:o1");

// Offer o1 of app-1 with the given codes in one hand-out "h1" here.
struct Shelf : FlowFixture {

    explicit Shelf(const QStringList &codes, const std::optional<WharfenPromoDetails> &offerDetails = std::nullopt)
    {
        // The second offer o2 is there so that tests can give it entries of its own and check that
        // work on o1 leaves them alone.
        ready(f, {app("app-1", {offerWith("o1", offerDetails, 20), offer("o2")})},
              {handoff("h1", "app-1", "o1", codes)});
    }
    // With resize false an existing batch is returned whatever its size; with true it is cut or
    // grown to the count.
    std::optional<WharfenHandoff> prepare(qint64 count, bool resize = false)
    {
        return await(c.prepareHandout("app-1", "o1", count, resize));
    }
    // Changes only the hand-out's code state and leaves the prepared ids as they are, so a batch
    // holding the code becomes stale. It looks at the first hand-out alone, and an unknown id
    // changes nothing.
    void completeElsewhere(const QString &id)
    {
        Handoffs handoffs = c.handoffs();
        for (WharfenPromoCode &code : handoffs[0].codes) {
            if (code.id == id)
                code.handoffState = QStringLiteral("completed");
        }
        c.setHandoffs(handoffs);
    }
};

// The order matters: a fresh batch takes codes from the front of this list.
const QStringList sixCodes{"a", "b", "c", "d", "e", "f"};

} // namespace

// Each test builds its own Shelf, so no batch or message carries over from one to the next.
class PreparedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void preparesFromStock();
    void refusesWithoutAMessage_data();
    void refusesWithoutAMessage();
    void existingBatch();
    void staleBatchIsNotShown();
    void aCodeStandsInOneBatchOnly();
    void topUp_data();
    void topUp();
    void shortStockWithoutTopUp_data();
    void shortStockWithoutTopUp();
    void topUpFailures_data();
    void topUpFailures();
    void signOutDuringRefresh();
    void customOrExpiredOffer_data();
    void customOrExpiredOffer();
    void failedSaves();
    void copiesAMessage();
    void copyResizesAndRetriesTheSameCodes();
    void copyRefusals_data();
    void copyRefusals();
    void copiesTheCustomCode();
};

void PreparedTest::preparesFromStock()
{
    Shelf s(sixCodes);
    // The copy holds a and c, so of a to f the first three left are b, d and e.
    s.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", {"a", "c"})}});
    // An entry of another offer, which must still be there after o1's batch is saved.
    s.c.setPreparedIDs({{"pool:app-1:o2", {"x"}}});
    s.c.setPausedTopUps({"app-1:o1"});

    const auto batch = s.prepare(3);
    QCOMPARE(codeIDs(batch), (QStringList{"b", "d", "e"})); // the copy's codes are never picked
    QCOMPARE(batch->id, stockKey);
    const PreparedCodeIDs expected{{"pool:app-1:o2", {"x"}}, {stockKey, {"b", "d", "e"}}};
    QCOMPARE(s.c.preparedIDs(), expected);
    QCOMPARE(s.f.saved()->prepared, expected);
    // Preparing resumes the offer's paused refills.
    QCOMPARE(s.c.pausedTopUps(), TextSet{});
    QCOMPARE(s.f.saved()->pausedTopUps, QList<QString>{});
    QCOMPARE(s.c.errorMessage(), std::nullopt);
    // The stock covers the request, so preparing works without calling the service.
    QCOMPARE(s.f.fake.calls().size(), 0);
    // Looking the batch up again must give the same one that preparing returned.
    QCOMPARE(s.c.preparedHandout("app-1", "o1"), batch);
}

void PreparedTest::refusesWithoutAMessage_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("count");
    // The count must lie between 1 and 100; the rows sit just outside on either side.
    QTest::newRow("count 0") << "" << qint64(0);
    QTest::newRow("count 101") << "" << qint64(101);
    QTest::newRow("offer not listed") << "unlisted" << qint64(1);
    QTest::newRow("offer being deleted") << "offer deletion" << qint64(1);
    // Being offline means being signed out here, and then the offer is not
    // usable: nothing is said.
    QTest::newRow("signed out with a short stock") << "signed out" << qint64(3);
}

void PreparedTest::refusesWithoutAMessage()
{
    QFETCH(QString, setup);
    QFETCH(qint64, count);
    Shelf s({"a", "b"});
    // The hand-out with a and b stays, so only the missing offer can be the reason for the
    // refusal.
    if (setup == "unlisted")
        s.c.setProducts({app("app-1", {offer("o2")})});
    if (setup == "offer deletion") {
        // The deletion names no codes and covers the offer itself through its flag, which is
        // enough to refuse.
        WharfenPendingDeletion deletion = deletionOf("app-1", "o1", {});
        deletion.deleteOffer = true;
        s.c.setPendingDeletions({deletion});
    }
    if (setup == "signed out")
        s.c.setSession(std::nullopt);

    // A refusal here leaves no trace: no message, no batch, no request and no working flag left
    // set.
    QCOMPARE(s.prepare(count), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::nullopt);
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(s.f.fake.calls().size(), 0);
    QVERIFY(!s.c.isWorking());
}

void PreparedTest::existingBatch()
{
    Shelf s(sixCodes);
    // Appends to a copy of the current hand-outs, so h1 stays in place beside the new h2.
    s.c.setHandoffs(Handoffs(s.c.handoffs()) << handoff("h2", "app-1", "o2", {"x"}));
    // Prepared on the hand-out sheet from h1, in its own order.
    const PreparedCodeIDs sheet{{"h1", {"e", "c", "f", "a", "b"}}, {"h2", {"x"}}};
    s.c.setPreparedIDs(sheet);

    // Three were asked for and five come back, since without resize the existing batch wins over
    // the count.
    QCOMPARE(codeIDs(s.prepare(3)), (QStringList{"e", "c", "f", "a", "b"}));
    QCOMPARE(s.c.preparedIDs(), sheet);

    // Resized: the first three of the batch, now under the stock id; the
    // offer's other entries go, other offers' stay.
    QCOMPARE(codeIDs(s.prepare(3, true)), (QStringList{"e", "c", "f"}));
    // The h1 entry is replaced by one under the stock key. Keeping both would list the same codes
    // in two batches.
    const PreparedCodeIDs resized{{"h2", {"x"}}, {stockKey, {"e", "c", "f"}}};
    QCOMPARE(s.c.preparedIDs(), resized);
    QCOMPARE(s.f.saved()->prepared, resized);

    // Grown: the batch's codes first, then the stock's in order.
    QCOMPARE(codeIDs(s.prepare(5, true)), (QStringList{"e", "c", "f", "a", "b"}));
    // The same size again changes nothing.
    QCOMPARE(codeIDs(s.prepare(5, true)), (QStringList{"e", "c", "f", "a", "b"}));
    QCOMPARE(s.f.fake.calls().size(), 0);
}

void PreparedTest::staleBatchIsNotShown()
{
    Shelf s(sixCodes);
    QCOMPARE(codeIDs(s.prepare(3)), (QStringList{"a", "b", "c"}));
    s.completeElsewhere("b");
    // One completed code hides the whole batch. It is not trimmed to a and c, because the caller
    // would then get fewer codes than were prepared.
    QCOMPARE(s.c.preparedHandout("app-1", "o1"), std::nullopt);
    QCOMPARE(s.c.preparedCodes(s.c.poolStock("app-1", "o1")), std::nullopt);
    // Preparing again picks a fresh, complete batch.
    QCOMPARE(codeIDs(s.prepare(3)), (QStringList{"a", "c", "d"}));
}

void PreparedTest::aCodeStandsInOneBatchOnly()
{
    Shelf s({"a", "b", "c"});
    // Taken before any change, so later calls pass an older state of the hand-out on purpose.
    const WharfenHandoff h1 = s.c.handoffs().first();
    // The offer card's batch, then a hand-out sheet's batch of h1: two
    // people never get the same code.
    QCOMPARE(codeIDs(s.prepare(1)), QStringList{"a"});
    // The card holds a, which leaves b and c: three cannot be given, two can.
    QCOMPARE(s.c.makePreparedHandout(h1, 3, false), std::nullopt);
    QCOMPARE(codeIDs(s.c.makePreparedHandout(h1, 2, false)), (QStringList{"b", "c"}));
    const PreparedCodeIDs both{{stockKey, {"a"}}, {"h1", {"b", "c"}}};
    QCOMPARE(s.c.preparedIDs(), both);
    QCOMPARE(s.f.saved()->prepared, both);

    // A batch that no longer stands holds nothing: once b is handed out
    // elsewhere, c may be prepared again, while a stays with the card.
    s.completeElsewhere("b");
    // The h1 passed in still shows b as open, yet c is expected, so the controller's current
    // hand-outs decide what is free and not the argument.
    QCOMPARE(codeIDs(s.c.makePreparedHandout(h1, 1, false)), QStringList{"c"});
    QCOMPARE(codeIDs(s.c.preparedHandout("app-1", "o1")), QStringList{"a"});
}

void PreparedTest::topUp_data()
{
    QTest::addColumn<QList<int>>("granted");
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<OptionalText>("message");
    QTest::addColumn<int>("reservations");
    QTest::newRow("granted in full") << QList<int>{3} << QStringList{"a", "b", "new0-0", "new0-1", "new0-2"}
                                     << OptionalText() << 1;
    // Each number in the list is what one reservation grants. Here 2 in stock plus 1 granted makes
    // 3 of the 5 wanted, and the second request brings nothing more, so no batch is made and the
    // message names 3.
    QTest::newRow("one code short, asked twice")
        << QList<int>{1} << QStringList{} << OptionalText(C::onlyCodesAvailableMessage(3)) << 2;
    // The new ids carry the reservation's index and then the code's: 2 in stock, 1 from the first
    // reservation and 2 from the second make 5.
    QTest::newRow("second reservation fills it") << QList<int>{1, 2}
                                                 << QStringList{"a", "b", "new0-0", "new1-0", "new1-1"}
                                                 << OptionalText() << 2;
}

void PreparedTest::topUp()
{
    QFETCH(QList<int>, granted);
    QFETCH(QStringList, batch);
    QFETCH(OptionalText, message);
    QFETCH(int, reservations);
    Shelf s({"a", "b"});
    TopUpService service(s.f, granted);

    const auto prepared = s.prepare(5);
    QCOMPARE(codeIDs(prepared), batch);
    QCOMPARE(s.c.errorMessage(), message);
    // Refresh and live list reload run once each, however many reservations were needed.
    QCOMPARE(service.refresh.count(), 1);
    QCOMPARE(service.reserve.count(), reservations);
    QCOMPARE(service.catalog.count(), 1);
    // Only the shortfall is reserved first: 5 wanted less 2 in stock is 3.
    QCOMPARE(service.reserve.calls().first().json["count"].toInt(), 3);
    QVERIFY(!s.c.isWorking());
    // A missing entry reads as an empty list, so this also covers the row where no batch is made.
    QCOMPARE(s.c.preparedIDs().value(stockKey), QList<QString>(batch));
}

void PreparedTest::shortStockWithoutTopUp_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("deletion of codes waits") << "deletion" << C::deletionBlocksPreparingMessage;
    QTest::newRow("another operation runs") << "working" << C::preparingWhileSyncingMessage;
}

void PreparedTest::shortStockWithoutTopUp()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    Shelf s({"a", "b"});
    // The queued code "zz" is not in the stock, so the stock keeps both its codes. The waiting
    // deletion only stops more from being fetched.
    if (setup == "deletion")
        s.c.setPendingDeletions({deletionOf("app-1", "o1", {"zz"})});
    if (setup == "working")
        s.c.setIsWorking(true);

    QCOMPARE(s.prepare(3), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::optional(message));
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(s.f.fake.calls().size(), 0);
    // A batch the stock can give is still prepared.
    QCOMPARE(codeIDs(s.prepare(2)), (QStringList{"a", "b"}));
}

void PreparedTest::topUpFailures_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("refresh fails") << "refresh" << false;
    QTest::newRow("reservation fails") << "reserve" << false;
    QTest::newRow("live list reload fails, preparation goes on") << "catalog" << true;
}

void PreparedTest::topUpFailures()
{
    QFETCH(QString, failing);
    QFETCH(bool, prepared);
    Shelf s({"a", "b"});
    // One granted code is just enough, 2 plus 1 for the 3 wanted, so the outcome depends on the
    // failing route alone.
    TopUpService service(s.f, {1});
    FakeWharfenService::Route &route = failing == "refresh" ? service.refresh
                                       : failing == "reserve" ? service.reserve
                                                              : service.catalog;
    // The reset drops the route's normal answer first; the other two routes keep working.
    route.reset().byDefault(FakeWharfenService::failure(409, "conflict", "Not now."));

    // When only the live list reload fails, the codes are already reserved, so the batch is made
    // and the message shows as well.
    QCOMPARE(s.prepare(3).has_value(), prepared);
    QCOMPARE(s.c.errorMessage(), std::optional<QString>("Not now."));
    QVERIFY(!s.c.isWorking());
    QCOMPARE(s.c.preparedIDs().contains(stockKey), prepared);
}

void PreparedTest::signOutDuringRefresh()
{
    Shelf s({"a"});
    TopUpService service(s.f, {5});
    // The session ends while the refresh is under way. The controller has to notice this before
    // its next step, or it would reserve codes for someone who has signed out.
    service.refresh.reset().handle([&](const FakeWharfenService::Call &) {
        s.c.signOut();
        return FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray()}});
    });

    QCOMPARE(s.prepare(3), std::nullopt);
    QCOMPARE(service.reserve.count(), 0);
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(s.c.errorMessage(), std::nullopt);
}

void PreparedTest::customOrExpiredOffer_data()
{
    QTest::addColumn<QString>("codeKind");
    QTest::addColumn<QString>("expiresOn");
    QTest::addColumn<QString>("message");
    QTest::newRow("custom") << "custom" << "2027-06-30" << C::customCodesNeedNoReservationsMessage;
    QTest::newRow("expired") << "oneTime" << expiredDay << C::expiredOfferPreparingMessage;
    // When both reasons apply, expiry is the one reported.
    QTest::newRow("custom and expired") << "custom" << expiredDay << C::expiredOfferPreparingMessage;
}

// The hand-out sheet says why; the offer's own preparation stays silent.
void PreparedTest::customOrExpiredOffer()
{
    QFETCH(QString, codeKind);
    QFETCH(QString, expiresOn);
    QFETCH(QString, message);
    // Two codes are in stock and one is asked for, so the refusal comes from the offer's kind or
    // date and not from a shortage.
    Shelf s({"a", "b"}, details(codeKind, "production", expiresOn));

    QCOMPARE(s.prepare(1), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::nullopt);
    QCOMPARE(s.c.makePreparedHandout(s.c.handoffs().first(), 1, false), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::optional(message));
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
}

void PreparedTest::failedSaves()
{
    Shelf s(sixCodes);
    s.c.setPreparedIDs({{"h1", {"a"}}});
    s.f.breakStore();
    // Growing the batch from one to two needs a write. When that fails, the old entry must come
    // back, or memory would hold a batch the store does not know.
    QCOMPARE(s.c.makePreparedHandout(s.c.handoffs().first(), 2, true), std::nullopt);
    QVERIFY(s.c.errorMessage() && s.c.errorMessage()->startsWith(C::preparedCodesNotSavedPrefix));
    QCOMPARE(s.c.preparedIDs(), (PreparedCodeIDs{{"h1", {"a"}}}));

    // Resuming the refills of a prepared batch cannot be saved: the offer
    // stays paused, the batch stays prepared.
    s.c.setPausedTopUps({"app-1:o1"});
    // Clears the first failure's message, so the next check cannot pass on the old text.
    s.c.setErrorMessage(std::nullopt);
    // The batch under h1 already exists and needs no change, so the only thing left to write is
    // the lifted pause. The message prefix therefore differs from the one above.
    QCOMPARE(s.prepare(1), std::nullopt);
    QVERIFY(s.c.errorMessage() && s.c.errorMessage()->startsWith(C::preparedHandoutNotSavedPrefix));
    QCOMPARE(s.c.pausedTopUps(), TextSet{"app-1:o1"});
    QCOMPARE(s.c.preparedIDs(), (PreparedCodeIDs{{"h1", {"a"}}}));
}

void PreparedTest::copiesAMessage()
{
    Shelf s(sixCodes);
    Handoffs handoffs = s.c.handoffs();
    handoffs[0].codes[1].redeemUrl = QStringLiteral("https://apps.apple.com/redeem?code=CODE-B");
    // This link leads to a host other than Apple's redeem page. The code is still copied, but its
    // link is left out of the message.
    handoffs[0].codes[2].redeemUrl = QStringLiteral("https://evil.example/redeem?code=CODE-C");
    s.c.setHandoffs(handoffs);
    s.c.setErrorMessage(QStringLiteral("an earlier problem"));

    // The result is the number of codes copied.
    QCOMPARE(await(s.c.copyPreparedCodes("app-1", "o1", 3)), std::optional<qint64>(3));
    // A title line comes first, then the codes, all parted by blank lines; a link stands directly
    // below its code.
    QCOMPARE(s.f.pasteboard->text, "App app-1 - Offer o1\n\nCODE-A\n\nCODE-B\nhttps://apps.apple.com/redeem?code=CODE-B"
                                   "\n\nCODE-C");
    QCOMPARE(s.c.errorMessage(), std::nullopt);
    // Copying hands nothing out: the codes stay prepared.
    QCOMPARE(s.c.preparedIDs().value(stockKey), (QList<QString>{"a", "b", "c"}));
    QCOMPARE(s.c.pending(), PendingCompletions{});
}

void PreparedTest::copyResizesAndRetriesTheSameCodes()
{
    Shelf s(sixCodes);
    // Five codes in reverse stock order, so the result shows whether the batch's own order or the
    // stock's is used.
    s.c.setPreparedIDs({{stockKey, {"f", "e", "d", "c", "b"}}});
    s.f.pasteboard->refusing = true;

    QCOMPARE(await(s.c.copyPreparedCodes("app-1", "o1", 3)), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::optional(C::clipboardRefusedMessage));
    // The cut to the first three is kept although the clipboard refused. That is what lets the
    // retry offer the same codes instead of picking others.
    QCOMPARE(s.c.preparedIDs().value(stockKey), (QList<QString>{"f", "e", "d"}));

    s.f.pasteboard->refusing = false;
    QCOMPARE(await(s.c.copyPreparedCodes("app-1", "o1", 3)), std::optional<qint64>(3));
    // The fake pasteboard records refused attempts too, so the failed text and the successful one
    // can be compared.
    QCOMPARE(s.f.pasteboard->attempts.first(), s.f.pasteboard->attempts.last());
    QVERIFY(s.f.pasteboard->text.endsWith("CODE-F\n\nCODE-E\n\nCODE-D"));
    QCOMPARE(s.c.errorMessage(), std::nullopt);
}

void PreparedTest::copyRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("count");
    QTest::newRow("expired offer") << "expired" << qint64(1);
    QTest::newRow("count 0") << "" << qint64(0);
    QTest::newRow("count 101") << "" << qint64(101);
    QTest::newRow("offer not listed") << "unlisted" << qint64(1);
    // A custom code is one reusable code, so a count above 1 has no meaning for it.
    QTest::newRow("two of a custom code") << "custom" << qint64(2);
    QTest::newRow("custom code queued for deletion") << "custom deleting" << qint64(1);
    QTest::newRow("custom offer without its code") << "custom missing" << qint64(1);
}

void PreparedTest::copyRefusals()
{
    QFETCH(QString, setup);
    QFETCH(qint64, count);
    Shelf s(sixCodes);
    WharfenPromoPool o1 = offerWith("o1", details());
    if (setup == "expired")
        o1.details = details("oneTime", "production", expiredDay);
    // The prefix covers three setups: a custom offer with its code, one whose code is queued for
    // deletion and one that has no code.
    if (setup.startsWith("custom")) {
        o1.details = details("custom");
        if (setup != "custom missing")
            o1.customCode = customCode();
    }
    if (setup == "custom deleting")
        s.c.setPendingDeletions({deletionOf("app-1", "o1", {"custom-1"})});
    // Replaces the listed offers but not the hand-out, so the six codes stay in stock and cannot
    // explain a refusal.
    s.c.setProducts({app("app-1", {setup == "unlisted" ? offer("o3") : o1})});

    QCOMPARE(await(s.c.copyPreparedCodes("app-1", "o1", count)), std::nullopt);
    QCOMPARE(s.c.errorMessage(), std::nullopt);
    // The clipboard is not even tried, which a check of its text alone would not show.
    QVERIFY(s.f.pasteboard->attempts.isEmpty());
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
}

void PreparedTest::copiesTheCustomCode()
{
    // With no codes in stock, the copied text can come only from the offer's custom code.
    Shelf s({});
    WharfenPromoPool o1 = offerWith("o1", details("custom"));
    o1.customCode = customCode();
    o1.customCode->redeemUrl = QStringLiteral("https://apps.apple.com/redeem?code=LAUNCH2026");
    s.c.setProducts({app("app-1", {o1})});

    QCOMPARE(await(s.c.copyPreparedCodes("app-1", "o1", 1)), std::optional<qint64>(1));
    QVERIFY(s.f.pasteboard->text.startsWith("App app-1 - Offer o1\n"));
    QVERIFY(s.f.pasteboard->text.endsWith("\n\nLAUNCH2026\nhttps://apps.apple.com/redeem?code=LAUNCH2026"));
    // Nothing is recorded for a reusable code.
    QCOMPARE(s.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(s.c.pending(), PendingCompletions{});
    // Nothing was written to the store at all, so copying a custom code does not depend on a
    // working store.
    QVERIFY(!s.f.saved());
}

// Expands to a main function of its own, so this source builds as a separate test program.
QTEST_GUILESS_MAIN(PreparedTest)
#include "tst_prepared.moc"
