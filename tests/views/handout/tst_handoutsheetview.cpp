// The real hand-out sheet against the fake service: preparing, copying and
// marking through its buttons, closing without marking, and pictures of
// every panel.

#include "tests/support/ScreenImages.h"
#include "tests/support/SheetKeys.h"
#include "tests/views/handout/HandoutFixture.h"
#include "tests/views/handout/QrDecode.h"
#include "views/handout/HandoutSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetMotion.h"
#include "library/qr/PromoQRCodeView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;
using handout::HandoutSheet;

namespace {

// The sheet is given the desk's controller d.c, so a test declares its desk before the sheet:
// locals are destroyed in reverse order and the sheet then goes first. The stock is read here, so
// anything a test wants in it, such as a redemption link or prepared codes, has to be set up
// before this call. The sheet is shown because the tests check visibility, focus and real clicks.
std::unique_ptr<HandoutSheet> openSheet(HandoutDesk &d)
{
    auto sheet = std::make_unique<HandoutSheet>(
        d.c, handout::HandoutSheetState::Opening{d.c.poolStock("app-1", "o1"), QStringLiteral("Pocket Atlas"),
                                                  QStringLiteral("Spring Launch"), std::nullopt});
    sheet->show();
    return sheet;
}

// Searches the whole widget tree by object name and type, and gives null when nothing matches.
// Tests ask again after each change of panel instead of keeping the pointer, which also lets
// QTRY_VERIFY wait for a widget to appear.
template <class W>
W *child(QWidget *parent, const QString &name)
{
    return parent->findChild<W *>(name);
}

} // namespace

// QtTest runs each private slot as one test; a slot named like a test plus _data fills the table
// whose rows that test is run with. Each test builds its own HandoutDesk, so stock, prepared codes
// and recorded calls don't carry over from one to the next.
class HandoutSheetViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void preparesCopiesAndMarks();
    void closingAfterPreparingKeepsTheStock();
    void failedPrepareKeepsTheFocus();
    void oneCodeShowsItsTicket_data();
    void oneCodeShowsItsTicket();
    void ticketTextsGetTheirHeight_data();
    void ticketTextsGetTheirHeight();
    void pictures();
    void keysNeverMark();
    void returnConfirmationOpensOnCancel_data();
    void returnConfirmationOpensOnCancel();
};

// Runs the whole path with 6 codes in stock: choose 5, prepare, copy, mark, and then check what
// reached the service and what is left.
void HandoutSheetViewTest::preparesCopiesAndMarks()
{
    HandoutDesk d(6);
    auto &route = d.f.fake.on("POST", completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return completionAnswer(call, d.c);
    });
    auto sheet = openSheet(d);
    QVERIFY(!sheet->actionBar()->isVisible());
    // The quantity is set on the state, and the button's text follows at a later render, hence the
    // QTRY checks on it.
    sheet->state()->setQuantity(5);
    QTRY_VERIFY(child<QPushButton>(sheet.get(), "prepare"));
    QTRY_COMPARE(child<QPushButton>(sheet.get(), "prepare")->text(), "Share 5 Codes");
    QTest::mouseClick(child<QPushButton>(sheet.get(), "prepare"), Qt::LeftButton);
    // Preparing ends some time after the click; until then there is no copy button to find.
    QTRY_VERIFY(sheet->copyButton());
    QVERIFY(sheet->actionBar()->isVisible());
    QCOMPARE(sheet->markButton()->text(), "Mark 5 Handed Out");
    // Of the five codes A to E the preview names the third but not the fourth, so it is a
    // shortened list.
    QVERIFY(child<QLabel>(sheet.get(), "preview")->text().contains("CODE-C"));
    QVERIFY(!child<QLabel>(sheet.get(), "preview")->text().contains("CODE-D"));

    QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
    // The pasteboard must hold all five codes, including those the preview leaves out.
    for (const QString &id : letters(5))
        QVERIFY(d.f.pasteboard->text.contains("CODE-" + id.toUpper()));
    QCOMPARE(sheet->copyButton()->text(), "Copied");
    QCOMPARE(sheet->shareMenu()->copyAction()->isEnabled(), true);

    // The spy has to exist before the click. wait() counts only signals that come after it starts,
    // so the sheet must finish from the event loop and not inside the click itself.
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::mouseClick(sheet->markButton(), Qt::LeftButton);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    // The dialog's finish says nothing about the service, so the test waits for the call and then
    // for the controller to be idle. Counting earlier could miss a second completion still on its
    // way.
    QVERIFY(route.waitForCalls(1));
    QTRY_VERIFY(!d.c.isWorking());
    // One completion of the five codes reached the service.
    int completions = 0;
    for (const auto &call : d.f.fake.calls()) {
        if (call.route.startsWith("POST") && call.params.contains("action"))
            ++completions;
    }
    QCOMPARE(completions, 1);
    QCOMPARE(route.calls()[0].json["codeIds"].toArray().size(), 5);
    // 6 in stock less the 5 marked leaves 1, and no code may remain reserved as prepared.
    QCOMPARE(d.stockCount(), 1);
    QCOMPARE(d.c.preparedIDs(), PreparedCodeIDs{});
}

