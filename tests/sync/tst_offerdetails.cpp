// Saving an offer's public name and details: the checks before the request,
// the body, the merge of the answer into the live app list and the saved
// snapshot.

#include "tests/support/AwaitTask.h"
#include "tests/sync/PublicationFixture.h"

#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {

// Starts the save for offer-2 and waits for the task to end; the bool is the controller's own
// result. The defaults give the plain case: empty details, no expected stamp, the published app.
bool save(PublicationFixture &f, const QString &name, const WharfenPromoDetails &details = {},
          const std::optional<QString> &expected = std::nullopt, const QString &productID = publishedApp)
{
    return testsupport::await(
        f.controller->saveOfferDetails(productID, QStringLiteral("offer-2"), name, details, expected));
}

} // namespace

// Each test function builds its own PublicationFixture, so no data row or test sees what another
// one saved.
class OfferDetailsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checksBeforeTheRequest_data();
    void checksBeforeTheRequest();
    void bodyCarriesWhatWasPassed_data();
    void bodyCarriesWhatWasPassed();
    void answerIsMergedAndSaved();
    void answerForAnUnlistedOfferOrApp();
    void refusalAndSignOut();
};

void OfferDetailsTest::checksBeforeTheRequest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("message");
    // The name is empty here too, so both checks would refuse this row. Expecting the currency
    // message pins the order: details are checked before the name.
    QTest::newRow("details problem wins") << QString() << QStringLiteral("usd")
                                          << QStringLiteral("Use a three-letter currency code, such as USD.");
    QTest::newRow("spaces only") << QStringLiteral(" \n ") << QString() << WharfenSyncController::publicNameMissingMessage;
}

void OfferDetailsTest::checksBeforeTheRequest()
{
    QFETCH(QString, name);
    QFETCH(QString, currency);
    QFETCH(QString, message);
    PublicationFixture f;
    WharfenPromoDetails details;
    // An empty column leaves the currency unset, which lets the "spaces only" row get past the
    // details check and reach the name check.
    if (!currency.isEmpty())
        details.currencyCode = currency;
    QVERIFY(!save(f, name, details));
    QCOMPARE(f.controller->errorMessage(), OptionalText(message));
    // The refusal has to come before anything is sent, and it must not leave the controller marked
    // as busy.
    QCOMPARE(f.fake.calls().size(), 0);
    QVERIFY(!f.controller->isWorking());
}

void OfferDetailsTest::bodyCarriesWhatWasPassed_data()
{
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("with stamp") << std::optional<QString>(QStringLiteral("2026-02-02T00:00:00Z"));
    QTest::newRow("without stamp") << std::optional<QString>();
}

void OfferDetailsTest::bodyCarriesWhatWasPassed()
{
    QFETCH(std::optional<QString>, expected);
    PublicationFixture f;
    WharfenPromoDetails details;
    details.expiresOn = QStringLiteral("2026-12-31");
    // The name goes out as typed, with both leading spaces: blank names are refused, but the body
    // is not trimmed.
    QVERIFY(save(f, QStringLiteral("  Spring"), details, expected));
    const QJsonObject body = f.detailsRoute().calls().first().json;
    QCOMPARE(body.value("publicName").toString(), QStringLiteral("  Spring"));
    QCOMPARE(body.value("details").toObject(), json::encode(details));
    // A missing key also reads back as an empty string, so the comparison after this one could not
    // tell an absent stamp from an empty one.
    QCOMPARE(body.contains("expectedUpdatedAt"), expected.has_value());
    QCOMPARE(body.value("expectedUpdatedAt").toString(), expected.value_or(QString()));
    // publicName and details make two keys and the stamp a third; any further key in the body
    // fails here.
    QCOMPARE(body.size(), expected ? 3 : 2);
}

