// The try-it service's workspace answers every route the application calls
// with the records the application decodes (through the real promo client),
// refuses stale and unknown requests as the service does, gives the same
// answer to a repeated request, and keeps its state across a restart.

#include "api/WharfenPromoAPI.h"
#include "api/records/AppleGenerationRecords.h"
#include "api/records/DeletionRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "api/records/HandoffRecords.h"
#include "api/records/ImportHistoryRecords.h"
#include "api/records/OfferCreationRecords.h"
#include "api/records/PolicyRecords.h"
#include "library/links/RedemptionLink.h"
#include "library/offer/AppleVerification.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakeWharfenService.h"
#include "tools/tryservice/TryWorkspace.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace kippet;
using testsupport::FakeWharfenService;
using tryservice::TryWorkspace;

namespace {

// Wait function given to the promo client. It ignores the duration and the token and finishes at
// once, so waits made through it cost the tests no time.
QCoro::Task<void> noWait(std::chrono::milliseconds, CancellationToken) { co_return; }

// The workspace on a fake service, and the application's promo client on it.
struct Stand {
    // The client can only be handed to the fake service once it is built, so trust() runs in the
    // body, after the initialiser list and before any request is sent.
    explicit Stand(const QString &stateFile)
        : workspace(fake, stateFile), api(noWait)
    {
        fake.trust(api);
    }
    // Declaration order matters: the fake service is built first because the workspace takes it in
    // its constructor, and it is destroyed last, after the workspace and the client that use it.
    FakeWharfenService fake;
    TryWorkspace workspace;
    WharfenPromoAPI api;

