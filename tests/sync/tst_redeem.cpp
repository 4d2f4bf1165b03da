/*
 * Checks how one code of an offer is redeemed on the spot: a free code is chosen, recorded as
 * handed out, and its link is passed to an opening action supplied by the test. Counter sets up a
 * single offer with its hand-out, answers completion requests and keeps the links it was asked to
 * open. Tests shape the stock, the offer or a saved redemption first, then call redeem() and
 * compare the links, the saved state and the requests. The order under test is record, open, save
 * as opened, then push the outbox. A code that was recorded but not opened is tried again before a
 * new one is used.
 */
#include "tests/sync/HandoutFlow.h"

#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;

namespace {

// App and offer joined by a colon, the form under which personal redemptions are stored. Prepared
// codes use the same text with "pool:" in front.
const QString key = QStringLiteral("app-1:o1");

// Builds the link expected for a code in these tests. The id is put in capitals, so "n1" gives
// code=CODE-N1.
QUrl redemptionURL(const QString &codeID)
{
    return QUrl(QStringLiteral("https://apps.apple.com/redeem?code=CODE-") + codeID.toUpper());
}

// Offer o1 of app-1 (App Store app codes, so every code has a link) with
// the given codes in hand-out "h1"; `available` more can be reserved.
struct Counter : FlowFixture {
    // In the order they were asked for, including links whose opening then failed.
    QList<QUrl> opened;
    // Read after whileOpening has run, so that hook can still change the answer.
    bool opens = true;
    // Runs inside the opening action, before it answers.
    std::function<void()> whileOpening;
    // Kept so that tests can count the completion requests or replace the answer. The base class
    // is built before this member, so the fake service is ready to be asked for the route.
    FakeWharfenService::Route &completions = f.fake.on("POST", completePath);

    explicit Counter(const QStringList &codes, qint64 available = 0)
    {
        ready(f, {app("app-1", {offerWith("o1", details(), available)})}, {handoff("h1", "app-1", "o1", codes)});
        // The handler holds on to this object, so a Counter must stay where it was built and not
        // be copied or moved.
        completions.handle([this](const FakeWharfenService::Call &call) { return completionAnswer(call, c); });
    }
    // Runs the redemption to its end before returning, which is why the local opening action can
    // safely be handed over.
    std::optional<WharfenPersonalRedemption> redeem()
    {
        C::UrlOpener open = [this](const QUrl &url) {
            // Noted before the hook runs, so a hook can already see the link being opened.
            opened.append(url);
            if (whileOpening)
                whileOpening();
            return opens;
        };
        return await(c.redeemOne("app-1", "o1", open));
    }
    // Replaces the whole product list, so the offer passed in is the only one left.
    void setOffer(const WharfenPromoPool &offer) { c.setProducts({app("app-1", {offer})}); }
};

} // namespace

class RedeemTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocker_data();
    void blocker();
    void recordsBeforeOpening();
    void failedOpenReopensTheSameCode();
    void savedCodeCheck_data();
    void savedCodeCheck();
    void reusableCustomCode();
    void refillsAnEmptyStock();
    void emptyStockWhileSyncRuns();
    void noLinkedCodeNeedsNoRefill();
    void failedRecordingOpensNothing();
    void secondCallWhileRunning();
    void signOutWhileOpening();
    void savedLinkFailingTheCheckIsNotOpened();
};

// An empty blocker means that a redemption may be tried, not that it will succeed: more codes may
// have to be reserved first.
void RedeemTest::blocker_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<OptionalText>("blocker");
    QTest::newRow("codes in stock") << "" << OptionalText();
    QTest::newRow("offer not listed") << "unlisted" << OptionalText(C::offerUnavailableMessage);
    QTest::newRow("not loaded") << "not loaded" << OptionalText(C::offerUnavailableMessage);
    // Set up exactly like the "saved" row apart from the environment, so it shows that the sandbox
    // rule comes before a saved code.
    QTest::newRow("sandbox, even with a saved code") << "sandbox" << OptionalText(C::sandboxCodesMessage);
    QTest::newRow("expired") << "expired" << OptionalText(C::offerExpiredMessage);
    QTest::newRow("saved unopened code, empty stock") << "saved" << OptionalText();
    QTest::newRow("empty stock, more can be reserved") << "empty available" << OptionalText();
    QTest::newRow("empty stock") << "empty" << OptionalText(C::noUnpreparedCodesMessage);
    // Code a is prepared and code b is in a master copy, which leaves none of the two free.
    QTest::newRow("every code prepared or copied") << "taken" << OptionalText(C::noUnpreparedCodesMessage);
    QTest::newRow("no code has a link") << "unlinked" << OptionalText(C::noRedemptionLinkMessage);
    QTest::newRow("custom code with a link") << "custom" << OptionalText();
    QTest::newRow("custom offer without its code") << "custom missing" << OptionalText(C::noRedemptionLinkMessage);
    QTest::newRow("custom code without a link") << "custom unlinked" << OptionalText(C::noRedemptionLinkMessage);
}