// Closing is the undo of preparing: the codes go back to stock and the service hears nothing of
// it.
void HandoutSheetViewTest::closingAfterPreparingKeepsTheStock()
{
    HandoutDesk d(4);
    auto sheet = openSheet(d);
    QTest::mouseClick(child<QPushButton>(sheet.get(), "prepare"), Qt::LeftButton);
    QTRY_VERIFY(sheet->copyButton());
    // Without this check the later comparison with an empty set would also pass if nothing had
    // ever been prepared.
    QVERIFY(!d.c.preparedIDs().isEmpty());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QVERIFY(!sheet->isVisible());
    // The sheet is hidden at once, but the prepared codes are released later, so this check has to
    // wait.
    QTRY_COMPARE(d.c.preparedIDs(), PreparedCodeIDs{});
    QCOMPARE(d.stockCount(), 4);
    QCOMPARE(d.f.fake.calls().size(), 0);
}

// The quantity card's button is off while its batch is saved; when the save
// fails the card stays, says why, and the button has the focus again.
void HandoutSheetViewTest::failedPrepareKeepsTheFocus()
{
    HandoutDesk d(4);
    auto sheet = openSheet(d);
    // hasFocus() is true only in the active window, so the focus check at the end depends on this.
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    auto *prepare = child<QPushButton>(sheet.get(), "prepare");
    prepare->setFocus();
    // The store breaks only after the sheet has opened, so it is the saving of the batch that
    // fails.
    d.f.breakStore();
    QTest::keyClick(prepare, Qt::Key_Space);
    // Renders the busy state straight away. Returning to the event loop first could let the save
    // fail and enable the button again before its disabled state was seen.
    sheet->renderNow();
    QVERIFY(!prepare->isEnabled());
    QTRY_VERIFY(prepare->isEnabled());
    // Qt takes the focus from a widget that is disabled, so the sheet has to give it back on
    // failure.
    QVERIFY(prepare->hasFocus());
    QCOMPARE(sheet->state()->panel(), handout::HandoutSheetState::Panel::quantity);
    QVERIFY(sheet->state()->errorMessage()
            && sheet->state()->errorMessage()->startsWith(C::preparedCodesNotSavedPrefix));
    QCOMPARE(d.c.preparedIDs(), PreparedCodeIDs{});
}

// Prepared codes: Return in any field and Escape mark nothing handed out;
// marking is never the sheet's default.
void HandoutSheetViewTest::keysNeverMark()
{
    HandoutDesk d(6);
    auto sheet = openSheet(d);
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    QTest::mouseClick(child<QPushButton>(sheet.get(), "prepare"), Qt::LeftButton);
    QTRY_VERIFY(sheet->copyButton());
    QVERIFY(sheet->markButton()->isVisible() && sheet->markButton()->isEnabled());
    // A QDialog clicks its default button on Return in a field, so there must be none while
    // marking is on offer.
    QCOMPARE(sheet->defaultButton(), nullptr);
    const qsizetype count = testsupport::focusableControls(sheet.get()).size();
    for (qsizetype i = 0; i < count; ++i) {
        sheet->renderNow();
        // The list is fetched anew on each pass because a key press may rebuild the controls.
        // value(i) gives null when the new list is shorter, and that pass is skipped.
        QWidget *control = testsupport::focusableControls(sheet.get()).value(i);
        if (!control || qobject_cast<QAbstractButton *>(control))
            continue; // a button takes its own Return
        const QString what = testsupport::controlName(control); // the press may replace it
        testsupport::pressIn(control, Qt::Key_Return);
        QVERIFY2(sheet->isVisible(), qPrintable(what));
    }
    testsupport::pressIn(sheet->copyButton(), Qt::Key_Escape);
    QVERIFY(!sheet->isVisible());
    // A call that must not happen can't be waited for, so the event loop gets a moment in which a
    // late one would show.
    QTest::qWait(20);
    QCOMPARE(d.f.fake.calls().size(), 0);
    QCOMPARE(d.stockCount(), 6);
}

