// One offer's card: the line of counts, the expired message and expiry
// caption, the quantity and its bounds, what the buttons say and allow, and
// Copy / Mark Handed Out / Not sent / Show QR against the fake service.

#include "tests/sync/HandoutFlow.h"
#include "views/appscreen/OfferCard.h"

#include "kit/KippetButtons.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;
using appscreen::OfferCardState;
using Body = OfferCardState::Body;

Q_DECLARE_METATYPE(Body)

namespace {

// IDs count up from "c0", so a count of 5 gives c0 to c4 and a count of 0 gives an empty list. The
// copy test relies on this numbering when it looks for CODE-C0 to CODE-C4 on the pasteboard.
QStringList cardCodeIDs(qsizetype count)
{
    QStringList ids;
    for (qsizetype i = 0; i < count; ++i)
        ids.append(QStringLiteral("c%1").arg(i));
    return ids;
}

// App "app-1" with offer "o1" (`available` left for this device) and
// `onDevice` codes of it held here; the card's state on that offer.
struct CardDesk : FlowFixture {
    // Declared in the derived struct, so it is destroyed before the controller that FlowFixture
    // holds and that the card state was built on.
    std::unique_ptr<OfferCardState> card;

    // Passing std::nullopt for the details gives an offer without them, which differs from leaving
    // the argument out. `adjust` edits the offer before the controller sees it, so the first card
    // already opens on the edited offer.
    CardDesk(qint64 available, qsizetype onDevice, const std::optional<WharfenPromoDetails> &offerDetails = details(),
             const std::function<void(WharfenPromoPool &)> &adjust = {})
    {
        WharfenPromoPool pool = offerWith("o1", offerDetails, available);
        if (adjust)
            adjust(pool);
        Handoffs handoffs;
        // With no codes on the device the hand-off list stays empty, rather than holding a
        // hand-off without codes.
        if (onDevice > 0)
            handoffs.append(cycletest::handoff("h1", "app-1", "o1", cardCodeIDs(onDevice)));
        // The controller needs its product list before open(), which takes the first product and
        // that product's first offer without checking that they exist.
        ready(f, {cycletest::app("app-1", {pool})}, handoffs);
        open();
    }
    // Calling this again replaces the card with a fresh one on the controller's current list, as
    // if the screen had been opened anew. The old state object is destroyed, so pointers and
    // signal spies taken from it must not be used afterwards.
    void open()
    {
        const WharfenPromoProduct product = c.products().first();
        card = std::make_unique<OfferCardState>(c, product, product.offers.first());
    }
    // Prepares the batch through the controller and not through the card, so a test can check that
    // the card notices a change it did not start.
    std::optional<WharfenHandoff> prepare(qint64 count)
    {
        return c.makePreparedHandout(c.poolStock("app-1", "o1"), count, false);
    }
};

// Completions are told apart from other requests by being a POST with an "action" parameter.
// Counting over the whole call log, not over one route, also catches a completion sent to an
// unexpected path.
int completionCalls(const testsupport::FakeWharfenService &fake)
{
    int completions = 0;
    for (const auto &call : fake.calls()) {
        if (call.route.startsWith("POST") && call.params.contains("action"))
            ++completions;
    }
    return completions;
}

} // namespace

class OfferCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The expected dates, such as "Jan 6, 2027", are US English, so
    // the result must not depend on the locale of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void inventoryText_data();
    void inventoryText();
    void expiredMessage_data();
    void expiredMessage();
    void expiryCaption_data();
    void expiryCaption();
    void quantityBounds_data();
    void quantityBounds();
    void quantityFollowsThePreparedHandout();
    void countsFollowTheControllersList();
    void buttons_data();
    void buttons();
    void appleStatus();
    void copyThenMarkHandedOut();
    void failedMarkKeepsTheBatch_data();
    void failedMarkKeepsTheBatch();
    void notSentKeepsTheCodes();
    void copyKeepsTheFocus();
    void showQROpensTheSheetOnThePreparedHandout();
};