void RedeemTest::blocker()
{
    QFETCH(QString, setup);
    QFETCH(OptionalText, blocker);
    Counter r({"a", "b"});
    WharfenPromoPool o1 = offerWith("o1", details());
    // The offer is still there but under another id, so asking for o1 finds nothing.
    if (setup == "unlisted")
        o1.id = "o2";
    if (setup == "not loaded")
        r.c.setHasLoadedCatalog(false);
    if (setup == "sandbox" || setup == "saved") {
        o1.details = details("oneTime", setup == "sandbox" ? "sandbox" : "production");
        r.c.setHandoffs({handoff("h1", "app-1", "o1", {"a"})});
        // The hand-out now holds just code a, and marking it prepared empties the stock. Only the
        // saved redemption of code z can keep the blocker away.
        r.c.setPreparedIDs({{"h1", {"a"}}});
        r.c.setPersonalRedemptions({{key, redemption("app-1", "o1", "h0", "z")}});
        // The saved redemption names h0, so a hand-out with that id is added. It has no codes and
        // doesn't refill the stock.
        r.c.setHandoffs(Handoffs(r.c.handoffs()) << handoff("h0", "app-1", "o1", {}));
    }
    if (setup == "expired")
        o1.details = details("oneTime", "production", expiredDay);
    if (setup.startsWith("empty")) {
        r.c.setHandoffs({});
        // The two "empty" rows differ in this number alone: with 1 the stock can be refilled, with
        // 0 it can't.
        o1.summary.available = setup == "empty available" ? 1 : 0;
    }
    if (setup == "taken") {
        r.c.setPreparedIDs({{"pool:app-1:o1", {"a"}}});
        r.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", {"b"})}});
    }
    if (setup == "unlinked")
        o1.details = std::nullopt;
    if (setup.startsWith("custom")) {
        o1.details = details("custom");
        if (setup != "custom missing")
            o1.customCode = customCode();
        if (setup == "custom unlinked")
            o1.details->productKind = "unspecified";
    }
    r.setOffer(o1);

    QCOMPARE(r.c.redeemOneBlocker("app-1", "o1"), blocker);
    // A blocked redemption says why and does nothing else.
    if (blocker) {
        // Cleared so that the message compared below can come only from the redemption.
        r.c.setErrorMessage(std::nullopt);
        QCOMPARE(r.redeem(), std::nullopt);
        QCOMPARE(r.c.errorMessage(), blocker);
        QVERIFY(r.opened.isEmpty());
        QCOMPARE(r.f.fake.calls().size(), 0);
        QCOMPARE(r.c.pending(), PendingCompletions{});
    }
}

