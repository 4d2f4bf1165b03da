/*
 * Gives a publication test a library file on disk and a controller that already counts as signed
 * in with a loaded app list. The constructor opens the library, starts the controller and lets the
 * create, details and import routes answer success. A test then stages an offer, publishes it and
 * reads from the request log what the service received. A restart repeats the start-up steps on
 * the same file, so saved offers and the service's routes outlast the controller.
 */
#include "tests/sync/PublicationFixture.h"

#include "tests/support/AwaitTask.h"

#include <QJsonArray>

namespace kippet::synctest {

using testsupport::FakeWharfenService;

PublicationFixture::PublicationFixture()
{
    library = store::ModelContainer::open(librarySchema(), libraryPath());
    startController();
    // The new offer takes the id that the client proposed, so a test can predict the id in the
    // requests that follow.
    createRoute().handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(QJsonObject{{"offerId", call.json.value("clientOfferId")}});
    });
    // The sent name and details replace the fixed ones of detailsAnswer(), so the answer agrees
    // with what was published.
    detailsRoute().handle([](const FakeWharfenService::Call &call) {
        QJsonObject answer = detailsAnswer(call.params.value("offerId"));
        answer.insert("publicName", call.json.value("publicName"));
        answer.insert("details", call.json.value("details"));
        return FakeWharfenService::json(answer);
    });
    // The counts stay at 2 imported and 0 skipped whatever the request holds; a test that needs
    // others scripts its own answer.
    importRoute().handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(importAnswer(2, 0, call.json.value("importRequestId").toString()));
    });
}

QString PublicationFixture::libraryPath() const
{
    return folder.filePath(QStringLiteral("Library.store"));
}

void PublicationFixture::makeReady()
{
    WharfenPromoProduct app = liveApp(publishedApp, 2);
    // The same store id as the app that stagedOffer() files its offers under.
    app.appStoreId = QStringLiteral("123456");
    app.offers[0].detailsUpdatedAt = QStringLiteral("2026-02-01T00:00:00Z");
    app.offers[1].detailsUpdatedAt = QStringLiteral("2026-02-02T00:00:00Z");
    app.importHistory = WharfenImportHistory{4, 0, {}};
    controller->setSession(session());
    controller->setProducts({app});
    controller->setHasLoadedCatalog(true);
    // Reading the list again yields the app the controller already holds, so a refresh changes
    // nothing by itself.
    catalog().byDefault(FakeWharfenService::json(catalogAnswer({app})));
}

PromoOffer *PublicationFixture::stagedOffer(const QStringList &codes, const QString &identity)
{
    const QDateTime importedAt(QDate(2026, 2, 20), QTime(9, 0), Qt::UTC);
    // value(0) is null when nothing matches. A second staged offer therefore finds the first one's
    // app and shares it.
    CataloguedApp *app =
        context()->fetch<CataloguedApp>({store::Predicate::equals(QStringLiteral("adamId"), QStringLiteral("123456"))}).value(0);
    if (!app) {
        app = new CataloguedApp(QStringLiteral("123456"), QStringLiteral("Game"), QString(), QString(), std::nullopt,
                                importedAt);
        context()->insert(app);
    }
    auto *offer = new PromoOffer(identity, QStringLiteral("123456"), QStringLiteral("batch"), QStringLiteral("Batch"),
                                 false, QString(), QString(), QString(), QString(), std::nullopt, std::nullopt,
                                 QStringLiteral("OfferCodeOneTimeUseCodes_6512345678.csv"), importedAt);
    context()->insert(offer);
    offer->setApp(app);
    // Workspace and member come from the signed-in session, which makes the import belong to this
    // account.
    offer->setStagedWorkspaceID(session().identity.workspaceID);
    offer->setStagedMemberID(session().identity.memberID);
    offer->setImportIntentID(intentID);
    offer->setDetailsJSON(QString::fromUtf8(json::encodeBytes(WharfenPromoDetails{})));
    // Import times rise by one second per code: the first is at 09:00:00, the second at 09:00:01,
    // so sorting by time keeps the given order. The offer identity in front of the code keeps
    // equal codes of two offers apart.
    for (qsizetype i = 0; i < codes.size(); ++i) {
        auto *code = new OfferCode(identity + QLatin1Char('|') + codes[i], codes[i],
                                   QStringLiteral("https://apps.apple.com/redeem?code=") + codes[i],
                                   QStringLiteral("123456"), QString(), offer->sourceFilename(),
                                   importedAt.addSecs(i), std::nullopt, std::nullopt);
        context()->insert(code);
        code->setApp(app);
        code->setOffer(offer);
    }
    // Without the save, restart() would reopen a file that lacks the offer.
    context()->save();
    return offer;
}

