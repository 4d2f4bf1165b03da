#pragma once

// One user's machine for the tests of the whole application: the fake
// service (with the sign-in pages, the live apps of the road, the routes of
// a publication, of a code generation for the first app and of a deletion),
// the folders, a keyring item of its own and the real sign-in through a
// browser that follows the sign-in page; the application built on it as
// main() builds it comes and goes (start(), quit()).

#include "api/records/DeletionRecords.h"
#include "app/shell/Launch.h"
#include "generation/WharfenCodeGenerationController.h"
#include "library/models/LibraryModels.h"
#include "memberauth/MemberAuthClient.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "platform/Endpoints.h"
#include "platform/json/JsonRecord.h"
#include "tests/app/AppWindowFixture.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/generation/generation_service.h"
#include "tests/memberauth/SignInService.h"
#include "tests/support/ScreenImages.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/PublicationFixture.h"
#include "tools/tryservice/SignInPages.h"
#include "views/offers/PublishToWharfenView.h"

#include <QJsonArray>
#include <QSettings>
#include <QTest>
#include <QUuid>

namespace kippet::apptest {

using testsupport::FakeWharfenService;
using app::KippetApplication;

// The companions of the application on the road: the real code-generation
// controller, the recorded availability coordinator.
class RoadCompanions : public synctest::RecordingCompanions {
public:
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override
    {
        ++log->codeGenerationsMade;
        return makeCodeGenerationCompanion(std::move(dependencies));
    }
};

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
struct Road : AppWindowFixture {
    QString keyringService = QStringLiteral("kippet-road-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // URLs on the callback scheme that reach the application while the
    // sign-in page is open, before its own callback (another web page's).
    QList<QUrl> foreignCallbacks;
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
    // Code generation for the first app: its one purchase, the purchase's
    // options and the service's job store.
    testsupport::FakeGenerationJobs jobs{fake, QStringLiteral("app-1")};
    FakeWharfenService::Route &purchases =
        fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/apple/purchases")));
    FakeWharfenService::Route &purchaseOptions =
        fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/apple/purchases/{kind}/{purchaseId}/options")));
    // Deleting codes of the generated offer.
    FakeWharfenService::Route &deletionPreview =
        fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/deletion-preview")));
    FakeWharfenService::Route &codeDeletion = fake.on("DELETE", FakeWharfenService::promo(QStringLiteral("/{productId}/codes")));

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
    // The offer that received the generated codes once the service saved
    // them: its codes (a deleted one leaves), those not set aside, the
    // deletions it answered (by request id) and how often each code was
    // deleted.
    bool generatedSaved = false;
    QStringList generatedCodes;
    QStringList generatedStock;
    QHash<QString, QJsonObject> deletionAnswers;
    QHash<QString, int> deletions;

    Road()
    {
        companions = std::make_shared<RoadCompanions>();
        // No App Store lookup leaves the machine: the service says whether
        // an app is a paid download (freshPricing()), and a lookup that
        // still went out would reach this machine, where nothing answers.
        endpoints::setOverride(endpoints::lookupHostKey, QStringLiteral("127.0.0.1"));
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
            for (WharfenPromoProduct &app : apps)
                app.purchaseAvailability = freshPricing(*app.appStoreId);
            if (!publishedOffer.isEmpty()) {
                WharfenPromoPool pool = cycletest::offer(publishedOffer, serviceStock.size());
                pool.name = QStringLiteral("Spring");
                pool.summary.total = roadFirstCodes;
                apps.first().offers.append(pool);
            }
            takeGeneratedCodes();
            if (generatedSaved) {
                WharfenPromoPool pool = cycletest::offer(jobs.offerId, generatedStock.size());
                pool.name = jobs.jobs().first().review.publicName;
                pool.enabled = jobs.jobs().first().review.webCodeCount > 0; // on the Promo Page only with a share
                pool.summary.total = generatedCodes.size();
                apps.first().offers.append(pool);
            }
            QJsonObject answer = synctest::catalogAnswer(apps, synctest::policy(5));
            if (!publishedOffer.isEmpty() && details.count() > 0) {
                // The offer as described on publication.
                QJsonArray products = answer.value("products").toArray();
                QJsonObject first = products.first().toObject();
                QJsonArray offers = first.value("offers").toArray();
                const qsizetype at = offers.size() - (generatedSaved ? 2 : 1);
                QJsonObject published = offers.at(at).toObject();
                published.insert("details", details.calls().last().json.value("details"));
                offers.replace(at, published);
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
                if (QStringList *stock = stockOf(handoff.offerId); release && stock)
                    stock->append(code.id);
            }
            return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(handoff)}});
        });

        // The first app has one purchase to generate codes for.
        jobs.offerId = QStringLiteral("road-generated");
        jobs.historyGeneration = roadApps().first().importHistory->generation;
        purchases.handle([this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            QJsonArray list;
            QString appStoreId;
            for (const WharfenPromoProduct &app : roadApps())
                if (app.id == call.params.value("productId"))
                    appStoreId = app.appStoreId.value_or(QString());
            if (call.params.value("productId") == QLatin1String("app-1"))
                list.append(json::encode(testsupport::generationOptions().purchase));
            const QJsonObject page{
                {"productId", call.params.value("productId")}, {"appStoreId", appStoreId}, {"purchases", list}};
            return FakeWharfenService::json(QJsonObject{{"catalog", page}});
        });
        purchaseOptions.handle([this](const FakeWharfenService::Call &) {
            if (unreachable)
                return cutOff();
            return FakeWharfenService::json(QJsonObject{{"options", json::encode(testsupport::generationOptions())}});
        });
        deletionPreview.handle([this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            takeGeneratedCodes();
            if (!generatedSaved || call.params.value("offerId") != jobs.offerId)
                return FakeWharfenService::failure(404, "not_found", "No such offer.");
            return FakeWharfenService::json(QJsonObject{{"preview", json::encode(generatedPreview())}});
        });
        codeDeletion.handle([this](const FakeWharfenService::Call &call) {
            if (unreachable)
                return cutOff();
            const QString request = call.json.value("requestId").toString();
            takeGeneratedCodes();
            if (!generatedSaved)
                return FakeWharfenService::failure(404, "not_found", "No such offer.");
            if (!deletionAnswers.contains(request)) {
                if (call.json.value("offerId").toString() != jobs.offerId
                    || call.json.value("expectedRevision").toString() != generatedPreview().revision)
                    return FakeWharfenService::failure(409, "stale_selection", "Reload the selection.");
                QStringList ids;
                for (const QJsonValue &id : call.json.value("codeIds").toArray())
                    ids.append(id.toString());
                for (const QString &id : std::as_const(ids))
                    if (!generatedCodes.contains(id))
                        return FakeWharfenService::failure(400, "unknown_code", "No such code.");
                for (const QString &id : std::as_const(ids)) {
                    ++deletions[id];
                    generatedCodes.removeAll(id);
                    generatedStock.removeAll(id);
                    for (WharfenHandoff &handoff : serviceHandoffs)
                        handoff.codes.removeIf([&](const WharfenPromoCode &code) { return code.id == id; });
                }
                deletionAnswers.insert(request, QJsonObject{{"requestId", request},
                                                            {"deletedCodeIds", QJsonArray::fromStringList(ids)},
                                                            {"deleted", ids.size()},
                                                            {"replayed", false}});
            }
            return FakeWharfenService::json(deletionAnswers.value(request));
        });
    }
    static constexpr int roadFirstCodes = 12;
    static FakeWharfenService::Response cutOff()
    {
        FakeWharfenService::Response response;
        response.drop = true;
        return response;
    }
    // What the service knows of an app's purchases: it has some, and it is
    // a free download, both checked just now.
    static WharfenPurchaseAvailability freshPricing(const QString &appStoreId)
    {
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        WharfenPurchaseAvailability availability;
        availability.status = QStringLiteral("hasPurchases");
        availability.checkedAt = now;
        availability.appleAppId = appStoreId;
        availability.downloadPricing = WharfenDownloadPricing{QStringLiteral("free"), now, appStoreId, false, std::nullopt};
        return availability;
    }
    // The generated codes are in their offer once the service saved them.
    void takeGeneratedCodes()
    {
        if (generatedSaved || jobs.importsApplied() == 0)
            return;
        generatedSaved = true;
        for (qint64 i = 1; i <= jobs.jobs().first().review.count; ++i)
            generatedCodes.append(QStringLiteral("gen-%1").arg(i));
        generatedStock = generatedCodes;
    }
    // The codes of an offer not set aside for a device.
    QStringList *stockOf(const QString &offerID)
    {
        if (!publishedOffer.isEmpty() && offerID == publishedOffer)
            return &serviceStock;
        takeGeneratedCodes();
        return generatedSaved && offerID == jobs.offerId ? &generatedStock : nullptr;
    }
    // What deleting codes of the generated offer would touch; every
    // deletion makes a new revision.
    WharfenDeletionPreview generatedPreview() const
    {
        WharfenDeletionPreview preview;
        preview.productId = QStringLiteral("app-1");
        preview.offerId = jobs.offerId;
        preview.offerName = jobs.jobs().first().review.publicName;
        preview.updatedAt = QStringLiteral("2026-12-01T10:00:00Z");
        preview.revision = QStringLiteral("rev-%1").arg(deletionAnswers.size() + 1);
        preview.codeIds = generatedCodes;
        preview.total = generatedCodes.size();
        preview.privateCount = preview.total;
        QStringList held, unused;
        for (const WharfenHandoff &handoff : serviceHandoffs)
            for (const WharfenPromoCode &code : handoff.codes)
                if (handoff.offerId == jobs.offerId && !code.handoffState)
                    held.append(code.id);
        for (const QString &id : generatedCodes)
            if (!completions.contains(id))
                unused.append(id);
        preview.heldHere = held.size();
        preview.heldHereCodeIds = held;
        preview.unusedCodeIds = unused;
        preview.unusedCount = unused.size();
        preview.canDeleteOffer = held.isEmpty();
        return preview;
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
        QStringList *stock = stockOf(offerID);
        while (stock && ids.size() < wanted && !stock->isEmpty())
            ids.append(stock->takeFirst());
        if (ids.isEmpty())
            return {};
        const QString id = QStringLiteral("handoff-%1").arg(serviceHandoffs.size() + 1);
        WharfenHandoff handoff = cycletest::handoff(id, call.params.value("productId"), offerID, ids);
        // The code as imported from the first export, or as generated, with its link.
        const QString prefix = offerID == publishedOffer ? QStringLiteral("ROADA") : QStringLiteral("ROADG");
        for (WharfenPromoCode &code : handoff.codes) {
            code.code = prefix + QStringLiteral("%1").arg(code.id.section(QLatin1Char('-'), 1).toInt(), 3, 10, QLatin1Char('0'));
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
        endpoints::setOverride(endpoints::lookupHostKey, QString());
    }

    app::ApplicationOptions options()
    {
        app::ApplicationOptions options = AppWindowFixture::options();
        // The real sign-in, its session in the keyring (an item of this
        // road's own), its page followed by a browser that trusts the fake.
        auto browser = memberauth::testing::makeFollowingBrowser(fake.server());
        *browser.before = foreignCallbacks;
        auto client = std::make_shared<memberauth::MemberAuthClient>(
            memberauth::MemberAuthConfiguration::application(fake.baseUrl()),
            std::make_shared<memberauth::KeychainMemberAuthSessionStore>(keyringService),
            memberauth::MemberAuthTransport::network(fake.sslConfiguration()), browser.browser);
        options.composition.signIn = std::make_shared<MemberAuthSignIn>(client);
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
    KippetApplication &running() { return app ? *app : start(); }
    KippetController *controller() { return running().controller(); }
    shell::RootState::Screen screen() { return running().rootState()->screen(); }

    void picture(const QString &name, QWidget *widget = nullptr, QSize size = {})
    {
        const QString title = QStringLiteral("%1%2-%3")
                                  .arg(restarting ? QStringLiteral("restarted-") : QString())
                                  .arg(step, 2, 10, QLatin1Char('0'))
                                  .arg(name);
        testsupport::renderScreen(widget ? widget : running().mainWindow(), QStringLiteral("road"), title, size);
    }
    offers::PublishToWharfenView *publishSheet()
    {
        return qobject_cast<offers::PublishToWharfenView *>(running().rootView()->publishSheet());
    }
};

} // namespace kippet::apptest
