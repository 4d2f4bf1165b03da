// The hand-out sheet's state over the real controller on the fake service:
// which panel shows and what its buttons say, copying, preparing, closing,
// marking handed out and returning expired codes.

#include "tests/views/handout/HandoutFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;
using handout::HandoutSheetState;
using Panel = HandoutSheetState::Panel;

Q_DECLARE_METATYPE(Panel)

class HandoutSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot ending in _data first, then its namesake once for each row. The test
    // bodies build their own HandoutDesk, so no prepared batch or service call carries over from
    // one row to the next.
    void mainPanel_data();
    void mainPanel();
    void sandboxLabels();
    void previewShowsThreeButCopyCarriesAll();
    void copyRefusals_data();
    void copyRefusals();
    void copiedLastsFromTheFirstCopy();
    void quantityClamp_data();
    void quantityClamp();
    void prepareLeadsToThePreparedPanel();
    void ticketLink_data();
    void ticketLink();
    void closingUnpreparesWithoutReturning();
    void markHandedOutClosesOnce();
    void closedDuringMarkLetsItFinish();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void closedWhilePreparingLeavesNothingPrepared();
    void returnsExpiredCodes();
};

// The setup column names what happens to the offer after the sheet has opened; an empty one leaves
// it alone. The first three rows also prepare codes, which shows that a missing, deleted or
// expired offer takes precedence over a prepared batch.
void HandoutSheetTest::mainPanel_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qsizetype>("stock");
    QTest::addColumn<qint64>("prepared");
    QTest::addColumn<Panel>("panel");
    QTest::addColumn<bool>("actionBar");
    QTest::addColumn<QString>("markTitle");
    QTest::addColumn<QString>("copyTitle");

    QTest::newRow("offer gone") << "gone" << qsizetype(3) << qint64(1) << Panel::unavailable << false << "" << "";
    QTest::newRow("queued deletion") << "deletion" << qsizetype(3) << qint64(1) << Panel::unavailable << false << ""
                                     << "";
    QTest::newRow("expired") << "expired" << qsizetype(3) << qint64(2) << Panel::expired << false << "" << "";
    QTest::newRow("prepared 1") << "" << qsizetype(3) << qint64(1) << Panel::prepared << true << "Mark Handed Out"
                                << "Copy Code";
    QTest::newRow("prepared 3") << "" << qsizetype(3) << qint64(3) << Panel::prepared << true
                                << "Mark 3 Handed Out" << "Copy 3 Codes";
    QTest::newRow("prepared 5") << "" << qsizetype(6) << qint64(5) << Panel::prepared << true
                                << "Mark 5 Handed Out" << "Copy 5 Codes";
    QTest::newRow("stock only") << "" << qsizetype(2) << qint64(0) << Panel::quantity << false << "" << "";
    // Without codes the desk holds no hand-out, so there is neither a batch to show nor stock to
    // choose from.
    QTest::newRow("nothing left") << "" << qsizetype(0) << qint64(0) << Panel::finished << false << "" << "";
}

