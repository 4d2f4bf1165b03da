// Handing codes of several offers out at once, and returning codes held for
// unlisted apps, over the fake service: a copy of three offers marked used
// (one completion request per hand-out), a refused clipboard keeping the
// exact selection, a discard returning the codes, and unlisted codes
// returned after their confirmation.

#include "kit/KippetButtons.h"
#include "tests/support/SheetKeys.h"
#include "tests/sync/HandoutFlow.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/MasterHandoutState.h"
#include "views/offermgmt/UnlistedBanksSheet.h"
#include "views/offermgmt/UnlistedBanksState.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::handouttest;
using kippet::offermgmt::MasterHandoutState;
using kippet::offermgmt::UnlistedBanksState;
using kippet::offermgmt::UnsharedSelectionState;

namespace {

// "app-1": o1 one-time codes a1..a3 (hand-out h1) and a4, a5 (h2), o2
// Sandbox codes s1, s2 (hs), o3 the reusable code "LAUNCH2026", o4 expired.
struct ShelfDesk : FlowFixture {
    ShelfDesk()
    {
        WharfenPromoPool o1 = offerWith(QStringLiteral("o1"), details(), 5);
        o1.details->iapName = QStringLiteral("Gold Pack");
        const WharfenPromoPool o2 =
            offerWith(QStringLiteral("o2"), details(QStringLiteral("oneTime"), QStringLiteral("sandbox")), 2);
        WharfenPromoPool o3 = offerWith(QStringLiteral("o3"), details(QStringLiteral("custom")), 0);
        o3.customCode = customCode();
        const WharfenPromoPool o4 = offerWith(
            QStringLiteral("o4"), details(QStringLiteral("oneTime"), QStringLiteral("production"), expiredDay), 0);
        ready(f, {cycletest::app(QStringLiteral("app-1"), {o1, o2, o3, o4})},
              {cycletest::handoff("h1", "app-1", "o1", {"a1", "a2", "a3"}),
               cycletest::handoff("h2", "app-1", "o1", {"a4", "a5"}), cycletest::handoff("hs", "app-1", "o2", {"s1", "s2"})});
        completions.handle([this](const FakeWharfenService::Call &call) { return completionAnswer(call, c); });
    }

    FakeWharfenService::Route &completions = f.fake.on("POST", cycletest::completePath);
};

QStringList handoffsOf(const QList<FakeWharfenService::Call> &calls)
{
    QStringList ids;
    for (const FakeWharfenService::Call &call : calls)
        ids.append(call.params[QStringLiteral("handoffId")] + QLatin1Char(':') + call.params[QStringLiteral("action")]);
    ids.sort();
    return ids;
}

} // namespace

class HandoutSheetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void offerRowsShowWhatCanBeCopied();
    void copyOfThreeOffersMarkedUsed();
    void refusedClipboardKeepsTheSelection();
    void discardReturnsTheCodes();
    void unlistedCodesAreReturned();
    void unlistedReturnIsConfirmedFirst();
    void keysNeitherMarkNorReturn();
    void confirmationKeysReturnNothing_data();
    void confirmationKeysReturnNothing();
};