// A piece is dropped when its count is zero, and the remaining ones are joined with a middle dot.
// The share left depends on the total: 0 of 40 reads "None of 40 left", while a total of 0 leaves
// the piece out.
void OfferCardTest::inventoryText_data()
{
    QTest::addColumn<bool>("custom");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("activating");
    QTest::addColumn<qint64>("onDevice");
    QTest::addColumn<QString>("text");
    // A custom code wins over the counts: 5 of 9 left and 2 on the device are passed in, and none
    // of them shows.
    QTest::newRow("custom") << true << qint64(5) << qint64(9) << qint64(0) << qint64(2) << "Reusable code";
    QTest::newRow("none left") << false << qint64(0) << qint64(40) << qint64(0) << qint64(0) << "None of 40 left";
    QTest::newRow("none left, on device") << false << qint64(0) << qint64(40) << qint64(0) << qint64(5)
                                          << "None of 40 left \u00B7 5 on this device";
    // With nothing available but 3 codes activating, "None of 40 left" gives way to the activating
    // count, because more codes are on their way.
    QTest::newRow("activating alone") << false << qint64(0) << qint64(40) << qint64(3) << qint64(0) << "3 activating";
    QTest::newRow("grouped") << false << qint64(1250) << qint64(2000) << qint64(0) << qint64(0)
                             << "1,250 of 2,000 left";
    QTest::newRow("all pieces") << false << qint64(12) << qint64(40) << qint64(3) << qint64(5)
                                << "12 of 40 left \u00B7 3 activating \u00B7 5 on this device";
    QTest::newRow("on device only") << false << qint64(0) << qint64(0) << qint64(0) << qint64(5) << "5 on this device";
    QTest::newRow("nothing") << false << qint64(0) << qint64(0) << qint64(0) << qint64(0) << "No codes yet";
}

void OfferCardTest::inventoryText()
{
    QFETCH(bool, custom);
    QFETCH(qint64, available);
    QFETCH(qint64, total);
    QFETCH(qint64, activating);
    QFETCH(qint64, onDevice);
    QFETCH(QString, text);
    // The function is static and takes its locale as an argument, so no controller is needed here
    // and the grouping in "1,250" does not come from the default locale.
    QCOMPARE(OfferCardState::inventoryText(custom, available, total, activating, onDevice, QLocale(QLocale::English)),
             text);
}

// The rows vary two independent parts: the date after "Expired", which is left out when unknown,
// and the closing sentence about returning codes, which is left out when none are held here.
void OfferCardTest::expiredMessage_data()
{
    QTest::addColumn<std::optional<QString>>("expiresOn");
    QTest::addColumn<qint64>("onDevice");
    QTest::addColumn<QString>("message");
    QTest::newRow("no date, none here") << std::optional<QString>() << qint64(0)
                                        << "Expired. Generate a new batch to share more.";
    QTest::newRow("no date, 4 here")
        << std::optional<QString>() << qint64(4)
        << "Expired. Generate a new batch to share more. Return the 4 codes on this device from the offer page.";
    // A single code is called "the code", without a number; from the plural on, the count is
    // written out.
    QTest::newRow("dated, 1 here")
        << std::optional<QString>(QStringLiteral("2026-12-01")) << qint64(1)
        << "Expired Dec 1, 2026. Generate a new batch to share more. Return the code on this device from the offer "
           "page.";
    // The count in this sentence is not grouped, so 1200 stays "1200", unlike the line of counts,
    // where 1250 becomes "1,250".
    QTest::newRow("1200 here, plain digits")
        << std::optional<QString>() << qint64(1200)
        << "Expired. Generate a new batch to share more. Return the 1200 codes on this device from the offer page.";
}