void HandoutSheetViewTest::returnConfirmationOpensOnCancel_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// Expired codes: the return's confirmation opens on Cancel, so Return or
// Escape as it opens return nothing.
void HandoutSheetViewTest::returnConfirmationOpensOnCancel()
{
    QFETCH(int, key);
    HandoutDesk d(3, details("oneTime", "production", expiredDay));
    auto sheet = openSheet(d);
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    sheet->renderNow();
    QPushButton *ret = nullptr;
    // The button is found by its title, after renderNow() has built the panel for expired codes.
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        if (button->text() == handout::HandoutSheetState::returnTitle)
            ret = button;
    QVERIFY(ret && ret->isEnabled());
    ret->click();
    // click() has returned with the box still open. The QPointer turns null if closing deletes the
    // box, which the wait below accepts as closed.
    QPointer<QMessageBox> box = sheet->findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowActive(box));
    // The key goes to whichever widget has the focus, so Cancel must have it first; otherwise the
    // Return row would test another button.
    QTRY_COMPARE(box->focusWidget(), box->button(QMessageBox::Cancel));
    QTest::keyClick(box->focusWidget(), Qt::Key(key));
    QTRY_VERIFY(!box || !box->isVisible());
    QTest::qWait(20);
    QCOMPARE(d.f.fake.calls().size(), 0);
    QCOMPARE(d.stockCount(), 3);
    QVERIFY(!sheet->state()->isConfirmingReturn());
}

// Both rows have the same path and code and differ in the host, so the host alone decides whether
// a QR code is drawn.
void HandoutSheetViewTest::oneCodeShowsItsTicket_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("qr");
    QTest::newRow("redemption link") << "https://apps.apple.com/redeem?code=CODE-A" << true;
    QTest::newRow("foreign link") << "https://evil.example/redeem?code=CODE-A" << false;
}

void HandoutSheetViewTest::oneCodeShowsItsTicket()
{
    QFETCH(QString, link);
    QFETCH(bool, qr);
    HandoutDesk d(2);
    Handoffs handoffs = d.c.handoffs();
    // The link is changed in a local copy and set back before the code is prepared and the sheet
    // opened.
    handoffs[0].codes[0].redeemUrl = link;
    d.c.setHandoffs(handoffs);
    // With one code already prepared the sheet opens on its ticket, so the widgets are looked up
    // without waiting.
    QVERIFY(d.prepare(1));
    auto sheet = openSheet(d);
    auto *view = child<PromoQRCodeView>(sheet.get(), "qr");
    QCOMPARE(view != nullptr, qr);
    if (view) {
        QCOMPARE(view->url().toString(), link);
        QCOMPARE(view->size(), QSize(230, 230));
    } else {
        QVERIFY(child<QLabel>(sheet.get(), "fallbackText")->text().startsWith("No current Apple redemption link"));
    }
    // The code's text and the copy button are there with either link; only the QR code depends on
    // it.
    QCOMPARE(child<QLabel>(sheet.get(), "code")->text(), "CODE-A");
    QCOMPARE(sheet->copyButton()->text(), "Copy Code");
}

void HandoutSheetViewTest::ticketTextsGetTheirHeight_data()
{
    QTest::addColumn<double>("textScale");
    QTest::newRow("usual text size") << 1.0;
    QTest::newRow("larger text") << 1.35;
}