void HandoutSheetsTest::offerRowsShowWhatCanBeCopied()
{
    ShelfDesk d;
    MasterHandoutState s(d.c, d.c.products().first());
    const QList<WharfenPromoPool> offers = s.listedOffers();
    QCOMPARE(offers.size(), 4);
    QCOMPARE(s.minimumHeight(), 520); // 300 + 55 × 4
    QCOMPARE(MasterHandoutState::purchaseNameLine(offers[0]), QStringLiteral("Gold Pack"));
    QVERIFY(s.availabilityText(offers[0]).endsWith(QStringLiteral(" available \u00b7 Expires Jun 30, 2027")));
    QCOMPARE(MasterHandoutState::kindLine(offers[1]), QStringLiteral("Sandbox \u00b7 plain test codes only"));
    QCOMPARE(s.availability(QStringLiteral("o3")), qint64(1)); // the reusable code, once
    QCOMPARE(MasterHandoutState::kindLine(offers[2]),
             QStringLiteral("Reusable code \u00b7 share it as often as you like"));
    QCOMPARE(s.availabilityText(offers[2]), QStringLiteral("1 available"));
    QVERIFY(s.hasExpired(offers[3]));
    QCOMPARE(s.availabilityText(offers[3]), QStringLiteral("No codes ready"));

    // Quantities stay within what can be copied; expired rows give nothing.
    s.setQuantity(QStringLiteral("o3"), 150);
    s.setQuantity(QStringLiteral("o4"), 3);
    s.setQuantity(QStringLiteral("o2"), -4);
    s.setQuantity(QStringLiteral("gone"), 9);
    const QMap<QString, qint64> sent = s.effectiveQuantities();
    QCOMPARE(sent, (QMap<QString, qint64>{{"o1", 0}, {"o2", 0}, {"o3", 1}, {"o4", 0}}));
    QCOMPARE(s.copyTitle(), QStringLiteral("Copy 1 Code"));
    s.setQuantity(QStringLiteral("o3"), 0);
    QCOMPARE(s.copyTitle(), QStringLiteral("Copy Selected"));
    QVERIFY(!s.canCopy());
}

void HandoutSheetsTest::copyOfThreeOffersMarkedUsed()
{
    ShelfDesk d;
    MasterHandoutState s(d.c, d.c.products().first());
    s.setQuantity(QStringLiteral("o1"), 4);
    s.setQuantity(QStringLiteral("o2"), 1);
    s.setQuantity(QStringLiteral("o3"), 1);
    QCOMPARE(s.copyTitle(), QStringLiteral("Copy 6 Codes"));
    QCOMPARE(await(s.copySelected()), std::optional<qint64>(6));
    QCOMPARE(s.feedback(), OptionalText(QStringLiteral("Copied 6 codes")));
    QVERIFY(!s.busy());
    QCOMPARE(d.f.pasteboard->text, d.c.masterCopies().value("app-1").copied->text);
    QVERIFY(d.f.pasteboard->text.contains(QStringLiteral("LAUNCH2026")));
    QCOMPARE(s.lastCopiedCounts(), QStringLiteral("5 one-time codes \u00b7 3 offers"));
    QCOMPARE(s.copiedStatus(), MasterHandoutState::CopiedStatus::unmarkedNote);
    QVERIFY(s.showsMarkHandedOut());
    QVERIFY(s.showsDiscard());
    QVERIFY(d.completions.calls().isEmpty()); // nothing is marked by copying

    // Changing a quantity afterwards drops the success line only.
    s.setQuantity(QStringLiteral("o1"), 3);
    QCOMPARE(s.feedback(), std::nullopt);

    QVERIFY(await(s.markHandedOut()));
    QCOMPARE(handoffsOf(d.completions.calls()), (QStringList{"h1:complete", "h2:complete", "hs:complete"}));
    QCOMPARE(s.copiedStatus(), MasterHandoutState::CopiedStatus::synced);
    QCOMPARE(s.copiedStatusText(), QStringLiteral("Used codes synced"));
    QVERIFY(!s.showsMarkHandedOut());
    QVERIFY(!s.showsDiscard());
    QVERIFY(!await(s.markHandedOut())); // the message is marked once
    QCOMPARE(d.completions.count(), 3);

    // Reopened, the sheet shows the quantities of the copied message.
    MasterHandoutState reopened(d.c, d.c.products().first());
    reopened.restoreQuantities();
    QCOMPARE(reopened.quantities(), (QMap<QString, qint64>{{"o1", 4}, {"o2", 1}, {"o3", 1}}));
}