void OfferCardTest::expiredMessage()
{
    QFETCH(std::optional<QString>, expiresOn);
    QFETCH(qint64, onDevice);
    QFETCH(QString, message);
    QCOMPARE(OfferCardState::expiredMessage(expiresOn, onDevice), message);
    // The card counts the codes held here and shows the message alone.
    if (expiresOn && onDevice < 10) {
        // Of the rows, just the dated one with 1 code gets this far. Its date, 2026-12-01, lies
        // before the fixture's clock of 2026-12-17, so the card finds the offer expired by itself.
        CardDesk d(0, onDevice, details("oneTime", "production", *expiresOn));
        QCOMPARE(d.card->body(), Body::expired);
        QCOMPARE(d.card->expiredMessage(), message);
        // The message already carries the date, so a caption would tell it twice.
        QCOMPARE(d.card->expiryCaption(), std::nullopt);
        // Copy is off although one code is still held here: an expired code may be returned but
        // not given out.
        QVERIFY(!d.card->copyEnabled());
    }
}

void OfferCardTest::expiryCaption_data()
{
    QTest::addColumn<QString>("expiresOn");
    QTest::addColumn<QString>("codeKind");
    QTest::addColumn<std::optional<QString>>("caption");
    // The fixture's clock stands on 2026-12-17.
    QTest::newRow("in 20 days") << "2027-01-06" << "oneTime" << std::optional<QString>("Expires Jan 6, 2027");
    // Ten days ahead there is no caption, while twenty days ahead there is one, so the switch to
    // the status line lies somewhere between the two.
    QTest::newRow("in 10 days: the status line tells") << "2026-12-27" << "oneTime" << std::optional<QString>();
    // The date is more than six months away, so the missing caption comes from the kind of code
    // and not from the date being near.
    QTest::newRow("custom") << "2027-06-30" << "custom" << std::optional<QString>();
}

void OfferCardTest::expiryCaption()
{
    QFETCH(QString, expiresOn);
    QFETCH(QString, codeKind);
    QFETCH(std::optional<QString>, caption);
    CardDesk d(5, 0, details(codeKind, "production", expiresOn));
    QCOMPARE(d.card->expiryCaption(), caption);
}

// The limit is the codes held here plus those still available, kept within 1 to 100. So 3 + 250 =
// 253 is cut to 100, 2 + 5 gives 7, and 0 + 0 is raised to 1 so that the quantity keeps a valid
// value.
void OfferCardTest::quantityBounds_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qsizetype>("onDevice");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("3 here, 250 left") << qint64(250) << qsizetype(3) << qint64(100);
    QTest::newRow("nothing") << qint64(0) << qsizetype(0) << qint64(1);
    QTest::newRow("2 here, 5 left") << qint64(5) << qsizetype(2) << qint64(7);
}

void OfferCardTest::quantityBounds()
{
    QFETCH(qint64, available);
    QFETCH(qsizetype, onDevice);
    QFETCH(qint64, limit);
    CardDesk d(available, onDevice);
    QCOMPARE(d.card->codesOnDevice(), qint64(onDevice));
    QCOMPARE(d.card->quantityLimit(), limit);
    // Values out of range are clamped and not refused: 500 lands on the row's limit, and 0 below
    // lands on 1.
    d.card->setQuantity(500);
    QCOMPARE(d.card->quantity(), limit);
    d.card->setQuantity(0);
    QCOMPARE(d.card->quantity(), qint64(1));
}

