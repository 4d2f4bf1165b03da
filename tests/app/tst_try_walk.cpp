// The try-it mode as a newcomer walks it: the real binary with its try-it
// switch on an X server of the test's own (Xvfb), against the try-it service
// with its state in a folder, driven by mouse and keyboard (xdotool). The
// user signs in, imports the sample App Store Connect export and publishes
// it, shows a code's QR (read back from the screen), marks it handed out;
// then the service and the application start again, and the application is
// still signed in, on the same service, with the published offer there. The
// service's log of requests and its state file say what reached it; the
// screens go to the test artifacts.

#include "platform/BuildInfo.h"
#include "tests/app/TryService.h"
#include "tests/app/XvfbScreen.h"
#include "tests/views/handout/QrDecode.h"
#include "views/controller/KippetController.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;

namespace {

QString walkXdotool() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

QString walkArtifact(const QString &name)
{
    const QString folder = QStringLiteral(KIPPET_TEST_ARTIFACTS_DIR "/app");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/try-walk-") + name + QStringLiteral(".png");
}

// One user's machine: the folders, the display, the service and the
// application on it.
struct Machine {
    QTemporaryDir home;
    apptest::XvfbScreen screen{home.filePath(QStringLiteral("fb"))};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString stateFolder = home.filePath(QStringLiteral("try/service"));
    QString pem = home.filePath(QStringLiteral("try/service.pem"));
    std::unique_ptr<apptest::TryServiceProcess> service;
    QProcess app;

    bool prepare()
    {
        if (!screen.start())
            return false;
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QDir().mkpath(home.filePath(QStringLiteral("try")));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DISPLAY"), screen.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("KIPPET_TRY_TRUST_ANCHOR"), pem);
        // Past the introduction and What's New, straight to the gate.
        QSettings settings(home.filePath(QStringLiteral("config/Wharfen/" KIPPET_APP_NAME ".conf")), QSettings::IniFormat);
        settings.setValue(KippetController::hasCompletedOnboardingKey, true);
        settings.setValue(KippetController::whatsNewLastSeenVersionKey, QStringLiteral(KIPPET_APP_VERSION));
        return true;
    }

    // As scripts/try.sh starts them.
    bool startService()
    {
        service = std::make_unique<apptest::TryServiceProcess>();
        return service->start(environment, {QStringLiteral("--certificate"), pem, QStringLiteral("--state"),
                                            stateFolder, QStringLiteral("--configure")});
    }
    bool startApp()
    {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(KIPPET_APP_BINARY), {QStringLiteral("--try-it")});
        return app.waitForStarted();
    }
    QString log() { return QString::fromUtf8(app.readAll()); }

    QByteArray xdotool(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(walkXdotool(), arguments);
        process.waitForFinished(20000);
        return process.readAllStandardOutput();
    }
    void click(int x, int y)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("1")});
        QTest::qWait(400);
    }
    void type(const QString &text) { xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}); }
    QString mainWindow()
    {
        return QString::fromUtf8(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                          QStringLiteral("^" KIPPET_APP_NAME "$")}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .value(0);
    }

    QImage shot(const QString &name)
    {
        const QImage image = screen.screenshot();
        image.save(walkArtifact(name));
        return image;
    }
    // Waits until the service has received a request whose line holds the text.
    bool received(const QString &text, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList lines = service->requests();
                return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
            },
            timeoutMs);
    }
    // Waits until the screen stops changing.
    QImage settled(const QString &name)
    {
        QImage now;
        QTest::qWaitFor(
            [&] {
                const QImage before = screen.screenshot();
                QTest::qWait(600);
                now = screen.screenshot();
                return !now.isNull() && now == before;
            },
            15000);
        now.save(walkArtifact(name));
        return now;
    }
    QJsonObject state() const
    {
        QFile file(stateFolder + QStringLiteral("/service-state.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    void quit()
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow(), QStringLiteral("key"),
                 QStringLiteral("ctrl+q")});
        if (!app.waitForFinished(20000))
            apptest::endTestProcess(app);
    }
};

// Where the window's controls are, in its default size at the top left of
// the screen.
constexpr QPoint signInButton(590, 518);
constexpr QPoint importOfferName(615, 216);
constexpr QPoint importDone(580, 544);
constexpr QPoint firstApp(100, 138);
constexpr QPoint firstOfferQr(1072, 373);
constexpr QPoint ticketMarkHandedOut(580, 648);

} // namespace

