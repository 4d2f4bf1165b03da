// The application as main() builds it: start-up (plug-in, library, one
// window controller), the menu commands, the sign-in through the gate to
// the library, and files handed over by a second process.

#include "app/shell/KippetApplication.h"
#include "kit/KippetButtons.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/ScreenImages.h"
#include "tests/app/AppWindowFixture.h"
#include "platform/instance/SingleInstance.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsView.h"
#include "views/settings/WhatsNewSheet.h"
#include "views/shell/AccountGateView.h"
#include "views/shell/PersistenceFailureView.h"
#include "kit/KippetNavigationStack.h"
#include "views/appscreen/AppScreen.h"
#include "views/handout/HandoutSheet.h"
#include "views/handout/OfferPage.h"
#include "views/handout/OneTimeSection.h"
#include "views/library/PurchaseScanRow.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/AppListView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::app;
using namespace kippet::shelltest;

namespace {

// An application on the fake service: the sync fixture's sign-in, files,
// clock and companions, a scene that is active, no network monitor and
// timers that wait for the test.
struct AppFixture : apptest::AppWindowFixture {
    // Onboarding is marked as done by default, so a started application opens on the gate; pass
    // false to open on the introduction.
    AppFixture(bool onboarded = true) { setOnboarded(onboarded); }
    // options() is read here, so a test sets fields such as pluginsFolder, or writes the library
    // file, before this call. A second call stands for a second run on the same files;
    // windowPlacementIsKept calls quit() first so that the earlier run has ended.
    KippetApplication &start()
    {
        app = std::make_unique<KippetApplication>(options());
        return *app;
    }
    // The shutdown is part of every test that uses the fixture: a failed quit() fails the test. It
    // also runs after a test has reset app itself, as unopenableLibraryIsLeftAlone does.
    ~AppFixture() { QVERIFY(quit()); }
};

// The default size on the screen the window opens on: no larger than its
// available area with room for the frame.
QSize fittedDefaultSize(const KippetApplication &app)
{
    // Width and height are limited separately. With an available area of 800 by 600 and a frame
    // allowance of 10 by 40, for example, the limit would be 790 by 560, and a default size wider
    // but lower than that would lose only width.
    return KippetApplication::mainWindowSize.boundedTo(app.mainWindow()->screen()->availableGeometry().size()
                                                       - KippetApplication::windowFrameAllowance);
}

// The application signed in with two live apps, the first one's screen
// open in the detail column, the window active.
struct SignedInWindow {
    // Both refer to objects the fixture keeps, so the AppFixture has to outlive this. The order of
    // the two members matters too: sync is read from app, and members are initialised in the order
    // they are declared.
    KippetApplication &app;
    WharfenSyncController *sync;

    explicit SignedInWindow(AppFixture &f)
        : app(f.start())
        , sync(app.controller()->wharfen())
    {
        // The session, the products and the loaded mark come before the selection, so that app-1
        // is a known live app when it is selected. The checks at the end make sure that both the
        // detail column and the sidebar are there for the tests to use.
        app.show();
        sync->setSession(f.session());
        sync->setProducts({synctest::liveApp(QStringLiteral("app-1")), synctest::liveApp(QStringLiteral("app-2"))});
        sync->setHasLoadedCatalog(true);
        app.controller()->setSelectedProductID(QStringLiteral("app-1"));
        QVERIFY(QTest::qWaitForWindowActive(app.mainWindow()));
        QVERIFY(screen());
        QVERIFY(sidebar());
    }
    // Looks at the root of the navigation stack, not its top, so it still finds the app's screen
    // while an offer page lies over it. Null when the root is something else.
    appscreen::AppScreen *screen() const
    {
        return qobject_cast<appscreen::AppScreen *>(app.rootView()->detail()->root());
    }
    // The sidebar widget may be the list view itself or a wrapper with the list view inside; both
    // are accepted.
    sidebar::AppListView *sidebar() const
    {
        auto *view = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
        return view ? view : app.rootView()->sidebar()->findChild<sidebar::AppListView *>();
    }
};

// XDG_RUNTIME_DIR pointed at a folder of the test's own, where the
// application's single-instance socket lives, for as long as it stands.
class PrivateRuntimeFolder {
public:
    // Takes effect for this process and for the processes it starts afterwards, which inherit the
    // variable. Tests therefore declare this object first: the socket is then made in the private
    // folder, and the variable is put back only after the objects declared later are gone.
    PrivateRuntimeFolder()
        : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        // A runtime folder has to be open to its owner alone, as the XDG base directory
        // specification demands.
        QFile::setPermissions(m_folder.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toLocal8Bit());
    }
    ~PrivateRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    // A copy would put the variable back as soon as it was destroyed, while the first object still
    // relied on the private folder.
    PrivateRuntimeFolder(const PrivateRuntimeFolder &) = delete;
    PrivateRuntimeFolder &operator=(const PrivateRuntimeFolder &) = delete;

private:
    // Deleted with its contents after the destructor body has put the variable back, so the
    // variable doesn't name a removed folder.
    QTemporaryDir m_folder;
    QByteArray m_saved;
};

} // namespace

