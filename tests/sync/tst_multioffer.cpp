/*
 * Follows one message that bundles codes from several offers through its whole life on the
 * controller. A copy picks codes from the stock, tops it up from the service if it is short, saves
 * the selection as pending, writes the clipboard and then turns the selection into the copied
 * message. From there it is either marked as handed out, which queues completions, or discarded,
 * which can queue returns. The tests set the controller's state directly and check memory, the
 * saved state, the clipboard and the calls to the fake service, so a change to one of these has to
 * keep the others in step.
 */
#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakePasteboard.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/HandoutTestData.h"

#include <QJsonArray>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;
using Quantities = QMap<QString, qint64>;

namespace {

const QString handoffsPath = FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs"));

QString linkOf(const QString &code)
{
    return QStringLiteral("https://apps.apple.com/redeem?code=") + code;
}

// A stock code with its redemption link.
WharfenPromoCode linked(const QString &id)
{
    // The link is built from the code's text, not from its ID: "a2" has the text "CODE-A2", and
    // that is what the link ends with.
    WharfenPromoCode c = code(id);
    c.redeemUrl = linkOf(c.code);
    return c;
}

// The hand-out is made without codes and filled afterwards, because the codes that handoff() makes
// itself carry no link, as those of "hs" show.
WharfenHandoff linkedHandoff(const QString &id, const QString &offerID, const QStringList &codeIDs)
{
    WharfenHandoff h = handoff(id, "app-1", offerID, {});
    for (const QString &codeID : codeIDs)
        h.codes.append(linked(codeID));
    return h;
}

WharfenPromoDetails details(const QString &environment, const QString &codeKind = QStringLiteral("oneTime"))
{
    WharfenPromoDetails d;
    d.environment = environment;
    d.codeKind = codeKind;
    return d;
}

// "app-1": o1 hands out one-time codes with links, o2 Sandbox codes, o3 the
// reusable code "LAUNCHDAY".
WharfenPromoProduct theApp()
{
    WharfenPromoPool o2 = offer("o2");
    o2.details = details("sandbox");
    WharfenPromoPool o3 = offer("o3");
    o3.details = details("production", "custom");
    o3.customCode = WharfenCustomCode{"cc1", "LAUNCHDAY", linkOf("LAUNCHDAY")};
    return app("app-1", {offer("o1"), o2, o3});
}

// Returns a reference into the product passed in, so edits reach that copy only and the caller has
// to keep it alive. An unknown ID aborts the run, since it means that the test itself is wrong.
WharfenPromoPool &offerOf(WharfenPromoProduct &product, const QString &offerID)
{
    for (WharfenPromoPool &o : product.offers) {
        if (o.id == offerID)
            return o;
    }
    qFatal("no such offer");
}

// Signed in with the live list loaded: o1 holds a1..a3 (hand-out h1) and
// a4, a5 (h2), o2 holds s1, s2 (hs).
void ready(CycleFixture &f)
{
    // Without this flag a copy is refused before the stock is looked at, as the "live list not
    // loaded" row shows.
    f.controller->setHasLoadedCatalog(true);
    f.controller->setProducts({theApp()});
    f.controller->setHandoffs({linkedHandoff("h1", "o1", {"a1", "a2", "a3"}), linkedHandoff("h2", "o1", {"a4", "a5"}),
                               handoff("hs", "app-1", "o2", {"s1", "s2"})});
}

// Works on a copy of the controller's products and sets it back, so it overwrites nothing but has
// to run after other edits to the list. The fixed day must count as past on the fixture's clock.
void expire(WharfenSyncController &c, const QString &offerID)
{
    PromoProducts products = c.products();
    WharfenPromoPool &o = offerOf(products.first(), offerID);
    if (!o.details)
        o.details = details("production");
    o.details->expiresOn = QStringLiteral("2026-12-01");
    c.setProducts(products);
}

WharfenSelectedCode pickLinked(const QString &receiptID, const QString &codeID)
{
    return WharfenSelectedCode{receiptID, linked(codeID)};
}

// Name and details come from a fresh theApp(), not from the controller. A saved selection thus
// keeps the environment it was made with, whatever a test changes in the live list afterwards.
WharfenMasterOfferSelection selection(const QString &offerID, const QList<WharfenSelectedCode> &codes)
{
    WharfenPromoProduct product = theApp();
    const WharfenPromoPool o = offerOf(product, offerID);
    return WharfenMasterOfferSelection{offerID, o.name, o.details, codes};
}

// The reusable code belongs to no hand-out, so it has no receipt ID. That is why it adds no
// completion and no return to the queue in the tests below.
WharfenSelectedCode customPick()
{
    return WharfenSelectedCode{std::nullopt, WharfenPromoCode{"cc1", "LAUNCHDAY", linkOf("LAUNCHDAY"), "active", {}}};
}

WharfenMasterHandout message(const QString &id, const QList<WharfenMasterOfferSelection> &offers,
                             std::optional<QDateTime> usedAt = std::nullopt)
{
    WharfenMasterHandout m;
    m.id = id;
    m.productID = "app-1";
    m.productName = "App app-1";
    // Quantities follow from the picks, so the two can't disagree: two codes picked from "o1" give
    // a quantity of 2.
    for (const WharfenMasterOfferSelection &s : offers)
        m.quantities.insert(s.offerID, s.codes.size());
    m.offers = offers;
    m.text = QStringLiteral("message ") + id;
    m.usedAt = usedAt;
    return m;
}

// The hand-out as the service answers a completion or return of its codes.
FakeWharfenService::Response answered(const FakeWharfenService::Call &call)
{
    // The answer names the hand-out from the request path and lists no codes. That is enough for
    // the controller to take the record off its queue.
    WharfenHandoff h = handoff(call.params["handoffId"], call.params["productId"], "o1", {});
    return FakeWharfenService::json(QJsonObject{{"handoff", asJson(h)}});
}

QStringList handoffIDs(const PendingCompletions &pending)
{
    QStringList ids;
    for (const WharfenPendingCompletion &record : pending)
        ids.append(record.handoffID);
    return ids;
}

// Tells two cases apart: an empty optional is a code that is present without a state, and
// "missing" is a code found in no hand-out.
std::optional<QString> stateOf(const WharfenSyncController &c, const QString &codeID)
{
    for (const WharfenHandoff &h : c.handoffs()) {
        for (const WharfenPromoCode &code : h.codes) {
            if (code.id == codeID)
                return code.handoffState;
        }
    }
    return QStringLiteral("missing");
}

} // namespace

class MultiOfferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void availableCount_data();
    void availableCount();
    void savedSelectionAvailability_data();
    void savedSelectionAvailability();
    void copyRefusals_data();
    void copyRefusals();
    void copyWritesTheExactMessageAtOnce();
    void shortStockIsRefreshedAndToppedUp_data();
    void shortStockIsRefreshedAndToppedUp();
    void refusedClipboardKeepsTheExactSelection();
    void copyWithFailingSaveTouchesNothing();
    void markHandedOut_data();
    void markHandedOut();
    void markRefusals_data();
    void markRefusals();
    void discard_data();
    void discard();
    void discardKeepsAMarkedMessage();
    void discardWithFailingSaveChangesNothing();
};

void MultiOfferTest::availableCount_data()
{
    QTest::addColumn<QString>("offerID");
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("count");
    // o1: 5 codes here, 2 of them prepared, 10 more held by the service.
    QTest::newRow("stock, prepared and service") << "o1" << "" << qint64(13);
    QTest::newRow("expired") << "o1" << "expired" << qint64(0);
    QTest::newRow("not listed") << "o9" << "" << qint64(0);
    QTest::newRow("whole offer queued for deletion") << "o1" << "offer deletion" << qint64(0);
    // A reusable code counts as one however often it is shared, because a message can contain it
    // once. Asking for two is refused in copyRefusals().
    QTest::newRow("reusable code") << "o3" << "" << qint64(1);
    QTest::newRow("reusable offer without its code") << "o3" << "no custom code" << qint64(0);
    QTest::newRow("reusable code queued for deletion") << "o3" << "code deletion" << qint64(0);
}

void MultiOfferTest::availableCount()
{
    QFETCH(QString, offerID);
    QFETCH(QString, change);
    QFETCH(qint64, count);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    // Prepared codes are kept under two kinds of key, a hand-out ID and a "pool:" key made of
    // product and offer. Each holds one code of "o1" here, and leaving out either kind would give
    // 14 instead of 13.
    c.setPreparedIDs({{"h1", {"a1"}}, {"pool:app-1:o1", {"a4"}}});
    if (change == "expired")
        expire(c, "o1");
    if (change == "offer deletion") {
        WharfenPendingDeletion deletion = synctest::codeDeletion("D1", "app-1", "o1", {});
        // The deletion lists no codes, so the flag alone has to bring the count to 0, including
        // the codes the service still holds.
        deletion.deleteOffer = true;
        c.setPendingDeletions({deletion});
    }
    if (change == "code deletion")
        c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o3", {"cc1"})});
    if (change == "no custom code") {
        PromoProducts products = c.products();
        offerOf(products.first(), "o3").customCode.reset();
        c.setProducts(products);
    }
    QCOMPARE(c.masterCopyAvailableCount("app-1", offerID), count);
}