void RedeemTest::recordsBeforeOpening()
{
    Counter r({"a", "b"});
    r.c.setErrorMessage(QStringLiteral("an earlier problem"));
    std::optional<WharfenOfflineSnapshot> savedAtOpening;
    // Reads the stored snapshot at the moment of opening. Checked afterwards, it could not tell
    // whether the record was written before or after the page was asked for.
    r.whileOpening = [&] { savedAtOpening = r.f.saved(); };

    const auto first = r.redeem();
    QVERIFY(first);
    // Both codes are free, and the first one in the hand-out is taken.
    QCOMPARE(r.opened, QList<QUrl>{redemptionURL("a")});
    QVERIFY(first->opened);
    QCOMPARE(first->selected.receiptID, std::optional<QString>("h1"));
    QCOMPARE(first->productName, "App app-1");
    QVERIFY(!first->reusable);
    // Handed out and saved, unopened, before the page was asked for.
    QVERIFY(savedAtOpening);
    QCOMPARE(savedAtOpening->pending.size(), 1);
    QCOMPARE(savedAtOpening->pending.first().codeIDs, QList<QString>{"a"});
    QCOMPARE(savedAtOpening->pending.first().action, std::optional<QString>("complete"));
    QVERIFY(!savedAtOpening->personalRedemptions.value(key).opened);
    // Then saved opened, and the outbox pushed.
    QVERIFY(r.f.saved()->personalRedemptions.value(key).opened);
    QCOMPARE(r.c.personalRedemptions().value(key), *first);
    QCOMPARE(r.completions.count(), 1);
    // The completion was accepted by the service, so nothing is left to send.
    QCOMPARE(r.c.pending(), PendingCompletions{});
    QCOMPARE(r.c.errorMessage(), std::nullopt);
    QVERIFY(!r.c.isRedeemingOne());
    QVERIFY(!r.c.isWorking());

    // An opened code lets the next call use a new one.
    const auto second = r.redeem();
    QCOMPARE(r.opened.last(), redemptionURL("b"));
    QVERIFY(second->id != first->id);
}

void RedeemTest::failedOpenReopensTheSameCode()
{
    Counter r({"a", "b"});
    // Answers with the hand-out as it stands when asked, so the service confirms that the saved
    // code still exists.
    auto &check = r.f.fake.on("GET", oneHandoffPath).handle([&](const FakeWharfenService::Call &) {
        return FakeWharfenService::json(QJsonObject{{"handoff", asJson(r.c.handoffs().first())}});
    });
    r.opens = false;

    const auto first = r.redeem();
    QVERIFY(first);
    // A failed opening still returns the redemption: the code is already recorded and must not be
    // lost.
    QVERIFY(!first->opened);
    // Still shown after the outbox was pushed.
    QCOMPARE(r.c.errorMessage(), std::optional(C::redemptionPageNotOpenedMessage));
    QCOMPARE(r.f.saved()->personalRedemptions.value(key), *first);
    QCOMPARE(r.completions.count(), 1); // handed out all the same

    // The blocker stays quiet for the saved code, whatever the stock.
    r.c.setPreparedIDs({{"h1", {"b"}}});
    // Code a is handed out and b is prepared, so without the saved redemption this would report
    // that no codes are left.
    QCOMPARE(r.c.redeemOneBlocker("app-1", "o1"), std::nullopt);
    r.opens = true;
    const auto again = r.redeem();
    QCOMPARE(check.count(), 1);
    QCOMPARE(r.opened, (QList<QUrl>{redemptionURL("a"), redemptionURL("a")}));
    QCOMPARE(again->id, first->id);
    QVERIFY(again->opened);
    QCOMPARE(r.completions.count(), 1); // not handed out a second time
    QCOMPARE(r.c.errorMessage(), std::nullopt);
}

// Only a 404 says that the code is gone, so only then is the saved redemption dropped. A lost
// connection or another error says nothing about the code, and the link is opened anyway.
void RedeemTest::savedCodeCheck_data()
{
    QTest::addColumn<int>("status"); // 0: the connection drops
    QTest::addColumn<OptionalText>("message");
    QTest::addColumn<bool>("reopened");
    QTest::newRow("gone from the service") << 404 << OptionalText(C::savedCodeRemovedMessage) << false;
    QTest::newRow("network down") << 0 << OptionalText() << true;
    QTest::newRow("refused otherwise") << 500 << OptionalText() << true;
}

