// The try-it mode as a newcomer walks it: the real binary with its try-it
// switch on an X server of the test's own (Xvfb), against the try-it service
// with its state in a folder, driven by mouse and keyboard (xdotool). The
// user signs in, imports the sample App Store Connect export and publishes
// it, shows a code's QR (read back from the screen), marks it handed out,
// edits an offer, clears an offer's unused codes after their preview,
// generates codes and saves them, hands a code out while the service is
// down and syncs it back once it is up; then the service and the
// application start again, and the application is still signed in, on the
// same service, with its work there; the user resets the used-code history,
// returns the codes and signs out. The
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
    // A D-Bus session and an unlocked keyring of this machine alone: the
    // application keeps its session in the keyring's one item, which no
    // other test may see.
    QProcess bus;
    QProcess keyring;

    ~Machine()
    {
        apptest::endTestProcess(app);
        service.reset();
        apptest::endTestProcess(keyring);
        apptest::endTestProcess(bus);
    }

    bool startKeyring()
    {
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted())
            return false;
        QByteArray address;
        while (bus.state() == QProcess::Running && !address.contains('\n') && bus.waitForReadyRead(10000))
            address += bus.readAllStandardOutput();
        if (address.trimmed().isEmpty())
            return false;
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
        keyring.setProcessEnvironment(environment);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        if (!keyring.waitForStarted())
            return false;
        keyring.write("try-walk\n");
        keyring.closeWriteChannel();
        return QTest::qWaitFor(
            [&] {
                QProcess ask;
                ask.setProcessEnvironment(environment);
                ask.start(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:org.freedesktop.secrets")});
                ask.waitForFinished(5000);
                return ask.readAllStandardOutput().contains("boolean true");
            },
            10000);
    }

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
        // The sidebar as wide as when the points below were taken.
        settings.setValue(QStringLiteral("kippet.window.sidebarWidth"), 280);
        return startKeyring();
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
    void click(QPoint at) { click(at.x(), at.y()); }
    void key(const QString &keys) { xdotool({QStringLiteral("key"), keys}); QTest::qWait(300); }
    // How many requests the service has received whose line holds the text.
    int count(const QString &text)
    {
        const QStringList lines = service->requests();
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); }));
    }
    // Waits until there are more than `before` of them.
    bool more(const QString &text, int before, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return count(text) > before; }, timeoutMs);
    }
    QJsonObject offerNamed(const QString &name)
    {
        for (const QJsonValue &app : state().value("products").toArray())
            for (const QJsonValue &offer : app.toObject().value("offers").toArray())
                if (offer.toObject().value("name").toString() == name)
                    return offer.toObject();
        return {};
    }
    int codesIn(const QString &offerId, const QString &codeState)
    {
        int n = 0;
        for (const QJsonValue &c : state().value("codes").toObject().value(offerId).toArray())
            n += c.toObject().value("state").toString() == codeState ? 1 : 0;
        return n;
    }
    void click(int x, int y)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("1")});
        QTest::qWait(400);
    }
    void type(const QString &text) { xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}); }
    // The application's visible window that is not Settings: the main
    // window, whose title names the app or offer it shows.
    QString mainWindow()
    {
        const QStringList windows =
            QString::fromUtf8(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(app.processId())}))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            const QString name = QString::fromUtf8(xdotool({QStringLiteral("getwindowname"), window})).trimmed();
            if (!name.isEmpty() && name != QLatin1String("Settings"))
                return window;
        }
        return {};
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
    // Waits until the screen stops changing (a blinking text cursor aside).
    QImage settled(const QString &name)
    {
        const auto alike = [](const QImage &a, const QImage &b) {
            if (a.isNull() || a.size() != b.size())
                return false;
            int differing = 0;
            for (int y = 0; y < a.height(); y += 2)
                for (int x = 0; x < a.width(); x += 2)
                    differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
            return differing < 40;
        };
        QImage now;
        QTest::qWaitFor(
            [&] {
                const QImage before = screen.screenshot();
                QTest::qWait(600);
                now = screen.screenshot();
                return alike(now, before);
            },
            15000);
        now.save(walkArtifact(name));
        return now;
    }
    // Waits until the point shows the accent blue of a default button.
    bool blueAt(QPoint at, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
            [&] {
                // Most of the area around it (its label is white).
                const QImage image = screen.screenshot();
                const QRect area = QRect(at - QPoint(20, 6), QSize(40, 12)).intersected(image.rect());
                int blue = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        blue += c.blue() > c.red() + 80 && c.blue() > 150 ? 1 : 0;
                    }
                return !area.isEmpty() && blue * 2 > area.width() * area.height();
            },
            timeoutMs);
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
constexpr QPoint firstOfferMenu(1078, 276);
constexpr QPoint secondOfferMenu(1078, 436);
constexpr QPoint menuEditOffer(1120, 301);
constexpr QPoint editOfferName(628, 234);
constexpr QPoint editOfferSave(778, 27);
constexpr QPoint secondMenuClearUnused(1140, 530);
constexpr QPoint clearSheetBody(580, 300);
constexpr QPoint clearCodesButton(575, 544);
constexpr QPoint generateCodes(420, 177);
constexpr QPoint generateCount(730, 226);
constexpr QPoint generateFooterButton(580, 648);
constexpr QPoint syncNow(252, 736);
constexpr QPoint menuPromoPage(1150, 323);
constexpr QPoint promoPagePlus(738, 317);
constexpr QPoint promoPageSave(738, 187);
constexpr QPoint thirdApp(100, 225);
constexpr QPoint rowMenuHideApp(155, 236);
constexpr QPoint settingsResetHistory(140, 541);
constexpr QPoint settingsResetConfirm(202, 339);
constexpr QPoint settingsReturnCodes(147, 198);
constexpr QPoint settingsReturnConfirm(197, 318);

} // namespace