void HandoutSheetTest::mainPanel()
{
    QFETCH(QString, setup);
    QFETCH(qsizetype, stock);
    QFETCH(qint64, prepared);
    QFETCH(Panel, panel);
    QFETCH(bool, actionBar);
    QFETCH(QString, markTitle);
    QFETCH(QString, copyTitle);

    HandoutDesk d(stock);
    if (prepared > 0)
        QVERIFY(d.prepare(prepared));
    // Opened before the setup is applied, so the panel checked below has to come from the sheet
    // reacting to the controller and not from what it read on opening.
    auto sheet = d.open();
    QSignalSpy changes(sheet.get(), &HandoutSheetState::changed);
    // The app stays in the list but has no offers left.
    if (setup == "gone")
        d.c.setProducts({app("app-1", {})});
    if (setup == "deletion") {
        WharfenPendingDeletion deletion = deletionOf("app-1", "o1", {"a"});
        // The deletion names only code "a" of the three; deleteOffer is what extends it to the
        // offer itself.
        deletion.deleteOffer = true;
        d.c.setPendingDeletions({deletion});
    }
    if (setup == "expired") // a prepared batch of an offer that expired since
        d.c.setProducts({app("app-1", {offerWith("o1", details("oneTime", "production", expiredDay), 20)})});
    if (!setup.isEmpty())
        QVERIFY(!changes.isEmpty()); // the sheet follows the controller while it shows

    QCOMPARE(sheet->panel(), panel);
    QCOMPARE(sheet->showsActionBar(), actionBar);
    QCOMPARE(sheet->markEnabled(), actionBar);
    if (actionBar) {
        QCOMPARE(sheet->markTitle(), markTitle);
        QCOMPARE(sheet->copyTitle(), copyTitle);
        QCOMPARE(sheet->title(), "Hand Out Codes");
        // Work in the controller must disable marking even though the batch is still prepared. The
        // flag is cleared again so the rest of the test sees an idle controller.
        d.c.setIsWorking(true);
        QVERIFY(!sheet->markEnabled());
        d.c.setIsWorking(false);
    }
    // The singular wording belongs to a batch of exactly one; with 3 or 5 prepared codes the
    // caption must not start this way.
    if (panel == Panel::prepared)
        QCOMPARE(sheet->preparedCaption().startsWith("Mark it handed out"), prepared == 1);
}

// Walks one sheet through its quantity panel, a batch of one and a batch of two, since the sandbox
// wording differs for each. The sheet stays open throughout and follows the controller.
void HandoutSheetTest::sandboxLabels()
{
    HandoutDesk d(4, details("oneTime", "sandbox"));
    // Every code gets a link, so the absent ticket link further down is due to the sandbox
    // environment and not to a code that lacks one.
    d.linkCodes();
    auto sheet = d.open();
    QCOMPARE(sheet->title(), "Sandbox Test Codes");
    QCOMPARE(sheet->sandboxNote(), std::optional<QString>("Sandbox \u00b7 Test only"));
    QCOMPARE(sheet->prepareTitle(), "Show Test Code");
    QCOMPARE(sheet->prepareSymbol(), "testtube.2");
    QCOMPARE(sheet->quantityExplanation(),
             "Choose Sandbox test codes to copy into your Sandbox Apple Account settings.");

    QVERIFY(d.prepare(1));
    QCOMPARE(sheet->ticketLink(), std::nullopt); // a link never makes a sandbox code a QR code
    QCOMPARE(sheet->ticketFallbackSymbol(), "testtube.2");
    QVERIFY(sheet->ticketFallbackText().startsWith("Sandbox test code."));
    QCOMPARE(sheet->copyTitle(), "Copy Test Codes");
    // Drops the batch of one so that the card title is read for a batch of two.
    d.c.discardPreparedHandout("app-1", "o1");
    QVERIFY(d.prepare(2));
    QCOMPARE(sheet->cardTitle(), "Sandbox test codes");
}

// The preview is cut to three codes, while the shared and copied text must carry the whole batch.
// Losing codes there would go unnoticed by the user, so both texts are compared code by code.
void HandoutSheetTest::previewShowsThreeButCopyCarriesAll()
{
    HandoutDesk d(6);
    QVERIFY(d.prepare(5));
    auto sheet = d.open();
    QCOMPARE(sheet->cardTitle(), "5 codes ready to send");
    QCOMPARE(sheet->showingText(), std::optional<QString>("Showing 3 of 5. Copy and Share include every code."));
    for (const QString &id : letters(5)) {
        const QString code = "CODE-" + id.toUpper();
        // The ids run from a to e, and id < "d" holds for a, b and c. CODE-A to CODE-C must
        // therefore be in the preview, and CODE-D and CODE-E must not.
        QCOMPARE(sheet->previewText().contains(code), id < "d");
        QVERIFY(sheet->shareText().contains(code));
    }

    sheet->copy();
    QCOMPARE(d.f.pasteboard->text, sheet->shareText());
    QVERIFY(sheet->isCopied());
    QCOMPARE(sheet->copyTitle(), "Copied");
    QCOMPARE(sheet->copySymbol(), "checkmark");
    // Copying marks nothing handed out.
    QCOMPARE(d.stockCount(), 6);
    QVERIFY(d.c.preparedHandout("app-1", "o1"));
    // Preparing and copying are local: the fake service has not been called once up to here.
    QCOMPARE(d.f.fake.calls().size(), 0);

    // Three codes show whole, without the line.
    d.c.discardPreparedHandout("app-1", "o1");
    QVERIFY(d.prepare(3));
    QCOMPARE(sheet->showingText(), std::nullopt);
    QCOMPARE(sheet->previewText(), sheet->shareText());
}