void MultiOfferTest::savedSelectionAvailability_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("available");
    QTest::newRow("unchanged") << "" << true;
    // Preparing a code takes it out of the count for new copies, but a selection that already
    // contains it stays usable.
    QTest::newRow("a code was prepared meanwhile") << "prepared" << true;
    QTest::newRow("a code was handed out elsewhere") << "handed out" << false;
    QTest::newRow("a code is queued for deletion") << "code deletion" << false;
    QTest::newRow("Sandbox offer became production") << "production" << false;
    QTest::newRow("production offer became Sandbox") << "sandbox" << false;
    QTest::newRow("reusable code replaced") << "custom replaced" << false;
    QTest::newRow("reusable code queued for deletion") << "custom deletion" << false;
    QTest::newRow("offer expired") << "expired" << false;
    QTest::newRow("offer no longer listed") << "gone" << false;
}

void MultiOfferTest::savedSelectionAvailability()
{
    QFETCH(QString, change);
    QFETCH(bool, available);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    // The saved message draws on two hand-outs of "o1", on Sandbox codes and on the reusable code,
    // so each change below touches one part of it. A single unusable part makes the whole message
    // unavailable.
    const WharfenMasterHandout saved = message("M1", {selection("o1", {pickLinked("h1", "a2"), pickLinked("h2", "a4")}),
                                                      selection("o2", {WharfenSelectedCode{"hs", code("s1")}}),
                                                      selection("o3", {customPick()})});
    PromoProducts products = c.products();
    if (change == "prepared")
        c.setPreparedIDs({{"h1", {"a2"}}});
    if (change == "handed out") {
        Handoffs handoffs = c.handoffs();
        // This is a4 in "h2", one of the two codes picked for "o1".
        handoffs[1].codes[0].handoffState = QStringLiteral("completed");
        c.setHandoffs(handoffs);
    }
    if (change == "code deletion")
        c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o1", {"a2"})});
    if (change == "production")
        offerOf(products.first(), "o2").details->environment = QStringLiteral("production");
    if (change == "sandbox")
        offerOf(products.first(), "o1").details = details("sandbox");
    // Text and link stay as they were, so the change can be noticed by the code's ID alone.
    if (change == "custom replaced")
        offerOf(products.first(), "o3").customCode->id = QStringLiteral("cc2");
    if (change == "custom deletion")
        c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o3", {"cc1"})});
    if (change == "gone")
        products.first().offers.removeAt(0);
    c.setProducts(products);
    // Has to come after setProducts(): expire() edits the controller's own list, and the copy
    // taken at the top would otherwise overwrite the expiry.
    if (change == "expired")
        expire(c, "o1");

    QCOMPARE(c.isMasterHandoutAvailable(saved), available);
}

void MultiOfferTest::copyRefusals_data()
{
    QTest::addColumn<Quantities>("quantities");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message"); // empty: refused without a message
    QTest::newRow("all zero") << Quantities{{"o1", 0}, {"o2", 0}} << "" << "";
    // One quantity out of range refuses the whole request, although "o1" asks for an ordinary 1.
    // Zero is allowed for single offers as long as something is left to copy.
    QTest::newRow("above 100") << Quantities{{"o1", 1}, {"o2", 101}} << "" << "";
    QTest::newRow("below 0") << Quantities{{"o1", 1}, {"o2", -1}} << "" << "";
    QTest::newRow("live list not loaded") << Quantities{{"o1", 1}} << "not loaded" << "";
    QTest::newRow("offer not listed") << Quantities{{"o1", 1}, {"o9", 1}} << ""
                                      << WharfenSyncController::offerNoLongerListedMessage;
    QTest::newRow("reusable code twice") << Quantities{{"o3", 2}} << "" << WharfenSyncController::reusableCopyMessage;
    QTest::newRow("reusable code queued for deletion")
        << Quantities{{"o3", 1}} << "code deletion" << WharfenSyncController::reusableCopyMessage;
    QTest::newRow("expired offer") << Quantities{{"o1", 1}} << "expired"
                                   << WharfenSyncController::selectedOfferGoneMessage;
    // Six codes against five in stock need a refresh, and that can't start while a sync is
    // running. With enough stock the same copy goes through, as copyWritesTheExactMessageAtOnce()
    // shows.
    QTest::newRow("short while a sync runs") << Quantities{{"o1", 6}} << "working"
                                             << WharfenSyncController::copyDuringSyncMessage;
}