void OfferDetailsTest::answerIsMergedAndSaved()
{
    PublicationFixture f;
    WharfenPromoDetails details;
    details.currencyCode = QStringLiteral("EUR");
    QVERIFY(save(f, QStringLiteral("Renamed"), details));

    const WharfenPromoProduct &app = f.controller->products().first();
    QCOMPARE(app.offers[0].name, QStringLiteral("Offer 1"));
    QCOMPARE(app.offers[0].details, std::optional<WharfenPromoDetails>());
    QCOMPARE(app.offers[1].name, QStringLiteral("Renamed"));
    QCOMPARE(app.offers[1].details, std::optional<WharfenPromoDetails>(details));
    // Only offer-2 was edited, yet every offer of the app carries the new stamp.
    for (const WharfenPromoPool &offer : app.offers)
        QCOMPARE(offer.detailsUpdatedAt, std::optional<QString>(QStringLiteral("2026-03-01T12:00:00Z")));
    QCOMPARE(f.controller->notice(), OptionalText(WharfenSyncController::offerDetailsSavedNotice));
    // Reads the snapshot back from the store under the session's member and workspace, so a merge
    // that stayed in memory only would fail.
    const WharfenOfflineSnapshot saved = f.store.load(f.session().identity.memberID, f.session().identity.workspaceID).value();
    QCOMPARE(saved.products.first().offers[1].name, QStringLiteral("Renamed"));
}

void OfferDetailsTest::answerForAnUnlistedOfferOrApp()
{
    PublicationFixture f;
    // The answer names an offer the app does not list. The save still succeeds and the stamp is
    // still taken over, but no listed offer is renamed.
    f.detailsRoute().answer(FakeWharfenService::json(PublicationFixture::detailsAnswer(QStringLiteral("offer-9"))));
    QVERIFY(save(f, QStringLiteral("Spring")));
    const WharfenPromoProduct &app = f.controller->products().first();
    QCOMPARE(app.offers[1].name, QStringLiteral("Offer 2"));
    QCOMPARE(app.offers[0].detailsUpdatedAt, std::optional<QString>(QStringLiteral("2026-03-01T12:00:00Z")));

    // A copy, not a reference: the comparison after the save needs the list as it was.
    const PromoProducts before = f.controller->products();
    QVERIFY(save(f, QStringLiteral("Spring"), {}, std::nullopt, QStringLiteral("app-gone")));
    QCOMPARE(f.controller->products(), before);
    QCOMPARE(f.controller->notice(), OptionalText(WharfenSyncController::offerDetailsSavedNotice));
}

void OfferDetailsTest::refusalAndSignOut()
{
    PublicationFixture f;
    const PromoProducts before = f.controller->products();
    f.detailsRoute().answer(FakeWharfenService::failure(409, QStringLiteral("stale_details"),
                                                        QStringLiteral("Someone else changed this offer.")));
    QVERIFY(!save(f, QStringLiteral("Spring")));
    QCOMPARE(f.controller->errorMessage(), OptionalText(QStringLiteral("Someone else changed this offer.")));
    QCOMPARE(f.controller->products(), before);
    QVERIFY(!f.controller->isWorking());

    // The delay keeps the second request open long enough to sign out before its answer arrives.
    f.detailsRoute().answer(FakeWharfenService::json(PublicationFixture::detailsAnswer(QStringLiteral("offer-2"))).delayed(300));
    auto saving = f.controller->saveOfferDetails(publishedApp, QStringLiteral("offer-2"), QStringLiteral("Spring"), {},
                                                 std::nullopt);
    // The refused save was call one, so two calls mean this request has reached the service.
    // Signing out earlier could end the save before it was sent.
    QVERIFY(f.detailsRoute().waitForCalls(2));
    f.controller->signOut();
    QVERIFY(!testsupport::await(std::move(saving)));
    // An answer that arrives after sign-out leaves neither a success notice nor an error behind.
    QVERIFY(!f.controller->notice());
    QVERIFY(!f.controller->errorMessage());
}

QTEST_GUILESS_MAIN(OfferDetailsTest)
#include "tst_offerdetails.moc"