// The two refusals differ in what happens to the batch. Codes that are gone end the prepared
// panel, while a clipboard that refuses leaves the batch prepared, so the user can try again.
void HandoutSheetTest::copyRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("staysPrepared");
    QTest::newRow("codes handed out meanwhile") << "gone" << HandoutSheetState::codesGoneMessage << false;
    QTest::newRow("clipboard refuses") << "refusing" << HandoutSheetState::clipboardRefusedMessage << true;
}

void HandoutSheetTest::copyRefusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, staysPrepared);

    HandoutDesk d(4);
    QVERIFY(d.prepare(2));
    auto sheet = d.open();
    d.f.pasteboard->text = "kept";
    // Copied out before the hand-outs change, because it stands for the batch the user was still
    // looking at. Passing it to copy() makes the sheet check a stale batch against the current
    // codes.
    const WharfenHandoff shown = *sheet->prepared();
    const auto preparedBefore = d.c.preparedIDs();
    if (setup == "gone") {
        // Handed out elsewhere while the sheet showed the batch.
        Handoffs handoffs = d.c.handoffs();
        // One completed code is enough for the whole copy to be refused, although two were
        // prepared.
        handoffs[0].codes[0].handoffState = QStringLiteral("completed");
        d.c.setHandoffs(handoffs);
    }
    d.f.pasteboard->refusing = setup == "refusing";

    sheet->copy(shown);
    QCOMPARE(sheet->errorMessage(), std::optional(message));
    QCOMPARE(d.c.errorMessage(), std::nullopt); // the sheet's own, not the sync bar's
    if (setup == "gone")
        QCOMPARE(d.f.pasteboard->attempts, QStringList{}); // the clipboard is not touched
    QCOMPARE(d.f.pasteboard->text, "kept");
    QVERIFY(!sheet->isCopied());
    QCOMPARE(sheet->panel() == Panel::prepared, staysPrepared);
    // A refused copy must not swap or shrink the batch: the same ids stay prepared.
    if (staysPrepared)
        QCOMPARE(d.c.preparedIDs(), preparedBefore);
}

void HandoutSheetTest::copiedLastsFromTheFirstCopy()
{
    HandoutDesk d(3);
    QVERIFY(d.prepare(1));
    auto sheet = d.open();
    sheet->setCopiedDuration(std::chrono::milliseconds(1000));
    sheet->shareFailed(QStringLiteral("An earlier failure"));
    sheet->copy();
    QCOMPARE(sheet->errorMessage(), std::nullopt); // a good copy clears the callout
    // The second copy comes about 500 ms in. The first copy's timer runs out at about 1000 ms,
    // whereas a restarted one would last until about 1500 ms, beyond the wait below, which gives
    // up at about 1400 ms.
    QTest::qWait(500);
    sheet->copy();
    QVERIFY(sheet->isCopied());
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isCopied(), 900); // the first copy's timer ends it
    QCOMPARE(sheet->copyTitle(), "Copy Code");
    QCOMPARE(d.f.pasteboard->attempts.size(), 2);
}