void MultiOfferTest::copyRefusals()
{
    QFETCH(Quantities, quantities);
    QFETCH(QString, change);
    QFETCH(QString, message);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    if (change == "not loaded")
        c.setHasLoadedCatalog(false);
    if (change == "code deletion")
        c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o3", {"cc1"})});
    if (change == "expired")
        expire(c, "o1");
    if (change == "working")
        c.setIsWorking(true);

    QCOMPARE(await(c.copySelectedOffers("app-1", quantities)), std::nullopt);
    QCOMPARE(c.errorMessage(), message.isEmpty() ? OptionalText() : OptionalText(message));
    QVERIFY(c.masterCopies().isEmpty());
    QVERIFY(!f.saved());
    QVERIFY(f.pasteboard->attempts.isEmpty());
    QCOMPARE(f.fake.calls().size(), 0);
    // A refusal must leave the flag as it found it. Clearing it would make a running sync look
    // finished, and setting it would block later work.
    QCOMPARE(c.isWorking(), change == "working");
}

void MultiOfferTest::copyWritesTheExactMessageAtOnce()
{
    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    // With a1 prepared, the two codes for "o1" have to be a2 and a3, in the order of the stock.
    c.setPreparedIDs({{"h1", {"a1"}}});
    c.setIsWorking(true); // a sync runs: enough stock, so the copy does not wait for it

    // The offers are given in reverse, but the map sorts its keys, and the message lists "o1",
    // "o2" and "o3". The result counts codes: 2 + 1 + 1 = 4.
    const auto copied = await(c.copySelectedOffers("app-1", {{"o3", 1}, {"o2", 1}, {"o1", 2}}));
    QCOMPARE(copied, std::optional<qint64>(4));
    QCOMPARE(f.fake.calls().size(), 0);
    QVERIFY(c.isWorking());

    // Compared as a whole, blank lines included. A code without a link takes a single line, and
    // the Sandbox offer gets a heading and a closing instruction that the others lack.
    const QString expected = QStringLiteral("App app-1\n\n"
                                            "App app-1 - Offer o1\n\n"
                                            "CODE-A2\nhttps://apps.apple.com/redeem?code=CODE-A2\n\n"
                                            "CODE-A3\nhttps://apps.apple.com/redeem?code=CODE-A3\n\n"
                                            "App app-1 - Offer o2\nSandbox test codes\n\n"
                                            "CODE-S1\n\n"
                                            "Use with your Sandbox Apple Account in Settings.\n\n"
                                            "App app-1 - Offer o3\n\n"
                                            "LAUNCHDAY\nhttps://apps.apple.com/redeem?code=LAUNCHDAY");
    QCOMPARE(f.pasteboard->text, expected);

    const WharfenMasterCopyState state = c.masterCopies().value("app-1");
    // Once the clipboard has taken the text, the pending entry is gone and the same message stands
    // as copied.
    QVERIFY(!state.pendingCopy);
    QVERIFY(state.copied);
    const WharfenMasterHandout &m = *state.copied;
    QCOMPARE(m.text, expected);
    QCOMPARE(m.productName, QStringLiteral("App app-1"));
    QCOMPARE(m.quantities, (Quantities{{"o1", 2}, {"o2", 1}, {"o3", 1}}));
    QCOMPARE(m.offers.size(), 3);
    QCOMPARE(m.offers[0].codes, (QList<WharfenSelectedCode>{pickLinked("h1", "a2"), pickLinked("h1", "a3")}));
    QCOMPARE(m.offers[2].codes, QList<WharfenSelectedCode>{customPick()});
    QVERIFY(!m.usedAt);
    QVERIFY(c.hasOpenMasterCopy("app-1"));
    // The codes of an unmarked message are held back from other use. The reusable "cc1" is not
    // among them, since sharing it doesn't use it up.
    QCOMPARE(c.masterCopyHeldCodeIDs(), (TextSet{"a2", "a3", "s1"}));
    QCOMPARE(f.saved()->masterCopies, c.masterCopies());
    QCOMPARE(c.errorMessage(), std::nullopt);
}

void MultiOfferTest::shortStockIsRefreshedAndToppedUp_data()
{
    QTest::addColumn<QString>("event"); // what happens at the refresh
    QTest::addColumn<bool>("copies");
    QTest::addColumn<bool>("showsError");
    QTest::newRow("codes granted") << "" << true << false;
    QTest::newRow("refresh fails") << "fails" << false << true;
    QTest::newRow("signed out meanwhile") << "sign-out" << false << false;
}

