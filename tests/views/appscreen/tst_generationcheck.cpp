// The check before the Generate Codes sheet: every way it ends, one check
// for a double click, an account change during each of its waits, and the
// hand-off from the sheet to the app-code importer.

#include "tests/views/appscreen/AppScreenFixture.h"

#include <QDialog>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::appscreentest;
using Wait = ScriptedGeneration::Wait;

// Runs the generation check in AppScreenState against a scripted generation source whose answers,
// pauses and call log the tests control. A test sets the script first, opens the state for "p1",
// starts the check and waits for checkingGeneration to drop. It then reads the outcome from
// generatingCodes for the sheet and from the window controller for the importer and its error. The
// hand-off tests continue from an open sheet, and the last one uses a real AppScreen and dialog.
// Wait is registered as a metatype because it travels through a test data column.
Q_DECLARE_METATYPE(Wait)

class GenerationCheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void branches_data();
    void branches();
    void doubleClickStartsOneCheck();
    void accountChangeDuringAWait_data();
    void accountChangeDuringAWait();
    void buttonEnablement();
    void sheetHandsOverToTheImporter_data();
    void sheetHandsOverToTheImporter();
    void importerOpensOnlyAfterTheSheetClosed();
};

void GenerationCheckTest::branches_data()
{
    QTest::addColumn<bool>("activeIntent");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("purchases");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("canImport");
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<bool>("importer");
    // The exact log expected, compared whole, so an extra, missing or reordered call fails the
    // row.
    QTest::addColumn<QStringList>("steps");
    const QStringList loads{"select p1", "refresh", "paid", "purchases"};
    // The log ends at refresh: a saved request settles the outcome before the paid state or the
    // purchases are asked for. The single free purchase would otherwise lead to an options call.
    QTest::newRow("saved unfinished request") << true << true << 1 << false << true << true << false
                                              << QStringList{"select p1", "refresh"};
    // Options are loaded ahead of the sheet only for exactly one purchase in a free app. Two
    // purchases, or a paid app with one, open the sheet without that call.
    QTest::newRow("one purchase: options first")
        << false << true << 1 << false << true << true << false << (loads + QStringList{"options iap-0"});
    QTest::newRow("two purchases") << false << true << 2 << false << true << true << false << loads;
    QTest::newRow("free, none") << false << true << 0 << false << true << true << false << loads;
    QTest::newRow("paid, none: the importer") << false << true << 0 << true << true << false << true << loads;
    // Same script as the row above and the same calls; only the ending changes, from importer to
    // sheet.
    QTest::newRow("paid, none, cannot import: the sheet") << false << true << 0 << true << false << true << false
                                                          << loads;
    QTest::newRow("paid, one purchase: no options") << false << true << 1 << true << true << true << false << loads;
    // Differs from the importer row only in loaded. A count of 0 after a failed load must not be
    // taken as "no purchases", so the sheet opens instead.
    QTest::newRow("purchases failed: the sheet") << false << false << 0 << true << true << true << false << loads;
}

void GenerationCheckTest::branches()
{
    QFETCH(bool, activeIntent);
    QFETCH(bool, loaded);
    QFETCH(int, purchases);
    QFETCH(bool, paid);
    QFETCH(bool, canImport);
    QFETCH(bool, sheet);
    QFETCH(bool, importer);
    QFETCH(QStringList, steps);
    ScreenDesk d;
    d.generation->activeIntent = activeIntent;
    d.generation->purchasesLoaded = loaded;
    d.generation->purchaseCount = purchases;
    d.generation->paidDownload = paid;
    if (!canImport)
        d.sync().setOfflineStorageError(QStringLiteral("The disk is full."));
    auto state = d.open("p1");
    // Has to be attached before the start, since the flag changes inside that call.
    QSignalSpy checking(state.get(), &appscreen::AppScreenState::checkingGenerationChanged);
    // Called on the state, not through the button: the row that cannot import has a storage error,
    // which disables the button, yet its check still has to run to the sheet.
    state->startGenerationCheck();
    // Shows that the check really began. Without it, the wait below would pass at once for a check
    // that never started.
    QVERIFY(!checking.isEmpty());
    QTRY_VERIFY(!state->checkingGeneration());
    QCOMPARE(state->generatingCodes(), sheet);
    QCOMPARE(d.window->isImporterPresented(), importer);
    QCOMPARE(d.window->appDownloadImportProductID(), importer ? std::optional<QString>("p1") : std::nullopt);
    QCOMPARE(d.window->importError(), std::nullopt);
    QCOMPARE(d.generation->log, steps);
}

