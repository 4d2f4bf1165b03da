/*
 * Tests how the controller ends hand-outs of offer codes and how it treats the data around them:
 * prepared batches, reloaded hand-outs, saved redemptions and running Apple offer checks. Desk
 * gives the tests one offer whose stock is spread over two hand-outs, and setters then put the
 * controller into the wanted state. A completion is first written to the offline snapshot as
 * pending, then sent to the fake service, and leaves the pending list once it is answered. The
 * tests compare memory, snapshot and requests, because a completion that fails to save must change
 * none of them, while one that fails to send must stay queued.
 */
#include "tests/sync/HandoutFlow.h"

#include <QFile>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;

namespace {

// One offer with two hand-outs here: h1 holds a, b, c; h2 holds d.
struct Desk : FlowFixture {

    // Both hand-outs belong to the same offer, so the stock reads as a, b, c, d although two
    // hand-out ids stand behind it. A completion across the stock has to be split by hand-out
    // again.
    Desk()
    {
        WharfenHandoff h1 = handoff("h1", "app-1", "o1", {"a", "b", "c"});
        ready(f, {app("app-1", {offer("o1")})}, {h1, handoff("h2", "app-1", "o1", {"d"})});
    }
    WharfenHandoff stock() const { return c.poolStock("app-1", "o1"); }
    // A hand-out of exactly these codes of the stock, as a view shows it.
    WharfenHandoff shown(const QStringList &ids) const
    {
        // Works on a copy and only removes codes. An id that is not in the stock is ignored, so a
        // mistyped id gives a smaller hand-out and no error.
        WharfenHandoff h = stock();
        h.codes.removeIf([&](const WharfenPromoCode &code) { return !ids.contains(code.id); });
        return h;
    }
};

} // namespace

class CompletionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void completes_data();
    void completes();
    void refuses_data();
    void refuses();
    void failedSaveChangesNothing();
    void whileSyncRunsNothingIsSent();
    void failedPushKeepsTheCompletion_data();
    void failedPushKeepsTheCompletion();
    void discardPrepared();
    void reloadHandoffs();
    void savedRedemption_data();
    void savedRedemption();
    void appleOfferCheckEnds();
};

// Both rows take the same path through completeHandoff. They differ in the action sent, "complete"
// or "release", and in whether the offer's top-ups are paused afterwards.
void CompletionTest::completes_data()
{
    QTest::addColumn<bool>("setAside");
    QTest::newRow("marked handed out") << false;
    QTest::newRow("set aside") << true;
}

// A hand-out of a, b and d from the stock; b was completed elsewhere.
void CompletionTest::completes()
{
    QFETCH(bool, setAside);
    Desk d;
    Handoffs handoffs = d.c.handoffs();
    // Marks b of h1 as completed in the controller's own state. The stock then no longer offers b,
    // which is why it is added by hand to the given hand-out below.
    handoffs[0].codes[1].handoffState = QStringLiteral("completed");
    d.c.setHandoffs(handoffs);
    // The first batch shares only a with the hand-out, since c is not given. The batch under h9
    // shares nothing.
    d.c.setPreparedIDs({{"pool:app-1:o1", {"a", "c"}}, {"h9", {"z"}}});
    // A pause of another app's offer with the same offer id. It must survive in both rows, so a
    // pause is added to the set and does not replace it.
    d.c.setPausedTopUps({"app-2:o1"});
    // The service answers after the record was saved.
    std::optional<WharfenOfflineSnapshot> savedWhenSent;
    auto &route = d.f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        // Only the first request takes the snapshot. A later one could already show a shorter
        // pending list and would not prove that both records were saved before sending began.
        if (!savedWhenSent)
            savedWhenSent = d.f.saved();
        return completionAnswer(call, d.c);
    });

    // Ends up as a, d and the outdated b. The controller must drop b and split the rest by owner,
    // giving one record for h1 with a and one for h2 with d.
    WharfenHandoff given = d.stock();
    given.codes.removeIf([](const WharfenPromoCode &code) { return code.id == "c"; });
    given.codes.append(code("b")); // the view still showed b as reserved
    QVERIFY(await(d.c.completeHandoff(given, setAside)));

    const QString action = setAside ? "release" : "complete";
    // One request is sent for each hand-out, so two are expected for the single call above.
    QVERIFY(route.waitForCalls(2));
    QVERIFY(savedWhenSent);
    QCOMPARE(savedWhenSent->pending.size(), 2);
    QCOMPARE(savedWhenSent->pending[0].handoffID, "h1");
    QCOMPARE(savedWhenSent->pending[0].codeIDs, QList<QString>{"a"});
    QCOMPARE(savedWhenSent->pending[1].codeIDs, QList<QString>{"d"});
    QCOMPARE(savedWhenSent->pending[0].action, std::optional(action));
    // The prepared batch sharing a is dropped whole; the other stays.
    QCOMPARE(savedWhenSent->prepared, (PreparedCodeIDs{{"h9", {"z"}}}));
    for (const auto &call : route.calls())
        QCOMPARE(call.params["action"], action);
    QCOMPARE(route.calls()[0].json["codeIds"].toArray(), QJsonArray{"a"});

    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(codeIDs(d.stock()), QStringList{"c"});
    QCOMPARE(d.c.preparedIDs(), (PreparedCodeIDs{{"h9", {"z"}}}));
    // Only setting codes aside pauses the offer's top-ups. Marking them handed out leaves the set
    // as it was.
    const TextSet paused = setAside ? TextSet{"app-2:o1", "app-1:o1"} : TextSet{"app-2:o1"};
    QCOMPARE(d.c.pausedTopUps(), paused);
    const QList<QString> savedPaused = d.f.saved()->pausedTopUps;
    // Compared as sets, so the order in which the snapshot lists the paused offers does not
    // matter.
    QCOMPARE(TextSet(savedPaused.begin(), savedPaused.end()), paused);
    QCOMPARE(d.c.notice(), std::optional(C::handoffsSyncedNotice)); // the push followed the local notice
    QVERIFY(!d.c.isWorking());
    QCOMPARE(d.c.errorMessage(), std::nullopt);
}