void MultiOfferTest::shortStockIsRefreshedAndToppedUp()
{
    QFETCH(QString, event);
    QFETCH(bool, copies);
    QFETCH(bool, showsError);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    QList<bool> workingWhileAsked;
    // The refresh answers with an empty list, yet the five codes already here stay in stock: the
    // request that follows asks for two codes, not seven.
    f.fake.on("GET", handoffsPath).handle([&](const FakeWharfenService::Call &) {
        workingWhileAsked.append(c.isWorking());
        if (event == "fails")
            return FakeWharfenService::failure(503, "unavailable");
        // Signs out while the request is still open and then answers normally. The copy has to
        // notice by itself, after the wait, that the session it began in is over.
        if (event == "sign-out")
            c.signOut();
        return FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}});
    });
    f.fake.on("POST", handoffsPath).handle([&](const FakeWharfenService::Call &call) {
        workingWhileAsked.append(c.isWorking());
        WharfenHandoff granted = linkedHandoff("h3", call.json["offerId"].toString(), {"a6", "a7"});
        return FakeWharfenService::json(QJsonObject{{"handoff", asJson(granted)}});
    });

    // "o1" needs 7 and has 5, so 2 are requested and granted as a6 and a7. With one code of "o2"
    // the message holds 8.
    const auto copied = await(c.copySelectedOffers("app-1", {{"o1", 7}, {"o2", 1}}));
    QCOMPARE(copied.has_value(), copies);
    QVERIFY(!c.isWorking());
    // The busy flag must be up during each request, so that no other work starts meanwhile, and
    // down again on every way out, including failure and sign-out.
    for (const bool working : workingWhileAsked)
        QVERIFY(working);
    QCOMPARE(c.errorMessage().has_value(), showsError);
    if (copies) {
        QCOMPARE(*copied, qint64(8));
        QCOMPARE(f.fake.calls().size(), 2);
        QCOMPARE(f.fake.calls()[0].query.queryItemValue("deviceId"), f.store.deviceID);
        QCOMPARE(f.fake.calls()[1].json["count"].toInteger(), 2);
        QCOMPARE(c.masterCopies().value("app-1").copied->offers[0].codes.last(), pickLinked("h3", "a7"));
    } else {
        QVERIFY(c.masterCopies().isEmpty());
        QVERIFY(f.pasteboard->attempts.isEmpty());
        // The refresh may have saved other state by now, so a saved file is accepted as long as it
        // contains no message.
        QVERIFY(!f.saved() || f.saved()->masterCopies.isEmpty());
    }
}

void MultiOfferTest::refusedClipboardKeepsTheExactSelection()
{
    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    const Quantities quantities{{"o1", 2}, {"o2", 1}, {"o3", 0}};

    f.pasteboard->refusing = true;
    QCOMPARE(await(c.copySelectedOffers("app-1", quantities)), std::nullopt);
    QCOMPARE(c.errorMessage(), OptionalText(WharfenSyncController::selectionClipboardRefusedMessage));
    const std::optional<WharfenMasterHandout> pendingCopy = c.masterCopies().value("app-1").pendingCopy;
    QVERIFY(pendingCopy);
    QVERIFY(!c.masterCopies().value("app-1").copied);
    // The selection is on disk although the clipboard refused it, so a restart between the two
    // attempts would not lose which codes were chosen.
    QCOMPARE(f.saved()->masterCopies, c.masterCopies());
    QVERIFY(c.hasOpenMasterCopy("app-1"));
    QVERIFY(!await(c.markMasterCopyUsed("app-1"))); // never marked before it reached the clipboard

    // The retry writes the very same message: same id, codes and text.
    f.pasteboard->refusing = false;
    // The request is written differently but means the same: the order doesn't matter and the zero
    // for "o3" counts as not asked for. It therefore matches the pending selection and gives 2 + 1
    // = 3 codes.
    QCOMPARE(await(c.copySelectedOffers("app-1", {{"o2", 1}, {"o1", 2}})), std::optional<qint64>(3));
    QCOMPARE(c.masterCopies().value("app-1").copied, pendingCopy);
    QVERIFY(!c.masterCopies().value("app-1").pendingCopy);
    QCOMPARE(f.pasteboard->text, pendingCopy->text);
    QCOMPARE(c.errorMessage(), std::nullopt);

    // A pending copy whose codes are gone is not copied again.
    f.pasteboard->refusing = true;
    QCOMPARE(await(c.copySelectedOffers("app-1", {{"o1", 1}})), std::nullopt);
    const WharfenMasterHandout second = *c.masterCopies().value("app-1").pendingCopy;
    QCOMPARE(c.masterCopies().value("app-1").copied, pendingCopy); // still the last copied message
    f.pasteboard->refusing = false;
    // The code is read from the saved selection instead of being named, so the test doesn't depend
    // on which one was picked.
    c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o1", {second.offers[0].codes[0].code.id})});
    QCOMPARE(await(c.copySelectedOffers("app-1", {{"o1", 1}})), std::nullopt);
    QCOMPARE(c.errorMessage(), OptionalText(WharfenSyncController::savedCopyUnavailableMessage));
    // The pending message stays as it is. No other code is slipped in for the lost one, and the
    // clipboard is not written.
    QCOMPARE(c.masterCopies().value("app-1").pendingCopy, second);
}

