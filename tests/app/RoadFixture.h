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
#include "platform/json/JsonRecord.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/PublicationFixture.h"
#include "tests/sync/SyncFixture.h"
#include "tests/views/shell/ShellFakes.h"
#include "tools/tryservice/SignInPages.h"
#include "views/offers/PublishToWharfenView.h"

#include <QJsonArray>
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
    FakeWharfenService::Route &reserve = fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")));
    FakeWharfenService::Route &complete =
        fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs/{handoffId}/{action}")));
    FakeWharfenService::Route &appHandoffs =
        fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")));
    FakeWharfenService::Route &allHandoffs = fake.on("GET", FakeWharfenService::promo(QStringLiteral("/handoffs")));

    // The service's side of the published offer: its codes not yet set
    // aside, the hand-outs it made for this device (by id), the reservation
    // requests it answered (by request id: a repeat gets the same answer),
    // and how often each code was completed. While unreachable, every
    // request of the road's routes is cut off.
    QString publishedOffer;
    QStringList serviceStock;
    QMap<QString, WharfenHandoff> serviceHandoffs;
    QHash<QString, QString> reservationAnswers;
    QHash<QString, int> completions;
    bool unreachable = false;

    Road()
    {
        tryservice::addSignIn(fake);
        create.handle([](const FakeWharfenService::Call &call) {
            return FakeWharfenService::json(QJsonObject{{"offerId", call.json.value("clientOfferId")}});
        });
        details.handle([](const FakeWharfenService::Call &call) {
            QJsonObject answer = synctest::PublicationFixture::detailsAnswer(call.params.value("offerId"));
            answer.insert("details", call.json.value("details"));
            return FakeWharfenService::json(answer);
        });
        import.handle([this](const FakeWharfenService::Call &call) {
            if (publishedOffer.isEmpty()) {
                publishedOffer = call.json.value("offerId").toString();
                if (publishedOffer.isEmpty() && create.count() > 0)
                    publishedOffer = create.calls().first().json.value("clientOfferId").toString();
                for (int i = 1; i <= roadFirstCodes; ++i)
                    serviceStock.append(QStringLiteral("road-%1").arg(i));
            }
            return FakeWharfenService::json(
                synctest::PublicationFixture::importAnswer(1, 0, call.json.value("importRequestId").toString()));
        });
        catalog().handle([this](const FakeWharfenService::Call &) {
            if (unreachable)
                return cutOff();
            QList<WharfenPromoProduct> apps = roadApps();
            if (!publishedOffer.isEmpty()) {
                WharfenPromoPool pool = cycletest::offer(publishedOffer, serviceStock.size());
                pool.name = QStringLiteral("Spring");
                pool.summary.total = roadFirstCodes;
                apps.first().offers.append(pool);
            }
            QJsonObject answer = synctest::catalogAnswer(apps, synctest::policy(5));
            if (!publishedOffer.isEmpty() && details.count() > 0) {
                // The offer as described on publication.
                QJsonArray products = answer.value("products").toArray();
                QJsonObject first = products.first().toObject();
                QJsonArray offers = first.value("offers").toArray();
                QJsonObject published = offers.last().toObject();
                published.insert("details", details.calls().last().json.value("details"));
                offers.replace(offers.size() - 1, published);
                first.insert("offers", offers);
                products.replace(0, first);
                answer.insert("products", products);
            }
            return FakeWharfenService::json(answer);
        });
        // The device's hand-outs: of one app, or of all.
        const auto listing = [this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            const QString app = call.params.value("productId");
            QJsonArray held;
            for (const WharfenHandoff &handoff : std::as_const(serviceHandoffs))
                if (app.isEmpty() || handoff.productId == app)
                    held.append(json::encode(handoff));
            return FakeWharfenService::json(QJsonObject{{"handoffs", held}, {"complete", true}});
        };
        appHandoffs.handle(listing);
        allHandoffs.handle(listing);
        reserve.handle([this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            const QString request = call.json.value("requestId").toString();
            if (!reservationAnswers.contains(request))
                reservationAnswers.insert(request, reserveCodes(call));
            const QString id = reservationAnswers.value(request);
            if (id.isEmpty())
                return FakeWharfenService::json(QJsonObject{});
            return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(serviceHandoffs.value(id))}});
        });
        complete.handle([this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            WharfenHandoff &handoff = serviceHandoffs[call.params.value("handoffId")];
            const QJsonArray ids = call.json.value("codeIds").toArray();
            const bool release = call.params.value("action") == QLatin1String("release");
            for (WharfenPromoCode &code : handoff.codes) {
                if (!ids.contains(code.id))
                    continue;
                if (!release)
                    ++completions[code.id];
                code.handoffState = release ? QStringLiteral("released") : QStringLiteral("completed");
                if (release)
                    serviceStock.append(code.id);
            }
            return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(handoff)}});
        });
    }
    static constexpr int roadFirstCodes = 12;
    static FakeWharfenService::Response cutOff()
    {
        FakeWharfenService::Response response;
        response.drop = true;
        return response;
    }
    // Sets aside codes for this device up to the count it asks to hold.
    QString reserveCodes(const FakeWharfenService::Call &call)
    {
        const QString offerID = call.json.value("offerId").toString();
        int held = 0;
        for (const WharfenHandoff &handoff : std::as_const(serviceHandoffs)) {
            for (const WharfenPromoCode &code : handoff.codes)
                held += handoff.offerId == offerID && !code.handoffState ? 1 : 0;
        }
        const int wanted = call.json.contains("targetCount") ? call.json.value("targetCount").toInt() - held
                                                             : call.json.value("count").toInt();
        QStringList ids;
        while (offerID == publishedOffer && ids.size() < wanted && !serviceStock.isEmpty())
            ids.append(serviceStock.takeFirst());
        if (ids.isEmpty())
            return {};
        const QString id = QStringLiteral("handoff-%1").arg(serviceHandoffs.size() + 1);
        WharfenHandoff handoff = cycletest::handoff(id, call.params.value("productId"), offerID, ids);
        for (WharfenPromoCode &code : handoff.codes) {
            // The code as imported from the first export, with its link.
            code.code = QStringLiteral("ROADA%1").arg(code.id.section(QLatin1Char('-'), 1).toInt(), 3, 10, QLatin1Char('0'));
            code.redeemUrl = QStringLiteral("https://apps.apple.com/redeem?code=") + code.code;
        }
        serviceHandoffs.insert(id, handoff);
        return id;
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