void HandoutSheetsTest::refusedClipboardKeepsTheSelection()
{
    ShelfDesk d;
    offermgmt::MasterHandoutSheet sheet(d.c, d.c.products().first());
    MasterHandoutState &s = *sheet.state();
    s.setQuantity(QStringLiteral("o1"), 2);
    s.setQuantity(QStringLiteral("o2"), 1);
    d.f.pasteboard->refusing = true;
    QCOMPARE(await(s.copySelected()), std::nullopt);
    QCOMPARE(s.feedback(), std::nullopt);
    QCOMPARE(s.errorMessage(), OptionalText(WharfenSyncController::selectionClipboardRefusedMessage));
    QVERIFY(s.showsPendingLine());
    QVERIFY(!s.canMarkHandedOut());
    QCOMPARE(s.quantity(QStringLiteral("o1")), qint64(2)); // the sheet keeps its quantities
    QVERIFY(d.completions.calls().isEmpty());

    // Shown again, the pending selection's quantities come back.
    s.setQuantity(QStringLiteral("o1"), 0);
    sheet.show();
    QCOMPARE(s.quantity(QStringLiteral("o1")), qint64(2));
    QVERIFY(sheet.copyButton()->isEnabled());

    // Copy again: the very same saved message goes to the clipboard.
    const QString savedText = d.c.masterCopies().value("app-1").pendingCopy->text;
    d.f.pasteboard->refusing = false;
    QCOMPARE(await(s.copySelected()), std::optional<qint64>(3));
    QCOMPARE(d.f.pasteboard->text, savedText);
    QVERIFY(!s.showsPendingLine());
}

void HandoutSheetsTest::discardReturnsTheCodes()
{
    ShelfDesk d;
    MasterHandoutState s(d.c, d.c.products().first());
    s.setQuantity(QStringLiteral("o1"), 4);
    QCOMPARE(await(s.copySelected()), std::optional<qint64>(4));

    UnsharedSelectionState discard(d.c, QStringLiteral("app-1"));
    QVERIFY(discard.showsDiscard());
    QVERIFY(await(discard.discard(true)));
    QCOMPARE(discard.feedback(),
             OptionalText(QStringLiteral("Unshared selection cleared. Unused returns are saved and sync when connected.")));
    QVERIFY(!discard.working());
    QVERIFY(!discard.showsDiscard());
    QVERIFY(!d.c.masterCopies().contains("app-1"));
    QVERIFY(!s.showsMarkHandedOut());
    // The four copied codes go back as returns, never as hand-outs.
    QTRY_VERIFY(d.c.pending().isEmpty());
    QCOMPARE(handoffsOf(d.completions.calls()), (QStringList{"h1:release", "h2:release"}));
    QVERIFY(d.c.pausedTopUps().contains(QStringLiteral("app-1:o1")));

    // Nothing left to discard: a second discard changes nothing.
    QVERIFY(!await(discard.discard(false)));
    QCOMPARE(discard.feedback(),
             OptionalText(QStringLiteral("Unshared selection cleared. Unused returns are saved and sync when connected.")));
}

