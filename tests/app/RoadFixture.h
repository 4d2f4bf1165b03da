#pragma once

// One user's machine for the tests of the whole application: the fake
// service (with the sign-in pages, the live apps of the road and the routes
// of a publication), the folders, a keyring item of its own and the real
// sign-in through a browser that follows the sign-in page; the application
// built on it as main() builds it comes and goes (start(), quit()).

#include "app/shell/Launch.h"
#include "library/models/LibraryModels.h"
#include "memberauth/MemberAuthClient.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "tests/memberauth/SignInService.h"
#include "tests/support/ScreenImages.h"
#include "tests/sync/PublicationFixture.h"
#include "tests/sync/SyncFixture.h"
#include "tests/views/shell/ShellFakes.h"
#include "tools/tryservice/SignInPages.h"
#include "views/offers/PublishToWharfenView.h"

#include <QSettings>
#include <QTest>
#include <QUuid>

namespace kippet::apptest {

using testsupport::FakeWharfenService;
using app::KippetApplication;


inline QCoro::Task<void> roadNoWait(std::chrono::milliseconds, CancellationToken) { co_return; }

// The live apps of the road: two with App Store IDs that the exports name,
// each with a used-code history (an import needs one).
inline QList<WharfenPromoProduct> roadApps()
{
    QList<WharfenPromoProduct> apps;
    for (const auto &[id, adam] : {std::pair{QStringLiteral("app-1"), QStringLiteral("111")},
                                   std::pair{QStringLiteral("app-2"), QStringLiteral("222")}}) {
        WharfenPromoProduct app = synctest::liveApp(id, 1);
        app.appStoreId = adam;
        app.importHistory = WharfenImportHistory{4, 0, {}};
        apps.append(app);
    }
    return apps;
}

// The fake service, the folders, the keyring item and the sign-in page of
// one user's machine; the application on it comes and goes.
struct Road : synctest::SyncFixture {
    QString keyringService = QStringLiteral("kippet-road-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString libraryPath = folder.filePath(QStringLiteral("library.store"));
    QString defaultsPath = folder.filePath(QStringLiteral("defaults.ini"));
    std::shared_ptr<shelltest::ManualTimer> timer = std::make_shared<shelltest::ManualTimer>();
    shelltest::FakeMonitors monitors;
    std::unique_ptr<KippetApplication> app;
    bool restarting = false;
    int step = 0;

    FakeWharfenService::Route &exchange = fake.on("POST", QStringLiteral("/v1/auth/kippet/exchange"));
    FakeWharfenService::Route &create = fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/offers")));
    FakeWharfenService::Route &details =
        fake.on("PUT", FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/details")));
    FakeWharfenService::Route &import = fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/import")));

    Road()
    {
        tryservice::addSignIn(fake);
        catalog().byDefault(FakeWharfenService::json(synctest::catalogAnswer(roadApps())));
        create.handle([](const FakeWharfenService::Call &call) {
            return FakeWharfenService::json(QJsonObject{{"offerId", call.json.value("clientOfferId")}});
        });
        details.handle([](const FakeWharfenService::Call &call) {
            QJsonObject answer = synctest::PublicationFixture::detailsAnswer(call.params.value("offerId"));
            answer.insert("details", call.json.value("details"));
            return FakeWharfenService::json(answer);
        });
        import.handle([](const FakeWharfenService::Call &call) {
            return FakeWharfenService::json(
                synctest::PublicationFixture::importAnswer(1, 0, call.json.value("importRequestId").toString()));
        });
    }
    ~Road()
    {
        quit();
        memberauth::KeychainMemberAuthSessionStore store(keyringService);
        QCoro::waitFor(store.clear());
    }

    app::ApplicationOptions options()
    {
        app::ApplicationOptions options;
        options.libraryPath = libraryPath;
        options.pluginsFolder = folder.filePath(QStringLiteral("no-plugins"));
        const QString defaults = defaultsPath;
        const auto settings = [defaults] { return std::make_unique<QSettings>(defaults, QSettings::IniFormat); };
        options.defaults = settings;
        options.composition.defaults = settings;
        options.composition.api = [this] {
            auto client = std::make_unique<WharfenPromoAPI>(roadNoWait);
            fake.trust(*client);
            return client;
        };
        // The real sign-in, its session in the keyring (an item of this
        // road's own), its page followed by a browser that trusts the fake.
        auto browser = memberauth::testing::makeFollowingBrowser(fake.server());
        auto client = std::make_shared<memberauth::MemberAuthClient>(
            memberauth::MemberAuthConfiguration::application(fake.baseUrl()),
            std::make_shared<memberauth::KeychainMemberAuthSessionStore>(keyringService),
            memberauth::MemberAuthTransport::network(fake.sslConfiguration()), browser.browser);
        options.composition.signIn = std::make_shared<MemberAuthSignIn>(client);
        options.composition.syncDependencies = [this] { return dependencies(); };
        options.composition.environment = [settings] {
            KippetControllerEnvironment environment;
            environment.settings = settings;
            environment.flushDelay = std::chrono::milliseconds(5);
            environment.readDelay = std::chrono::milliseconds(1);
            return environment;
        };
        options.scenePhase = [] { return std::make_unique<shelltest::FakeScenePhase>(shell::ScenePhase::active); };
        options.networkMonitors = monitors.factory();
        options.timer = timer;
        return options;
    }

    KippetApplication &start()
    {
        app::LaunchOptions launch;
        launch.options = options();
        app = app::launchApplication(std::move(launch), nullptr, {});
        app->mainWindow()->setAttribute(Qt::WA_DontShowOnScreen);
        return *app;
    }
    // Everything of the application ends, as when its process quits.
    void quit()
    {
        if (!app)
            return;
        (void)QTest::qWaitFor([this] { return !app->controller()->wharfen()->isWorking(); }, 10000);
        shelltest::drain();
        app.reset();
        shelltest::drain();
    }
    KippetApplication &running() { return app ? *app : start(); }
    KippetController *controller() { return running().controller(); }
    shell::RootState::Screen screen() { return running().rootState()->screen(); }

    void picture(const QString &name, QWidget *widget = nullptr)
    {
        const QString title = QStringLiteral("%1%2-%3")
                                  .arg(restarting ? QStringLiteral("restarted-") : QString())
                                  .arg(step, 2, 10, QLatin1Char('0'))
                                  .arg(name);
        testsupport::renderScreen(widget ? widget : running().mainWindow(), QStringLiteral("road"), title);
    }
    offers::PublishToWharfenView *publishSheet()
    {
        return qobject_cast<offers::PublishToWharfenView *>(running().rootView()->publishSheet());
    }
};

} // namespace kippet::apptest
