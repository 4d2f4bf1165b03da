// The real binary on an X server of the test's own (Xvfb), in the try-it
// mode against the try service, with a folder of its own for settings, data
// and its single-instance lock, and the test session's throw-away keyring:
// its window shows, a second launch with a CSV file hands the file to it,
// and the window's Quit ends it with exit code 0.

#include "platform/BuildInfo.h"
#include "tests/app/TryService.h"
#include "tests/app/XvfbScreen.h"
#include "views/controller/KippetController.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;

namespace {

QString xvfbXdotool() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

// Runs xdotool on the display; its output.
QByteArray xvfbRunXdotool(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(xvfbXdotool(), arguments);
    process.waitForFinished(20000);
    return process.readAllStandardOutput();
}

QString xvfbArtifact(const QString &name)
{
    const QString folder = QStringLiteral(KIPPET_TEST_ARTIFACTS_DIR "/app");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

} // namespace

class TestAppXvfb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsShowsTakesFilesAndQuits()
    {
        if (apptest::XvfbScreen::binary().isEmpty() || xvfbXdotool().isEmpty())
            QSKIP("Xvfb or xdotool is not installed (Debian packages xvfb and xdotool; scripts/setup-debian.sh)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No D-Bus session with a throw-away keyring: run it through scripts/test.sh");

        QTemporaryDir home;
        apptest::XvfbScreen screen(home.filePath(QStringLiteral("fb")));
        QVERIFY2(screen.start(), "Xvfb did not start");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DISPLAY"), screen.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        {
            // Past the introduction and What's New, straight to the gate.
            QSettings settings(home.filePath(QStringLiteral("config/Wharfen/" KIPPET_APP_NAME ".conf")),
                               QSettings::IniFormat);
            settings.setValue(KippetController::hasCompletedOnboardingKey, true);
            settings.setValue(KippetController::whatsNewLastSeenVersionKey, QStringLiteral(KIPPET_APP_VERSION));
        }
        // The service points the settings at itself and stores a session on
        // it in the keyring: the application restores it and syncs.
        const QString pem = home.filePath(QStringLiteral("service.pem"));
        apptest::TryServiceProcess service;
        QVERIFY2(service.start(environment, {QStringLiteral("--certificate"), pem, QStringLiteral("--configure"),
                                             QStringLiteral("--signed-in")}),
                 qPrintable(service.error()));

        QProcess app;
        QProcessEnvironment appEnvironment = environment;
        appEnvironment.insert(QStringLiteral("KIPPET_TRY_TRUST_ANCHOR"), pem);
        app.setProcessEnvironment(appEnvironment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(KIPPET_APP_BINARY), {QStringLiteral("--try-it")});
        QVERIFY(app.waitForStarted());
        const auto log = [&app] { return QString::fromUtf8(app.readAll()); };

        // The window shows, then settles with the live apps in its sidebar
        // (the restored session's sync); the placeholder's picture moves.
        const QRect window(0, 0, 1180, 760);
        const QRect sidebar(0, 0, 280, 760);
        QImage shown;
        const bool settled = QTest::qWaitFor(
            [&] {
                const QImage before = screen.screenshot();
                QTest::qWait(700);
                shown = screen.screenshot();
                return app.state() == QProcess::Running && !shown.isNull() && shown.copy(sidebar) == before.copy(sidebar)
                       && apptest::XvfbScreen::colours(shown, window) > 20
                       && apptest::XvfbScreen::colours(shown, sidebar) > 4;
            },
            30000);
        shown.save(xvfbArtifact(QStringLiteral("xvfb-window.png")));

        QVERIFY2(settled, qPrintable(QStringLiteral("the window did not show: ") + log()));

        // A second launch hands its file to the first and ends; the import
        // opens its publish sheet over the detail pane (and the sidebar's
        // finish row).
        const QString csv = home.filePath(QStringLiteral("opened.csv"));
        {
            QFile file(csv);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Code\nAAAA1111BBBB\nCCCC2222DDDD\n");
        }
        QProcess second;
        QProcessEnvironment secondEnvironment = appEnvironment;
        secondEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(secondEnvironment);
        second.start(QStringLiteral(KIPPET_APP_BINARY), {csv});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        const QRect sheet(340, 100, 500, 400);
        QImage handedOver;
        const bool changed = QTest::qWaitFor(
            [&] {
                handedOver = screen.screenshot();
                return handedOver.copy(sheet) != shown.copy(sheet);
            },
            15000);
        QTest::qWait(500);
        handedOver = screen.screenshot();
        handedOver.save(xvfbArtifact(QStringLiteral("xvfb-handed-over.png")));
        QVERIFY2(changed, qPrintable(QStringLiteral("the handed-over file did not show: ") + log()));

        // Quit from the window (its shortcut): a sheet the import opened is
        // closed with Escape first.
        const QProcessEnvironment display = environment;
        const QString mainWindow =
            QString::fromUtf8(xvfbRunXdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^" KIPPET_APP_NAME "$")}))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .value(0);
        QVERIFY2(!mainWindow.isEmpty(), "no visible main window");
        const QStringList windows =
            QString::fromUtf8(xvfbRunXdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral(".")}))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &other : windows) {
            if (other != mainWindow)
                xvfbRunXdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), other,
                                     QStringLiteral("key"), QStringLiteral("Escape")});
        }
        xvfbRunXdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow, QStringLiteral("key"),
                             QStringLiteral("ctrl+q")});
        const bool ended = app.waitForFinished(20000);
        const QString output = log();
        QVERIFY2(ended, qPrintable(QStringLiteral("Quit did not end the application: ") + output));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, qPrintable(output));
    }
};

QTEST_MAIN(TestAppXvfb)
#include "tst_app_xvfb.moc"