void RedeemTest::savedCodeCheck()
{
    QFETCH(int, status);
    QFETCH(OptionalText, message);
    QFETCH(bool, reopened);
    Counter r({"a", "b"});
    WharfenPersonalRedemption saved = redemption("app-1", "o1", "h1", "a");
    saved.url = redemptionURL("a");
    // Code a is handed out here but the service hasn't been told yet. Code b stays free, so a
    // wrong fallback to another code would be possible and would show.
    r.c.setPending({WharfenPendingCompletion{"P1", "app-1", "h1", {"a"}, "complete"}});
    r.c.setHandoffs({r.c.applyingPendingCompletions(r.c.handoffs().first())});
    r.c.setPersonalRedemptions({{key, saved}});
    // Pushing keeps failing, so the entry stays in the outbox. One entry at the end then means
    // that no second code was recorded.
    r.completions.reset().byDefault(FakeWharfenService::failure(503, "busy"));
    r.f.fake.on("GET", oneHandoffPath)
        .byDefault(status ? FakeWharfenService::failure(status, "x") : FakeWharfenService::Response::dropped());

    const auto result = r.redeem();
    QCOMPARE(result.has_value(), reopened);
    QCOMPARE(r.opened, reopened ? QList<QUrl>{saved.url} : QList<QUrl>{});
    // Only the 404 row fixes the message; the others leave it unchecked.
    if (message)
        QCOMPARE(r.c.errorMessage(), message);
    QCOMPARE(r.c.personalRedemptions().contains(key), reopened);
    // Looked up in the store as well, or a removed redemption could come back at the next start.
    QCOMPARE(r.f.saved()->personalRedemptions.contains(key), reopened);
    QCOMPARE(r.c.pending().size(), 1); // no other code was used
}

void RedeemTest::reusableCustomCode()
{
    // No codes in hand, so the link can come only from the offer's custom code.
    Counter r({});
    WharfenPromoPool o1 = offerWith("o1", details("custom"));
    o1.customCode = customCode();
    r.setOffer(o1);
    r.opens = false;

    const auto first = r.redeem();
    QVERIFY(first && first->reusable && !first->opened);
    // A custom code belongs to no hand-out, so there is no receipt to name and nothing to
    // complete.
    QCOMPARE(first->selected.receiptID, std::nullopt);
    QCOMPARE(r.c.pending(), PendingCompletions{}); // only the redemption is recorded
    QCOMPARE(r.opened.size(), 1);

    // Reopened without asking the service.
    r.opens = true;
    const auto again = r.redeem();
    QCOMPARE(again->id, first->id);
    QCOMPARE(r.opened.last(), r.opened.first());
    QCOMPARE(r.f.fake.calls().size(), 0);
}

void RedeemTest::refillsAnEmptyStock()
{
    Counter r({}, 3);
    TopUpService service(r.f, {1});
    bool workingWhileReserving = false;
    // Replaces the route's earlier answer to look at the working flag while the request is out,
    // then grants code n1 in a new hand-out r1.
    service.reserve.reset().handle([&, granted = 0](const FakeWharfenService::Call &call) mutable {
        workingWhileReserving = r.c.isWorking();
        ++granted;
        return FakeWharfenService::json(QJsonObject{
            {"handoff", asJson(handoff("r1", "app-1", call.json["offerId"].toString(), {"n1"}))}});
    });

    const auto result = r.redeem();
    QVERIFY(result);
    QCOMPARE(service.refresh.count(), 1);
    QCOMPARE(service.reserve.count(), 1);
    // Three could be reserved, but a single redemption asks for just one.
    QCOMPARE(service.reserve.calls().first().json["count"].toInt(), 1);
    QVERIFY(workingWhileReserving);
    QCOMPARE(result->selected.receiptID, std::optional<QString>("r1"));
    QCOMPARE(r.opened, QList<QUrl>{redemptionURL("n1")});
    QVERIFY(!r.c.isWorking());
}

void RedeemTest::emptyStockWhileSyncRuns()
{
    Counter r({}, 3);
    // Stands for a sync that is already running. Refilling needs the same flag, so the redemption
    // has to give way.
    r.c.setIsWorking(true);
    QCOMPARE(r.redeem(), std::nullopt);
    QCOMPARE(r.c.errorMessage(), std::optional(C::syncInProgressMessage));
    QCOMPARE(r.f.fake.calls().size(), 0);
    // The flag belongs to the other work, so the refused call must not lower it.
    QVERIFY(r.c.isWorking());
    QVERIFY(!r.c.isRedeemingOne());
}

void RedeemTest::noLinkedCodeNeedsNoRefill()
{
    Counter r({"a"}, 3);
    r.setOffer(offerWith("o1", std::nullopt, 3)); // no details: no link can be built
    QCOMPARE(r.c.redeemOneBlocker("app-1", "o1"), std::nullopt); // more could be reserved
    // Code a is in hand but can't be turned into a link. Reserving more of the same offer wouldn't
    // change that, so no request is made.
    QCOMPARE(r.redeem(), std::nullopt);
    QCOMPARE(r.c.errorMessage(), std::optional(C::noRedemptionLinkMessage));
    QCOMPARE(r.f.fake.calls().size(), 0);
    QCOMPARE(r.c.pending(), PendingCompletions{});
}

