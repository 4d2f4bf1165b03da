// The offer page's one-time codes section over the real controller on the
// fake service: stock figures, the hand-out and return cards, the pending
// card, and the hand-out sheet it opens.

#include "tests/views/handout/HandoutFixture.h"
#include "views/handout/OneTimeSection.h"
#include "views/handout/OneTimeSectionState.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;
using handout::OneTimeSectionState;
using StockRows = QList<OneTimeSectionState::StockRow>;

// The stock table carries a list of rows as one column. QTest stores every cell by its meta type,
// so the type must be declared before addColumn and QFETCH name it.
Q_DECLARE_METATYPE(StockRows)

namespace {

// Builds the state for the first offer of the first product as the controller holds them now, so a
// test that changes the offer calls setOffer first. The state stays tied to the desk's controller;
// tests declare the desk before it so that the state is destroyed first.
std::unique_ptr<OneTimeSectionState> section(HandoutDesk &d)
{
    const WharfenPromoProduct product = d.c.products().first();
    return std::make_unique<OneTimeSectionState>(d.c, product, product.offers.first());
}

// Edits a copy of the product list and hands the whole list back through setProducts, so the
// controller sees the change only at that last call.
void setOffer(HandoutDesk &d, const std::function<void(WharfenPromoPool &)> &change)
{
    PromoProducts products = d.c.products();
    change(products[0].offers[0]);
    d.c.setProducts(products);
}

} // namespace

class OneTimeSectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countClamp_data();
    void countClamp();
    void stockAndCards_data();
    void stockAndCards();
    void handOutLabels_data();
    void handOutLabels();
    void handOutEnablement_data();
    void handOutEnablement();
    void returnCard();
    void returnConfirmedDuringASyncIsSentOnce_data();
    void returnConfirmedDuringASyncIsSentOnce();
    void pendingCardCoversTheAccount();
    void handOutOpensTheSheetAndClosingSyncs();
    void returnConfirmationOpensOnCancel_data();
    void returnConfirmationOpensOnCancel();
};

void OneTimeSectionTest::countClamp_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("stored");
    // The stored count stays within 1 to 100: 0 and -4 both become 1, 42 is kept, and 150 becomes
    // 100.
    QTest::newRow("zero") << qint64(0) << qint64(1);
    QTest::newRow("negative") << qint64(-4) << qint64(1);
    QTest::newRow("in range") << qint64(42) << qint64(42);
    QTest::newRow("above") << qint64(150) << qint64(100);
}

void OneTimeSectionTest::countClamp()
{
    QFETCH(qint64, written);
    QFETCH(qint64, stored);
    // Only two codes are on the device, yet 42 and 100 are accepted, so the limit does not depend
    // on the stock held here.
    HandoutDesk d(2);
    auto s = section(d);
    s->setCount(written);
    QCOMPARE(s->count(), stored);
}

void OneTimeSectionTest::stockAndCards_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("claimable");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qsizetype>("onDevice");
    QTest::addColumn<StockRows>("rows");
    QTest::addColumn<bool>("handoutCard");

    // A figure of zero gets no row, so with nothing anywhere the list is empty. The hand-out card
    // goes away only in this case: two codes held here are enough to show it even when the total
    // is 0.
    QTest::newRow("no codes anywhere") << qint64(0) << qint64(0) << true << qsizetype(0) << StockRows{} << false;
    QTest::newRow("none in total, some held here")
        << qint64(0) << qint64(0) << true << qsizetype(2) << StockRows{{2, "On this device"}} << true;
    QTest::newRow("all three") << qint64(20) << qint64(4) << true << qsizetype(3)
                               << StockRows{{20, "Left to hand out"}, {4, "On the Promo Page"}, {3, "On this device"}}
                               << true;
    // The claimable figure is still 4, but a disabled offer leaves the Promo Page row out, so
    // three figures give two rows.
    QTest::newRow("disabled offer: no Promo Page")
        << qint64(20) << qint64(4) << false << qsizetype(3)
        << StockRows{{20, "Left to hand out"}, {3, "On this device"}} << true;
}