class TestTryWalk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walksTheRoadAndComesBackAfterARestart()
    {
        if (apptest::XvfbScreen::binary().isEmpty() || walkXdotool().isEmpty())
            QSKIP("Xvfb or xdotool is not installed (Debian packages xvfb and xdotool; scripts/setup-debian.sh)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No D-Bus session with a throw-away keyring: run it through scripts/test.sh");

        Machine m;
        QVERIFY2(m.prepare(), "Xvfb did not start");
        QVERIFY2(m.startService(), qPrintable(m.service->error()));
        const QUrl address = m.service->url();
        QVERIFY(m.startApp());

        // Sign in: the gate's button; the service's page answers at once.
        m.settled(QStringLiteral("01-gate"));
        m.click(signInButton.x(), signInButton.y());
        QVERIFY2(m.received(QStringLiteral("POST /v1/auth/kippet/exchange")), qPrintable(m.log()));
        QVERIFY2(m.received(QStringLiteral("GET /v1/member/promos")), qPrintable(m.log()));
        QVERIFY(m.received(QStringLiteral("GET /assets/icons/")));
        const QImage signedIn = m.settled(QStringLiteral("02-signed-in"));
        QVERIFY(apptest::XvfbScreen::colours(signedIn, QRect(0, 100, 280, 150)) > 4); // the apps with their icons

        // Import the sample export (opened with the application, as from a
        // file manager) and publish it as a new offer.
        QProcess second;
        QProcessEnvironment secondEnvironment = m.environment;
        secondEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(secondEnvironment);
        second.start(QStringLiteral(KIPPET_APP_BINARY),
                     {QStringLiteral(KIPPET_SOURCE_DIR "/data/try/harbour-tides-offer-codes.csv")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        m.settled(QStringLiteral("03-import-sheet"));
        m.click(importOfferName.x(), importOfferName.y());
        m.type(QStringLiteral("Spring"));
        m.shot(QStringLiteral("04-import-named"));
        m.click(importDone.x(), importDone.y());
        QVERIFY2(m.received(QStringLiteral("POST /v1/member/promos/app-harbour/import")), qPrintable(m.log()));
        m.settled(QStringLiteral("05-published"));
        QString published;
        for (const QJsonValue &app : m.state().value("products").toArray())
            for (const QJsonValue &offer : app.toObject().value("offers").toArray())
                if (offer.toObject().value("name").toString() == QLatin1String("Spring"))
                    published = offer.toObject().value("id").toString();
        QVERIFY(!published.isEmpty());
        QCOMPARE(m.state().value("codes").toObject().value(published).toArray().size(), 12);

        // The first app's first offer: its ticket shows a QR of a redemption link.
        m.click(firstApp.x(), firstApp.y());
        m.settled(QStringLiteral("06-app"));
        m.click(firstOfferQr.x(), firstOfferQr.y());
        const QImage ticket = m.settled(QStringLiteral("07-ticket"));
        const QStringList links = handouttest::decodeQRCodes(ticket);
        QCOMPARE(links.size(), 1);
        QVERIFY2(links.first().startsWith(QStringLiteral("https://apps.apple.com/redeem?")), qPrintable(links.first()));

        // Mark it handed out: the completion reaches the service.
        m.click(ticketMarkHandedOut.x(), ticketMarkHandedOut.y());
        QVERIFY2(m.received(QStringLiteral("/complete")), qPrintable(m.log()));
        m.settled(QStringLiteral("08-handed-out"));
        const QString code = links.first().section(QStringLiteral("code="), 1).section(QLatin1Char('&'), 0, 0);
        bool completed = false;
        for (const QJsonValue &c : m.state().value("codes").toObject().value("offer-tides-free").toArray())
            completed = completed || (c.toObject().value("code").toString() == code
                                      && c.toObject().value("state").toString() == QLatin1String("completed"));
        QVERIFY2(completed, qPrintable(code));

        // Everything ends and starts again, as a second run of try.sh.
        m.quit();
        QCOMPARE(m.app.exitCode(), 0);
        m.service->stop();
        const QJsonObject before = m.state();
        QVERIFY2(m.startService(), qPrintable(m.service->error()));
        QCOMPARE(m.service->url(), address); // the same address
        QVERIFY(m.startApp());
        // Still signed in: the live list is read without a new sign-in.
        QVERIFY2(m.received(QStringLiteral("GET /v1/member/promos")), qPrintable(m.log()));
        const QImage again = m.settled(QStringLiteral("09-restarted"));
        QVERIFY(apptest::XvfbScreen::colours(again, QRect(0, 100, 280, 150)) > 4);
        const QStringList requests = m.service->requests();
        QVERIFY2(!requests.join(QLatin1Char('\n')).contains(QStringLiteral("/v1/auth/kippet/")),
                 qPrintable(requests.join(QLatin1Char('\n'))));
        // Nothing lost: the published offer's codes and the hand-out stayed.
        QCOMPARE(m.state().value("codes").toObject().value(published), before.value("codes").toObject().value(published));
        completed = false;
        for (const QJsonValue &c : m.state().value("codes").toObject().value("offer-tides-free").toArray())
            completed = completed || (c.toObject().value("code").toString() == code
                                      && c.toObject().value("state").toString() == QLatin1String("completed"));
        QVERIFY(completed);
        m.quit();
        QCOMPARE(m.app.exitCode(), 0);
    }
};

QTEST_MAIN(TestTryWalk)
#include "tst_try_walk.moc"
