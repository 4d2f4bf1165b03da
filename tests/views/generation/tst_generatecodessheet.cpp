#include "generation/WharfenCodeGenerationController.h"
#include "kit/KippetButtons.h"
#include "kit/KippetDisclosureGroup.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/support/ScreenImages.h"
#include "tests/support/SheetKeys.h"
#include "tests/views/generation/GenerateFixture.h"
#include "views/generation/GenerateCodesSheet.h"
#include "views/offermgmt/PromoDetailsSummary.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::generatetest;
using generationview::GenerateButton;
using generationview::GenerateCodesSheet;
using generationview::GenerateCodesState;
using testsupport::FakeWharfenService;

namespace {

const QString sheetPictures = QStringLiteral("views/generation");

QPushButton *sheetAction(GenerateCodesSheet *sheet, GenerateButton::Kind kind)
{
    sheet->renderNow();
    return sheet->findChild<QPushButton *>(QStringLiteral("action-%1").arg(int(kind)));
}

bool jobWaitsFor(GenerateCodesState *state, const QString &nextAction)
{
    return QTest::qWaitFor([&] {
        const auto intent = state->activeIntent();
        return intent && intent->job && intent->job->nextAction == nextAction;
    });
}

bool listsOffer(const WharfenSyncController &sync, const QString &offerID)
{
    for (const auto &product : sync.products())
        for (const auto &offer : product.offers)
            if (product.id == QLatin1String("p1") && offer.id == offerID)
                return true;
    return false;
}

// A change of what the sheet shows that reaches it from outside: a sync
// bringing a changed live list, or a changed policy.
void changeFromOutside(GenerateFixture &f, const QString &change)
{
    if (change == QLatin1String("live list")) {
        QList<WharfenPromoProduct> products = f.controller->products();
        WharfenPromoProduct other;
        other.id = QStringLiteral("p2");
        other.name = QStringLiteral("Another App");
        products.append(other);
        f.controller->setProducts(products);
    } else {
        f.controller->setPolicy(synctest::policy(7, 40));
    }
}

} // namespace

class TestGenerateCodesSheet : public QObject {
    Q_OBJECT

    // A sheet over a plain window, shown, its loads finished.
    static GenerateCodesSheet *openSheet(GenerateFixture &f, QWidget &window)
    {
        QDialog *dialog = generationview::makeGenerateCodesSheet(*f.controller, f.app(), true, [] {}, &window);
        auto *sheet = qobject_cast<GenerateCodesSheet *>(dialog);
        sheet->state()->setSettingsFactory(
            [path = f.settingsPath] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
        sheet->state()->setClock(f.clock);
        dialog->show();
        if (!f.settle(*sheet->state()))
            qFatal("the sheet did not finish loading");
        sheet->renderNow();
        return sheet;
    }

private Q_SLOTS:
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
        state->setOfferID(GenerateCodesState::newOfferKey);
        state->setMoreOptionsExpanded(true);
        sheet->renderNow();
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("choosing-new-offer"), QSize(560, 900));
        state->setOfferID(QStringLiteral("offer-1"));
        state->setMoreOptionsExpanded(false);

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