void OneTimeSectionTest::stockAndCards()
{
    QFETCH(qint64, total);
    QFETCH(qint64, claimable);
    QFETCH(bool, enabled);
    QFETCH(qsizetype, onDevice);
    QFETCH(StockRows, rows);
    QFETCH(bool, handoutCard);
    HandoutDesk d(onDevice);
    setOffer(d, [&](WharfenPromoPool &offer) {
        offer.summary.total = total;
        // Both figures are kept equal, so the expected "Left to hand out" number is the same
        // whichever of them is read.
        offer.summary.available = total;
        offer.summary.claimable = claimable;
        offer.enabled = enabled;
    });
    auto s = section(d);
    QCOMPARE(s->stockRows(), rows);
    QCOMPARE(s->showsHandoutCard(), handoutCard);
    // The return card depends on the device's codes alone: it shows for two held codes with a
    // total of 0.
    QCOMPARE(s->showsReturnCard(), onDevice > 0);
    QCOMPARE(s->codesOnDevice(), onDevice);
}

void OneTimeSectionTest::handOutLabels_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("prepared");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("caption");
    // The caption column holds only the start of the expected text. Sandbox changes the symbol for
    // any count here, but the title only for a single code; five codes read "Share 5 Codes" in
    // both environments.
    QTest::newRow("one") << "production" << qint64(1) << qint64(0) << "Show QR" << "qrcode"
                         << "One code shows as a QR to scan. Several open ready to copy or share. Up to 100 at a time.";
    QTest::newRow("five") << "production" << qint64(5) << qint64(0) << "Share 5 Codes" << "square.and.arrow.up"
                          << "One code shows";
    QTest::newRow("sandbox one") << "sandbox" << qint64(1) << qint64(0) << "Show Test Code" << "testtube.2"
                                 << "Sandbox codes are for your Sandbox Apple Account only.";
    QTest::newRow("sandbox five") << "sandbox" << qint64(5) << qint64(0) << "Share 5 Codes" << "testtube.2"
                                  << "Sandbox codes";
    QTest::newRow("prepared one") << "production" << qint64(1) << qint64(1) << "Show QR" << "qrcode"
                                  << "1 code from your last handout aren't marked yet. Open them to mark them "
                                     "handed out.";
    // The chosen count is 1, yet the title says 3: a prepared batch is labelled by its own size,
    // not by the count field.
    QTest::newRow("prepared three") << "production" << qint64(1) << qint64(3) << "Open 3 Copied Codes"
                                    << "envelope.fill" << "3 codes from your last handout";
}

void OneTimeSectionTest::handOutLabels()
{
    QFETCH(QString, environment);
    QFETCH(qint64, count);
    QFETCH(qint64, prepared);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QString, caption);
    HandoutDesk d(5, details("oneTime", environment));
    // The batch is prepared before the state is built, so the state has to find a handout that
    // already exists rather than one it made itself.
    if (prepared > 0)
        QVERIFY(d.prepare(prepared));
    auto s = section(d);
    s->setCount(count);
    QCOMPARE(s->prepared().has_value(), prepared > 0);
    if (prepared > 0) {
        QCOMPARE(s->preparedTitle(), title);
        QCOMPARE(s->preparedSymbol(), symbol);
        // A prefix match lets the rows stay short, and QVERIFY2 prints the whole caption when the
        // match fails.
        QVERIFY2(s->preparedCaption().startsWith(caption), qPrintable(s->preparedCaption()));
    } else {
        QCOMPARE(s->handOutTitle(), title);
        QCOMPARE(s->handOutSymbol(), symbol);
        QVERIFY2(s->handOutCaption().startsWith(caption), qPrintable(s->handOutCaption()));
    }
}

void OneTimeSectionTest::handOutEnablement_data()
{
    QTest::addColumn<bool>("working");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("handOut");
    QTest::addColumn<bool>("returnEnabled");
    // The desk holds two codes. Asking for three is refused while the controller works, but asking
    // for two still goes through because the device covers it. Expiry blocks the hand-out even for
    // one code and leaves the return open; work in progress blocks the return in both rows.
    QTest::newRow("idle, more than held") << false << false << qint64(3) << true << true;
    QTest::newRow("working, more than held") << true << false << qint64(3) << false << false;
    QTest::newRow("working, covered here") << true << false << qint64(2) << true << false;
    QTest::newRow("expired") << false << true << qint64(1) << false << true;
}