void MultiOfferTest::copyWithFailingSaveTouchesNothing()
{
    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    f.breakStore();
    QCOMPARE(await(c.copySelectedOffers("app-1", {{"o1", 1}})), std::nullopt);
    QVERIFY(c.errorMessage());
    QVERIFY(c.masterCopies().isEmpty());
    // Shows the order of the steps: the selection is saved before the clipboard is touched. The
    // other way round, codes could be shared without any record of them.
    QVERIFY(f.pasteboard->attempts.isEmpty());
}

void MultiOfferTest::markHandedOut_data()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<int>("left"); // completions still queued afterwards
    // The unit is the hand-out, not the code: a1 to a3 in "h1" and a4, a5 in "h2" make two
    // completions for five codes.
    QTest::newRow("online") << "online" << 0;
    QTest::newRow("offline") << "offline" << 2;
    QTest::newRow("while a sync runs") << "working" << 2;
}

void MultiOfferTest::markHandedOut()
{
    QFETCH(QString, network);
    QFETCH(int, left);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    auto &route = f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        return network == "offline" ? FakeWharfenService::Response::dropped() : answered(call);
    });
    QCOMPARE(await(c.copySelectedOffers("app-1", {{"o1", 5}, {"o3", 1}})), std::optional<qint64>(6));
    // An empty optional means that no message is marked. After marking, the result is a set, which
    // is empty once all completions have gone out.
    QCOMPARE(c.openMasterCopyCodeIDs("app-1"), std::nullopt); // not marked yet
    if (network == "working")
        c.setIsWorking(true);

    // Marking succeeds offline and during a sync too, because it is recorded here and the
    // completions wait in the queue. The network decides the notice and what is left to send.
    QVERIFY(await(c.markMasterCopyUsed("app-1")));
    QCOMPARE(c.notice(), OptionalText(network == "online" ? WharfenSyncController::handoffsSyncedNotice
                                                          : WharfenSyncController::masterCopyMarkedNotice));
    QVERIFY(c.masterCopies().value("app-1").copied->usedAt);
    QVERIFY(!c.hasOpenMasterCopy("app-1"));
    QCOMPARE(c.pending().size(), left);
    // Offline the request is tried and dropped, while a running sync keeps it from being tried at
    // all. Both leave the same queue behind.
    QCOMPARE(route.count() > 0, network != "working");
    if (network == "online") {
        QCOMPARE(route.count(), 2);
        QCOMPARE(route.calls()[0].params["action"], QStringLiteral("complete"));
        QCOMPARE(c.openMasterCopyCodeIDs("app-1"), std::optional<TextSet>(TextSet{}));
    } else {
        QCOMPARE(handoffIDs(c.pending()), (QStringList{"h1", "h2"}));
        QCOMPARE(c.pending()[1].codeIDs, (QList<QString>{"a4", "a5"}));
        QCOMPARE(c.openMasterCopyCodeIDs("app-1"), std::optional<TextSet>(TextSet{"a1", "a2", "a3", "a4", "a5"}));
        QCOMPARE(f.saved()->pending, c.pending());
    }
    QCOMPARE(f.saved()->masterCopies, c.masterCopies());
    QVERIFY(!await(c.markMasterCopyUsed("app-1"))); // only once
}

void MultiOfferTest::markRefusals_data()
{
    QTest::addColumn<QString>("saved");
    QTest::newRow("no copy") << "none";
    QTest::newRow("only a pending copy") << "pending";
    QTest::newRow("a pending copy next to the copied one") << "both";
    QTest::newRow("reusable code only") << "reusable";
    QTest::newRow("already marked") << "marked";
}