void HandoutSheetsTest::unlistedCodesAreReturned()
{
    ShelfDesk d;
    // Two reservations of an offer that left the live list, one without names.
    WharfenHandoff named = cycletest::handoff("u1", "app-old", "o-old", {"x1", "x2"});
    named.productName = QStringLiteral("Old Atlas");
    named.offerName = QStringLiteral("Spring");
    const WharfenHandoff nameless = cycletest::handoff("u2", "app-old", "o-old", {"x3"});
    Handoffs handoffs = d.c.handoffs();
    handoffs << named << nameless;
    d.c.setHandoffs(handoffs);
    UnlistedBanksState s(d.c);
    const Handoffs banks = s.banks();
    QCOMPARE(banks.size(), 2);
    QCOMPARE(UnlistedBanksState::appName(banks[0]), QStringLiteral("Old Atlas"));
    QCOMPARE(UnlistedBanksState::offerName(banks[1]), QStringLiteral("o-old"));
    QCOMPARE(UnlistedBanksState::appName(banks[1]), QStringLiteral("app-old"));
    QCOMPARE(UnlistedBanksState::returnTitle(banks[0]), QStringLiteral("Return 2 Unused Codes"));
    QVERIFY(s.waitingLine().isEmpty());

    // Cancelling the confirmation changes nothing.
    s.askToReturn(banks[0]);
    QVERIFY(s.returning());
    s.cancelReturn();
    QVERIFY(!s.returning());
    QVERIFY(!await(s.returnCodes()));
    QCOMPARE(s.banks().size(), 2);

    // Confirmed: the card leaves, its codes wait to return, then go.
    d.c.setIsWorking(true); // a sync runs: the return is queued, not sent
    QVERIFY(!s.canAct());
    s.askToReturn(banks[0]);
    QVERIFY(await(s.returnCodes()));
    QVERIFY(!s.returning());
    QCOMPARE(s.banks().size(), 1);
    QCOMPARE(s.banks().first().id, QStringLiteral("u2"));
    QCOMPARE(s.waitingLine(),
             QStringLiteral("2 codes waiting to return. They are already unavailable on this device."));
    d.c.setIsWorking(false);
    await(d.c.pushCompletions(d.c.generation()));
    QCOMPARE(handoffsOf(d.completions.calls()), (QStringList{"u1:release"}));
    QVERIFY(s.waitingLine().isEmpty());
}

void HandoutSheetsTest::unlistedReturnIsConfirmedFirst()
{
    ShelfDesk d;
    Handoffs handoffs = d.c.handoffs();
    handoffs << cycletest::handoff("u1", "app-old", "o-old", {"x1", "x2"});
    d.c.setHandoffs(handoffs);
    offermgmt::UnlistedBanksSheet sheet(d.c);
    sheet.show();
    QCOMPARE(sheet.returnButtons().size(), 1);

    // Cancelled: nothing is returned.
    sheet.returnButtons().first()->click();
    QVERIFY(sheet.confirmation());
    QVERIFY(sheet.state()->returning());
    sheet.confirmation()->button(QMessageBox::Cancel)->click();
    QVERIFY(!sheet.state()->returning());
    QCOMPARE(sheet.state()->banks().size(), 1);

    // Confirmed: the card goes and its codes go back.
    QTRY_VERIFY(!sheet.confirmation());
    sheet.returnButtons().first()->click();
    QMessageBox *dialog = sheet.confirmation();
    QVERIFY(dialog);
    QAbstractButton *confirm = nullptr;
    for (QAbstractButton *button : dialog->buttons()) {
        if (button->text() == QStringLiteral("Return 2 Unused Codes"))
            confirm = button;
    }
    QVERIFY(confirm);
    confirm->click();
    QTRY_VERIFY(sheet.returnButtons().isEmpty());
    QTRY_COMPARE(handoffsOf(d.completions.calls()), (QStringList{"u1:release"}));
}