        QVERIFY(jobWaitsFor(state, QStringLiteral("reviewImport")));
        QVERIFY(f.settle(*state));
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("review"), QSize(560, 680));
        // The batch's offer details are told by the details summary.
        auto *detailsHeader = sheet->findChild<QToolButton *>(QStringLiteral("offerDetails"));
        QVERIFY(detailsHeader);
        auto *detailsGroup = qobject_cast<kit::KippetDisclosureGroup *>(detailsHeader->parentWidget());
        QVERIFY(detailsGroup && qobject_cast<offermgmt::PromoDetailsSummary *>(detailsGroup->content()));
        QPushButton *save = sheetAction(sheet, GenerateButton::Kind::continueJob);
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Save Codes to Wharfen"));
        QTest::mouseClick(save, Qt::LeftButton);

        QVERIFY(jobWaitsFor(state, QStringLiteral("none")));
        QVERIFY(f.settle(*state));
        QCOMPARE(state->activeIntent()->job->status, QStringLiteral("completed"));
        QVERIFY(listsOffer(*f.controller, f.jobs->offerId));
        QCOMPARE(f.jobs->batchesCreated(), 1);
        QCOMPARE(f.jobs->importsApplied(), 1);
        QCOMPARE(f.jobs->prepare.calls().first().json.value(QStringLiteral("count")).toInt(), 500);
        const auto defaults = generationview::KippetGenerateDefaults::load(QStringLiteral("p1"), *f.settings());
        QVERIFY(defaults && defaults->count == 500);

        sheet->renderNow();
        auto *headline = sheet->findChild<QLabel *>(QStringLiteral("resultHeadline"));
        QVERIFY(headline);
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
        QVERIFY(QTest::qWaitForWindowActive(sheet));

        auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
        QVERIFY(name);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Spring"));
        QTRY_COMPARE(state->publicName(), QStringLiteral("Spring"));
        QTest::qWait(20); // the redraw
        name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
        QTRY_VERIFY(name->hasFocus());
        QCOMPARE(name->cursorPosition(), 6);
        QTest::keyClicks(name, QStringLiteral(" sale"));
        QTRY_COMPARE(state->publicName(), QStringLiteral("Spring sale"));

        state->setOfferID(GenerateCodesState::newOfferKey);
        state->setMoreOptionsExpanded(true);
        sheet->renderNow();
        sheet->findChild<QToolButton *>(QStringLiteral("regionsHeader"))->click();
        auto *usa = sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"));
        QVERIFY(usa && usa->isVisibleTo(sheet));
        usa->click();
        QCOMPARE(state->territories(), QSet<QString>{QStringLiteral("CAN")});
        sheet->renderNow();
        usa = sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"));
        QVERIFY(usa->isVisibleTo(sheet)); // the group stayed open
        QVERIFY(!usa->isChecked());
        sheet->reject();
        QTRY_VERIFY(!sheet);
    }

    // Whatever the user is in survives a change of the state: the focus,
    // typed text with its cursor and undo, a date typed section by section,
    // an open list or calendar, an open group, and a press started before.
    void survivesAChange_data()
    {
        QTest::addColumn<QString>("interaction");
        QTest::addColumn<QString>("change");
        QTest::newRow("typing a name, a sync") << "typing" << "live list";
        QTest::newRow("typing a name, a policy") << "typing" << "policy";
        QTest::newRow("typing a name, minimised and restored") << "typing" << "restore";
        QTest::newRow("typing a date, a sync") << "date" << "live list";
        QTest::newRow("stepping a date's day") << "date keys" << "none";
        QTest::newRow("open picker, a sync") << "picker" << "live list";
        QTest::newRow("open picker, a policy") << "picker" << "policy";
        QTest::newRow("open calendar, a sync") << "calendar" << "live list";
        QTest::newRow("open group, a sync") << "group" << "live list";
        QTest::newRow("press on Generate, a sync") << "press" << "live list";
        QTest::newRow("press on Generate after typing a count") << "typed count" << "none";
    }

    void survivesAChange()
    {
        QFETCH(QString, interaction);
        QFETCH(QString, change);
        GenerateFixture f;
        f.makeReady();
        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        GenerateCodesState *state = sheet->state();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QSignalSpy changed(state, &GenerateCodesState::changed);
        const auto changeAndRedraw = [&] {
            if (change == QLatin1String("none"))
                return;
            if (change == QLatin1String("restore")) {
                // Shown again, the sheet loads nothing again.
                const int loads = f.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases")).count();
                QVERIFY(loads > 0);
                sheet->setWindowState(Qt::WindowMinimized);
                QTest::qWait(20);
                sheet->setWindowState(Qt::WindowNoState);
                QTest::qWait(20);
                sheet->renderNow();
                QCOMPARE(f.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases")).count(), loads);
                QVERIFY(QTest::qWaitForWindowActive(sheet));
                return;
            }
            changeFromOutside(f, change);
            QVERIFY(changed.count() > 0 || QTest::qWaitFor([&] { return changed.count() > 0; }));
            QTest::qWait(20); // the redraw on the next turn
            sheet->renderNow();
        };

        if (interaction == QLatin1String("typing")) {
            QPointer<QLineEdit> name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("Spring"));
            name->setCursorPosition(2);
            changeAndRedraw();
            QVERIFY(name);
            QCOMPARE(sheet->findChild<QLineEdit *>(QStringLiteral("publicName")), name.data());
            QVERIFY(name->hasFocus());
            QCOMPARE(name->cursorPosition(), 2);
            QCOMPARE(name->text(), QStringLiteral("Spring"));
            QTest::keyClick(name, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(name->text() != QStringLiteral("Spring")); // the typing is undone
        } else if (interaction == QLatin1String("date")) {
            QPointer<QDateEdit> expires = sheet->findChild<QDateEdit *>(QStringLiteral("expiresOn"));
            expires->setFocus();
            expires->setSelectedSection(QDateTimeEdit::DaySection);
            QTest::keyClick(expires, Qt::Key_2);
            QTest::qWait(20);
            changeAndRedraw();
            QVERIFY(expires && expires->hasFocus());
            QCOMPARE(expires->currentSection(), QDateTimeEdit::DaySection);
            QTest::keyClick(expires, Qt::Key_0);
            QCOMPARE(expires->date().day(), 20);
            QTRY_VERIFY(state->expiresOn().endsWith(QStringLiteral("-20")));
        } else if (interaction == QLatin1String("date keys")) {
            // Each step writes the state and redraws; the day stays the
            // section being stepped.
            QPointer<QDateEdit> expires = sheet->findChild<QDateEdit *>(QStringLiteral("expiresOn"));
            const QDate start = expires->date();
            expires->setFocus();
            expires->setSelectedSection(QDateTimeEdit::DaySection);
            for (int step = 0; step < 3; ++step) {
                QTest::keyClick(expires, Qt::Key_Up);
                QTest::qWait(20);
            }
            QVERIFY(expires);
            QCOMPARE(expires->date(), start.addDays(3));
            QCOMPARE(state->expiresOn(), start.addDays(3).toString(QStringLiteral("yyyy-MM-dd")));
        } else if (interaction == QLatin1String("picker")) {
            QPointer<QComboBox> picker = sheet->findChild<QComboBox *>(QStringLiteral("offerPicker"));
            picker->setFocus();
            picker->showPopup();
            QTRY_VERIFY(picker->view()->isVisible());
            changeAndRedraw();
            QVERIFY(picker);
            QVERIFY(picker->view()->isVisible());
            picker->hidePopup();
        } else if (interaction == QLatin1String("calendar")) {
            QPointer<QDateEdit> expires = sheet->findChild<QDateEdit *>(QStringLiteral("expiresOn"));
            expires->setFocus();
            // The arrow at the field's trailing edge opens the calendar.
            QTest::mouseClick(expires, Qt::LeftButton, {}, QPoint(expires->width() - 6, expires->height() / 2));
            QTRY_VERIFY(expires->calendarWidget() && expires->calendarWidget()->isVisible());
            changeAndRedraw();
            QVERIFY(expires);
            QVERIFY(expires->calendarWidget()->isVisible());
            expires->calendarWidget()->window()->hide();
        } else if (interaction == QLatin1String("group")) {
            state->setOfferID(GenerateCodesState::newOfferKey);
            state->setMoreOptionsExpanded(true);
            sheet->renderNow();
            QPointer<QToolButton> regions = sheet->findChild<QToolButton *>(QStringLiteral("regionsHeader"));
            regions->setFocus();
            QTest::keyClick(regions, Qt::Key_Space);
            QVERIFY(sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"))->isVisibleTo(sheet));
            changeAndRedraw();
            QVERIFY(regions && regions->hasFocus());
            QVERIFY(sheet->findChild<QCheckBox *>(QStringLiteral("region-USA"))->isVisibleTo(sheet));
        } else {
            if (interaction == QLatin1String("typed count")) {
                // The number is committed when the press takes the focus.
                QLineEdit *count = sheet->findChild<QLineEdit *>(QStringLiteral("countField"));
                count->setFocus();
                count->selectAll();
                QTest::keyClicks(count, QStringLiteral("20"));
            }
            QPointer<QPushButton> generate = sheetAction(sheet, GenerateButton::Kind::generate);
            QTest::mousePress(generate, Qt::LeftButton);
            QTest::qWait(20);
            changeAndRedraw();
            QVERIFY(generate);
            QTest::mouseRelease(generate, Qt::LeftButton);
            QTRY_VERIFY(f.jobs->prepare.count() == 1);
            const qint64 expected = interaction == QLatin1String("typed count") ? 20 : 500;
            QCOMPARE(f.jobs->prepare.calls().first().json.value(QStringLiteral("count")).toInt(), expected);
            QVERIFY(f.settle(*state));
        }
        sheet->reject();
        QTRY_VERIFY(!sheet);
    }

    // The earlier requests keep their rows by request: one more saved
    // leaves the row the focus is on where it is, and the shown request's
    // details open.
    void earlierRequestsKeepTheirRows()
    {
        GenerateFixture f;
        f.makeReady();
        auto &generation = f.generation();
        generation.selectProduct(QStringLiteral("p1"), f.session());
        const auto intentWith = [&](const QString &id, const QString &name) {
            auto intent = testsupport::generationIntent(id, QStringLiteral("p1"), f.clock->now());
            auto request = testsupport::generationRequest(id);
            request.publicName = name;
            intent.job = testsupport::generationJob(request, QStringLiteral("p1"), QStringLiteral("running"),
                                                    QStringLiteral("wait"));
            return intent;
        };
        const QString first = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F1");
        const QString second = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F2");
        generation.saveIntents({intentWith(first, QStringLiteral("First")), intentWith(second, QStringLiteral("Second"))},
                               f.session());
        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QCOMPARE(sheet->state()->activeIntent()->id, first);
        // The shown request's details open, the other's row focused.
        QPointer<QToolButton> details = sheet->findChild<QToolButton *>(QStringLiteral("offerDetails"));
        details->click();
        QPointer<QToolButton> row = sheet->findChild<QToolButton *>(QStringLiteral("earlier-") + second);
        QVERIFY(row);
        row->setFocus();
        const QString third = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F3");
        generation.saveIntents({intentWith(first, QStringLiteral("First")), intentWith(second, QStringLiteral("Second")),
                                intentWith(third, QStringLiteral("Third"))},
                               f.session());
        QTest::qWait(20);
        sheet->renderNow();
        QVERIFY(sheet->findChild<QToolButton *>(QStringLiteral("earlier-") + third));
        QVERIFY(row && row->hasFocus());
        QVERIFY(details && qobject_cast<kit::KippetDisclosureGroup *>(details->parentWidget())->isExpanded());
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
        QVERIFY(f.generation().isWorking());
        QCOMPARE(sheet->state()->cancelTitle(), QStringLiteral("Close"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);

        QTRY_VERIFY(!f.generation().isWorking());
        QPointer<GenerateCodesSheet> again = openSheet(f, window);
        const auto intent = again->state()->activeIntent();
        QVERIFY(intent && intent->job);
        QCOMPARE(f.jobs->jobs().size(), 1);
        QCOMPARE(intent->job->id, f.jobs->jobs().first().id);
        QCOMPARE(intent->job->nextAction, QStringLiteral("reviewImport"));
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
                f.jobs->put(*intent.job);
            }
            QWidget window;
            window.show();
            QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            GenerateCodesState *state = sheet->state();
            QCOMPARE(bool(state->activeIntent()), prepared);
            QPushButton *spend = sheetAction(sheet, prepared ? GenerateButton::Kind::continueJob
                                                             : GenerateButton::Kind::generate);
            QVERIFY(spend && spend->isEnabled());
            QCOMPARE(sheet->defaultButton(), nullptr);

            if (!prepared) {
                // A new quantity typed, then Return in the same field.
                auto *count = sheet->findChild<QLineEdit *>(QStringLiteral("countField"));
                QVERIFY(count);
                count->setFocus();
                count->selectAll();
                QTest::keyClicks(count, QStringLiteral("300"));
                QTest::keyClick(count, Qt::Key_Return);
                QVERIFY(f.settle(*state));
                QCOMPARE(state->count(), 300);
                QCOMPARE(f.jobs->prepare.count(), 0);
            }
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
                QVERIFY2(f.jobs->prepare.count() == 0 && f.jobs->batchesCreated() == 0,
                         qPrintable(what));
            }
            QVERIFY(sheet->isVisible());
            // Escape closes; a prepared job stays prepared.
            testsupport::pressIn(sheet->findChildren<QPushButton *>().first(), Qt::Key_Escape);
            QTRY_VERIFY(!sheet);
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
        QVERIFY(!sheet->findChild<QWidget *>(QStringLiteral("generateError")));
        testsupport::renderScreen(sheet, sheetPictures, QStringLiteral("setup-needed"), QSize(560, 680));

        // Fixed in Wharfen Admin: checking again brings the form back.
        f.servePurchases({testsupport::generationOptions().purchase});
        sheet->renderNow();
        auto *checkAgain = sheet->findChild<QPushButton *>(QStringLiteral("checkSetupAgain"));
        QVERIFY(checkAgain && checkAgain->isEnabled());
        QTest::mouseClick(checkAgain, Qt::LeftButton);
        QVERIFY(f.settle(*sheet->state()));
        QCOMPARE(sheet->state()->setupIssue(), std::nullopt);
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
        request.publicName = QStringLiteral("Spring <b>launch</b>");
        intent.job = testsupport::generationJob(request, QStringLiteral("p1"), QStringLiteral("failed"),
                                                QStringLiteral("retry"));
        intent.job->message = QStringLiteral("Apple refused the batch: the offer is not active.");
        generation.saveIntents({intent}, f.session());
        f.jobs->put(*intent.job);

        QWidget window;
        window.show();
        QPointer<GenerateCodesSheet> sheet = openSheet(f, window);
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

QTEST_MAIN(TestGenerateCodesSheet)
#include "tst_generatecodessheet.moc"