// An empty message means the refusal is silent. Only the saved multi-offer copy tells the user
// why.
void CompletionTest::refuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<OptionalText>("message");
    QTest::newRow("all codes already completed") << "completed" << OptionalText();
    QTest::newRow("hand-out no longer held") << "gone" << OptionalText();
    QTest::newRow("codes of a saved multi-offer copy") << "copy" << OptionalText(C::masterCopyHoldsCodesMessage);
    QTest::newRow("a code held by two hand-outs") << "twice" << OptionalText();
    QTest::newRow("live list not loaded") << "not loaded" << OptionalText();
    QTest::newRow("signed out") << "signed out" << OptionalText();
}

void CompletionTest::refuses()
{
    QFETCH(QString, setup);
    QFETCH(OptionalText, message);
    Desk d;
    WharfenHandoff given = d.c.handoffs().first();
    if (setup == "completed") {
        Handoffs handoffs = d.c.handoffs();
        // With a, b and c all completed, no code of the given hand-out is left to complete.
        for (WharfenPromoCode &code : handoffs[0].codes)
            code.handoffState = QStringLiteral("completed");
        d.c.setHandoffs(handoffs);
    } else if (setup == "gone") {
        // The codes are still known to the controller, but no hand-out has this id.
        given.id = "h-dropped";
    } else if (setup == "copy") {
        // The copy holds only b, yet the whole hand-out of a, b and c is refused; a and c are not
        // completed on their own.
        d.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", {"b"})}});
    } else if (setup == "twice") {
        // Code a now sits in both h1 and h3, so its owner is ambiguous and no record can be
        // written for it.
        d.c.setHandoffs(Handoffs(d.c.handoffs()) << handoff("h3", "app-1", "o1", {"a"}));
        given = d.shown({"a"});
    } else if (setup == "not loaded") {
        d.c.setHasLoadedCatalog(false);
    } else if (setup == "signed out") {
        d.c.setSession(std::nullopt);
    }
    // Taken after the setup, so the comparison below shows what the refused call did and not what
    // the setup changed.
    const Handoffs before = d.c.handoffs();

    QVERIFY(!await(d.c.completeHandoff(given, false)));
    QCOMPARE(d.c.errorMessage(), message);
    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(d.c.handoffs(), before);
    QCOMPARE(d.c.notice(), std::nullopt);
    // The setters used above write no snapshot, so one found here could only come from the refused
    // completion.
    QVERIFY(!d.f.saved());
    QCOMPARE(d.f.fake.calls().size(), 0);
}

// Sets codes aside with a store that cannot write. That action would change the pending list,
// hand-outs, prepared batches and paused top-ups, so each is checked to be as before.
void CompletionTest::failedSaveChangesNothing()
{
    Desk d;
    d.c.setPreparedIDs({{"h1", {"a"}}});
    const Handoffs before = d.c.handoffs();
    d.f.breakStore();

    QVERIFY(!await(d.c.completeHandoff(d.c.handoffs().first(), true)));
    QVERIFY(d.c.errorMessage() && d.c.errorMessage()->startsWith(C::handoffNotSavedPrefix));
    // The message must be longer than the prefix, so some detail has to follow it.
    QVERIFY(d.c.errorMessage()->size() > C::handoffNotSavedPrefix.size());
    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(d.c.handoffs(), before);
    QCOMPARE(d.c.preparedIDs(), (PreparedCodeIDs{{"h1", {"a"}}}));
    QCOMPARE(d.c.pausedTopUps(), TextSet{});
    QCOMPARE(d.c.notice(), std::nullopt);
    QCOMPARE(d.f.fake.calls().size(), 0);
}