// A written quantity is held between 1 and the stock: with five codes 9 becomes 5, and both 0 and
// -3 become 1. With a single code the range is just 1, so no control is shown.
void HandoutSheetTest::quantityClamp_data()
{
    QTest::addColumn<qsizetype>("stock");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<bool>("control");
    QTest::newRow("one code: no control") << qsizetype(1) << qint64(3) << qint64(1) << false;
    QTest::newRow("five: in range") << qsizetype(5) << qint64(4) << qint64(4) << true;
    QTest::newRow("five: above") << qsizetype(5) << qint64(9) << qint64(5) << true;
    QTest::newRow("five: zero") << qsizetype(5) << qint64(0) << qint64(1) << true;
    QTest::newRow("five: negative") << qsizetype(5) << qint64(-3) << qint64(1) << true;
}

void HandoutSheetTest::quantityClamp()
{
    QFETCH(qsizetype, stock);
    QFETCH(qint64, written);
    QFETCH(qint64, stored);
    QFETCH(bool, control);
    HandoutDesk d(stock);
    auto sheet = d.open();
    QCOMPARE(sheet->panel(), Panel::quantity);
    QCOMPARE(sheet->showsQuantityControl(), control);
    // Read before anything is written: the quantity starts at 1, which gives the single-code
    // title.
    QCOMPARE(sheet->prepareTitle(), "Show QR");
    QCOMPARE(sheet->stockUnitText(), stock == 1 ? "code on this device" : "codes on this device");
    sheet->setQuantity(written);
    QCOMPARE(sheet->quantity(), stored);
    // The title follows the stored number and not the written one, so writing 9 with five codes
    // gives "Share 5 Codes".
    QCOMPARE(sheet->prepareTitle(), stored == 1 ? QString("Show QR") : QString("Share %1 Codes").arg(stored));
}

// prepare() only starts the work. The button is off as soon as it returns, and the prepared panel
// appears once the event loop has let the save finish.
void HandoutSheetTest::prepareLeadsToThePreparedPanel()
{
    HandoutDesk d(5);
    auto sheet = d.open();
    sheet->setQuantity(4);
    QCOMPARE(sheet->prepareSymbol(), "square.and.arrow.up");
    sheet->prepare();
    // Has to be checked before the event loop runs again, since the save could otherwise be over
    // and the button back on.
    QVERIFY(!sheet->prepareEnabled()); // once, while the batch is saved
    QTRY_COMPARE(sheet->panel(), Panel::prepared);
    QVERIFY(sheet->prepareEnabled());
    QCOMPARE(sheet->preparedCount(), 4);
    QCOMPARE(sheet->markTitle(), "Mark 4 Handed Out");
}

// A link becomes a QR code only if it is https, on the host apps.apple.com, and carries this
// code's own value. The failing rows each break one of these conditions or have no link.
void HandoutSheetTest::ticketLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("valid");
    QTest::newRow("own link") << "https://apps.apple.com/redeem?code=CODE-A" << true;
    QTest::newRow("no link") << "" << false;
    QTest::newRow("another code's link") << "https://apps.apple.com/redeem?code=CODE-B" << false;
    QTest::newRow("foreign host") << "https://apps.example.com/redeem?code=CODE-A" << false;
    QTest::newRow("plain http") << "http://apps.apple.com/redeem?code=CODE-A" << false;
}

void HandoutSheetTest::ticketLink()
{
    QFETCH(QString, link);
    QFETCH(bool, valid);
    HandoutDesk d(1);
    Handoffs handoffs = d.c.handoffs();
    // The row without a link leaves the field as the fixture made it instead of writing an empty
    // string.
    if (!link.isEmpty())
        handoffs[0].codes[0].redeemUrl = link;
    d.c.setHandoffs(handoffs);
    QVERIFY(d.prepare(1));
    auto sheet = d.open();
    QCOMPARE(sheet->ticketCode(), "CODE-A");
    QCOMPARE(sheet->ticketLink().has_value(), valid);
    if (valid)
        QCOMPARE(sheet->ticketLink()->toString(), link);
    // The fallback symbol and text don't depend on the link, so they are the same in the row where
    // the link is valid.
    QCOMPARE(sheet->ticketFallbackSymbol(), "link.badge.plus");
    QCOMPARE(sheet->ticketFallbackText(),
             "No current Apple redemption link is available. Check the offer details and expiration.");
}

