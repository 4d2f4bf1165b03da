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
#include "views/sidebar/AppListView.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;
using namespace kippet::app;
using namespace kippet::shelltest;

namespace {

// An application on the fake service: the sync fixture's sign-in, files,
// clock and companions, a scene that is active, no network monitor and
// timers that wait for the test.
struct AppFixture : apptest::AppWindowFixture {
    AppFixture(bool onboarded = true) { setOnboarded(onboarded); }
    KippetApplication &start()
    {
        app = std::make_unique<KippetApplication>(options());
        return *app;
    }
    ~AppFixture() { QVERIFY(quit()); }
};

} // namespace

class TestAppWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unopenableLibraryIsLeftAlone()
    {
        AppFixture f;
        const QByteArray bytes = QByteArray("SQLite format 3").append(4096, '\x07');
        {
            QFile file(f.libraryPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        KippetApplication &app = f.start();
        QVERIFY(app.persistenceError());
        QVERIFY(!app.persistenceError()->isEmpty());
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
        f.app.reset();
        QFile file(f.libraryPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes); // byte for byte
    }

    void libraryOnDisk()
    {
        AppFixture f;
        KippetApplication &app = f.start();
        QVERIFY(!app.persistenceError());
        QCOMPARE(app.container()->path(), f.libraryPath);
        app.show();
        QCOMPARE(app.mainWindow()->size(), KippetApplication::mainWindowSize);
        QVERIFY(app.rootView());
        QVERIFY(app.foregroundTasks()->isRunning());
    }

    void plugin_data()
    {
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
        if (folder != QStringLiteral("absent"))
            f.pluginsFolder = folder;
        KippetApplication &app = f.start();
        app.show();
        QCOMPARE(bool(app.updateDriver()), enabled);
        QCOMPARE(app.actions().checkForUpdates->isEnabled(), enabled);
        QCOMPARE(app.commands()->canCheckForUpdates(), enabled);
    }

    void pluginsFolderOfTheBinary()
    {
        // A binary run from the build tree uses the folder beside it.
        QCOMPARE(pluginsFolderFor(QStringLiteral("/work/build/app")), QStringLiteral("/work/build/app/plugins"));
        QCOMPARE(pluginsFolderFor(QCoreApplication::applicationDirPath()),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
        // The installed one uses the absolute folder fixed at build time,
        // never a "plugins" folder beside it in a shared bin.
        QVERIFY(QDir::isAbsolutePath(installedPluginsFolder()));
        QVERIFY(installedPluginsFolder().endsWith(QStringLiteral("/wharfen-kippet/plugins")));
        QCOMPARE(pluginsFolderFor(installedBinaryFolder()), installedPluginsFolder());
        QCOMPARE(pluginsFolderFor(installedBinaryFolder() + QStringLiteral("/")), installedPluginsFolder());
    }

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
        controller->setAppDownloadImportProductID(QStringLiteral("app-1"));
        app.commands()->importCodes();
        if (canImport) {
            // The menu's import is never tied to one app's download codes.
            QCOMPARE(controller->appDownloadImportProductID(), std::nullopt);
            QVERIFY(controller->isImporterPresented());
            QVERIFY(!controller->importError());
            controller->setIsImporterPresented(false);
        } else {
            QCOMPARE(controller->importError(), KippetController::notReadyMessage);
            QVERIFY(!controller->isImporterPresented());
        }
        sync->setIsWorking(false);
    }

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
        MenuCommands withoutMail(app.controller(), nullptr,
                                 {[&](const QUrl &url) {
                                      opened.append(url);
                                      return true;
                                  },
                                  [] { return std::optional<QUrl>(); },
                                  {}});
        withoutMail.contactSupport();
        QCOMPARE(opened.size(), 1);
        QVERIFY(!commands.canCheckForUpdates());
    }

    void signInToTheLibrary()
    {
        AppFixture f;
        f.catalog().byDefault(testsupport::FakeWharfenService::json(
            synctest::catalogAnswer({synctest::liveApp(QStringLiteral("app-1")), synctest::liveApp(QStringLiteral("app-2"))})));
        KippetApplication &app = f.start();
        app.show();
        QCOMPARE(app.rootState()->screen(), shell::RootState::Screen::gate);
        QCOMPARE(app.rootView()->screens()->currentWidget(), app.rootView()->gate());
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking()); // the restore at appearance
        testsupport::renderScreen(app.mainWindow(), QStringLiteral("app"), QStringLiteral("window-gate"));

        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking());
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
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

        AppFixture f;
        KippetApplication &app = f.start();
        app.show();
        WharfenSyncController *sync = app.controller()->wharfen();
        sync->setSession(f.session());
        sync->setProducts({synctest::liveApp(QStringLiteral("app-1"))});
        sync->setHasLoadedCatalog(true);
        QCOMPARE(app.rootState()->screen(), shell::RootState::Screen::library);

        instance::SingleInstance primary;
        QCOMPARE(primary.start({}), instance::SingleInstance::Role::primary);
        QVERIFY(primary.isListening());
        QObject::connect(&primary, &instance::SingleInstance::argumentsReceived, &app,
                         &KippetApplication::handleArguments);

        const QString path = f.folder.filePath(QStringLiteral("opened.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Code\nAAAA1111BBBB\n");
        }
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(KIPPET_APP_BINARY), {path, QStringLiteral("relative.csv")});
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0); // handed over, then ended
        // The absolute path reached the import; the relative one did not.
        QTRY_VERIFY(!app.controller()->pendingImportFiles().isEmpty() || app.controller()->isImporting()
                    || !app.controller()->queuedImportFiles().isEmpty() || app.controller()->importedOfferToPublish());
        bool sawRelative = false;
        for (const auto &file : app.controller()->pendingImportFiles())
            sawRelative = sawRelative || file.filename == QStringLiteral("relative.csv");
        QVERIFY(!sawRelative);
        QTRY_VERIFY(!app.controller()->processingImportQueue());
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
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
        QTest::keyClick(app.mainWindow()->focusWidget() ? app.mainWindow()->focusWidget() : intro, Qt::Key_Return);
        QCOMPARE(intro->state()->page(), 2);
        intro->primaryButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::gate);
        QVERIFY(QSettings(f.defaultsPath, QSettings::IniFormat).value(KippetController::hasCompletedOnboardingKey).toBool());

        app.showSettings();
        auto *form = qobject_cast<settings::SettingsView *>(app.settingsWindow());
        QVERIFY(form);
        QVERIFY(!form->signInRow()->isHidden());
        QTRY_VERIFY(!app.controller()->wharfen()->isWorking());
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
        QVERIFY(form->readyBlock());
        QVERIFY(form->signInRow()->isHidden());

        QSettings(f.defaultsPath, QSettings::IniFormat).remove(KippetController::whatsNewLastSeenVersionKey);
        app.actions().whatsNew->trigger();
        settings::WhatsNewSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = app.rootView()->findChild<settings::WhatsNewSheet *>()) != nullptr);
        sheet->continueButton()->click();
        QTRY_VERIFY(!app.controller()->whatsNewPresented());
        QVERIFY(QSettings(f.defaultsPath, QSettings::IniFormat).contains(KippetController::whatsNewLastSeenVersionKey));
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