void RedeemTest::failedRecordingOpensNothing()
{
    Counter r({"a", "b", "c"});
    // With a prepared and b copied, c is the one code that could be taken.
    r.c.setPreparedIDs({{"pool:app-1:o1", {"a"}}});
    r.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", {"b"})}});
    // Broken only after the setup, so the first save to fail is the one that records the
    // redemption.
    r.f.breakStore();
    QCOMPARE(r.redeem(), std::nullopt);
    QVERIFY(r.c.errorMessage() && !r.c.errorMessage()->isEmpty());
    QVERIFY(r.opened.isEmpty());
    // Memory has to go back as well: otherwise code c would count as handed out although nobody
    // received it.
    QCOMPARE(r.c.pending(), PendingCompletions{});
    QCOMPARE(r.c.personalRedemptions(), PersonalRedemptions{});
}

void RedeemTest::secondCallWhileRunning()
{
    Counter r({"a", "b", "c"});
    r.c.setPreparedIDs({{"pool:app-1:o1", {"a"}}});
    r.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", {"b"})}});
    // The outer optional tells whether the second call ran at all, the inner one holds its answer.
    std::optional<std::optional<WharfenPersonalRedemption>> inner;
    r.whileOpening = [&] {
        // Keeps the hook from starting another call should the opening action run again.
        if (inner)
            return;
        // Put there to show that the refused call clears an old message and sets none of its own.
        r.c.setErrorMessage(QStringLiteral("stale"));
        inner = await(r.c.redeemOne("app-1", "o1", [](const QUrl &) { return true; }));
        QCOMPARE(r.c.errorMessage(), std::nullopt); // the offer itself has no blocker
    };

    const auto result = r.redeem();
    // The second call ran and came back empty-handed while the first was still opening its page.
    QVERIFY(inner && !*inner);
    QCOMPARE(r.opened, QList<QUrl>{redemptionURL("c")}); // neither prepared nor copied
    QCOMPARE(result->selected.code.id, "c");
    QCOMPARE(r.completions.count(), 1);
}

void RedeemTest::signOutWhileOpening()
{
    Counter r({"a"});
    r.whileOpening = [&] { r.c.signOut(); };
    // The page was asked for, but the session that recorded the code has ended, so there is no
    // redemption to report.
    QCOMPARE(r.redeem(), std::nullopt);
    // The call goes on after the sign-out and must not write its result back into the cleared
    // state.
    QCOMPARE(r.c.personalRedemptions(), PersonalRedemptions{});
    QCOMPARE(r.c.errorMessage(), std::nullopt);
    QVERIFY(!r.c.isRedeemingOne());
    // The outbox is not pushed once the user has signed out.
    QCOMPARE(r.completions.count(), 0);
}

// A saved link is read from disk: it opens only when it still passes the
// redemption-link check.
void RedeemTest::savedLinkFailingTheCheckIsNotOpened()
{
    Counter r({});
    WharfenPromoPool o1 = offerWith("o1", details("custom"));
    o1.customCode = customCode();
    r.setOffer(o1);
    WharfenPersonalRedemption saved = redemption("app-1", "o1", "h1", "custom-1", true);
    // The host merely begins with apps.apple.com and belongs to another domain, so comparing just
    // the start of the address would accept it.
    saved.url = QUrl("https://apps.apple.com.evil.example/redeem?code=CODE-CUSTOM-1");
    r.c.setPersonalRedemptions({{key, saved}});

    QCOMPARE(r.redeem(), std::nullopt);
    QVERIFY(r.opened.isEmpty());
    QCOMPARE(r.c.errorMessage(), std::optional(C::noRedemptionLinkMessage));
    // The refusal leaves the saved redemption as it was; it is neither marked opened nor replaced.
    QCOMPARE(r.c.personalRedemptions().value(key), saved);
}

QTEST_GUILESS_MAIN(RedeemTest)
#include "tst_redeem.moc"