void MultiOfferTest::markRefusals()
{
    QFETCH(QString, saved);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    const WharfenMasterHandout oneTime = message("M1", {selection("o1", {pickLinked("h1", "a1")})});
    WharfenMasterCopyState state;
    if (saved == "pending" || saved == "both")
        state.pendingCopy = oneTime;
    // A pending copy blocks marking even when an older message was copied, so the mark can't land
    // on a message other than the latest one.
    if (saved == "both")
        state.copied = message("M0", {selection("o1", {pickLinked("h1", "a2")})});
    if (saved == "reusable")
        state.copied = message("M1", {selection("o3", {customPick()})});
    if (saved == "marked")
        state.copied = message("M1", {selection("o1", {pickLinked("h1", "a1")})}, f.clock->now());
    if (saved != "none")
        c.setMasterCopies({{"app-1", state}});
    const MasterCopies before = c.masterCopies();

    QVERIFY(!await(c.markMasterCopyUsed("app-1")));
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(c.masterCopies(), before);
    QCOMPARE(c.notice(), std::nullopt);
    // Each refusal comes before any save, so the state on disk isn't rewritten.
    QVERIFY(!f.saved());
}

void MultiOfferTest::discard_data()
{
    QTest::addColumn<bool>("returnCodes");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("returns"); // "handoff:code,code" per queued return
    QTest::addColumn<QString>("notice");
    QTest::newRow("keep") << false << "" << QStringList{}
                          << WharfenSyncController::selectionKeptNotice;
    // The two messages hold a3, a4 and a3, a1, s1. The shared a3 counts once, which leaves four
    // codes, grouped by hand-out and sorted within each. The reusable code is not returned.
    QTest::newRow("return all, ordered by hand-out and code")
        << true << "" << QStringList{"h1:a1,a3", "h2:a4", "hs:s1"}
        << "Unshared selection cleared. 4 unused codes are queued to return to Wharfen.";
    // Of the four codes, a1 waits in a completion, a3 in a deletion and a4 is handed out, so s1
    // alone remains. The notice changes to the singular.
    QTest::newRow("return what is left")
        << true << "queued, deleted and handed out" << QStringList{"hs:s1"}
        << "Unshared selection cleared. 1 unused code is queued to return to Wharfen.";
    QTest::newRow("nothing left to return") << true << "all gone" << QStringList{}
                                            << WharfenSyncController::selectionNothingReturnedNotice;
}

void MultiOfferTest::discard()
{
    QFETCH(bool, returnCodes);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, returns);
    QFETCH(QString, notice);

    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    // A pending copy and an unmarked copied message that share a3.
    WharfenMasterCopyState state;
    state.pendingCopy = message("M2", {selection("o1", {pickLinked("h1", "a3"), pickLinked("h2", "a4")}),
                                       selection("o3", {customPick()})});
    state.copied = message("M1", {selection("o1", {pickLinked("h1", "a3"), pickLinked("h1", "a1")}),
                                  selection("o2", {WharfenSelectedCode{"hs", code("s1")}})});
    c.setMasterCopies({{"app-1", state}});
    // The queued record names hand-out "h9" although a1 belongs to "h1", so the code's ID alone
    // has to be enough to keep it from being returned.
    const PendingCompletions queuedBefore{synctest::completion("h9", {"a1"})};
    if (meanwhile.contains("queued"))
        c.setPending(queuedBefore);
    if (meanwhile.contains("deleted"))
        c.setPendingDeletions({synctest::codeDeletion("D1", "app-1", "o1", {"a3"})});
    if (meanwhile.contains("handed out")) {
        Handoffs handoffs = c.handoffs();
        handoffs[1].codes[0].handoffState = QStringLiteral("completed"); // a4
        c.setHandoffs(handoffs);
    }
    if (meanwhile == "all gone") {
        Handoffs handoffs = c.handoffs();
        for (WharfenHandoff &h : handoffs) {
            for (WharfenPromoCode &code : h.codes)
                code.handoffState = QStringLiteral("released");
        }
        c.setHandoffs(handoffs);
    }
    const PendingCompletions before = c.pending();
    // Holds the queue back so that its records can be checked before they are sent. The flag is
    // cleared again further down.
    c.setIsWorking(true); // nothing goes out yet

    QVERIFY(await(c.clearUnsharedSelection("app-1", returnCodes)));
    QCOMPARE(c.notice(), OptionalText(notice));
    QVERIFY(!c.masterCopies().contains("app-1"));
    // New returns are added behind what was already waiting, so earlier completions keep their
    // place.
    QCOMPARE(c.pending().mid(0, before.size()), before);
    QStringList queued;
    for (const WharfenPendingCompletion &record : c.pending().mid(before.size())) {
        QCOMPARE(record.action, std::optional<QString>("release"));
        QCOMPARE(record.productID, QStringLiteral("app-1"));
        queued.append(record.handoffID + ':' + QStringList(record.codeIDs).join(','));
        // The codes count as released here at once, before the service has heard of it. Otherwise
        // they could be picked again while their return is still queued.
        for (const QString &id : record.codeIDs)
            QCOMPARE(stateOf(c, id), std::optional<QString>("released"));
    }
    QCOMPARE(queued, returns);
    // Asking for a return pauses both one-time offers of the cleared messages, even if few or no
    // codes were left to return. Keeping the codes pauses nothing, and the reusable "o3" is left
    // out.
    QCOMPARE(c.pausedTopUps(), (returnCodes ? TextSet{"app-1:o1", "app-1:o2"} : TextSet{}));
    const auto saved = f.saved();
    QCOMPARE(saved->pending, c.pending());
    QCOMPARE(saved->masterCopies, c.masterCopies());
    QCOMPARE(TextSet(saved->pausedTopUps.begin(), saved->pausedTopUps.end()), c.pausedTopUps());

    // The returns go out with the next push.
    if (!returns.isEmpty()) {
        auto &route = f.fake.on("POST", completePath).handle(answered);
        const qsizetype queued = c.pending().size();
        c.setIsWorking(false);
        await(c.pushCompletions(c.generation()));
        // Everything queued goes out, older records included: with the completion for "h9" in
        // front, the "what is left" row makes two calls. The return was added last, so the last
        // call is a release.
        QCOMPARE(route.count(), queued);
        QVERIFY(c.pending().isEmpty());
        QCOMPARE(route.calls().last().params["action"], QStringLiteral("release"));
    }
}