// After a copy, Return with the focus anywhere but on "Mark Handed Out"
// marks nothing used and returns nothing (Return in a quantity copies, the
// sheet's safe default); Close + Return and Escape close.
void HandoutSheetsTest::keysNeitherMarkNorReturn()
{
    ShelfDesk d;
    offermgmt::MasterHandoutSheet sheet(d.c, d.c.products().first());
    sheet.state()->setQuantity(QStringLiteral("o1"), 2);
    QCOMPARE(await(sheet.state()->copySelected()), std::optional<qint64>(2));
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QTRY_VERIFY(sheet.markButton()->isVisible() && sheet.markButton()->isEnabled());
    QCOMPARE(sheet.defaultButton(), static_cast<QPushButton *>(sheet.copyButton()));

    const qsizetype count = testsupport::focusableControls(&sheet).size();
    for (qsizetype i = 0; i < count; ++i) {
        QWidget *control = testsupport::focusableControls(&sheet).value(i);
        auto *button = qobject_cast<QAbstractButton *>(control);
        // Mark takes its own Return; Close closes, Discard asks first (below).
        if (!control || kit::KippetSheet::isIrreversible(button) ||
            (button && (button->text() == QLatin1String("Close") || button->text().startsWith(QLatin1String("Discard")))))
            continue;
        const QString what = testsupport::controlName(control); // the press may replace it
        testsupport::pressIn(control, Qt::Key_Return);
        QTRY_VERIFY(!sheet.state()->busy());
        QVERIFY2(d.completions.calls().isEmpty(), qPrintable(what));
        QVERIFY(sheet.isVisible());
        QVERIFY(d.c.masterCopies().value("app-1").copied);
    }
    // Close + Return closes (a Copy would leave it open); so does Escape.
    QPushButton *close = nullptr;
    for (QPushButton *button : sheet.findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Close"))
            close = button;
    QVERIFY(close);
    testsupport::pressIn(close, Qt::Key_Return);
    QVERIFY(!sheet.isVisible());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    testsupport::pressIn(sheet.copyButton(), Qt::Key_Escape);
    QVERIFY(!sheet.isVisible());
    QTest::qWait(20);
    QVERIFY(d.completions.calls().isEmpty());
    QVERIFY(!d.c.masterCopies().value("app-1").copied->usedAt);
}

void HandoutSheetsTest::confirmationKeysReturnNothing_data()
{
    QTest::addColumn<bool>("unlisted");
    QTest::addColumn<int>("key");
    QTest::newRow("unshared selection, Return") << false << int(Qt::Key_Return);
    QTest::newRow("unshared selection, Escape") << false << int(Qt::Key_Escape);
    QTest::newRow("unlisted codes, Return") << true << int(Qt::Key_Return);
    QTest::newRow("unlisted codes, Escape") << true << int(Qt::Key_Escape);
}

// A confirmation to return codes opens on Cancel: Return and Escape as it
// opens return nothing and leave the codes where they are.
void HandoutSheetsTest::confirmationKeysReturnNothing()
{
    QFETCH(bool, unlisted);
    QFETCH(int, key);
    ShelfDesk d;
    std::unique_ptr<kit::KippetSheet> sheet;
    QMessageBox *dialog = nullptr;
    if (unlisted) {
        Handoffs handoffs = d.c.handoffs();
        handoffs << cycletest::handoff("u1", "app-old", "o-old", {"x1", "x2"});
        d.c.setHandoffs(handoffs);
        auto *banks = new offermgmt::UnlistedBanksSheet(d.c);
        sheet.reset(banks);
        sheet->show();
        banks->returnButtons().first()->click();
        dialog = banks->confirmation();
    } else {
        MasterHandoutState s(d.c, d.c.products().first());
        s.setQuantity(QStringLiteral("o1"), 2);
        QCOMPARE(await(s.copySelected()), std::optional<qint64>(2));
        sheet = std::make_unique<offermgmt::MasterHandoutSheet>(d.c, d.c.products().first());
        sheet->show();
        auto *actions = sheet->findChild<offermgmt::UnsharedSelectionActions *>();
        QVERIFY(actions);
        actions->confirm();
        dialog = actions->dialog();
    }
    QVERIFY(dialog);
    QPointer<QMessageBox> open = dialog;
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(QApplication::focusWidget(), dialog->button(QMessageBox::Cancel));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_VERIFY(!open || !open->isVisible());
    QTest::qWait(20);
    QVERIFY(d.completions.calls().isEmpty());
    if (unlisted)
        QCOMPARE(static_cast<offermgmt::UnlistedBanksSheet *>(sheet.get())->state()->banks().size(), 1);
    else
        QVERIFY(d.c.masterCopies().contains("app-1"));
}

QTEST_MAIN(HandoutSheetsTest)
#include "tst_handoutsheets.moc"