void PublicationFixture::regrow(PromoOffer *offer, const QString &code)
{
    // Dated 28 February, after the 20 February of stagedOffer(), so the added code is the newest
    // of the offer.
    auto *added = new OfferCode(offer->identity() + QLatin1Char('|') + code, code, QString(), offer->adamId(), QString(),
                                offer->sourceFilename(), QDateTime(QDate(2026, 2, 28), QTime(9, 0), Qt::UTC),
                                std::nullopt, std::nullopt);
    context()->insert(added);
    added->setOffer(offer);
    offer->setPublicationPending(true);
    offer->setPublicationCreatesPool(false);
    context()->save();
}

// Searches the library that is open now, so after restart() it gives the reopened file's object.
// The result is null when no offer has this identity.
PromoOffer *PublicationFixture::offerNamed(const QString &identity) const
{
    return context()->fetch<PromoOffer>({store::Predicate::equals(QStringLiteral("identity"), identity)}).value(0);
}

void PublicationFixture::restart()
{
    // The controller goes first and the library next. Assigning the new container directly would
    // open the file a second time while the old container still held it.
    controller.reset();
    library.reset();
    library = store::ModelContainer::open(librarySchema(), libraryPath());
    startController();
}

void PublicationFixture::startController()
{
    // Drops the controller built by the base fixture, or the one before, ahead of its successor;
    // assignment alone would keep both alive for a moment.
    controller.reset();
    WharfenSyncDependencies made = dependencies();
    made.importRetryPause = std::chrono::milliseconds(1);
    controller = std::make_unique<WharfenSyncController>(std::move(made));
    makeReady();
}

FakeWharfenService::Route &PublicationFixture::createRoute()
{
    return fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/offers")));
}

FakeWharfenService::Route &PublicationFixture::detailsRoute()
{
    return fake.on("PUT", FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/details")));
}

FakeWharfenService::Route &PublicationFixture::importRoute()
{
    return fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/import")));
}

// The constructor sets no answer for this route, so a test that expects a lookup has to script
// one.
FakeWharfenService::Route &PublicationFixture::lookupRoute()
{
    return fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/imports/by-request/{requestId}")));
}

QJsonObject PublicationFixture::importAnswer(qint64 imported, qint64 skipped, const QString &requestID)
{
    return QJsonObject{{"imported", imported}, {"skipped", skipped}, {"importRequestId", requestID}};
}

QJsonObject PublicationFixture::detailsAnswer(const QString &offerID, const QString &stamp)
{
    return QJsonObject{{"offerId", offerID},
                       {"publicName", "Spring"},
                       {"details", json::encode(WharfenPromoDetails{})},
                       {"detailsUpdatedAt", stamp}};
}

bool PublicationFixture::publish(PromoOffer *offer, const std::optional<QString> &offerID, const QString &name,
                                 bool website, std::optional<qint64> webCount)
{
    return testsupport::await(controller->publishImport(offer, publishedApp, offerID, name, website, webCount));
}

// Shortens each route to its method and the part after "/promos/": "POST
// /x/promos/{productId}/import" becomes "POST {productId}/import". A route without that part
// leaves the method and a space.
QStringList PublicationFixture::requestLog() const
{
    QStringList log;
    for (const FakeWharfenService::Call &call : fake.calls())
        log.append(call.route.section(QLatin1Char('/'), 0, 0).trimmed() + QLatin1Char(' ')
                   + call.route.section(QStringLiteral("/promos/"), 1));
    return log;
}

} // namespace kippet::synctest