// A completion made during another operation is saved and queued but not sent. The call still
// returns true, because saving the record is what makes it succeed.
void CompletionTest::whileSyncRunsNothingIsSent()
{
    Desk d;
    auto &route = d.f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    d.c.setIsWorking(true);

    QVERIFY(await(d.c.completeHandoff(d.shown({"a"}), false)));
    QCOMPARE(d.c.notice(), std::optional(C::markedHandedOutNotice));
    QCOMPARE(d.c.pending().size(), 1);
    QCOMPARE(d.f.saved()->pending, d.c.pending());
    QVERIFY(d.c.isWorking()); // the running operation keeps its flag
    QCOMPARE(route.count(), 0);

    // The running sync's outbox pass sends it.
    await(d.c.syncCompletions(d.f.session(), d.f.generation()));
    QCOMPARE(route.count(), 1);
    QCOMPARE(d.c.pending(), PendingCompletions{});
}

void CompletionTest::failedPushKeepsTheCompletion_data()
{
    QTest::addColumn<bool>("offline");
    QTest::newRow("service refuses") << false;
    QTest::newRow("offline") << true;
}

// The record is already saved when sending fails, so the call returns true and d stays out of the
// stock. The pending record is kept in memory and in the snapshot for a later push.
void CompletionTest::failedPushKeepsTheCompletion()
{
    QFETCH(bool, offline);
    Desk d;
    d.f.fake.on("POST", completePath)
        .byDefault(offline ? FakeWharfenService::Response::dropped()
                           : FakeWharfenService::failure(503, "busy", "Try later."));

    QVERIFY(await(d.c.completeHandoff(d.shown({"d"}), true)));
    QCOMPARE(d.c.pending().size(), 1);
    QCOMPARE(d.f.saved()->pending, d.c.pending());
    QCOMPARE(codeIDs(d.stock()), (QStringList{"a", "b", "c"}));
    QVERIFY(d.c.errorMessage() && !d.c.errorMessage()->isEmpty());
    // The text for a dropped connection is not fixed here, only that there is one. A refusal must
    // show the service's own message.
    if (!offline)
        QCOMPARE(d.c.errorMessage(), std::optional<QString>("Try later."));
    // The local notice stays next to the error. After a successful push it would have been
    // replaced by the synced notice.
    QCOMPARE(d.c.notice(), std::optional(C::setAsideNotice));
    QVERIFY(!d.c.isWorking());
}

void CompletionTest::discardPrepared()
{
    Desk d;
    const PreparedCodeIDs others{{"pool:app-1:o2", {"x"}}, {"h7", {"y"}}};
    PreparedCodeIDs prepared = others;
    // Batches of an offer can be filed under its pool key or under the id of one of its hand-outs.
    // Both kinds must go, while the pool of o2 and the unrelated h7 stay.
    prepared.insert("pool:app-1:o1", {"a"});
    prepared.insert("h2", {"d"});
    d.c.setPreparedIDs(prepared);

    d.c.discardPreparedHandout("app-1", "o1");
    QCOMPARE(d.c.preparedIDs(), others);
    QCOMPARE(d.f.saved()->prepared, others);

    // Nothing of the offer left: nothing is written.
    QFile::remove(d.f.store.fileURL(d.f.session().identity.memberID, d.f.session().identity.workspaceID));
    // The file was removed just before, so any write by this call would make saved() find a
    // snapshot again.
    d.c.discardPreparedHandout("app-1", "o1");
    QVERIFY(!d.f.saved());

    // A failed save shows the batch again, silently.
    d.c.setPreparedIDs(prepared);
    d.f.breakStore();
    d.c.discardPreparedHandout("app-1", "o1");
    QCOMPARE(d.c.preparedIDs(), prepared);
    QCOMPARE(d.c.errorMessage(), std::nullopt);
}

