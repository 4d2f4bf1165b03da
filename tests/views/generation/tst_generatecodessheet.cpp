/*
 * Drives the code generation sheet the way a user does, with clicks, typed keys and closing,
 * against a fake Wharfen service, and checks both the widgets and what reached the service. The
 * tests build a GenerateFixture, call makeReady, open the sheet through openSheet, then act, let
 * the state settle and draw again before they look at widgets. That order matters because a redraw
 * may replace widgets, so a pointer taken earlier can be stale. Sheets are held in a QPointer,
 * which turns null once the dialog is destroyed; this is how the tests see that it closed.
 */
#include "generation/WharfenCodeGenerationController.h"
#include "kit/KippetButtons.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/support/ScreenImages.h"
#include "tests/support/SheetKeys.h"
#include "tests/views/generation/GenerateFixture.h"
#include "views/generation/GenerateCodesSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace kippet;
using namespace kippet::generatetest;
using generationview::GenerateButton;
using generationview::GenerateCodesSheet;
using generationview::GenerateCodesState;
using testsupport::FakeWharfenService;

namespace {

const QString sheetPictures = QStringLiteral("views/generation");

// Draws pending changes first, so that the lookup sees the buttons of the current state. The
// object name is built from the enum's number: a kind with the value 3 is looked up as "action-3".
// Gives null when the sheet has no such button. After a further redraw, ask again instead of
// keeping the pointer.
QPushButton *sheetAction(GenerateCodesSheet *sheet, GenerateButton::Kind kind)
{
    sheet->renderNow();
    return sheet->findChild<QPushButton *>(QStringLiteral("action-%1").arg(int(kind)));
}

// Runs the event loop until the shown request has a job with the given next action, and gives
// false when QTest's default wait of five seconds runs out. The intent is fetched anew on each
// pass, since at first there may be no intent or no job in it, and both change as answers arrive.
bool jobWaitsFor(GenerateCodesState *state, const QString &nextAction)
{
    return QTest::qWaitFor([&] {
        const auto intent = state->activeIntent();
        return intent && intent->job && intent->job->nextAction == nextAction;
    });
}

// Looks under product p1 alone, so the same offer id under another product does not count. It
// reads the controller's live list, which shows that an import reached this device and not merely
// the service.
bool listsOffer(const WharfenSyncController &sync, const QString &offerID)
{
    for (const auto &product : sync.products())
        for (const auto &offer : product.offers)
            if (product.id == QLatin1String("p1") && offer.id == offerID)
                return true;
    return false;
}

} // namespace

// Each test slot has its own fixture, so no jobs, settings or call counts pass from one test to
// the next. Several tests depend on real keyboard focus and wait for the sheet's window to become
// active.
class TestGenerateCodesSheet : public QObject {
    Q_OBJECT