void OneTimeSectionTest::handOutEnablement()
{
    QFETCH(bool, working);
    QFETCH(bool, expired);
    QFETCH(qint64, count);
    QFETCH(bool, handOut);
    QFETCH(bool, returnEnabled);
    HandoutDesk d(2, expired ? details("oneTime", "production", expiredDay) : details());
    auto s = section(d);
    s->setCount(count);
    // The flag is set by hand after the state exists, so no sync runs and the state must follow
    // the controller's present value.
    d.c.setIsWorking(working);
    QCOMPARE(s->handOutEnabled(), handOut);
    QCOMPARE(s->returnEnabled(), returnEnabled);
    // Open Codes always opens what this device holds.
    s->openCodes();
    QVERIFY(s->showingHandoff());
    // Both held codes are opened, whether the chosen count was 3, 2 or 1.
    QCOMPARE(s->showingHandoff()->codes.size(), 2);
    d.c.setIsWorking(false);
}

void OneTimeSectionTest::returnCard()
{
    HandoutDesk d(1);
    // The route is registered before the return starts, so the request finds its answer. The
    // handler reads the controller when the call arrives, not when it is set up.
    auto &route = d.f.fake.on("POST", completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    auto s = section(d);
    QCOMPARE(s->returnTitle(), "Return 1 unused code to Wharfen?");
    QCOMPARE(s->deviceHeadline(), "1 on this device");
    s->setConfirmingReturn(true);
    s->returnToWharfen();
    QVERIFY(!s->isConfirmingReturn());
    // Waiting here guarantees that calls()[0] exists; a failed QVERIFY leaves the test before the
    // list is indexed.
    QVERIFY(route.waitForCalls(1));
    QCOMPARE(route.calls()[0].params["action"], "release");
    // The request having arrived does not mean its answer was handled. The card and the note are
    // checked once the controller is idle again.
    QTRY_VERIFY(!d.c.isWorking());
    QVERIFY(!s->showsReturnCard());
    QCOMPARE(s->pausedNote(),
             std::optional<QString>("Automatic refills are paused after returning codes. Your next handout resumes "
                                    "them."));

    // Signed out: no return.
    HandoutDesk signedOut(2);
    auto other = section(signedOut);
    // The session goes away after the state was built and two codes are still held, so the missing
    // session is what disables the return.
    signedOut.c.setSession(std::nullopt);
    QVERIFY(!other->returnEnabled());
}

// The window syncs by itself; a return confirmed while that sync runs is
// queued, not dropped, and the next sync sends it exactly once.
void OneTimeSectionTest::returnConfirmedDuringASyncIsSentOnce_data()
{
    QTest::addColumn<bool>("fromExpiredCard");
    QTest::newRow("offer page") << false;
    QTest::newRow("expired offer's hand-out sheet") << true;
}

void OneTimeSectionTest::returnConfirmedDuringASyncIsSentOnce()
{
    QFETCH(bool, fromExpiredCard);
    HandoutDesk d(3, fromExpiredCard ? details("oneTime", "production", expiredDay) : details());
    auto &route = d.f.fake.on("POST", completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    // The live list comes late, so the sync still runs when the user confirms.
    d.f.fake.on("GET", catalogPath).handle([&](const testsupport::FakeWharfenService::Call &) {
        // The answer is put together when the request comes in, from the products the controller
        // holds at that moment.
        const WharfenCatalogResponse answer{d.c.products(), 2, std::nullopt, std::nullopt, std::nullopt};
        return testsupport::FakeWharfenService::json(json::encode(answer)).delayed(400);
    });
    auto s = section(d);
    // The sheet is opened in both rows, but only the expired row acts on it, which is why the
    // offer page row expects no dismissal below.
    auto sheet = d.open();
    QSignalSpy dismissed(sheet.get(), &handout::HandoutSheetState::dismissRequested);
    // The controller is a parameter, not a capture, because a coroutine lambda's captures live in
    // the lambda object and not in the coroutine frame. QCoro tasks start at once and run on when
    // the returned task is dropped.
    const auto sync = [](WharfenSyncController &c) -> QCoro::Task<void> { co_await c.syncCycle(); };
    sync(d.c);
    // The return must be confirmed while the sync is under way; confirming earlier would test the
    // ordinary path instead.
    QTRY_VERIFY(d.c.isWorking());

    if (fromExpiredCard) {
        sheet->setConfirmingReturn(true);
        sheet->returnUnused();
    } else {
        s->setConfirmingReturn(true);
        s->returnToWharfen();
    }
    // All three codes leave the stock as soon as they are queued, before any request has carried
    // them.
    QTRY_COMPARE(d.c.pendingReturns(), 3);
    QCOMPARE(d.stockCount(), 0);
    QTRY_VERIFY(!d.c.isWorking());
    QCOMPARE(dismissed.size(), fromExpiredCard ? 1 : 0);

    sync(d.c);
    QVERIFY(route.waitForCalls(1));
    QTRY_VERIFY(!d.c.isWorking());
    // The route has been in place since before the first sync, so a count of 1 covers both cycles
    // and rules out a second sending.
    QCOMPARE(route.count(), 1);
    QCOMPARE(route.calls()[0].params["action"], "release");
    QCOMPARE(route.calls()[0].json["codeIds"].toArray().size(), 3);
    QCOMPARE(d.c.pendingReturns(), 0);
}

void OneTimeSectionTest::pendingCardCoversTheAccount()
{
    HandoutDesk d(2);
    auto s = section(d);
    QVERIFY(!s->showsPendingCard());
    // Codes of another app's offer wait to sync.
    d.c.setPending({{"p1", "app-9", "h9", {"x", "y"}, std::nullopt}, {"p2", "app-9", "h9", {"z"}, "release"}});
    QVERIFY(s->showsPendingCard());
    QCOMPARE(s->pendingLines(),
             (QStringList{"2 handed out \u00b7 Waiting to sync", "1 returning \u00b7 Waiting to sync"}));
    QVERIFY(s->syncNowEnabled());
}

void OneTimeSectionTest::handOutOpensTheSheetAndClosingSyncs()
{
    HandoutDesk d(5);
    auto s = section(d);
    QSignalSpy showing(s.get(), &OneTimeSectionState::showingHandoffChanged);
    s->setCount(3);
    s->handOut();
    QTRY_VERIFY(s->showingHandoff());
    QCOMPARE(s->showingHandoff()->codes.size(), 3);
    // The batch counts as prepared as soon as the sheet shows it, so its title already names three
    // codes.
    QCOMPARE(s->preparedTitle(), "Open 3 Copied Codes");

    // Reopening gives the same batch back.
    s->sheetClosed();
    QVERIFY(!s->showingHandoff());
    QTRY_VERIFY(!d.c.isWorking());
    // Closing the sheet ran a sync cycle: the live list was asked for.
    bool catalogAsked = false;
    // This test sets up no route of its own for the list, so it searches every call the fake
    // received.
    for (const auto &call : d.f.fake.calls())
        catalogAsked = catalogAsked || (call.method == "GET" && call.path == catalogPath);
    QVERIFY(catalogAsked);
    s->openPrepared();
    QTRY_VERIFY(s->showingHandoff());
    QCOMPARE(codeIDs(s->showingHandoff()), (QStringList{"a", "b", "c"}));
}

void OneTimeSectionTest::returnConfirmationOpensOnCancel_data()
{
    QTest::addColumn<int>("key");
    // Return presses the focused button, so this row relies on Cancel having the focus. Escape
    // closes the box through its cancel button instead.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// "Return to Wharfen" asks first, on Cancel: Return or Escape as the
// question opens returns nothing.
void OneTimeSectionTest::returnConfirmationOpensOnCancel()
{
    QFETCH(int, key);
    HandoutDesk d(2);
    auto &route = d.f.fake.on("POST", completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    const WharfenPromoProduct product = d.c.products().first();
    handout::OneTimeSection page(d.c, product, product.offers.first());
    page.show();
    page.renderNow();
    // The hand-outs the page loads as it shows come first.
    QTRY_VERIFY(!d.c.isWorking());
    page.renderNow();
    // The return is disabled while the controller works, so the button is looked up only after
    // loading has ended and the page was rendered again.
    auto *give = page.findChild<QPushButton *>(QStringLiteral("returnToWharfen"));
    QVERIFY(give && give->isEnabled());
    give->click();
    // click() returns with the question still open, so the box does not block the test. The
    // guarded pointer turns null if closing deletes the box, which the wait below accepts.
    QPointer<QMessageBox> box = page.findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowActive(box));
    QTRY_COMPARE(box->focusWidget(), box->button(QMessageBox::Cancel));
    QTest::keyClick(box->focusWidget(), Qt::Key(key));
    QTRY_VERIFY(!box || !box->isVisible());
    // Gives the event loop time to bring out a late request, since a count of zero taken at once
    // would prove little.
    QTest::qWait(20);
    QCOMPARE(route.count(), 0);
    QVERIFY(!page.state()->isConfirmingReturn());
    QCOMPARE(d.stockCount(), 2);
}

QTEST_MAIN(OneTimeSectionTest)
#include "tst_onetimesection.moc"