void GenerationCheckTest::doubleClickStartsOneCheck()
{
    ScreenDesk d;
    // Keeps the first check in flight, so the second start meets a running one.
    d.generation->hold = Wait::refresh;
    auto state = d.open("p1");
    QSignalSpy waiting(d.generation.get(), &ScriptedGeneration::waiting);
    state->startGenerationCheck();
    state->startGenerationCheck();
    QVERIFY(state->checkingGeneration());
    QVERIFY(!state->generateEnabled());
    // No event loop has run yet, so the check reaches its refresh wait within the first start
    // call.
    QCOMPARE(waiting.size(), 1);
    d.generation->release();
    QTRY_VERIFY(!state->checkingGeneration());
    QCOMPARE(d.generation->log.count("select p1"), 1);
    QVERIFY(state->generatingCodes());
}

void GenerationCheckTest::accountChangeDuringAWait_data()
{
    QTest::addColumn<Wait>("wait");
    QTest::addColumn<bool>("signOut");
    QTest::addColumn<bool>("paid");
    for (const bool signOut : {true, false}) {
        const char *how = signOut ? "sign-out" : "other workspace";
        QTest::addRow("%s during refresh", how) << Wait::refresh << signOut << false;
        QTest::addRow("%s during purchases", how) << Wait::purchases << signOut << true;
        QTest::addRow("%s during the paid check", how) << Wait::paid << signOut << true;
        // This wait is reached only with a free app and one purchase. With paid set to true the
        // count would be 0, options would never be asked for, and the test would time out waiting
        // for the pause.
        QTest::addRow("%s during options", how) << Wait::options << signOut << false;
    }
}

void GenerationCheckTest::accountChangeDuringAWait()
{
    QFETCH(Wait, wait);
    QFETCH(bool, signOut);
    QFETCH(bool, paid);
    ScreenDesk d;
    d.generation->hold = wait;
    // With a paid download and no purchases the check would open the importer;
    // with one free purchase it loads options.
    d.generation->paidDownload = paid;
    d.generation->purchaseCount = paid ? 0 : 1;
    auto state = d.open("p1");
    QSignalSpy waiting(d.generation.get(), &ScriptedGeneration::waiting);
    state->startGenerationCheck();
    // The account may change only once the check is parked at the chosen wait; earlier, the row
    // would exercise a different moment.
    QTRY_COMPARE(waiting.size(), 1);
    if (signOut)
        d.sync().setSession(std::nullopt);
    else
        d.switchMember();
    // The held answer now arrives under a changed account. The check must still end, or the button
    // would stay disabled, but it may open nothing and report no error.
    d.generation->release();
    QTRY_VERIFY(!state->checkingGeneration());
    QVERIFY(!state->generatingCodes());
    QVERIFY(!d.window->isImporterPresented());
    QCOMPARE(d.window->importError(), std::nullopt);
    // Signed in again, the button works again.
    d.makeReady();
    QVERIFY(state->generateEnabled());
}

void GenerationCheckTest::buttonEnablement()
{
    ScreenDesk d;
    auto state = d.open("p1");
    QVERIFY(state->generateEnabled());
    d.sync().setHasLoadedCatalog(false);
    QVERIFY(!state->generateEnabled());
    d.sync().setHasLoadedCatalog(true);
    d.sync().setOfflineStorageError(QStringLiteral("The disk is full."));
    QVERIFY(!state->generateEnabled());
    // Cleared before signing out, so the missing session alone accounts for the disabled button.
    d.sync().setOfflineStorageError(std::nullopt);
    d.sync().setSession(std::nullopt);
    QVERIFY(!state->generateEnabled());
    // Without a session a click does nothing.
    state->startGenerationCheck();
    QVERIFY(!state->checkingGeneration());
    // Not even the "select p1" step that begins a normal check was logged.
    QVERIFY(d.generation->log.isEmpty());
}