// Closing gives up the prepared batch only. The codes stay on this device, nothing is queued for
// completion, and the service hears nothing.
void HandoutSheetTest::closingUnpreparesWithoutReturning()
{
    HandoutDesk d(5);
    {
        auto sheet = d.open();
        sheet->setQuantity(3);
        sheet->prepare();
        QTRY_COMPARE(sheet->panel(), Panel::prepared);
        sheet->disappeared();
        QTRY_COMPARE(d.c.preparedIDs(), PreparedCodeIDs{});
        // The state's destruction at the end of this block follows as a further closing, so
        // closing has to bear repetition.
        sheet->disappeared(); // once is enough
    }
    QCOMPARE(d.stockCount(), 5);
    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(d.f.fake.calls().size(), 0);

    // Going away without a word (the sheet's state destroyed) unprepares too.
    QVERIFY(d.prepare(2));
    // The temporary state is destroyed at once, without disappeared() having been called.
    d.open().reset();
    QTRY_COMPARE(d.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(d.stockCount(), 5);
}

// Marking sends one completion for the whole batch and asks for one dismissal, even when the
// button is hit twice.
void HandoutSheetTest::markHandedOutClosesOnce()
{
    HandoutDesk d(6);
    // The handler captures the desk by reference and builds its answer from the controller's
    // current codes, so the desk must still exist when the request arrives.
    auto &route = d.f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    QVERIFY(d.prepare(5));
    auto sheet = d.open();
    QSignalSpy dismissed(sheet.get(), &HandoutSheetState::dismissRequested);
    sheet->copy();
    sheet->markHandedOut();
    sheet->markHandedOut(); // the controller is working: a second tap starts nothing
    // wait() only notices a signal emitted after it starts, so this relies on the dismissal coming
    // through the event loop and not from inside markHandedOut().
    QVERIFY(dismissed.wait(5000));
    QVERIFY(route.waitForCalls(1));
    QTRY_VERIFY(!d.c.isWorking());
    QCOMPARE(route.count(), 1);
    QCOMPARE(route.calls()[0].params["action"], "complete");
    QCOMPARE(route.calls()[0].json["codeIds"].toArray().size(), 5);
    // Counted only after the controller is idle, so that a late second dismissal would show up
    // here. Five of the six codes are gone from the stock, which leaves one.
    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(d.stockCount(), 1);
}

// The completion belongs to the controller, so destroying the sheet must neither cancel it nor put
// the batch back. Two of three codes leave the stock, and no error is reported.
void HandoutSheetTest::closedDuringMarkLetsItFinish()
{
    HandoutDesk d(3);
    auto &route = d.f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    QVERIFY(d.prepare(2));
    auto sheet = d.open();
    sheet->markHandedOut();
    sheet.reset(); // closed while the completion runs
    QVERIFY(route.waitForCalls(1));
    QTRY_VERIFY(!d.c.isWorking());
    QCOMPARE(d.stockCount(), 1);
    QCOMPARE(d.c.errorMessage(), std::nullopt);
}

// The store can't be written: the sheet's change is not made, the batch
// or stock stays as it was, and a failed prepare or mark says why (a failed
// forget on closing stays silent: the batch is simply still there).
void HandoutSheetTest::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    QTest::newRow("prepare") << "prepare" << C::preparedCodesNotSavedPrefix;
    // An empty error means that the sheet must show none.
    QTest::newRow("close") << "close" << QString();
    QTest::newRow("mark") << "mark" << C::handoffNotSavedPrefix;
}