// Runs the whole application on a fake service and checks it from outside, through its windows,
// actions and controllers. Each slot makes its own AppFixture, sets up files and answers, and only
// then calls start() and show(). Slots that are about sign-in click through the gate, while the
// others write a session and products straight into the sync controller. Whatever finishes in the
// event loop is awaited with the QTRY macros, and a plain QCOMPARE or QVERIFY means the effect has
// to be there at once.
class TestAppWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unopenableLibraryIsLeftAlone()
    {
        AppFixture f;
        // 15 characters and 4096 filler bytes make 4111 bytes. A real SQLite header has a zero
        // byte after the "3"; here a filler byte stands in its place, so the file looks like a
        // database at first sight but SQLite refuses to open it.
        const QByteArray bytes = QByteArray("SQLite format 3").append(4096, '\x07');
        {
            QFile file(f.libraryPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // The broken file has to be in place before start(), because the library is opened as the
        // application is built.
        KippetApplication &app = f.start();
        QVERIFY(app.persistenceError());
        QVERIFY(!app.persistenceError()->isEmpty());
        // There is still a container after the failure, so code that needs one keeps working, but
        // its empty path shows that it isn't tied to the user's file.
        QVERIFY(app.container());
        QVERIFY(app.container()->path().isEmpty()); // in memory
        app.show();
        auto *failure = qobject_cast<shell::PersistenceFailureView *>(app.mainWindow()->centralWidget());
        QVERIFY(failure);
        QCOMPARE(failure->messageLabel()->text(), *app.persistenceError());
        // No library screens and no syncing; Settings still opens.
        QVERIFY(!app.rootState());
        QVERIFY(!app.foregroundTasks());
        QVERIFY(f.monitors.made.isEmpty());
        app.showSettings();
        QVERIFY(app.settingsWindow()->isVisible());
        QCOMPARE(app.settingsWindow()->size(), KippetApplication::settingsWindowSize);
        // The application is destroyed before the file is read again, so a write made during
        // shutdown would show up in the comparison as well.
        f.app.reset();
        QFile file(f.libraryPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes); // byte for byte
    }

    // The counterpart of unopenableLibraryIsLeftAlone: with no file prepared, the container sits
    // at the library path, there is no error, and the root view and the running foreground tasks
    // exist.
    void libraryOnDisk()
    {
        AppFixture f;
        KippetApplication &app = f.start();
        QVERIFY(!app.persistenceError());
        QCOMPARE(app.container()->path(), f.libraryPath);
        app.show();
        QCOMPARE(app.mainWindow()->size(), fittedDefaultSize(app));
        QVERIFY(app.rootView());
        QVERIFY(app.foregroundTasks()->isRunning());
    }

    void plugin_data()
    {
        // Only the last row leads to an update driver. The second points at a plug-in built for
        // another interface, which has to be turned down without stopping the start-up.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("absent") << QStringLiteral("absent") << false;
        QTest::newRow("another interface") << QStringLiteral(KIPPET_PLUGIN_FIXTURES_DIR "/foreign") << false;
        QTest::newRow("present") << QStringLiteral(KIPPET_UPDRIFT_FOLDER) << true;
    }
    void plugin()
    {
        QFETCH(QString, folder);
        QFETCH(bool, enabled);
        AppFixture f;
        // "absent" is a marker and not a folder: that row leaves pluginsFolder as the fixture set
        // it.
        if (folder != QStringLiteral("absent"))
            f.pluginsFolder = folder;
        KippetApplication &app = f.start();
        app.show();
        // The driver, the menu action and the command have to agree; otherwise the menu could
        // offer an update check with no driver behind it.
        QCOMPARE(bool(app.updateDriver()), enabled);
        QCOMPARE(app.actions().checkForUpdates->isEnabled(), enabled);
        QCOMPARE(app.commands()->canCheckForUpdates(), enabled);
    }

    void pluginsFolderOfTheBinary()
    {
        // A binary run from the build tree uses the folder beside it.
        QCOMPARE(pluginsFolderFor(QStringLiteral("/work/build/app")), QStringLiteral("/work/build/app/plugins"));
        // The running test binary is not in the installed folder either, so it follows the same
        // rule as the made-up build path above.
        QCOMPARE(pluginsFolderFor(QCoreApplication::applicationDirPath()),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
        // The installed one uses the absolute folder fixed at build time,
        // never a "plugins" folder beside it in a shared bin.
        QVERIFY(QDir::isAbsolutePath(installedPluginsFolder()));
        QVERIFY(installedPluginsFolder().endsWith(QStringLiteral("/wharfen-kippet/plugins")));
        QCOMPARE(pluginsFolderFor(installedBinaryFolder()), installedPluginsFolder());
        // A trailing slash must not make the installed folder look like some other one, or the
        // plug-ins would be looked for beside the binary.
        QCOMPARE(pluginsFolderFor(installedBinaryFolder() + QStringLiteral("/")), installedPluginsFolder());
    }

    // The controller is made on first use and then shared. The count is 0 after start(), and after
    // the window, Settings and two menu actions it is still 1, so none of them made a controller
    // of its own with separate state.
    void controllerMadeOnce()
    {
        AppFixture f;
        KippetApplication &app = f.start();
        QCOMPARE(app.composition().controllersMade(), 0); // not before it is read
        app.show();
        KippetController *first = app.controller();
        app.showSettings();
        app.actions().syncNow->trigger();
        app.actions().importCodes->trigger();
        QCOMPARE(app.controller(), first);
        QCOMPARE(app.rootState()->controller(), first);
        QCOMPARE(app.composition().controllersMade(), 1);
    }

    void menuCommands_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("canImport");
        QTest::addColumn<bool>("canSync");
        // Read as two rules: import needs a session and a loaded catalog, whether or not a sync is
        // running; sync needs a session and no running work. "Ready and working" tells them apart,
        // with import on and sync off.
        QTest::newRow("signed out") << false << false << false << false << false;
        QTest::newRow("signed in, no live apps") << true << false << false << false << true;
        QTest::newRow("ready") << true << true << false << true << true;
        QTest::newRow("ready and working") << true << true << true << true << false;
    }
    void menuCommands()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, loaded);
        QFETCH(bool, working);
        QFETCH(bool, canImport);
        QFETCH(bool, canSync);
        AppFixture f;
        KippetApplication &app = f.start();
        app.show();
        WharfenSyncController *sync = app.controller()->wharfen();
        // The state is set after show(), so the actions have to follow the controller's changes;
        // it isn't enough for them to be right when the menu is built.
        if (signedIn)
            sync->setSession(f.session());
        if (loaded) {
            sync->setProducts({synctest::liveApp(QStringLiteral("app-1"))});
            sync->setHasLoadedCatalog(true);
        }
        sync->setIsWorking(working);
        QCOMPARE(app.actions().importCodes->isEnabled(), canImport);
        QCOMPARE(app.actions().syncNow->isEnabled(), canSync);
        QCOMPARE(app.actions().importCodes->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(app.actions().syncNow->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

        KippetController *controller = app.controller();
        // A product ID left over from an app's own download import is put in first, so that the
        // check below can see the menu's import clear it.
        controller->setAppDownloadImportProductID(QStringLiteral("app-1"));
        // Calls the command directly and not through the action, so it also runs in the rows where
        // the action is disabled. There it has to explain itself with notReadyMessage and leave
        // the importer closed.
        app.commands()->importCodes();
        if (canImport) {
            // The menu's import is never tied to one app's download codes.
            QCOMPARE(controller->appDownloadImportProductID(), std::nullopt);
            QVERIFY(controller->isImporterPresented());
            QVERIFY(!controller->importError());
            // Ends the importer's request, so the fixture doesn't quit with it still presented.
            controller->setIsImporterPresented(false);
        } else {
            QCOMPARE(controller->importError(), KippetController::notReadyMessage);
            QVERIFY(!controller->isImporterPresented());
        }
        sync->setIsWorking(false);
    }

    // Builds MenuCommands by hand with replaced callbacks, so no real mail program is started. The
    // first callback opens an address and reports whether that worked; the second supplies the
    // support address, or nothing.
    void supportAndWhatsNew()
    {
        QList<QUrl> opened;
        AppFixture f;
        KippetApplication &app = f.start();
        app.show();
        MenuCommands commands(app.controller(), nullptr,
                              {[&](const QUrl &url) {
                                   opened.append(url);
                                   return true;
                               },
                               [] { return std::optional(QUrl(QStringLiteral("mailto:support@example.com"))); },
                               {}});
        commands.contactSupport();
        QCOMPARE(opened.size(), 1);
        // Without an address the opener must not be called at all, so the list keeps the one entry
        // from the first case.
        MenuCommands withoutMail(app.controller(), nullptr,
                                 {[&](const QUrl &url) {
                                      opened.append(url);
                                      return true;
                                  },
                                  [] { return std::optional<QUrl>(); },
                                  {}});
        withoutMail.contactSupport();
        QCOMPARE(opened.size(), 1);
        // No mail program took it: a message in the window says where to write.
        MenuCommands noMailApp(app.controller(), nullptr,
                               {[](const QUrl &) { return false; },
                                [] { return std::optional(QUrl(QStringLiteral("mailto:support@example.com"))); },
                                {}});
        // The opener returns false here, which stands for a system with no mail program. The
        // signal has to carry the address in its text, since that is all the user is left with.
        QSignalSpy told(&noMailApp, &MenuCommands::supportMailUnopened);
        noMailApp.contactSupport();
        QCOMPARE(told.size(), 1);
        QVERIFY(told.first().first().toString().contains(QStringLiteral("support@example.com")));
        // This object was made with a null second argument, and so it offers no update check.
        QVERIFY(!commands.canCheckForUpdates());
    }

    void signInToTheLibrary()
    {
        AppFixture f;
        // The answer is set before the start, so whichever catalog request comes first already
        // gets both apps.
        f.catalog().byDefault(testsupport::FakeWharfenService::json(
            synctest::catalogAnswer({synctest::liveApp(QStringLiteral("app-1")), synctest::liveApp(QStringLiteral("app-2"))})));
        KippetApplication &app = f.start();
        app.show();
        QCOMPARE(app.rootState()->screen(), shell::RootState::Screen::gate);
        QCOMPARE(app.rootView()->screens()->currentWidget(), app.rootView()->gate());
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking()); // the restore at appearance
        testsupport::renderScreen(app.mainWindow(), QStringLiteral("app"), QStringLiteral("window-gate"));

        // The click only starts the sign-in. The screen changes later in the event loop, and the
        // product count is read once the controller is idle again.
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking());
        // isAncestorOf is false for a widget and itself, so this checks that the split view lies
        // inside the current page of the stack.
        QCOMPARE(app.rootView()->screens()->currentWidget()->isAncestorOf(app.rootView()->splitView()), true);
        QCOMPARE(app.controller()->wharfen()->products().size(), 2);
        auto *sidebar = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
        QVERIFY(sidebar);
        QCOMPARE(sidebar->state()->rowIDs().size(), 2);
        // The window is active: the foreground loop asked for a forced sync
        // and waits 30 seconds for the next one.
        QVERIFY(!f.timer->pending().isEmpty());
        testsupport::renderScreen(app.mainWindow(), QStringLiteral("app"), QStringLiteral("window-library"));
    }

    void fileHandedOverBySecondProcess()
    {
        // Declared before everything else, so that the socket and the second process both use the
        // private folder and can't meet an instance already running on the desktop.
        const PrivateRuntimeFolder runtime;

        AppFixture f;
        KippetApplication &app = f.start();
        app.show();
        WharfenSyncController *sync = app.controller()->wharfen();
        sync->setSession(f.session());
        sync->setProducts({synctest::liveApp(QStringLiteral("app-1"))});
        sync->setHasLoadedCatalog(true);
        QCOMPARE(app.rootState()->screen(), shell::RootState::Screen::library);

        instance::SingleInstance primary;
        // The test process takes the primary role first. The program started below then finds it,
        // passes its arguments on and ends, and doesn't open a window of its own.
        QCOMPARE(primary.start({}), instance::SingleInstance::Role::primary);
        QVERIFY(primary.isListening());
        // start() builds only the KippetApplication, so the test connects the instance to it here.
        // primary is declared after the fixture and thus destroyed before it, so no arguments can
        // arrive for an application that is gone.
        QObject::connect(&primary, &instance::SingleInstance::argumentsReceived, &app,
                         &KippetApplication::handleArguments);

        const QString path = f.folder.filePath(QStringLiteral("opened.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A header and a single code, the smallest file that still gives the import something
            // to take in.
            file.write("Code\nAAAA1111BBBB\n");
        }
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        // One absolute and one relative path: the second process may have another working folder,
        // so only the absolute one means the same file in both.
        second.start(QStringLiteral(KIPPET_APP_BINARY), {path, QStringLiteral("relative.csv")});
        QVERIFY(second.waitForStarted());
        // This wait has to keep the event loop running, because the primary that answers the
        // second process lives in this thread. A blocking waitForFinished() would leave the second
        // process without an answer.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0); // handed over, then ended
        // The absolute path reached the import; the relative one did not.
        QTRY_VERIFY(!app.controller()->pendingImportFiles().isEmpty() || app.controller()->isImporting()
                    || !app.controller()->queuedImportFiles().isEmpty() || app.controller()->importedOfferToPublish());
        bool sawRelative = false;
        for (const auto &file : app.controller()->pendingImportFiles())
            sawRelative = sawRelative || file.filename == QStringLiteral("relative.csv");
        QVERIFY(!sawRelative);
        // Lets the import queue finish before the fixture shuts the application down.
        QTRY_VERIFY(!app.controller()->processingImportQueue());
    }

    // The window opens no larger than the screen, keeps its size, position
    // and sidebar width between runs, and its smallest size fits a
    // 1440 by 900 screen at 2x (720 by 450 points, less the desktop's bars).
    void windowPlacementIsKept()
    {
        AppFixture f;
        f.catalog().byDefault(testsupport::FakeWharfenService::json(
            synctest::catalogAnswer({synctest::liveApp(QStringLiteral("app-1"))})));
        {
            KippetApplication &app = f.start();
            app.show();
            QCOMPARE(app.mainWindow()->size(), fittedDefaultSize(app));
            // Measured on the gate and again in the library, since each screen brings its own
            // minimum and either could make the window too large.
            for (const bool signedIn : {false, true}) {
                if (signedIn) {
                    QTRY_VERIFY(!app.controller()->wharfen()->isWorking());
                    app.rootView()->gate()->signInButton()->click();
                    QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
                }
                // The larger of the layout's minimum and the explicit one, taken per dimension, is
                // as small as the user can make the window.
                const QSize smallest = app.mainWindow()->minimumSizeHint().expandedTo(app.mainWindow()->minimumSize());
                // 450 points less 32 for the desktop's bars leave 418, and the frame's height
                // comes off that. The width below loses only the frame, because the bars take
                // height alone.
                QVERIFY2(smallest.height() <= 450 - 32 - KippetApplication::windowFrameAllowance.height(),
                         qPrintable(QString::number(smallest.height())));
                QVERIFY(smallest.width() <= 720 - KippetApplication::windowFrameAllowance.width());
            }
            // The sidebar opens at its ideal width for the names.
            QSplitter *split = app.rootView()->splitView();
            QCOMPARE(split->sizes().first(), idealSidebarWidth({QStringLiteral("App app-1")}));
            app.mainWindow()->setGeometry(20, 30, 720, 480);
            split->setSizes({360, 360});
            const int dragged = split->sizes().first();
            // Makes sure the dragged width isn't the ideal one. If they were equal, the check
            // after the second start would pass even with nothing saved.
            QVERIFY(dragged != idealSidebarWidth({QStringLiteral("App app-1")}));
            // setSizes() doesn't emit splitterMoved, so the signal of a real drag is sent by hand;
            // 1 is the index of the handle between the two columns.
            split->splitterMoved(dragged, 1);
            // Whatever was saved before, closing right after the drag keeps it.
            QSettings(f.defaultsPath, QSettings::IniFormat).setValue(shell::RootState::sidebarWidthKey, 0);
            app.mainWindow()->close();
            QVERIFY(f.quit());
        }
        KippetApplication &again = f.start();
        again.show();
        QCOMPARE(again.mainWindow()->geometry(), QRect(20, 30, 720, 480));
        // Nobody clicks sign-in in this run: the library comes back from the session kept by the
        // first one, and the sidebar has to be on screen before its width can be read.
        QTRY_COMPARE(again.rootState()->screen(), shell::RootState::Screen::library);
        QCOMPARE(again.rootView()->splitView()->sizes().first(),
                 QSettings(f.defaultsPath, QSettings::IniFormat).value(shell::RootState::sidebarWidthKey).toInt());
        // Compared with the stored value and with 360 as well, so a wrong width that was both
        // saved and restored would still be caught.
        QCOMPARE(again.rootView()->splitView()->sizes().first(), 360);
    }

    // From an offer's page back to the app's screen, every way: the detail
    // column's Back button, the mouse's back button, Alt+Left with the focus
    // in the sidebar, Go > Back, and a click on the selected app. The window
    // is named after the app, then the offer. In one column, Back goes one
    // step at a time.
    void backFromTheOfferPage()
    {
        AppFixture f;
        SignedInWindow w(f);
        shell::RootView *root = w.app.rootView();
        const WharfenPromoPool offer = w.sync->products().first().offers.first();
        QCOMPARE(w.app.mainWindow()->windowTitle(), QStringLiteral("App app-1"));
        QVERIFY(!w.app.actions().back->isEnabled());
        QVERIFY(!root->backButton()->isVisible());
        // Every way back starts from here: one page over the root, Back on offer in the window and
        // in the menu, and the title taken from the offer.
        const auto openPage = [&] {
            w.screen()->openOfferPage(offer);
            QCOMPARE(root->detail()->depth(), 1);
            QVERIFY(root->backButton()->isVisible());
            QVERIFY(w.app.actions().back->isEnabled());
            QCOMPARE(w.app.mainWindow()->windowTitle(), offer.name);
        };
        QListView *list = w.sidebar()->listView();
        // Each entry pairs a label, shown when a check fails, with the gesture. They all run
        // through the same loop, so a new way back needs only one more entry.
        const std::vector<std::pair<const char *, std::function<void()>>> ways{
            {"Back button", [&] { root->backButton()->click(); }},
            {"mouse back button",
             [&] { QTest::mouseClick(root->detail()->top(), Qt::BackButton, {}, QPoint(20, 20)); }},
            {"Alt+Left in the sidebar",
             [&] {
                 // The list handles arrow keys itself, so the focus is put there on purpose:
                 // Alt+Left has to go back even though the list gets the key first.
                 list->setFocus();
                 QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
             }},
            {"Go > Back", [&] { w.app.actions().back->trigger(); }},
            {"click on the selected app",
             [&] {
                 const QModelIndex row = w.sidebar()->model()->indexOf(QStringLiteral("app-1"));
                 // The row is already selected, so the click changes no selection. The return has
                 // to come from the click itself, not from a change of the selected product.
                 QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
             }},
        };
        // Kept so the loop can compare pointers: a screen that was built anew would look the same
        // but lose its state, such as the scroll position.
        QWidget *appScreen = w.screen();
        openPage();
        testsupport::renderScreen(w.app.mainWindow(), QStringLiteral("app"), QStringLiteral("window-offer-page"));
        // Back to depth 0 after the picture, because openPage() expects to land on depth 1.
        root->detail()->pop();
        for (const auto &[way, go] : ways) {
            openPage();
            go();
            QVERIFY2(root->detail()->depth() == 0, way);
            QVERIFY2(root->detail()->top() == appScreen, way); // the same screen, not built again
            QCOMPARE(w.app.controller()->selectedProductID(), std::optional(QStringLiteral("app-1")));
            QCOMPARE(w.app.mainWindow()->windowTitle(), QStringLiteral("App app-1"));
            QVERIFY(!w.app.actions().back->isEnabled());
            QVERIFY(!root->backButton()->isVisible());
        }

        // One column: first back to the app's screen, then to the sidebar.
        w.app.mainWindow()->resize(560, 600);
        // The layout changes to one column some time after the resize, so the test waits for it
        // before it opens the page.
        QTRY_VERIFY(root->isCompact());
        openPage();
        testsupport::renderScreen(w.app.mainWindow(), QStringLiteral("app"), QStringLiteral("window-offer-page-narrow"));
        QCOMPARE(root->backButton()->text(), QStringLiteral("Back"));
        // The first step leaves the app selected and shows its screen; the button's text then
        // names the sidebar's list as the next place to go.
        root->backButton()->click();
        QCOMPARE(root->detail()->depth(), 0);
        QVERIFY(root->detail()->isVisible());
        QCOMPARE(root->backButton()->text(), QStringLiteral("Live Apps"));
        // The second step clears the selection, which brings the sidebar back. With nowhere
        // further to go, the Back action turns off.
        QTest::keyClick(w.app.mainWindow(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(w.app.controller()->selectedProductID(), std::nullopt);
        QVERIFY(root->sidebar()->isVisible());
        QVERIFY(!w.app.actions().back->isEnabled());
    }

    // A context menu never navigates, and Ctrl+click on the selected app
    // keeps it selected and open.
    void sidebarMenusAndCtrlClickLeaveTheDetailAlone()
    {
        AppFixture f;
        SignedInWindow w(f);
        QListView *list = w.sidebar()->listView();
        w.screen()->openOfferPage(w.sync->products().first().offers.first());
        QWidget *page = w.app.rootView()->detail()->top();
        // Gives the centre of a row in viewport coordinates, as the mouse events below expect. It
        // is worked out anew on each call, so it stays right if the rows move.
        const auto rowOf = [&](const QString &id) {
            return list->visualRect(w.sidebar()->model()->indexOf(id)).center();
        };
        // The page is compared by pointer, so a detail column that closed and reopened the same
        // offer would fail too. The row's selection is checked apart from the controller's,
        // because the view could lose one and keep the other.
        const auto detailUnchanged = [&] {
            QCOMPARE(w.app.controller()->selectedProductID(), std::optional(QStringLiteral("app-1")));
            QCOMPARE(w.app.rootView()->detail()->top(), page);
            QVERIFY(list->selectionModel()->isSelected(w.sidebar()->model()->indexOf(QStringLiteral("app-1"))));
        };

        // Right-click on another app: its menu, no move.
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, rowOf(QStringLiteral("app-2")));
        // QTest's mouse press doesn't produce a context menu event, so one is sent by hand, with
        // local and global positions. It comes between press and release, the order on desktops
        // where the menu opens on press.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rowOf(QStringLiteral("app-2")),
                                    list->viewport()->mapToGlobal(rowOf(QStringLiteral("app-2"))));
        QApplication::sendEvent(list->viewport(), &menuEvent);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, rowOf(QStringLiteral("app-2")));
        QVERIFY(w.sidebar()->contextMenu() && w.sidebar()->contextMenu()->isVisible());
        detailUnchanged();
        // Hiding that other app leaves the chosen one open.
        QAction *hide = nullptr;
        // The action is found by its visible text, so renaming "Hide App" means changing it here
        // as well.
        for (QAction *action : w.sidebar()->contextMenu()->actions())
            if (action->text() == QStringLiteral("Hide App"))
                hide = action;
        QVERIFY(hide);
        hide->trigger();
        w.sidebar()->contextMenu()->close();
        detailUnchanged();

        // Ctrl+click and Ctrl+Space on the selected app.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowOf(QStringLiteral("app-1")));
        // In Qt's item views Ctrl with a click or with Space can take a selected row out of the
        // selection. For the sidebar that would empty the detail column, so both are tried.
        detailUnchanged();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        detailUnchanged();
    }

    // Signing out closes every sheet and dialog over the library: none is
    // left over the sign-in gate, and the importer's request ends.
    void signOutClosesTheSheets()
    {
        AppFixture f;
        SignedInWindow w(f);
        w.screen()->openOfferPage(w.sync->products().first().offers.first());
        auto *page = qobject_cast<handout::OfferPage *>(w.app.rootView()->detail()->top());
        QVERIFY(page);
        page->state()->manage(WharfenOfferAction::edit);
        QDialog *sheet = nullptr;
        QTRY_VERIFY((sheet = page->findChild<QDialog *>()) && sheet->isVisible());
        // A QPointer turns null when its dialog is deleted, so the checks after signing out accept
        // a sheet that is destroyed as well as one that is only hidden.
        QPointer<QDialog> offerSheet = sheet;
        offerSheet->reject();
        // The hand-out sheet hangs on the window itself.
        const WharfenPromoPool offer = w.sync->products().first().offers.first();
        // The hand-off carries the app and offer IDs of the open page, so it belongs to that
        // page's one-time section and openCodes() has a sheet to show.
        w.sync->setHandoffs({synctest::handoff(QStringLiteral("h1"), QStringLiteral("app-1"), offer.id,
                                               {QStringLiteral("c1")})});
        auto *section = page->findChild<handout::OneTimeSection *>();
        QVERIFY(section);
        section->state()->openCodes();
        QTRY_VERIFY(section->sheet() && section->sheet()->isVisible());
        QPointer<QDialog> handoutSheet = section->sheet();
        // Confirms the case this test is after: the sheet isn't inside the root view, so hiding or
        // closing the root view's own children would miss it.
        QVERIFY(!w.app.rootView()->isAncestorOf(handoutSheet));
        page->state()->manage(WharfenOfferAction::edit);
        // The edit sheet from before may still exist as a hidden child, so the wait asks for one
        // that is visible and not just present.
        QTRY_VERIFY((sheet = page->findChild<QDialog *>()) && sheet->isVisible());
        offerSheet = sheet;
        w.app.actions().importCodes->trigger();
        QTRY_VERIFY(w.app.rootView()->importer() && w.app.rootView()->importer()->isVisible());
        QPointer<QFileDialog> importer = w.app.rootView()->importer();

        w.sync->signOut();
        // No waiting here: the gate has to be up and the dialogs gone by the time signOut()
        // returns, without another turn of the event loop.
        QCOMPARE(w.app.rootState()->screen(), shell::RootState::Screen::gate);
        QVERIFY(!offerSheet || !offerSheet->isVisible());
        QVERIFY(!handoutSheet || !handoutSheet->isVisible());
        QVERIFY(!importer || !importer->isVisible());
        QVERIFY(!w.app.controller()->isImporterPresented());
        // Also catches dialogs that the three pointers don't hold, wherever they hang below the
        // main window.
        for (QDialog *dialog : w.app.mainWindow()->findChildren<QDialog *>())
            QVERIFY2(!dialog->isVisible(), qPrintable(dialog->windowTitle()));
    }

    // Closed while Settings stays open, the main window comes back when the
    // application is started again, even without arguments; minimised, it
    // is restored.
    void secondStartBringsTheWindowBack()
    {
        const PrivateRuntimeFolder runtime;

        AppFixture f;
        KippetApplication &app = f.start();
        app.show();
        // Settings has to be open before the main window closes. With a window still visible Qt
        // doesn't count the last one as closed, so the application keeps running.
        app.showSettings();
        app.mainWindow()->close();
        QVERIFY(!app.mainWindow()->isVisible());
        QVERIFY(app.settingsWindow()->isVisible());

        instance::SingleInstance primary;
        QCOMPARE(primary.start({}), instance::SingleInstance::Role::primary);
        QObject::connect(&primary, &instance::SingleInstance::argumentsReceived, &app,
                         &KippetApplication::handleArguments);
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        // No arguments at all: even an empty hand-over has to be delivered and must bring the
        // window back.
        second.start(QStringLiteral(KIPPET_APP_BINARY), {});
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(app.mainWindow()->isVisible());

        app.mainWindow()->showMinimized();
        // Called directly, because the way through the second process was covered above and only
        // the response to a minimised window is left to check.
        app.handleArguments({});
        QVERIFY(app.mainWindow()->isVisible());
        QVERIFY(!app.mainWindow()->isMinimized());
    }

    // The introduction on a first run, then Settings and What's New from the
    // menu, in the real window.
    void introductionSettingsAndWhatsNew()
    {
        AppFixture f(false);
        f.catalog().byDefault(testsupport::FakeWharfenService::json(
            synctest::catalogAnswer({synctest::liveApp(QStringLiteral("app-1"))})));
        KippetApplication &app = f.start();
        app.show();
        QCOMPARE(app.rootState()->screen(), shell::RootState::Screen::onboarding);
        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        QVERIFY(intro);
        // Return reaches the introduction without a click first.
        intro->primaryButton()->click();
        // The key goes to whatever holds the focus in the window, or to the introduction if
        // nothing does. The click and this Return each move on by one, from page 0 to 2, and the
        // next click finishes the introduction.
        QTest::keyClick(app.mainWindow()->focusWidget() ? app.mainWindow()->focusWidget() : intro, Qt::Key_Return);
        QCOMPARE(intro->state()->page(), 2);
        intro->primaryButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::gate);
        QVERIFY(QSettings(f.defaultsPath, QSettings::IniFormat).value(KippetController::hasCompletedOnboardingKey).toBool());

        app.showSettings();
        // Settings stays open through the sign-in below, so the same form has to change from its
        // sign-in row to the ready block by itself.
        auto *form = qobject_cast<settings::SettingsView *>(app.settingsWindow());
        QVERIFY(form);
        // isHidden() tells whether the row itself was hidden, whatever its parents do, so the
        // check doesn't depend on which part of Settings is on show.
        QVERIFY(!form->signInRow()->isHidden());
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking());
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
        QVERIFY(form->readyBlock());
        QVERIFY(form->signInRow()->isHidden());

        // Removes any version recorded earlier, so that finding the key at the end proves that
        // closing the sheet wrote it.
        QSettings(f.defaultsPath, QSettings::IniFormat).remove(KippetController::whatsNewLastSeenVersionKey);
        app.actions().whatsNew->trigger();
        settings::WhatsNewSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = app.rootView()->findChild<settings::WhatsNewSheet *>()) != nullptr);
        sheet->continueButton()->click();
        // Continue has to clear the controller's request too, not just close the sheet; a request
        // left standing would say the sheet is still presented.
        QTRY_VERIFY(!app.controller()->whatsNewPresented());
        QVERIFY(QSettings(f.defaultsPath, QSettings::IniFormat).contains(KippetController::whatsNewLastSeenVersionKey));
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