// The first request gets a hand-out and every later one fails. The order of the steps matters,
// because the reload while busy must not use up the good answer.
void CompletionTest::reloadHandoffs()
{
    Desk d;
    auto &route = d.f.fake.on("GET", appHandoffsPath)
                      .answer(FakeWharfenService::json(QJsonObject{
                          {"handoffs", QJsonArray{asJson(handoff("h5", "app-1", "o1", {"e"}))}}}))
                      .byDefault(FakeWharfenService::failure(500, "down", "Service unavailable."));

    d.c.setIsWorking(true);
    await(d.c.reloadHandoffs("app-1"));
    QCOMPARE(route.count(), 0);
    d.c.setIsWorking(false);

    d.c.setErrorMessage(QStringLiteral("earlier"));
    await(d.c.reloadHandoffs("app-1"));
    QCOMPARE(route.count(), 1);
    // The answer lists only h5 with e, but a to d remain, so the answer is added to the hand-outs
    // already held.
    QCOMPARE(codeIDs(d.stock()), (QStringList{"a", "b", "c", "d", "e"}));
    QCOMPARE(d.c.errorMessage(), std::optional<QString>("earlier")); // not cleared at the start
    QVERIFY(!d.c.isWorking());

    await(d.c.reloadHandoffs("app-1"));
    // The failure now replaces the earlier message, which the successful reload had left alone.
    QCOMPARE(d.c.errorMessage(), std::optional<QString>("Service unavailable."));
    QVERIFY(!d.c.isWorking());
}

// Present tells whether the saved redemption may still be shown. Each false row spoils one
// condition and leaves the rest as in the first row.
void CompletionTest::savedRedemption_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("present");
    QTest::newRow("one-time code") << "" << true;
    QTest::newRow("sandbox offer") << "sandbox" << false;
    QTest::newRow("expired offer") << "expired" << false;
    QTest::newRow("code deleted by the service") << "deleted" << false;
    QTest::newRow("code queued for deletion") << "queued deletion" << false;
    QTest::newRow("offer not listed") << "unlisted" << false;
    QTest::newRow("reusable code still the offer's") << "reusable" << true;
    QTest::newRow("reusable code replaced") << "reusable replaced" << false;
}

void CompletionTest::savedRedemption()
{
    QFETCH(QString, setup);
    QFETCH(bool, present);
    Desk d;
    WharfenPromoPool o1 = offerWith("o1", details());
    WharfenPersonalRedemption saved = redemption("app-1", "o1", "h1", "a");
    if (setup == "sandbox")
        o1.details = details("oneTime", "sandbox");
    if (setup == "expired")
        o1.details = details("oneTime", "production", expiredDay);
    if (setup.startsWith("reusable")) {
        o1.details = details("custom");
        // The saved redemption holds code a. It stays valid while the offer's custom code is also
        // a, and is hidden once the offer carries another one.
        o1.customCode = customCode(setup == "reusable" ? "a" : "other");
        saved.reusable = true;
    }
    // In the unlisted row the app lists o1 and o9 while the redemption names o9-gone, so no listed
    // offer matches it.
    d.c.setProducts({app("app-1", {o1, offer(setup == "unlisted" ? "o9" : "o2")})});
    if (setup == "unlisted")
        saved.offerID = "o9-gone";
    if (setup == "deleted") {
        Handoffs handoffs = d.c.handoffs();
        // Code a stays in the codes of h1 and is only named as deleted, so the lookup has to heed
        // this list as well.
        handoffs[0].deletedCodeIds = QList<QString>{"a"};
        d.c.setHandoffs(handoffs);
    }
    // The deletion is merely queued and the service has confirmed nothing, yet the code must no
    // longer be offered.
    if (setup == "queued deletion")
        d.c.setPendingDeletions({deletionOf("app-1", "o1", {"a"})});
    // The key follows the redemption's own offer id. In the unlisted row the entry is therefore
    // found under its key, and only the missing offer can hide it.
    d.c.setPersonalRedemptions({{offerKey("app-1", saved.offerID), saved}});

    QCOMPARE(d.c.personalRedemption("app-1", saved.offerID).has_value(), present);
}

void CompletionTest::appleOfferCheckEnds()
{
    Desk d;
    d.c.setCheckingAppleOffers({"app-1:o1", "app-1:o2"});
    // A check that carries a different generation must not end one that belongs to the current
    // session, even when both name the same offer.
    d.c.finishAppleOfferCheck(QUuid::createUuid(), "app-1:o1"); // from before a sign-out
    QCOMPARE(d.c.checkingAppleOffers(), (TextSet{"app-1:o1", "app-1:o2"}));
    d.c.finishAppleOfferCheck(d.f.generation(), "app-1:o1");
    QCOMPARE(d.c.checkingAppleOffers(), TextSet{"app-1:o2"});
}

QTEST_GUILESS_MAIN(CompletionTest)
#include "tst_completion.moc"