class TestTryWalk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walksTheRoadAndComesBackAfterARestart()
    {
        if (apptest::XvfbScreen::binary().isEmpty() || walkXdotool().isEmpty())
            QSKIP("Xvfb or xdotool is not installed (Debian packages xvfb and xdotool; scripts/setup-debian.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("gnome-keyring or D-Bus is not installed (scripts/setup-debian.sh)");

        Machine m;
        QVERIFY2(m.prepare(), "Xvfb, D-Bus or the keyring did not start");
        QVERIFY2(m.startService(), qPrintable(m.service->error()));
        const QUrl address = m.service->url();
        QVERIFY(m.startApp());

        // Sign in: the gate's button; the service's page answers at once.
        const bool gate = m.blueAt(signInButton);
        m.shot(QStringLiteral("00-start"));
        QVERIFY2(gate, qPrintable(QStringLiteral("no gate: ") + m.log()));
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
        const QRect sheet(346, 120, 470, 440);
        QTRY_VERIFY_WITH_TIMEOUT(m.screen.screenshot().copy(sheet) != signedIn.copy(sheet), 20000);
        m.settled(QStringLiteral("03-import-sheet"));
        m.click(importOfferName.x(), importOfferName.y());
        m.type(QStringLiteral("Spring"));
        QVERIFY2(m.blueAt(importDone), "Done did not become available");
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
        QVERIFY2(m.blueAt(ticketMarkHandedOut), "no ticket");
        QStringList links;
        QTRY_VERIFY_WITH_TIMEOUT(!(links = handouttest::decodeQRCodes(m.screen.screenshot())).isEmpty(), 10000);
        m.settled(QStringLiteral("07-ticket"));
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

        // Edit the first offer: its new name reaches the service.
        m.click(firstOfferMenu);
        m.click(menuEditOffer);
        QVERIFY2(m.blueAt(editOfferSave), "no Edit Offer sheet");
        m.settled(QStringLiteral("09-edit-offer"));
        m.xdotool({QStringLiteral("mousemove"), QString::number(editOfferName.x()), QString::number(editOfferName.y()),
                   QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("1")});
        m.type(QStringLiteral("Three months on us"));
        m.click(editOfferSave);
        QVERIFY2(m.received(QStringLiteral("PUT /v1/member/promos/app-harbour/offers/offer-tides-free/details")),
                 qPrintable(m.log()));
        QTRY_VERIFY_WITH_TIMEOUT(!m.offerNamed(QStringLiteral("Three months on us")).isEmpty(), 10000);
        m.settled(QStringLiteral("10-edited"));

        // Clear the second offer's unused codes after their preview.
        m.click(secondOfferMenu);
        m.click(secondMenuClearUnused);
        QVERIFY2(m.received(QStringLiteral("/offers/offer-tides-soon/deletion-preview")), qPrintable(m.log()));
        m.settled(QStringLiteral("11-clear-preview"));
        for (int i = 0; i < 5; ++i)
            m.xdotool({QStringLiteral("mousemove"), QString::number(clearSheetBody.x()), QString::number(clearSheetBody.y()),
                       QStringLiteral("click"), QStringLiteral("5")});
        m.settled(QStringLiteral("12-clear-sheet-end"));
        m.click(clearCodesButton);
        QVERIFY2(m.received(QStringLiteral("DELETE /v1/member/promos/app-harbour/codes")), qPrintable(m.log()));
        QTRY_COMPARE_WITH_TIMEOUT(m.codesIn(QStringLiteral("offer-tides-soon"), QStringLiteral("deleted")), 10, 10000);
        m.settled(QStringLiteral("13-cleared"));

        // Generate 20 codes from the app's purchase and save them to Wharfen.
        m.click(generateCodes);
        QVERIFY2(m.received(QStringLiteral("/apple/purchases/")), qPrintable(m.log()));
        QVERIFY2(m.blueAt(generateFooterButton), "no Generate Codes sheet");
        m.settled(QStringLiteral("14-generate"));
        m.xdotool({QStringLiteral("mousemove"), QString::number(generateCount.x()), QString::number(generateCount.y()),
                   QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("1")});
        m.key(QStringLiteral("ctrl+a"));
        m.type(QStringLiteral("20"));
        m.key(QStringLiteral("Tab"));
        m.click(generateFooterButton);
        QVERIFY2(m.received(QStringLiteral("/generation-jobs/job-1/start")), qPrintable(m.log()));
        m.settled(QStringLiteral("15-generated"));
        QVERIFY(m.blueAt(generateFooterButton));
        m.click(generateFooterButton); // save the codes to Wharfen
        QVERIFY2(m.received(QStringLiteral("/generation-jobs/job-1/import")), qPrintable(m.log()));
        QTRY_COMPARE_WITH_TIMEOUT(m.codesIn(QStringLiteral("offer-generated-1"), QStringLiteral("stock"))
                                      + m.codesIn(QStringLiteral("offer-generated-1"), QStringLiteral("held")),
                                  20, 10000);
        m.settled(QStringLiteral("16-generated-saved"));
        QVERIFY(m.blueAt(generateFooterButton));
        m.click(generateFooterButton); // Done
        m.settled(QStringLiteral("17-after-generation"));

        // The service goes down; a code is handed out all the same and
        // synced once it is back.
        m.service->stop();
        const int completionsBefore = m.codesIn(QStringLiteral("offer-tides-free"), QStringLiteral("completed"));
        m.click(firstOfferQr);
        QVERIFY2(m.blueAt(ticketMarkHandedOut), "no ticket while offline");
        m.settled(QStringLiteral("18-offline-ticket"));
        m.click(ticketMarkHandedOut);
        m.settled(QStringLiteral("19-offline-handed-out"));
        QVERIFY2(m.startService(), qPrintable(m.service->error()));
        QCOMPARE(m.service->url(), address);
        m.click(syncNow);
        QVERIFY2(m.received(QStringLiteral("/complete")), qPrintable(m.log()));
        QTRY_COMPARE_WITH_TIMEOUT(m.codesIn(QStringLiteral("offer-tides-free"), QStringLiteral("completed")),
                                  completionsBefore + 1, 10000);
        m.settled(QStringLiteral("20-synced-back"));

        // The first offer's Promo Page share: one more code, saved.
        m.click(firstOfferMenu);
        m.click(menuPromoPage);
        QVERIFY2(m.received(QStringLiteral("GET /v1/member/promos/app-harbour/offers/offer-tides-free/distribution")),
                 qPrintable(m.log()));
        m.settled(QStringLiteral("20a-promo-page"));
        m.click(promoPagePlus);
        m.click(promoPageSave);
        QVERIFY2(m.received(QStringLiteral("PUT /v1/member/promos/app-harbour/offers/offer-tides-free/distribution")),
                 qPrintable(m.log()));
        QTRY_COMPARE_WITH_TIMEOUT(
            m.state().value("distribution").toObject().value("offer-tides-free").toObject().value("webCodeCount").toInt(), 1,
            10000);
        m.settled(QStringLiteral("20b-promo-page-saved"));

        // Hide the third app from its row's menu.
        m.xdotool({QStringLiteral("mousemove"), QString::number(thirdApp.x()), QString::number(thirdApp.y()),
                   QStringLiteral("click"), QStringLiteral("3")});
        m.settled(QStringLiteral("20c-row-menu"));
        m.click(rowMenuHideApp);
        QVERIFY2(m.received(QStringLiteral("PUT /v1/member/promos/app-budget/visibility")), qPrintable(m.log()));
        QTRY_VERIFY_WITH_TIMEOUT(m.state().value("products").toArray().at(2).toObject().value("isHiddenInKippet").toBool(),
                                 10000);
        m.settled(QStringLiteral("20d-hidden"));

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
        const QImage again = m.settled(QStringLiteral("21-restarted"));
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

        // Settings: reset the used-code history, then return the codes and
        // sign out.
        m.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), m.mainWindow(), QStringLiteral("key"),
                   QStringLiteral("ctrl+comma")});
        m.settled(QStringLiteral("22-settings"));
        const qint64 generation = m.state().value("historyGeneration").toInteger();
        m.click(settingsResetHistory);
        m.settled(QStringLiteral("23-reset-confirm"));
        m.click(settingsResetConfirm);
        QVERIFY2(m.received(QStringLiteral("POST /v1/member/promos/import-history/reset")), qPrintable(m.log()));
        QTRY_COMPARE_WITH_TIMEOUT(m.state().value("historyGeneration").toInteger(), generation + 1, 10000);
        m.settled(QStringLiteral("24-reset"));
        m.click(settingsReturnCodes);
        m.settled(QStringLiteral("25-return-confirm"));
        m.click(settingsReturnConfirm);
        QVERIFY2(m.received(QStringLiteral("/release")), qPrintable(m.log()));
        QTRY_VERIFY_WITH_TIMEOUT(m.codesIn(QStringLiteral("offer-tides-free"), QStringLiteral("held")) == 0, 15000);
        m.settled(QStringLiteral("26-signed-out"));
        m.quit();
        QCOMPARE(m.app.exitCode(), 0);
    }
};

QTEST_MAIN(TestTryWalk)
#include "tst_try_walk.moc"