// The quantity is overwritten when a different batch is prepared or the batch goes away, but not
// when the controller merely announces its hand-offs again. Without that distinction a refresh
// would undo what the user had just chosen.
void OfferCardTest::quantityFollowsThePreparedHandout()
{
    CardDesk d(10, 6);
    d.card->setQuantity(2);
    QVERIFY(d.prepare(4));
    // The card had 2 chosen; preparing 4 codes through the controller moves it to 4 without a call
    // on the card.
    QCOMPARE(d.card->quantity(), qint64(4));
    QCOMPARE(d.card->preparedText(), "4 codes copied. Mark them handed out once they're sent.");
    // The same batch again leaves a chosen quantity alone.
    d.card->setQuantity(3);
    // Sets the list the controller already has, which triggers an update while the prepared batch
    // stays the same.
    d.c.setHandoffs(d.c.handoffs());
    QCOMPARE(d.card->quantity(), qint64(3));
    d.c.discardPreparedHandout("app-1", "o1");
    // Discarding the batch returns the quantity to 1, not to the 3 chosen before.
    QCOMPARE(d.card->quantity(), qint64(1));
    QCOMPARE(d.card->preparedText(), std::nullopt);
    // A card that opens on a prepared batch starts at its size.
    QVERIFY(d.prepare(1));
    d.open();
    QCOMPARE(d.card->quantity(), qint64(1));
    QCOMPARE(d.card->preparedText(), "1 code copied. Mark it handed out once it's sent.");
}

// The card reads its offer again as soon as the controller's list changes,
// not only when its screen hands the offer in.
void OfferCardTest::countsFollowTheControllersList()
{
    CardDesk d(20, 6);
    // A quantity other than the default of 1, so that a reset caused by the new counts would show.
    d.card->setQuantity(3);
    const QString before = d.card->inventoryText();
    QVERIFY2(before.startsWith("20 of "), qPrintable(before));
    QSignalSpy changed(d.card.get(), &OfferCardState::changed);

    // Works on a copy: the controller, and with it the card, learns of the 12 only through
    // setProducts().
    PromoProducts products = d.c.products();
    products[0].offers[0].summary.kippetAvailable = 12;
    d.c.setProducts(products);
    // There is no waiting here, so the card has to emit changed() before setProducts() returns.
    QVERIFY(!changed.isEmpty());
    QVERIFY2(d.card->inventoryText().startsWith("12 of "), qPrintable(d.card->inventoryText()));
    // The codes on this device come from the hand-offs, which this update leaves alone, so their
    // count stays 6 while the available count drops from 20 to 12.
    QVERIFY(d.card->inventoryText().endsWith(" \u00B7 6 on this device"));
    QCOMPARE(d.card->pool().summary.kippetAvailable, 12);
    QCOMPARE(d.card->quantity(), qint64(3)); // the same offer: the quantity stays

    // An offer that left the list keeps its last counts.
    products[0].offers.clear();
    d.c.setProducts(products);
    // The app is still listed and just its offer is gone. The card must cope with not finding the
    // offer, and shows 12 instead of falling back to zero.
    QVERIFY(d.card->inventoryText().startsWith("12 of "));
}

// The first three columns set up the offer, the other four are what the card should show. Each row
// starts from 10 available codes and 5 on the device, so a disabled button is not caused by a lack
// of codes.
void OfferCardTest::buttons_data()
{
    QTest::addColumn<std::optional<WharfenPromoDetails>>("offerDetails");
    QTest::addColumn<bool>("withCustomCode");
    QTest::addColumn<qint64>("prepared");
    QTest::addColumn<bool>("stepper");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("qr");
    QTest::addColumn<QString>("copyTitle");
    QTest::newRow("one-time") << std::optional(details()) << false << qint64(0) << true << true << true << "Copy Code";
    QTest::newRow("no details") << std::optional<WharfenPromoDetails>() << false << qint64(0) << true << true << true
                                << "Copy Code";
    QTest::newRow("sandbox: no QR, still Copy")
        << std::optional(details("oneTime", "sandbox")) << false << qint64(0) << true << true << false << "Copy Code";
    QTest::newRow("custom") << std::optional(details("custom")) << true << qint64(0) << false << true << true
                            << "Copy Code";
    QTest::newRow("custom sandbox") << std::optional(details("custom", "sandbox")) << true << qint64(0) << false << true
                                    << false << "Copy Code";
    // Without the code there is nothing to copy, yet the QR button stays on, since for a custom
    // offer it opens a page.
    QTest::newRow("custom without its code")
        << std::optional(details("custom")) << false << qint64(0) << false << false << true << "Copy Code";
    QTest::newRow("1 prepared: QR stays") << std::optional(details()) << false << qint64(1) << true << true << true
                                          << "Copy Code";
    // One QR code stands for one promo code, so the button goes off from 2 prepared codes on. The
    // copy title starts to name the number at the same point.
    QTest::newRow("2 prepared: no QR") << std::optional(details()) << false << qint64(2) << true << true << false
                                       << "Copy 2 Codes";
    QTest::newRow("3 prepared: no QR") << std::optional(details()) << false << qint64(3) << true << true << false
                                       << "Copy 3 Codes";
    QTest::newRow("expired") << std::optional(details("oneTime", "production", expiredDay)) << false << qint64(0)
                             << true << false << true << "Copy Code";
}