void MultiOfferTest::discardKeepsAMarkedMessage()
{
    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    const WharfenMasterHandout marked = message("M1", {selection("o1", {pickLinked("h1", "a1")})}, f.clock->now());
    // The first member is the copied message, the second the pending one. Discarding removes the
    // pending part and leaves the marked message, whose codes have already been handed out.
    c.setMasterCopies({{"app-1", WharfenMasterCopyState{marked, message("M2", {selection("o1", {pickLinked("h1", "a2")})})}}});
    c.setIsWorking(true);

    QVERIFY(await(c.clearUnsharedSelection("app-1", false)));
    const MasterCopies left{{"app-1", WharfenMasterCopyState{marked, std::nullopt}}};
    QCOMPARE(c.masterCopies(), left);
    QCOMPARE(f.saved()->masterCopies, left);

    // Nothing unsent is left: a second discard changes nothing.
    c.setNotice(std::nullopt);
    // Returning codes is requested this time, yet a1 of the marked message must not be queued, no
    // top-up is paused and no notice appears.
    QVERIFY(!await(c.clearUnsharedSelection("app-1", true)));
    QCOMPARE(c.masterCopies(), left);
    QVERIFY(c.pending().isEmpty());
    QVERIFY(c.pausedTopUps().isEmpty());
    QCOMPARE(c.notice(), std::nullopt);
}

void MultiOfferTest::discardWithFailingSaveChangesNothing()
{
    CycleFixture f;
    ready(f);
    WharfenSyncController &c = *f.controller;
    const MasterCopies copies{
        {"app-1", WharfenMasterCopyState{message("M1", {selection("o1", {pickLinked("h1", "a1")})}), std::nullopt}}};
    c.setMasterCopies(copies);
    const Handoffs handoffs = c.handoffs();
    // Broken after the state is set up, so the discard is the step that meets the failing save.
    f.breakStore();

    QVERIFY(!await(c.clearUnsharedSelection("app-1", true)));
    QVERIFY(c.errorMessage()->startsWith(WharfenSyncController::selectionUnsavedPrefix));
    // The message has to go on after the prefix, so that the reason for the failed save reaches
    // the user.
    QVERIFY(c.errorMessage()->size() > WharfenSyncController::selectionUnsavedPrefix.size());
    // A failed save must leave memory as it was: the selection is kept, no code is marked released
    // and nothing is queued. Otherwise the running program and the saved state would disagree
    // after a restart.
    QCOMPARE(c.masterCopies(), copies);
    QVERIFY(c.pending().isEmpty());
    QCOMPARE(c.handoffs(), handoffs);
    QVERIFY(c.pausedTopUps().isEmpty());
    QCOMPARE(c.notice(), std::nullopt);
}

QTEST_GUILESS_MAIN(MultiOfferTest)
#include "tst_multioffer.moc"