    // Sends one call under the fake service's session and decodes the answer as T. Nothing is
    // caught here, so an exception from the request passes straight on to the calling test. Use
    // refused() where a refusal is the expected result.
    template <class T>
    T ask(const QString &method, const QStringList &path, const QJsonObject &body = {},
          const WharfenPromoQuery &query = {})
    {
        WharfenPromoCall call;
        call.method = method;
        call.path = path;
        call.query = query;
        // An empty object leaves jsonBody unset, so a call without arguments carries no body at
        // all rather than an empty one.
        if (!body.isEmpty())
            call.jsonBody = body;
        return testsupport::await(api.request<T>(call, fake.session()));
    }
    // The status of a refused request (0 when it was answered).
    int refused(const QString &method, const QStringList &path, const QJsonObject &body = {},
                const WharfenPromoQuery &query = {})
    {
        // Builds the same call as ask() but goes through requestBody(), so the answer is not
        // decoded into a record and only the status counts.
        WharfenPromoCall call;
        call.method = method;
        call.path = path;
        call.query = query;
        if (!body.isEmpty())
            call.jsonBody = body;
        // Only the client's own API error becomes a number. Any other exception still leaves the
        // helper, so it cannot pass for a refusal.
        try {
            testsupport::await(api.requestBody(call, fake.session()));
        } catch (const WharfenPromoAPIError &error) {
            return error.status;
        }
        return 0;
    }
    // Reads the catalog again on every call, so the product shows the effect of the requests sent
    // before it. An unknown id gives a default-built product, so callers that go straight to
    // offers.first() or importHistory-> depend on the id being in the catalog.
    WharfenPromoProduct app(const QString &id)
    {
        // The loop binds to a member of the temporary response, which keeps the whole response
        // alive until the loop ends.
        for (const WharfenPromoProduct &p : ask<WharfenCatalogResponse>(QStringLiteral("GET"), {}).products)
            if (p.id == id)
                return p;
        return {};
    }
};

// One device id for the whole run: hand-outs are completed, released and listed under it, also
// after a restart, so it has to be the same each time.
const QString device = QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A");
// A fresh id on every call. A test that wants to repeat a request must keep the body or the id,
// since calling this again makes a new request.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

// Each test works in its own temporary folder with its own state file, so the tests share no
// records and can run in any order. A test builds a Stand, calls load() before the first request,
// then sends requests through the real client and checks both the direct answer and what later
// reads show. Several expected numbers, such as ten codes in an offer or policy revision 1, come
// from the records a new workspace starts with, so changing those records means changing the
// tests.
class TestTryWorkspace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void liveListHasOffersOfEveryKindWithHistoryAndIcons()
    {
        // Declared before the stand so that it is destroyed after it: the folder must still exist
        // while the workspace is alive.
        QTemporaryDir folder;
        Stand s(folder.filePath(QStringLiteral("state.json")));
        // No state file exists yet in the new folder, and load() has to succeed all the same and
        // supply the starting records.
        QVERIFY2(s.workspace.load(), qPrintable(s.workspace.error()));
        const WharfenCatalogResponse catalog = s.ask<WharfenCatalogResponse>(QStringLiteral("GET"), {});
        QCOMPARE(catalog.catalogVersion, 2);
        QVERIFY(catalog.policy);
        QVERIFY(catalog.products.size() >= 3);
        // Collects a label for each kind of offer met. One offer may add several, for example a
        // sandbox offer that has also expired.
        QSet<QString> kinds;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const WharfenPromoProduct &app : catalog.products) {
            QVERIFY(app.importHistory); // an import can be published at once
            QVERIFY(app.appStoreId);
            // The icon is fetched through the client like any other route. fromData() gives a null
            // image for bytes it cannot decode, so this proves a readable picture and not just an
            // answer.
            const QByteArray icon = testsupport::await(s.api.fetchIcon(*app.iconURL(s.fake.baseUrl()), s.fake.session()));
            QVERIFY(!QImage::fromData(icon).isNull());
            for (const WharfenPromoPool &offer : app.offers) {
                QVERIFY(offer.details);
                const WharfenPromoDetails &d = *offer.details;
                if (d.codeKind == QLatin1String("custom")) {
                    kinds.insert(QStringLiteral("custom"));
                    QVERIFY(offer.customCode && offer.customCode->redeemUrl);
                }
                if (d.environment == QLatin1String("sandbox"))
                    kinds.insert(QStringLiteral("sandbox"));
                // The two labels exclude each other. With now at 10 June, an expiry on 8 June
                // counts as expired, one on 14 June as expiring soon, and one on 20 June as
                // neither. An offer without an expiry date adds nothing.
                if (d.expirationDate() && *d.expirationDate() < now)
                    kinds.insert(QStringLiteral("expired"));
                else if (d.expirationDate() && *d.expirationDate() < now.addDays(7))
                    kinds.insert(QStringLiteral("expiring soon"));
                // A one-time offer counts only if it is for production and still has codes to
                // give, so a sandbox or used-up one does not satisfy the check.
                if (d.codeKind == QLatin1String("oneTime") && d.environment == QLatin1String("production")
                    && offer.summary.available > 0)
                    kinds.insert(QStringLiteral("one-time"));
            }
        }
        // Compares the whole set, so the test fails when a single kind has no offer, however many
        // offers there are of the others.
        QCOMPARE(kinds, (QSet<QString>{"custom", "sandbox", "expired", "expiring soon", "one-time"}));
        const WharfenPurchaseAvailabilityResponse availability = s.ask<WharfenPurchaseAvailabilityResponse>(
            QStringLiteral("GET"), {TryWorkspace::generationApp, QStringLiteral("purchase-availability")});
        QCOMPARE(availability.purchaseAvailability.status, QStringLiteral("hasPurchases"));
        const WharfenApplePurchaseResponse purchases = s.ask<WharfenApplePurchaseResponse>(
            QStringLiteral("GET"), {TryWorkspace::generationApp, QStringLiteral("apple"), QStringLiteral("purchases")});
        QCOMPARE(purchases.catalog.purchases.size(), 1);
    }

    void handsOutCodesWithLinksCompletesReturnsAndKeepsItAcrossARestart()
    {
        QTemporaryDir folder;
        const QString state = folder.filePath(QStringLiteral("state.json"));
        const QString app = TryWorkspace::generationApp;
        const QString offer = QStringLiteral("offer-tides-free");
        QString handoffId;
        QStringList ids;
        {
            // The inner block ends the first stand before a second one opens the same state file,
            // as a restart would.
            Stand s(state);
            QVERIFY(s.workspace.load());
            // The counts are read from the app's first offer while the requests name
            // offer-tides-free, so that offer has to stay first in the list.
            const qint64 before = s.app(app).offers.first().summary.available;
            // Kept in a variable because the same body, with the same requestId, is sent twice
            // below.
            const QJsonObject body{{"offerId", offer}, {"requestId", newId()}, {"deviceId", device}, {"targetCount", 5}};
            const WharfenTopUpResponse top = s.ask<WharfenTopUpResponse>(QStringLiteral("POST"), {app, QStringLiteral("handoffs")}, body);
            QVERIFY(top.handoff);
            QCOMPARE(top.handoff->codes.size(), 5);
            for (const WharfenPromoCode &code : top.handoff->codes) {
                QVERIFY(code.redeemUrl); // the ticket shows a QR of it
                QVERIFY(appleRedemptionURL(*code.redeemUrl, code.code));
                ids.append(code.id);
            }
            handoffId = top.handoff->id;
            // A repeat of the request gets the same hand-out, no more codes.
            QCOMPARE(s.ask<WharfenTopUpResponse>(QStringLiteral("POST"), {app, QStringLiteral("handoffs")}, body).handoff->id,
                     handoffId);
            // Had the repeat taken codes of its own, ten would be gone here instead of five.
            QCOMPARE(s.app(app).offers.first().summary.available, before - 5);

            // Completes the first two of the five codes. The others stay reserved, which the reads
            // after the restart rely on.
            const WharfenHandoffResponse done = s.ask<WharfenHandoffResponse>(
                QStringLiteral("POST"), {app, QStringLiteral("handoffs"), handoffId, QStringLiteral("complete")},
                QJsonObject{{"deviceId", device}, {"codeIds", QJsonArray{ids.at(0), ids.at(1)}}});
            QCOMPARE(done.handoff.codes.at(0).handoffState, QStringLiteral("completed"));
            const WharfenHandoffResponse returned = s.ask<WharfenHandoffResponse>(
                QStringLiteral("POST"), {app, QStringLiteral("handoffs"), handoffId, QStringLiteral("release")},
                QJsonObject{{"deviceId", device}, {"codeIds", QJsonArray{ids.at(2)}}});
            QCOMPARE(returned.handoff.codes.at(2).handoffState, QStringLiteral("released"));
            // Only the released code goes back to the offer; the two completed and the two
            // reserved ones stay out. Starting from 20, the count goes to 15 after the hand-out
            // and to 16 here.
            QCOMPARE(s.app(app).offers.first().summary.available, before - 4);
            // The unknown hand-out id is refused although the code id is a real one. That code, at
            // index 3, must still be reserved after the restart.
            QCOMPARE(s.refused(QStringLiteral("POST"), {app, QStringLiteral("handoffs"), QStringLiteral("nope"), QStringLiteral("complete")},
                               QJsonObject{{"deviceId", device}, {"codeIds", QJsonArray{ids.at(3)}}}),
                     404);
        }
        // Started again on the same state: the hand-out and its codes stayed.
        Stand again(state);
        QVERIFY(again.workspace.load());
        // The empty braces stand for no body; the device goes in the query, because the list is
        // asked for per device.
        const WharfenHandoffsResponse list = again.ask<WharfenHandoffsResponse>(
            QStringLiteral("GET"), {QStringLiteral("handoffs")}, {}, {{QStringLiteral("deviceId"), device}});
        QCOMPARE(list.complete, true);
        QCOMPARE(list.handoffs.size(), 1);
        QCOMPARE(list.handoffs.first().id, handoffId);
        QCOMPARE(list.handoffs.first().codes.at(0).handoffState, QStringLiteral("completed"));
        QCOMPARE(list.handoffs.first().codes.at(3).handoffState, QStringLiteral("reserved"));
    }

    void publishesAnImportAndRefusesStaleOnes()
    {
        QTemporaryDir folder;
        Stand s(folder.filePath(QStringLiteral("state.json")));
        QVERIFY(s.workspace.load());
        const QString app = QStringLiteral("app-notes");
        // An import must quote the generation of the used-code history it was prepared against, so
        // it is read before anything else is sent.
        const qint64 generation = s.app(app).importHistory->generation;
        // The caller chooses the offer's id and sends it as clientOfferId; the service has to take
        // it over unchanged.
        const QString offer = newId();
        const WharfenOfferResponse created = s.ask<WharfenOfferResponse>(
            QStringLiteral("POST"), {app, QStringLiteral("offers")}, QJsonObject{{"name", "Spring"}, {"clientOfferId", offer}});
        QCOMPARE(created.offerId, offer);
        WharfenPromoDetails details;
        details.productKind = QStringLiteral("nonConsumable");
        // Counted from today so that the offer is still valid whenever the test runs.
        details.expiresOn = QDate::currentDate().addDays(90).toString(Qt::ISODate);
        const QStringList detailsPath{app, QStringLiteral("offers"), offer, QStringLiteral("details")};
        const WharfenPromoDetailsResponse stored = s.ask<WharfenPromoDetailsResponse>(
            QStringLiteral("PUT"), detailsPath, QJsonObject{{"publicName", "Spring"}, {"details", json::encode(details)}});
        QCOMPARE(stored.details, details);
        // Saved against an older stamp: refused.
        QCOMPARE(s.refused(QStringLiteral("PUT"), detailsPath,
                           QJsonObject{{"publicName", "Spring"}, {"details", json::encode(details)},
                                       {"expectedUpdatedAt", "2020-01-01T00:00:00Z"}}),
                 409);

        // KIPPET_SOURCE_DIR has to be defined by the build as a string literal, since it is joined
        // to the path by literal concatenation.
        QFile file(QStringLiteral(KIPPET_SOURCE_DIR "/data/try/harbour-tides-offer-codes.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString request = newId();
        QJsonObject body{{"offerId", offer}, {"rawCodes", text}, {"publishToWebsite", false},
                         {"importRequestId", request}, {"resetGeneration", generation}};
        // Differs from the good body in the generation alone, so the 409 can only come from that.
        // It carries the same importRequestId, and the good body is accepted afterwards, so a
        // refused import must not use up its request id.
        QJsonObject stale = body;
        stale.insert("resetGeneration", generation + 1); // the history was reset meanwhile
        QCOMPARE(s.refused(QStringLiteral("POST"), {app, QStringLiteral("import")}, stale), 409);
        const WharfenImportResponse imported =
            s.ask<WharfenImportResponse>(QStringLiteral("POST"), {app, QStringLiteral("import")}, body);
        // The sample file has to yield twelve codes; the lookup and the offer's count below expect
        // the same number.
        QCOMPARE(imported.imported, 12);
        QCOMPARE(imported.importRequestId, request);
        // Finds the finished import by its request id alone, as a caller would who never received
        // the first answer.
        const WharfenImportResponse looked = s.ask<WharfenImportResponse>(
            QStringLiteral("GET"), {app, QStringLiteral("imports"), QStringLiteral("by-request"), request});
        QCOMPARE(looked.imported, 12);
        QCOMPARE(s.refused(QStringLiteral("GET"), {app, QStringLiteral("imports"), QStringLiteral("by-request"), newId()}), 404);
        // A new offer is expected at the end of the app's list, hence last().
        QCOMPARE(s.app(app).offers.last().summary.available, 12);

        // The imported codes are handed out with links made from the details.
        const WharfenTopUpResponse top = s.ask<WharfenTopUpResponse>(
            QStringLiteral("POST"), {app, QStringLiteral("handoffs")},
            QJsonObject{{"offerId", offer}, {"requestId", newId()}, {"deviceId", device}, {"count", 2}});
        QVERIFY(top.handoff && top.handoff->codes.size() == 2);
        QVERIFY(appleRedemptionURL(top.handoff->codes.first().redeemUrl.value_or(QString()), top.handoff->codes.first().code));
    }

    void deletesAfterAPreviewResetsHistoryAndSavesSettings()
    {
        QTemporaryDir folder;
        Stand s(folder.filePath(QStringLiteral("state.json")));
        QVERIFY(s.workspace.load());
        const QString app = TryWorkspace::generationApp;
        const QString offer = QStringLiteral("offer-tides-soon");
        const QStringList previewPath{app, QStringLiteral("offers"), offer, QStringLiteral("deletion-preview")};
        // The preview changes nothing. It names the codes and supplies the updatedAt and revision
        // that a deletion has to send back.
        const WharfenDeletionPreview preview =
            s.ask<WharfenDeletionPreviewResponse>(QStringLiteral("GET"), previewPath, {}, {{QStringLiteral("deviceId"), device}})
                .preview;
        QCOMPARE(preview.total, 10);
        // Everything but the revision is right at first, so the first attempt fails for that
        // reason only. The same requestId is then used with the real revision and must still be
        // accepted.
        QJsonObject body{{"requestId", newId()},          {"deviceId", device},
                         {"offerId", offer},              {"codeIds", QJsonArray{preview.codeIds.first()}},
                         {"outboxEmpty", true},           {"expectedUpdatedAt", preview.updatedAt},
                         {"expectedRevision", "stale"}};
        QCOMPARE(s.refused(QStringLiteral("DELETE"), {app, QStringLiteral("codes")}, body), 409);
        body.insert("expectedRevision", preview.revision);
        const WharfenDeletionResponse deleted =
            s.ask<WharfenDeletionResponse>(QStringLiteral("DELETE"), {app, QStringLiteral("codes")}, body);
        QCOMPARE(deleted.deletedCodeIds, QStringList{preview.codeIds.first()});
        // Nine codes remain, so deleting one must not report the offer itself as deleted.
        QVERIFY(!deleted.deletedOfferId);
        // The same request again: the same answer, marked as a replay.
        QVERIFY(s.ask<WharfenDeletionResponse>(QStringLiteral("DELETE"), {app, QStringLiteral("codes")}, body).replayed);
        // The deletion has made the first preview out of date, so a new one is needed before the
        // offer can go. Its total of 9 also shows that the replay deleted nothing more: 10 less 1.
        const WharfenDeletionPreview after =
            s.ask<WharfenDeletionPreviewResponse>(QStringLiteral("GET"), previewPath, {}, {{QStringLiteral("deviceId"), device}})
                .preview;
        QCOMPARE(after.total, 9);
        // Deleting the offer names all the codes still in it, taken from the second preview
        // together with its stamp and revision.
        const WharfenDeletionResponse gone = s.ask<WharfenDeletionResponse>(
            QStringLiteral("DELETE"), {app, QStringLiteral("offers"), offer},
            QJsonObject{{"requestId", newId()}, {"deviceId", device}, {"codeIds", QJsonArray::fromStringList(after.codeIds)},
                        {"expectedUpdatedAt", after.updatedAt}, {"expectedRevision", after.revision}});
        QCOMPARE(gone.deletedOfferId, offer);
        QCOMPARE(s.app(app).offers.size(), 2);

        // The used-code history: a stale reset is refused, a current one
        // moves the generation on.
        const qint64 generation = s.ask<WharfenImportHistoryResponse>(QStringLiteral("GET"), {QStringLiteral("import-history")})
                                      .history.generation;
        const QStringList resetPath{QStringLiteral("import-history"), QStringLiteral("reset")};
        QCOMPARE(s.refused(QStringLiteral("POST"), resetPath,
                           QJsonObject{{"requestId", newId()}, {"expectedGeneration", generation - 1},
                                       {"confirmation", "RESET IMPORT HISTORY"}}),
                 409);
        // Same confirmation phrase as the refused attempt; only the expected generation differs.
        // With generation 4, expecting 3 is refused, and expecting 4 is taken and gives 5.
        const WharfenImportHistoryResetResponse reset = s.ask<WharfenImportHistoryResetResponse>(
            QStringLiteral("POST"), resetPath,
            QJsonObject{{"requestId", newId()}, {"expectedGeneration", generation}, {"confirmation", "RESET IMPORT HISTORY"}});
        QCOMPARE(reset.appliedGeneration, generation + 1);
        QCOMPARE(s.app(app).importHistory->generation, generation + 1);

        // Policy, Promo Page and visibility: a change against the current
        // revision is taken, a stale one refused.
        const WharfenPromoPolicy policy = s.ask<WharfenPolicyResponse>(
            QStringLiteral("PUT"), {QStringLiteral("policy")},
            QJsonObject{{"offlineCodesPerDevice", 8}, {"defaultWebCodes", 20}, {"expectedRevision", 1}}).policy;
        QCOMPARE(policy.offlineCodesPerDevice, 8);
        QCOMPARE(s.refused(QStringLiteral("PUT"), {QStringLiteral("policy")},
                           QJsonObject{{"offlineCodesPerDevice", 8}, {"defaultWebCodes", 20}, {"expectedRevision", 1}}),
                 409);
        const QStringList distributionPath{app, QStringLiteral("offers"), QStringLiteral("offer-tides-free"),
                                           QStringLiteral("distribution")};
        // The distribution is guarded by its updatedAt stamp instead of a revision number. The
        // stamp read here is used for both changes below.
        const WharfenPromoDistribution d =
            s.ask<WharfenDistributionResponse>(QStringLiteral("GET"), distributionPath).distribution;
        // This save has to give the distribution a new stamp, even if it follows the last one
        // closely; otherwise the second change, which quotes the old stamp, would not be refused.
        const WharfenPromoDistribution changed =
            s.ask<WharfenDistributionResponse>(QStringLiteral("PUT"), distributionPath,
                                               QJsonObject{{"webCodeCount", 5}, {"enabled", true},
                                                           {"expectedUpdatedAt", d.updatedAt}})
                .distribution;
        QCOMPARE(changed.webCodeCount, 5);
        QCOMPARE(s.refused(QStringLiteral("PUT"), distributionPath,
                           QJsonObject{{"webCodeCount", 6}, {"enabled", true}, {"expectedUpdatedAt", d.updatedAt}}),
                 409);
        // Visibility has a revision of its own, which rises by one with the change. The catalog is
        // read again afterwards to see that the hidden mark was stored and not merely echoed.
        const qint64 revision = s.app(app).kippetVisibilityRevision.value_or(-1);
        const QString request = newId();
        const WharfenKippetVisibilityResponse hidden = s.ask<WharfenKippetVisibilityResponse>(
            QStringLiteral("PUT"), {app, QStringLiteral("visibility")},
            QJsonObject{{"expectedRevision", revision}, {"hidden", true}, {"requestId", request}});
        QVERIFY(hidden.hidden);
        QCOMPARE(hidden.revision, revision + 1);
        QCOMPARE(s.app(app).isHiddenInKippet, true);

        // The Apple checks: no App Store Connect behind it, said plainly.
        const WharfenBatchResolution resolution = s.ask<WharfenBatchResolution>(
            QStringLiteral("POST"), {QStringLiteral("apple"), QStringLiteral("resolve-batch")},
            QJsonObject{{"productId", app}, {"batchId", "batch-1"}});
        // The answer is an ordinary record without a match and with a message, not an error
        // status; a refusal would already have thrown in ask().
        QVERIFY(!resolution.match && resolution.message);
        QCOMPARE(s.ask<WharfenAppleVerificationResponse>(
                      QStringLiteral("POST"),
                      {app, QStringLiteral("offers"), QStringLiteral("offer-tides-free"), QStringLiteral("apple-verification")},
                      QJsonObject{{"batchId", "batch-1"}})
                     .appleVerification.status,
                 QStringLiteral("unverified"));
    }

    // A generation job runs through to an import, after which its codes are
    // an offer of the app, kept across a restart.
    void generatedCodesBecomeAnOfferThatStays()
    {
        QTemporaryDir folder;
        const QString state = folder.filePath(QStringLiteral("state.json"));
        const QString app = TryWorkspace::generationApp;
        const QStringList jobs{app, QStringLiteral("apple"), QStringLiteral("generation-jobs")};
        // Declared outside the block because the number is compared again after the restart.
        qint64 count = 0;
        {
            Stand s(state);
            QVERIFY(s.workspace.load());
            const qint64 generation = s.app(app).importHistory->generation;
            WharfenGenerationJob job =
                s.ask<WharfenGenerationJobResponse>(QStringLiteral("POST"), jobs + QStringList{QStringLiteral("prepare")},
                                                    json::encode(testsupport::generationRequest(newId())))
                    .job;
            count = job.review.count;
            // Takes one step of the job: quotes the latest revision, then replaces job with the
            // answer so that the next step quotes the new one. Steps must therefore go through
            // here in order. The body is a copy, and the added revision means that even an empty
            // one is sent.
            const auto act = [&](const QString &action, QJsonObject body) {
                body.insert("expectedRevision", job.revision);
                job = s.ask<WharfenGenerationJobResponse>(QStringLiteral("POST"), jobs + QStringList{job.id, action}, body).job;
            };
            act(QStringLiteral("start"), QJsonObject{{"confirmation", "GENERATE APPLE CODES"}});
            // Resumes until the job asks for the import to be reviewed. The limit of five makes a
            // job that gets stuck fail the next check instead of looping for ever.
            for (int i = 0; i < 5 && job.nextAction != QLatin1String("reviewImport"); ++i)
                act(QStringLiteral("resume"), {});
            QCOMPARE(job.nextAction, QStringLiteral("reviewImport"));
            // An import against an old history is refused.
            QCOMPARE(s.refused(QStringLiteral("POST"), jobs + QStringList{job.id, QStringLiteral("import")},
                               QJsonObject{{"expectedRevision", job.revision}, {"importRequestId", newId()},
                                           {"resetGeneration", generation - 1}}),
                     409);
            act(QStringLiteral("import"), QJsonObject{{"importRequestId", newId()}, {"resetGeneration", generation}});
            // Must come before the search below, which reads the offer id out of the result.
            QVERIFY(job.result);
            const WharfenPromoProduct product = s.app(app);
            const auto offer = std::find_if(product.offers.begin(), product.offers.end(),
                                            [&](const WharfenPromoPool &o) { return o.id == job.result->offerId; });
            QVERIFY(offer != product.offers.end());
            // Every code the review announced has to be available in the new offer, with none lost
            // or doubled on the way.
            QCOMPARE(offer->summary.available, count);
            // Saved once the job store has answered.
            QTRY_VERIFY(s.workspace.state().value("jobs").toArray().size() == 1);
            // Opens the file afresh on each try and gives no bytes if it cannot be opened, so a
            // file that is not there yet just means another try.
            const auto stored = [&state] {
                QFile file(state);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
            // Keeps trying while the event loop runs, until the new offer's id is on disk. Without
            // this wait the block could end the stand before the save, and the second stand would
            // read an older state.
            QTRY_VERIFY(stored().contains(job.result->offerId.toUtf8()));
        }
        Stand again(state);
        QVERIFY(again.workspace.load());
        const WharfenGenerationJobsResponse kept = again.ask<WharfenGenerationJobsResponse>(QStringLiteral("GET"), jobs);
        QCOMPARE(kept.jobs.size(), 1);
        QCOMPARE(kept.jobs.first().status, QStringLiteral("completed"));
        const WharfenPromoProduct product = again.app(app);
        // Uses the offer id from the reloaded job, so the stored job and the stored offer must
        // still agree, and the full number of codes must still be there.
        QVERIFY(std::any_of(product.offers.begin(), product.offers.end(), [&](const WharfenPromoPool &o) {
            return o.id == kept.jobs.first().result->offerId && o.summary.available == count;
        }));
    }

    void refusesAStateFileItCannotRead()
    {
        QTemporaryDir folder;
        const QString state = folder.filePath(QStringLiteral("state.json"));
        QFile file(state);
        // Well-formed JSON, but the product's id is a number where the records use text, so the
        // file has to be refused for its content and not for its syntax.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"version\":1,\"products\":[{\"id\":3}]}") > 0);
        // Closing writes the buffered text to disk before the workspace reads it, and lets the
        // same QFile be opened again for reading below.
        file.close();
        Stand s(state);
        QVERIFY(!s.workspace.load());
        // The message has to contain the file's path, so that a user can tell which file is meant.
        QVERIFY(s.workspace.error().contains(state));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\"id\":3")); // left as it was
    }
};

// Supplies main() with the application object and runs the private slots as tests. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestTryWorkspace)
#include "tst_tryworkspace.moc"