void OfferCardTest::buttons()
{
    QFETCH(std::optional<WharfenPromoDetails>, offerDetails);
    QFETCH(bool, withCustomCode);
    QFETCH(qint64, prepared);
    QFETCH(bool, stepper);
    QFETCH(bool, copy);
    QFETCH(bool, qr);
    QFETCH(QString, copyTitle);
    CardDesk d(10, 5, offerDetails, [&](WharfenPromoPool &pool) {
        if (withCustomCode)
            pool.customCode = customCode();
    });
    // The batch is prepared after the card has opened, so the title "Copy 2 Codes" also depends on
    // the quantity following the batch.
    if (prepared > 0)
        QVERIFY(d.prepare(prepared));
    QCOMPARE(d.card->showsStepper(), stepper);
    QCOMPARE(d.card->copyEnabled(), copy);
    QCOMPARE(d.card->qrEnabled(), qr);
    QCOMPARE(d.card->copyTitle(), copyTitle);
    // Stepper and page exclude each other: an offer with single codes has a quantity to choose, a
    // custom one has a single reusable code and a page for it.
    QCOMPARE(d.card->qrOpensPage(), !stepper);
    if (!stepper)
        QCOMPARE(d.card->inventoryText(), "Reusable code");
}

void OfferCardTest::appleStatus()
{
    {
        CardDesk d(5, 0);
        QVERIFY(!d.card->showsAppleBadge());
        QVERIFY(!d.card->showsAppleRecheck());
    }
    {
        // These cases need an app with batches at Apple, which CardDesk does not set up, so the
        // card is built directly on a FlowFixture.
        FlowFixture flow;
        showVerifiedApp(flow.f, {activatingBatch("b1")});
        const WharfenPromoProduct product = flow.c.products().first();
        OfferCardState card(flow.c, product, product.offers.first());
        QVERIFY(card.showsAppleBadge());
        QVERIFY(card.showsAppleRecheck());
        // Offering a recheck does not start one; the card is not checking until it is asked to.
        QVERIFY(!card.isCheckingApple());
    }
    {
        // The same app without an activating batch has nothing to check again, so the recheck is
        // not offered.
        FlowFixture flow;
        showVerifiedApp(flow.f, {});
        const WharfenPromoProduct product = flow.c.products().first();
        OfferCardState card(flow.c, product, product.offers.first());
        QVERIFY(!card.showsAppleRecheck());
    }
}