// At the sheet's least width, the ticket's wrapped note gets the height of
// all its lines, however many the text size makes.
void HandoutSheetViewTest::ticketTextsGetTheirHeight()
{
    QFETCH(double, textScale);
    // The text scale belongs to a process-wide instance, so it outlives this test's sheet and
    // desk.
    kit::KippetMotion::instance().setTextScale(textScale);
    HandoutDesk d(2);
    QVERIFY(d.prepare(1)); // no redemption link: the ticket shows its note
    auto sheet = openSheet(d);
    sheet->renderNow();
    sheet->resize(sheet->minimumSize());
    // The resize reaches the wrapped label through layout events, which must run before its height
    // is read.
    QTest::qWait(1);
    QCoreApplication::processEvents();
    auto *note = child<QLabel>(sheet.get(), "fallbackText");
    // Put back ahead of the checks on the note, since a failed one returns at once and would leave
    // the larger text to later tests.
    kit::KippetMotion::instance().setTextScale(1.0);
    QVERIFY(note);
    QVERIFY2(note->height() >= note->heightForWidth(note->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(note->height()).arg(note->heightForWidth(note->width()))));
}

void HandoutSheetViewTest::pictures()
{
    // stock is the number of codes on the desk and prepared how many of them are reserved before
    // the sheet opens: 6 and 5 leave one in stock. With gone the app stays listed but without its
    // offers.
    struct Case {
        const char *name;
        qsizetype stock;
        qint64 prepared;
        std::optional<WharfenPromoDetails> details;
        bool links;
        bool gone;
    };
    const QList<Case> cases{
        {"prepared-one", 3, 1, details(), true, false},
        {"prepared-one-no-link", 3, 1, details(), false, false},
        {"prepared-three", 3, 3, details(), true, false},
        {"prepared-five", 6, 5, details(), true, false},
        {"quantity", 5, 0, details(), true, false},
        {"quantity-sandbox", 1, 0, details("oneTime", "sandbox"), true, false},
        {"prepared-one-sandbox", 2, 1, details("oneTime", "sandbox"), true, false},
        {"expired", 3, 0, details("oneTime", "production", expiredDay), true, false},
        {"finished", 0, 0, details(), true, false},
        {"unavailable", 3, 0, details(), true, true},
    };
    for (const Case &c : cases) {
        HandoutDesk d(c.stock, c.details);
        if (c.links && c.stock > 0)
            d.linkCodes();
        if (c.gone)
            d.c.setProducts({app("app-1", {})});
        // Made anew in each appearance; a closed sheet gives its prepared
        // codes back, so each opening prepares them again.
        bool prepared = true;
        // Problems are collected here and checked after rendering, because a failed QtTest check
        // does a plain return, which a lambda returning a widget can't contain.
        QStringList foreignButtons;
        const auto images = testsupport::renderMadeScreen(
            [&]() -> std::unique_ptr<QWidget> {
                if (c.prepared > 0)
                    prepared = d.prepare(c.prepared) && prepared;
                auto sheet = openSheet(d);
                if (QString(c.name) == "expired")
                    sheet->state()->shareFailed(QStringLiteral("Could not reach Wharfen. Your codes stay on this device."));
                sheet->renderNow();
                // Close and every other button are the kit's, drawn in the
                // sheet's appearance.
                for (const QPushButton *button : sheet->findChildren<QPushButton *>())
                    if (!qobject_cast<const kit::KippetButtonBase *>(button))
                        foreignButtons.append(button->text());
                return sheet;
            },
            QStringLiteral("views/handout"), QStringLiteral("sheet-") + c.name, {480, 760});
        QVERIFY(prepared);
        QCOMPARE(images.size(), 8);
        QCOMPARE(foreignButtons, QStringList());
        // The ticket's QR code scans as the code's redemption link, at
        // every size, scale and appearance; nothing else shows one.
        const QStringList expected = QString(c.name) == "prepared-one"
                                         ? QStringList{"https://apps.apple.com/redeem?code=CODE-A"}
                                         : QStringList{};
        // Whole lists are compared, so an extra QR code fails too. The sandbox ticket has one
        // linked code as well and must still show none.
        for (const auto &image : images)
            QCOMPARE(decodeQRCodes(image.image), expected);
    }
}

QTEST_MAIN(HandoutSheetViewTest)
#include "tst_handoutsheetview.moc"
