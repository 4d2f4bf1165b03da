/*
 * Prepares the fake service so that a publication can run from creation to code import, and hands
 * back the three routes so that a test can count their calls or give other answers. The same app
 * list goes to the sync controller and to the catalog route, so both sources name the same apps.
 */
#include "tests/views/offers/PublishRoutes.h"

#include "tests/sync/PublicationFixture.h"

namespace kippet::viewstest {

using testsupport::FakeWharfenService;

PublishRoutes servePublication(ControllerFixture &f, int createDelay)
{
    QList<WharfenPromoProduct> apps = liveApps();
    // The history has to be set before the list is copied to its two places below.
    for (WharfenPromoProduct &app : apps)
        app.importHistory = WharfenImportHistory{4, 0, {}};
    f.sync().setProducts(apps);
    f.catalog().byDefault(FakeWharfenService::json(synctest::catalogAnswer(apps)));
    auto &create = f.fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/offers")));
    // Echoing the client's own id means that a test needs no fixed offer id.
    create.handle([createDelay](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(QJsonObject{{"offerId", call.json.value("clientOfferId")}})
            .delayed(createDelay);
    });
    auto &details = f.fake.on("PUT", FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/details")));
    details.handle([](const FakeWharfenService::Call &call) {
        QJsonObject answer = synctest::PublicationFixture::detailsAnswer(call.params.value("offerId"));
        answer.insert("details", call.json.value("details"));
        return FakeWharfenService::json(answer);
    });
    auto &import = f.fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/import")));
    import.handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(
            synctest::PublicationFixture::importAnswer(1, 0, call.json.value("importRequestId").toString()));
    });
    return {create, details, import};
}

} // namespace kippet::viewstest