void GenerationCheckTest::sheetHandsOverToTheImporter_data()
{
    QTest::addColumn<bool>("canImport");
    QTest::newRow("can import") << true;
    QTest::newRow("cannot import: the sign-in message") << false;
}

void GenerationCheckTest::sheetHandsOverToTheImporter()
{
    QFETCH(bool, canImport);
    ScreenDesk d;
    d.generation->activeIntent = true;
    auto state = d.open("p1");
    state->startGenerationCheck();
    QTRY_VERIFY(state->generatingCodes());
    // Changed after the sheet is open, so the hand-off has to follow the current ability to
    // import, not the one at the time of the check.
    if (!canImport)
        d.sync().setOfflineStorageError(QStringLiteral("The disk is full."));
    state->importFromGenerationSheet();
    // The sheet closes first; nothing opens while it is still there.
    QVERIFY(!state->generatingCodes());
    QVERIFY(!d.window->isImporterPresented());
    QCOMPARE(d.window->importError(), std::nullopt);
    // Stands in for the dialog reporting its close, as no real sheet exists here. The import
    // request is only remembered until this call acts on it.
    state->generationSheetDismissed();
    QCOMPARE(d.window->isImporterPresented(), canImport);
    QCOMPARE(d.window->importError(),
             canImport ? std::nullopt : std::optional<QString>(KippetController::notReadyMessage));
    // The request is used up by one dismissal; left set, it would reopen the importer after the
    // next sheet closes.
    QVERIFY(!state->importAfterGeneration());
    // A later dismissal of another sheet opens nothing more.
    d.window->setIsImporterPresented(false);
    state->generationSheetDismissed();
    QVERIFY(!d.window->isImporterPresented());
}

void GenerationCheckTest::importerOpensOnlyAfterTheSheetClosed()
{
    ScreenDesk d;
    d.generation->activeIntent = true;
    appscreen::AppScreenSlots parts = d.slots();
    // Turns null when the dialog is deleted, which lets the test tell deletion from hiding.
    QPointer<QDialog> sheet;
    std::function<void()> requestImport;
    bool canImportGiven = false;
    parts.generateCodes = [&](WharfenSyncController &, const WharfenPromoProduct &product, bool canImport,
                              std::function<void()> importAppCodes, QWidget *parent) -> QDialog * {
        canImportGiven = canImport;
        // Kept so the test can ask for the import later, while the sheet is visible.
        requestImport = std::move(importAppCodes);
        sheet = new QDialog(parent);
        sheet->setWindowTitle(product.name);
        return sheet;
    };
    appscreen::AppScreen screen(*d.window, d.product("p1"), d.context(), parts);
    screen.resize(800, 700);
    screen.show();
    // Recorded at the moment the importer signal fires. Looking only afterwards would also pass if
    // the importer had opened over a sheet that closed later.
    bool sheetGoneAtImporter = false;
    connect(d.window.get(), &KippetController::isImporterPresentedChanged, &screen,
            [&] { sheetGoneAtImporter = !sheet || !sheet->isVisible(); });
    QTest::mouseClick(screen.generateButton(), Qt::LeftButton);
    // The sheet is null until the check finishes and the factory runs, hence the null test before
    // isVisible.
    QTRY_VERIFY(sheet && sheet->isVisible());
    QVERIFY(canImportGiven);
    QCOMPARE(sheet->windowTitle(), "App p1");
    requestImport();
    QTRY_VERIFY(d.window->isImporterPresented());
    QVERIFY(sheetGoneAtImporter);
    // The closed sheet must be destroyed too, not just hidden under its parent.
    QTRY_VERIFY(!sheet);
}

QTEST_MAIN(GenerationCheckTest)
#include "tst_generationcheck.moc"