    // A sheet over a plain window, shown, its loads finished.
    static GenerateCodesSheet *openSheet(GenerateFixture &f, QWidget &window)
    {
        QDialog *dialog = generationview::makeGenerateCodesSheet(*f.controller, f.app(), true, [] {}, &window);
        auto *sheet = qobject_cast<GenerateCodesSheet *>(dialog);
        // Settings and clock are swapped before show(), so that whatever showing the sheet starts
        // already works with the fixture's file and time. The path is copied into the lambda,
        // which therefore holds no reference to the fixture; each call opens a new QSettings on
        // the same ini file.
        sheet->state()->setSettingsFactory(
            [path = f.settingsPath] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
        sheet->state()->setClock(f.clock);
        dialog->show();
        // qFatal and not QVERIFY, because QVERIFY returns without a value and cannot be used in a
        // function that returns a pointer. Going on with a half-loaded sheet would make later
        // checks fail for the wrong reason.
        if (!f.settle(*sheet->state()))
            qFatal("the sheet did not finish loading");
        sheet->renderNow();
        return sheet;
    }

private Q_SLOTS:
    // Qt Test runs this once before the other slots. It fixes how numbers are written in the
    // sheet's texts, whatever locale the machine has.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // 500 codes from the form to this device: generate, follow the job,
    // save the codes to Wharfen, and the new offer is in the live list.
    void generateAndImport()
    {
        GenerateFixture f;
        f.makeReady();
        QWidget window;
        window.resize(900, 760);
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        GenerateCodesState *state = sheet->state();
        // Window modal: input to the parent window is blocked while the app's other windows stay
        // usable.
        QVERIFY(sheet->windowModality() == Qt::WindowModal);
        QVERIFY(sheet->minimumSize() == QSize(500, 560));
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("choosing"), QSize(560, 680));
        // Cancel is the kit's header button; it keeps its place in the
        // toolbar when a finished sheet hides it.
        QPushButton *cancel = nullptr;
        for (QPushButton *button : sheet->findChildren<QPushButton *>())
            if (button->accessibleName() == QStringLiteral("Cancel"))
                cancel = button;
        QVERIFY(cancel);
        QVERIFY(qobject_cast<kit::KippetButtonBase *>(cancel));
        QVERIFY(cancel->isVisible());
        QVERIFY(cancel->sizePolicy().retainSizeWhenHidden());
        // The new offer and the open options are there for one picture of the taller form. Both
        // are put back afterwards, so the batch below is generated with the existing offer-1.
        state->setOfferID(GenerateCodesState::newOfferKey);
        state->setMoreOptionsExpanded(true);
        sheet->renderNow();
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("choosing-new-offer"), QSize(560, 900));
        state->setOfferID(QStringLiteral("offer-1"));
        state->setMoreOptionsExpanded(false);