void HandoutSheetTest::failedSaveChangesNothing()
{
    QFETCH(QString, action);
    QFETCH(QString, error);
    HandoutDesk d(5);
    if (action != "prepare")
        QVERIFY(d.prepare(2));
    // Taken before the action as the state to find again afterwards: two ids for closing and
    // marking, an empty set for preparing.
    const PreparedCodeIDs prepared = d.c.preparedIDs();
    auto sheet = d.open();
    const Panel panel = sheet->panel();
    QSignalSpy dismissed(sheet.get(), &HandoutSheetState::dismissRequested);
    // Broken only now, so that the batch above could still be saved and the action under test is
    // the first to meet the failure.
    d.f.breakStore();

    if (action == "prepare") {
        sheet->setQuantity(3);
        sheet->prepare();
    } else if (action == "close") {
        sheet->disappeared();
    } else {
        sheet->markHandedOut();
    }
    // The action returns before its save has been tried. Comparing earlier would find the old
    // state whether or not the failure was handled.
    await(d.c.queuedSavesSettled());
    QTRY_VERIFY(!d.c.isWorking());

    QCOMPARE(d.c.preparedIDs(), prepared);
    QCOMPARE(sheet->panel(), panel);
    // A failed save must also release the button that prepare() switched off, or the user could
    // not try again.
    QVERIFY(sheet->prepareEnabled());
    QCOMPARE(d.stockCount(), 5);
    QCOMPARE(d.c.pending(), PendingCompletions{});
    QCOMPARE(dismissed.size(), 0);
    if (error.isEmpty())
        QCOMPARE(sheet->errorMessage(), std::nullopt);
    else
        QVERIFY2(sheet->errorMessage() && sheet->errorMessage()->startsWith(error),
                 qPrintable(sheet->errorMessage().value_or("(none)")));
    // The local save comes before the request: when it fails, even marking must not reach the
    // service.
    QCOMPARE(d.f.fake.calls().size(), 0);
}

// Closed before its batch is saved: the batch is saved, then forgotten
// (the saves keep their order). Opened again while that is saved, the
// offer's card prepares a batch of its own, not the one being forgotten.
void HandoutSheetTest::closedWhilePreparingLeavesNothingPrepared()
{
    HandoutDesk d(5);
    auto sheet = d.open();
    sheet->setQuantity(3);
    sheet->prepare();
    // Destroyed while the save is still under way, so the forgetting has to queue up behind it;
    // the other way round, the batch would be saved last and stay prepared.
    sheet.reset();
    await(d.c.queuedSavesSettled());
    QCOMPARE(d.c.preparedIDs(), PreparedCodeIDs{});

    QVERIFY(d.prepare(1));
    // Starts forgetting the batch of one and does not wait, so the next prepare overlaps with it.
    d.open().reset();
    const auto again = await(d.c.prepareHandout("app-1", "o1", 1, false));
    QVERIFY(again);
    await(d.c.queuedSavesSettled());
    // Checked after the queue has settled: had the pending forget hit the new batch as well,
    // nothing would be prepared here.
    QCOMPARE(d.c.preparedHandout("app-1", "o1"), again);
    QCOMPARE(d.stockCount(), 5);
    QCOMPARE(d.c.errorMessage(), std::nullopt);
}

// Returning expired codes takes the same route as marking them handed out and differs in the
// action sent, "release" instead of "complete". Nothing has been prepared, so the whole stock of
// three goes back.
void HandoutSheetTest::returnsExpiredCodes()
{
    HandoutDesk d(3, details("oneTime", "production", expiredDay));
    auto &route = d.f.fake.on("POST", completePath).handle([&](const FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    auto sheet = d.open();
    QCOMPARE(sheet->panel(), Panel::expired);
    QVERIFY(sheet->expiredText().startsWith("Expired "));
    QVERIFY(sheet->returnEnabled());
    QSignalSpy dismissed(sheet.get(), &HandoutSheetState::dismissRequested);
    sheet->setConfirmingReturn(true);
    sheet->returnUnused();
    // The confirmation closes as soon as the return starts, without waiting for the service's
    // answer.
    QVERIFY(!sheet->isConfirmingReturn());
    QVERIFY(dismissed.wait(5000));
    QCOMPARE(route.calls()[0].params["action"], "release");
    QCOMPARE(route.calls()[0].json["codeIds"].toArray().size(), 3);
    QTRY_VERIFY(!d.c.isWorking());
    QCOMPARE(d.stockCount(), 0);
    QVERIFY(!sheet->returnEnabled()); // nothing left to return
}

QTEST_MAIN(HandoutSheetTest)
#include "tst_handoutsheet.moc"