void OfferCardTest::copyThenMarkHandedOut()
{
    CardDesk d(20, 6);
    // The answer is built when the call arrives, from the call and the controller's state at that
    // moment, since the codes to complete are not known yet.
    auto &route = d.f.fake.on("POST", completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    d.card->setQuantity(5);
    QCOMPARE(d.card->copyTitle(), "Copy 5 Codes");
    // While an operation runs, the card says so and takes no other.
    QStringList whileBusy;
    // Notes the copy title at each change while the card is busy and adds " open" if the stepper
    // or the copy button is still usable. One such moment is enough to make the comparison below
    // fail.
    connect(d.card.get(), &OfferCardState::changed, d.card.get(), [&] {
        if (d.card->busy())
            whileBusy.append(d.card->copyTitle() + (d.card->stepperEnabled() || d.card->copyEnabled() ? " open" : ""));
    });
    d.card->copy();
    QTRY_VERIFY(!d.card->busy());
    // The card may report several changes during one operation; how many does not matter, just
    // that they show the same title.
    whileBusy.removeDuplicates();
    QCOMPARE(whileBusy, QStringList{"Copying\u2026"});
    QCOMPARE(d.card->feedback(), "Copied 5 codes");
    // Six codes are held and 5 are asked for, so the batch is filled from the device in order: c0
    // to c4.
    for (int i = 0; i < 5; ++i)
        QVERIFY(d.f.pasteboard->text.contains(QStringLiteral("CODE-C%1").arg(i)));
    QCOMPARE(d.card->preparedText(), "5 codes copied. Mark them handed out once they're sent.");
    QVERIFY(!d.card->qrEnabled());

    d.card->markHandedOut();
    d.card->markHandedOut(); // a second press while it runs does nothing
    QTRY_VERIFY(!d.card->busy());
    QCOMPARE(d.card->feedback(), "5 codes handed out");
    QCOMPARE(d.card->quantity(), qint64(1));
    QCOMPARE(d.card->preparedText(), std::nullopt);
    // The card can be idle before the request has reached the service. Waiting for the call and
    // then for the controller to rest makes sure that a second completion, caused by the second
    // press, would be counted.
    QVERIFY(route.waitForCalls(1));
    QTRY_VERIFY(!d.c.isWorking());
    QCOMPARE(completionCalls(d.f.fake), 1);
    // The 5 codes travel in one request, not in one request per code.
    QCOMPARE(route.calls()[0].json["codeIds"].toArray().size(), 5);
    // The stepper clears the message.
    d.card->setQuantity(1);
    // The quantity was already 1, so setting it clears the message even when the number does not
    // change.
    QCOMPARE(d.card->feedback(), std::nullopt);
}

// A completion that is refused or can't be saved leaves the codes on this
// device unmarked: the card must not report them handed out, or they would
// be handed out twice.
void OfferCardTest::failedMarkKeepsTheBatch_data()
{
    QTest::addColumn<bool>("heldByCopy");
    QTest::addColumn<QString>("error");
    QTest::newRow("snapshot can't be written") << false << C::handoffNotSavedPrefix;
    // The selection built below holds the very codes that the card has prepared from hand-off
    // "h1", so the two claims collide.
    QTest::newRow("codes held by a copied selection") << true << C::masterCopyHoldsCodesMessage;
}

void OfferCardTest::failedMarkKeepsTheBatch()
{
    QFETCH(bool, heldByCopy);
    QFETCH(QString, error);
    CardDesk d(20, 6);
    d.card->setQuantity(5);
    // The copy has to succeed first. The obstacle is put in place afterwards, so that marking is
    // the step that fails.
    d.card->copy();
    QTRY_VERIFY(!d.card->busy());
    const QStringList prepared = codeIDs(d.card->prepared());
    QCOMPARE(prepared.size(), 5);
    const auto preparedText = d.card->preparedText();
    QVERIFY(preparedText);
    if (heldByCopy)
        d.c.setMasterCopies({{"app-1", copyHolding("app-1", "o1", "h1", prepared)}});
    else
        d.f.breakStore();

    d.card->markHandedOut();
    QTRY_VERIFY(!d.card->busy());
    // Compared by its beginning, because the message for the failed save is a prefix that further
    // text may follow.
    QVERIFY(d.c.errorMessage() && d.c.errorMessage()->startsWith(error));
    QCOMPARE(d.card->feedback(), "Copied 5 codes"); // no "handed out"
    QCOMPARE(codeIDs(d.card->prepared()), prepared);
    QCOMPARE(d.card->preparedText(), preparedText);
    QCOMPARE(d.card->quantity(), qint64(5));
    // Prepared codes still count as held here: 5 prepared and 1 untouched make 6.
    QCOMPARE(d.card->codesOnDevice(), qint64(6));
    // Nothing may be queued or sent either. A leftover entry could complete the codes at the
    // service later, although the card still offers them.
    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(completionCalls(d.f.fake), 0);
}

void OfferCardTest::notSentKeepsTheCodes()
{
    CardDesk d(20, 4);
    d.card->setQuantity(3);
    d.card->copy();
    QTRY_VERIFY(!d.card->busy());
    QVERIFY(d.card->prepared());
    d.card->discard();
    QVERIFY(!d.card->preparedActionsEnabled()); // while the change is saved
    QTRY_VERIFY(!d.card->busy());
    QCOMPARE(d.card->prepared(), std::nullopt);
    QCOMPARE(d.card->quantity(), qint64(1));
    // The 3 codes that were not sent return to the stock on this device, so the full 4 are there
    // to be copied again.
    QCOMPARE(d.card->codesOnDevice(), qint64(4));
    // The copy message shows once nothing is prepared.
    QCOMPARE(d.card->feedback(), "Copied 3 codes");
    // Copying codes already held here and taking the batch back are both local; the service hears
    // of neither.
    QCOMPARE(d.f.fake.calls().size(), 0);
}

// Copy is disabled while it works; the keyboard focus comes back to it,
// it does not move on to whatever follows the card.
void OfferCardTest::copyKeepsTheFocus()
{
    CardDesk d(20, 4);
    const WharfenPromoProduct product = d.c.products().first();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *card = new appscreen::OfferCard(d.c, product, product.offers.first(), {}, &window);
    // The next stop in the tab order. Qt moves the focus on when a focused widget is disabled, so
    // this field would receive it if the card did not take it back.
    auto *next = new QLineEdit(&window);
    layout->addWidget(card);
    layout->addWidget(next);
    window.resize(600, 320);
    window.show();
    // Keyboard focus exists only in an active window; without this wait the focus checks would
    // mean nothing.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    card->copyButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card->copyButton(), Qt::Key_Space);
    // An idle card alone would not prove that the key press did anything, so the result of the
    // copy is awaited first and the end of the operation second.
    QTRY_VERIFY(card->state()->feedback() || card->state()->preparedText());
    QTRY_VERIFY(!card->state()->busy());
    QVERIFY(!next->hasFocus());
    QCOMPARE(QApplication::focusWidget(), card->copyButton());
}

void OfferCardTest::showQROpensTheSheetOnThePreparedHandout()
{
    CardDesk d(20, 4);
    // Exactly one code, since the QR button is disabled for a larger batch.
    const auto one = d.prepare(1);
    QVERIFY(one);
    const WharfenPromoProduct product = d.c.products().first();
    appscreen::OfferCard card(d.c, product, product.offers.first(), {});
    card.resize(600, 240);
    card.show();
    QVERIFY(card.qrButton()->isEnabled());
    QTest::mouseClick(card.qrButton(), Qt::LeftButton);
    QTRY_VERIFY(card.sheet());
    // The sheet must take over the code already prepared. Choosing another would leave two codes
    // out for one hand-out.
    QCOMPARE(codeIDs(card.sheet()->state()->prepared()), codeIDs(one));
    card.sheet()->reject();
    // The card has to let go of the closed sheet; the wait allows for that happening through the
    // event loop.
    QTRY_VERIFY(!card.sheet());
}

// The generated main creates the application object that the widget tests need. The moc file is
// included after the class because Q_OBJECT is used in a source file and the generated code needs
// the full class definition.
QTEST_MAIN(OfferCardTest)
#include "tst_offercard.moc"