        // Looked up after the offer was put back, so title and enabled state belong to the final
        // form. 500 is the quantity the form starts with when nothing is stored.
        QPushButton *generate = sheetAction(sheet, GenerateButton::Kind::generate);
        QVERIFY(generate);
        QCOMPARE(generate->text(), QStringLiteral("Generate 500 Codes"));
        QVERIFY(generate->isEnabled());
        QTest::mouseClick(generate, Qt::LeftButton);
        sheet->renderNow();
        // Saved first, then sent: the saved request shows as being prepared.
        QVERIFY(state->isSubmitting());
        QCOMPARE(state->savedRequestCase(*state->activeIntent()), generationview::SavedRequestCase::preparing);
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("running"), QSize(560, 680));

        // The wait ends as soon as the job asks for its review, when other work of the state may
        // still be running. settle() waits that out before the next button is looked up and
        // pressed.
        QVERIFY(jobWaitsFor(state, QStringLiteral("reviewImport")));
        QVERIFY(f.settle(*state));
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("review"), QSize(560, 680));
        QPushButton *save = sheetAction(sheet, GenerateButton::Kind::continueJob);
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Save Codes to Wharfen"));
        QTest::mouseClick(save, Qt::LeftButton);

        QVERIFY(jobWaitsFor(state, QStringLiteral("none")));
        QVERIFY(f.settle(*state));
        // A next action of "none" does not by itself mean success, as a failed job can carry it
        // too, so the status is compared separately.
        QCOMPARE(state->activeIntent()->job->status, QStringLiteral("completed"));
        QVERIFY(listsOffer(*f.controller, f.jobs->offerId));
        // One batch and one import show that following the job and saving the codes repeated no
        // step that has an effect. The count in the first prepare call shows that the number on
        // the button is the number sent.
        QCOMPARE(f.jobs->batchesCreated(), 1);
        QCOMPARE(f.jobs->importsApplied(), 1);
        QCOMPARE(f.jobs->prepare.calls().first().json.value(QStringLiteral("count")).toInt(), 500);
        // A production batch leaves its quantity as the app's next start value. It is read from
        // the settings and not from the state, which proves that it was written.
        const auto defaults = generationview::KippetGenerateDefaults::load(QStringLiteral("p1"), *f.settings());
        QVERIFY(defaults && defaults->count == 500);

        sheet->renderNow();
        auto *headline = sheet->findChild<QLabel *>(QStringLiteral("resultHeadline"));
        QVERIFY(headline);
        // Just the fixed start is compared, so the test does not depend on the text after "in".
        QVERIFY(headline->text().startsWith(QStringLiteral("500 codes in ")));
        QVERIFY(state->isFinished());
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("finished"), QSize(560, 680));

        QPushButton *done = sheetAction(sheet, GenerateButton::Kind::done);
        QVERIFY(done);
        QTest::mouseClick(done, Qt::LeftButton);
        QTRY_VERIFY(!sheet);
    }

    // Typing and toggling redraw the form without losing the field being
    // typed in or the group that is open.
    void formEdits()
    {
        GenerateFixture f;
        f.makeReady();
        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        GenerateCodesState *state = sheet->state();
        // Qt gives keyboard focus only within the active window; without this wait, hasFocus()
        // below could fail for a reason that has nothing to do with the redraw.
        QVERIFY(QTest::qWaitForWindowActive(sheet));

        auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
        QVERIFY(name);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Spring"));
        QTRY_COMPARE(state->publicName(), QStringLiteral("Spring"));
        QTest::qWait(20); // the redraw
        // The redraw may have replaced the line edit, so it is found again by name. Position 6 is
        // the end of "Spring": if the redraw had put the cursor back to 0, the next keys would
        // give " saleSpring".
        name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
        QTRY_VERIFY(name->hasFocus());
        QCOMPARE(name->cursorPosition(), 6);
        QTest::keyClicks(name, QStringLiteral(" sale"));
        QTRY_COMPARE(state->publicName(), QStringLiteral("Spring sale"));

        // Regions are part of a new offer, so this choice and a redraw come before the regions
        // header is looked up.
        state->setOfferID(GenerateCodesState::newOfferKey);
        state->setMoreOptionsExpanded(true);
        sheet->renderNow();
        sheet->findChild<QToolButton *>(QStringLiteral("regionsHeader"))->click();
        auto *usa = sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"));
        QVERIFY(usa && usa->isVisibleTo(sheet));
        usa->click();
        // USA starts out chosen, so one click takes it away and leaves CAN. The state is read
        // before the redraw, the box again after it, so both sides of the change are covered.
        QCOMPARE(state->territories(), QSet<QString>{QStringLiteral("CAN")});
        sheet->renderNow();
        usa = sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"));
        QVERIFY(usa->isVisibleTo(sheet)); // the group stayed open
        QVERIFY(!usa->isChecked());
        sheet->reject();
        QTRY_VERIFY(!sheet);
    }

    // The generation outlives the sheet: closed while it runs and opened
    // again, the sheet shows the same job, and Apple made one batch.
    void closeDuringGeneration()
    {
        GenerateFixture f;
        f.makeReady();
        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        QTest::mouseClick(sheetAction(sheet, GenerateButton::Kind::generate), Qt::LeftButton);
        // Asked of the controller and not of the sheet, since the controller is what has to carry
        // on once the sheet is gone.
        QVERIFY(f.generation().isWorking());
        QCOMPARE(sheet->state()->cancelTitle(), QStringLiteral("Close"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);

        QTRY_VERIFY(!f.generation().isWorking());
        // Opened on the same fixture, hence on the same controller and service, so it has to find
        // the job that the first sheet started.
        QPointer<GenerateCodesSheet> again = openSheet(f, window);
        const auto intent = again->state()->activeIntent();
        QVERIFY(intent && intent->job);
        QCOMPARE(f.jobs->jobs().size(), 1);
        QCOMPARE(intent->job->id, f.jobs->jobs().first().id);
        QCOMPARE(intent->job->nextAction, QStringLiteral("reviewImport"));
        // A single prepare call shows that the second sheet took up the stored request and did not
        // send it again.
        QCOMPARE(f.jobs->prepare.count(), 1);
        QCOMPARE(f.jobs->batchesCreated(), 1);
        QCOMPARE(sheetAction(again, GenerateButton::Kind::continueJob)->text(), QStringLiteral("Save Codes to Wharfen"));
        again->reject();
        QTRY_VERIFY(!again);
    }

    // Return with the focus anywhere but on the spending button spends
    // nothing: not from a field just typed in (the button still reading the
    // old quantity), nor from Cancel, which cancels. On a prepared job
    // neither Return nor Escape creates the Apple batch, and Escape keeps
    // the prepared job on the service; only the Cancel button cancels it.
    void keysNeverSpend()
    {
        // The first pass has the plain form, where Generate is the button that spends. The second
        // has a job that is prepared but not started, where the continue button does. The fixture
        // is built inside the loop so that the counts start at zero in both.
        for (const bool prepared : {false, true}) {
            GenerateFixture f;
            f.makeReady();
            if (prepared) {
                auto &generation = f.generation();
                generation.selectProduct(QStringLiteral("p1"), f.session());
                auto request = testsupport::generationRequest(QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
                auto intent =
                    testsupport::generationIntent(QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F6"), QStringLiteral("p1"), f.clock->now());
                intent.requestJSON = request.encoded();
                intent.job = testsupport::generationJob(request, QStringLiteral("p1"));
                generation.saveIntents({intent}, f.session());
                // The service gets the same job as the stored intent: the sheet shows the one, and
                // the cancellation at the end is checked on the other.
                f.jobs->put(*intent.job);
            }
            QWidget window;
            window.show();
            QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            GenerateCodesState *state = sheet->state();
            // Guards the setup: if the prepared job were not shown, the second pass would merely
            // test the plain form again.
            QCOMPARE(bool(state->activeIntent()), prepared);
            QPushButton *spend = sheetAction(sheet, prepared ? GenerateButton::Kind::continueJob
                                                             : GenerateButton::Kind::generate);
            QVERIFY(spend && spend->isEnabled());
            // QDialog clicks its default button on Return when the focused widget leaves the key
            // alone. With none set, Return in a field has no button to fall through to.
            QCOMPARE(sheet->defaultButton(), nullptr);

            if (!prepared) {
                // A new quantity typed, then Return in the same field.
                auto *count = sheet->findChild<QLineEdit *>(QStringLiteral("countField"));
                QVERIFY(count);
                count->setFocus();
                // Selecting the old quantity lets the typed digits replace it; otherwise they
                // would be added to the 500 already there.
                count->selectAll();
                QTest::keyClicks(count, QStringLiteral("300"));
                QTest::keyClick(count, Qt::Key_Return);
                QVERIFY(f.settle(*state));
                QCOMPARE(state->count(), 300);
                QCOMPARE(f.jobs->prepare.count(), 0);
            }
            // The number of controls is taken once, but the list is built again on each pass
            // because a redraw can replace them. If there are fewer by then, value(i) gives null
            // past the end and the check below skips it.
            const qsizetype controls = testsupport::focusableControls(sheet).size();
            for (qsizetype i = 0; i < controls; ++i) {
                sheet->renderNow();
                QWidget *control = testsupport::focusableControls(sheet).value(i);
                // Buttons take their own Return; the spending one is meant
                // to, the rest are tried below or only open things.
                if (!control || (qobject_cast<QAbstractButton *>(control) && !qobject_cast<QCheckBox *>(control)))
                    continue;
                const QString what = testsupport::controlName(control); // the press may replace it
                testsupport::pressIn(control, Qt::Key_Return);
                QVERIFY(f.settle(*state));
                // One assertion serves all the controls, so the control's name is the failure
                // message.
                QVERIFY2(f.jobs->prepare.count() == 0 && f.jobs->batchesCreated() == 0,
                         qPrintable(what));
            }
            QVERIFY(sheet->isVisible());
            // Escape closes; a prepared job stays prepared.
            testsupport::pressIn(sheet->findChildren<QPushButton *>().first(), Qt::Key_Escape);
            QTRY_VERIFY(!sheet);
            // Gives the event loop time for a call that closing might have queued, so that the
            // zero counts are not read too early.
            QTest::qWait(20);
            QCOMPARE(f.jobs->prepare.count(), 0);
            QCOMPARE(f.jobs->batchesCreated(), 0);
            if (prepared)
                QCOMPARE(f.jobs->jobs().first().status, QStringLiteral("prepared"));

            // Cancel + Return: Cancel, which cancels the prepared job.
            QPointer<GenerateCodesSheet> again = openSheet(f, window);
            QVERIFY(QTest::qWaitForWindowActive(again));
            QPushButton *cancel = nullptr;
            for (QPushButton *button : again->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Cancel"))
                    cancel = button;
            QVERIFY(cancel);
            testsupport::pressIn(cancel, Qt::Key_Return);
            QTRY_VERIFY(!again);
            QCOMPARE(f.jobs->prepare.count(), 0);
            QCOMPARE(f.jobs->batchesCreated(), 0);
            if (prepared)
                QCOMPARE(f.jobs->jobs().first().status, QStringLiteral("cancelled"));
        }
    }

    // Apple is not connected: the setup card stands in for the form.
    void setupNeeded()
    {
        GenerateFixture f;
        // reset() drops the fixture's answer, and from then on each purchases request fails with
        // 409. This is set before the sheet opens, because its first load has to meet the failure.
        f.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases"))
            .reset()
            .byDefault(FakeWharfenService::failure(409, QStringLiteral("apple_not_connected"),
                                                   QStringLiteral("Apple is not connected.")));
        f.makeReady();
        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        QCOMPARE(sheet->state()->setupIssue(), WharfenGenerationSetupIssue::connectionMissing);
        QCOMPARE(sheet->state()->mainPart(), generationview::GenerateMainPart::none);
        // The setup card already tells what is wrong, so the same failure must not appear a second
        // time as an error.
        QVERIFY(!sheet->findChild<QWidget *>(QStringLiteral("generateError")));
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("setup-needed"), QSize(560, 680));

        // Fixed in Wharfen Admin: checking again brings the form back.
        f.servePurchases({testsupport::generationOptions().purchase});
        // The service answers again, but the card is still up because the sheet has not asked
        // since; it takes the press below.
        sheet->renderNow();
        auto *checkAgain = sheet->findChild<QPushButton *>(QStringLiteral("checkSetupAgain"));
        QVERIFY(checkAgain && checkAgain->isEnabled());
        QTest::mouseClick(checkAgain, Qt::LeftButton);
        QVERIFY(f.settle(*sheet->state()));
        QCOMPARE(sheet->state()->setupIssue(), std::nullopt);
        // The check goes on past the purchase list to the options of the single purchase, so the
        // form can be used at once.
        QVERIFY(sheet->state()->selectedOptions());
        sheet->reject();
        QTRY_VERIFY(!sheet);
    }

    // A job that Apple refused: its review with the service's message.
    void failedJob()
    {
        GenerateFixture f;
        f.makeReady();
        auto &generation = f.generation();
        generation.selectProduct(QStringLiteral("p1"), f.session());
        const QString id = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F6");
        auto intent = testsupport::generationIntent(id, QStringLiteral("p1"), f.clock->now());
        auto request = testsupport::generationRequest(id);
        // A label with automatic format would take this name for rich text and show "Spring
        // launch" in bold. The loop below looks for a label that holds the raw text and is set to
        // plain text.
        request.publicName = QStringLiteral("Spring <b>launch</b>");
        intent.job = testsupport::generationJob(request, QStringLiteral("p1"), QStringLiteral("failed"),
                                                QStringLiteral("retry"));
        intent.job->message = QStringLiteral("Apple refused the batch: the offer is not active.");
        generation.saveIntents({intent}, f.session());
        f.jobs->put(*intent.job);

        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        // Chosen by id, so the failed request is shown whatever the sheet would pick by itself.
        sheet->state()->setActiveIntentID(id);
        sheet->renderNow();
        QCOMPARE(sheet->state()->savedRequestCase(*sheet->state()->activeIntent()),
                 generationview::SavedRequestCase::review);
        bool shownPlain = false;
        for (QLabel *label : sheet->findChildren<QLabel *>())
            shownPlain |= label->text() == QStringLiteral("Spring <b>launch</b>") && label->textFormat() == Qt::PlainText;
        QVERIFY(shownPlain);
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("failed"), QSize(560, 680));
        sheet->reject();
        QTRY_VERIFY(!sheet);
    }
};

// The .moc include has to follow because the class with Q_OBJECT is declared in a source file and
// not in a header.
QTEST_MAIN(TestGenerateCodesSheet)
#include "tst_generatecodessheet.moc"
