// Publishing saved imports against the fake Wharfen service: the requests
// of a new and of an existing offer, resuming after each lost answer in a
// new run of the application, the refusal rules, the acknowledgement, the
// notices, and the checks that freezing makes.

#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/PublicationFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {

// Drives a sync controller through publications and compares what the service was asked with what
// the library then holds. A test stages an offer in a PublicationFixture, scripts one or more
// routes of the fake, publishes, and reads the request log, the offer's flags and the controller's
// messages. The data tables name requests by the path strings below, which serve both to pick the
// route to fail and to match the log. Where persistence matters, the fixture is restarted and the
// offer fetched again before its state is compared.
const QString createPath = QStringLiteral("POST {productId}/offers");
const QString detailsPath = QStringLiteral("PUT {productId}/offers/{offerId}/details");
const QString importPath = QStringLiteral("POST {productId}/import");
const QString lookupPath = QStringLiteral("GET {productId}/imports/by-request/{requestId}");
const QString catalogPath = QStringLiteral("GET ");

// Not stored anywhere: stateOf derives it from the offer's flags, so one comparison in a test
// covers the whole combination of flags.
enum class State { staged, frozen, detailsSent, importSent, refused, published };

// The order of the tests decides the result when several flags are set. An attempted import hides
// both a rejection and attempted details, so an import the service refused shows as refused only
// if its import-attempted flag is no longer set.
State stateOf(const PromoOffer *offer)
{
    // Outside a pending publication the attempt flags are not looked at; an offer is then either
    // published or merely staged.
    if (!offer->publicationPending())
        return offer->isPublished() ? State::published : State::staged;
    if (offer->publicationImportAttempted())
        return State::importSent;
    if (offer->publicationRejectedBeforeImport())
        return State::refused;
    // Frozen also covers a creation request that went out and got no answer, because no flag read
    // here records that creation was tried.
    return offer->publicationMetadataAttempted() ? State::detailsSent : State::frozen;
}

using OfferEdit = std::function<void(PromoOffer *)>;

// Gives the offer default details changed by edit.
OfferEdit withDetails(const std::function<void(WharfenPromoDetails &)> &edit)
{
    // The edit is captured by copy because the returned function is stored in a test table and
    // runs after the argument is gone. The offer's previous details are replaced as a whole: a
    // field that edit leaves alone gets the default of WharfenPromoDetails.
    return [edit](PromoOffer *offer) {
        WharfenPromoDetails details;
        edit(details);
        offer->setDetailsJSON(QString::fromUtf8(json::encodeBytes(details)));
    };
}

} // namespace

// Lets State be used as a test column through QVariant. It stands outside the unnamed namespace
// because the macro specializes a Qt template, which has to happen at global scope.
Q_DECLARE_METATYPE(State)

class PublicationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs slots by name: a slot ending in _data fills the table, and the slot without
    // the suffix then runs once per row. Renaming one of a pair without the other breaks the link.
    void requestsOfANewAndAnExistingOffer_data();
    void requestsOfANewAndAnExistingOffer();
    void resumesAfterALostAnswer_data();
    void resumesAfterALostAnswer();
    void refusalRules_data();
    void refusalRules();
    void acknowledgementRefusals_data();
    void acknowledgementRefusals();
    void notices_data();
    void notices();
    void acknowledgedImportReloadsTheLiveList_data();
    void acknowledgedImportReloadsTheLiveList();
    void startedImportOfAnAppNoLongerLive();
    void freezingChecks_data();
    void freezingChecks();
    void promoPageCount_data();
    void promoPageCount();
    void frozenCodesAreExactBytes();
    void olderPublicationWithoutPromoPageCount();
    void signOutWhileTheImportIsInFlight();
    void publishedOfferThatGainedCodes();
    void importTooLarge_data();
    void importTooLarge();
};

void PublicationTest::requestsOfANewAndAnExistingOffer_data()
{
    // An empty optional asks for a new offer; a value is the id of the offer to publish into.
    QTest::addColumn<std::optional<QString>>("offerID");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("new offer") << std::optional<QString>()
                               << QStringList{createPath, detailsPath, importPath, catalogPath};
    // An existing target skips only the creation request. The catalog read still comes last, after
    // the import has been acknowledged.
    QTest::newRow("existing offer") << std::optional<QString>(QStringLiteral("offer-2"))
                                    << QStringList{detailsPath, importPath, catalogPath};
}

// Follows one successful publication from the padded name argument to the stored result, then
// publishes again to show that a finished publication sends nothing.
void PublicationTest::requestsOfANewAndAnExistingOffer()
{
    QFETCH(std::optional<QString>, offerID);
    QFETCH(QStringList, requests);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    // The live list as the import goes out, before it is read again.
    QList<std::optional<QString>> stamps;
    // The handler runs while the import is being answered, the only moment to see the live list
    // between the details answer and the catalog read that follows. It echoes the request id it
    // received, since an answer that does not carry that id is not accepted as an acknowledgement.
    f.importRoute().handle([&](const FakeWharfenService::Call &call) {
        for (const WharfenPromoPool &pool : f.controller->products().first().offers)
            stamps.append(pool.detailsUpdatedAt);
        return FakeWharfenService::json(
            PublicationFixture::importAnswer(2, 0, call.json.value("importRequestId").toString()));
    });

    // The surrounding spaces and the line break must be gone wherever the name ends up: in the
    // offer, in the creation request and in the details request.
    QVERIFY(f.publish(offer, offerID, QStringLiteral("  Spring sale \n")));
    QCOMPARE(f.requestLog(), requests);
    QCOMPARE(stateOf(offer), State::published);
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(offer->name(), QStringLiteral("Spring sale"));
    // The frozen codes are dropped once the import is acknowledged, so a test that wants to look
    // at them has to keep the publication from completing.
    QVERIFY(offer->publicationCodesCSV().isEmpty());
    // The generation kept on the offer is the one the import body carries as resetGeneration.
    QCOMPARE(offer->importResetGeneration(), std::optional<qint64>(4));

    const QString target = offer->publishedOfferID();
    if (offerID) {
        QCOMPARE(target, *offerID);
        QVERIFY(!offer->publicationCreatesPool());
    } else {
        // The id of a new offer is made on the client, as a fixed prefix and 32 lowercase hex
        // digits. Knowing it before the service answers is what allows creation to be repeated
        // under the same id.
        QVERIFY(QRegularExpression(QStringLiteral("^promo_offer_[0-9a-f]{32}$")).match(target).hasMatch());
        QCOMPARE(f.createRoute().calls().first().json.value("clientOfferId").toString(), target);
        QCOMPARE(f.createRoute().calls().first().json.value("name").toString(), QStringLiteral("Spring sale"));
    }
    // The details carry the first listed offer's stamp, whatever the target.
    const QJsonObject details = f.detailsRoute().calls().first().json;
    QCOMPARE(details.value("expectedUpdatedAt").toString(), QStringLiteral("2026-02-01T00:00:00Z"));
    QCOMPARE(details.value("publicName").toString(), QStringLiteral("Spring sale"));
    QVERIFY(details.value("details").isObject());
    const QJsonObject body = f.importRoute().calls().first().json;
    QCOMPARE(body.value("offerId").toString(), target);
    QCOMPARE(body.value("importRequestId").toString(), intentID);
    QCOMPARE(body.value("resetGeneration").toInteger(), 4);
    QCOMPARE(body.value("appleBatchId").toString(), QStringLiteral("6512345678"));
    QCOMPARE(body.value("publishToWebsite").toBool(), false);
    // Every offer of the app carries the stamp of the details answer.
    const std::optional<QString> answered(QStringLiteral("2026-03-01T12:00:00Z"));
    // Two entries mean one import call with two listed offers. A second import call would have
    // added two more.
    QCOMPARE(stamps, (QList<std::optional<QString>>{answered, answered}));

    // Published and not pending: left alone.
    const int sent = f.fake.calls().size();
    // The result is false although nothing failed, so the result alone does not tell a caller that
    // there is an error; errorMessage stays empty here.
    QVERIFY(!f.publish(offer, offerID));
    QCOMPARE(f.fake.calls().size(), sent);
    QVERIFY(!f.controller->errorMessage());
}

void PublicationTest::resumesAfterALostAnswer_data()
{
    QTest::addColumn<std::optional<QString>>("offerID");
    QTest::addColumn<QString>("lostPath");
    QTest::addColumn<State>("stateAfterLoss");
    QTest::addColumn<QStringList>("resumed");
    const std::optional<QString> none;
    const std::optional<QString> existing(QStringLiteral("offer-1"));
    // A lost creation answer leaves the offer frozen, and the next run starts again from creation.
    QTest::newRow("new: offer creation") << none << createPath << State::frozen
                                         << QStringList{createPath, detailsPath, importPath, catalogPath};
    // Creation is repeated here although it was answered the first time. The request carries the
    // same clientOfferId both times, which the test checks over all creation calls.
    QTest::newRow("new: details") << none << detailsPath << State::detailsSent
                                  << QStringList{createPath, detailsPath, importPath, catalogPath};
    // Once the import has been tried, creation and details are not sent again; resuming goes
    // straight to the import.
    QTest::newRow("new: import") << none << importPath << State::importSent << QStringList{importPath, catalogPath};
    QTest::newRow("existing: details") << existing << detailsPath << State::detailsSent
                                       << QStringList{detailsPath, importPath, catalogPath};
    QTest::newRow("existing: import") << existing << importPath << State::importSent
                                      << QStringList{importPath, catalogPath};
}

// Loses one answer, restarts, and publishes again with different arguments. The second run must
// finish the frozen publication and take nothing from the new arguments.
void PublicationTest::resumesAfterALostAnswer()
{
    QFETCH(std::optional<QString>, offerID);
    QFETCH(QString, lostPath);
    QFETCH(State, stateAfterLoss);
    QFETCH(QStringList, resumed);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    // The conditional yields a reference to the fixture's own route, so the answer set below acts
    // on the service. A path other than the first two selects the import route.
    FakeWharfenService::Route &lost = lostPath == createPath    ? f.createRoute()
                                      : lostPath == detailsPath ? f.detailsRoute()
                                                                : f.importRoute();
    // The dropped answer serves one call. The second run sends the same request again and gets the
    // route's ordinary answer, or the one queued for the import below.
    lost.answer(FakeWharfenService::Response::dropped());

    QVERIFY(!f.publish(offer, offerID));
    QVERIFY(f.controller->errorMessage());
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(stateOf(offer), stateAfterLoss);

    // A new run reads the state from the library alone.
    const QString clientID = offer->publishedOfferID();
    f.restart();
    offer = f.offerNamed(QStringLiteral("offer-a"));
    QCOMPARE(stateOf(offer), stateAfterLoss);
    // The log spans both runs, so its length at this point marks where the requests of the second
    // run begin.
    const int before = f.fake.calls().size();
    // The id comes back in lower case and must still count as a match, so the comparison ignores
    // case. The replayed flag, not the counts 0 and 2, selects the notice.
    f.importRoute().answer(FakeWharfenService::json(
        QJsonObject{{"imported", 0}, {"skipped", 2}, {"importRequestId", intentID.toLower()}, {"replayed", true}}));

    // The target, the name, the website choice and the count all differ from the first call. The
    // old target and the name "Spring" checked below show that the frozen values win.
    QVERIFY(f.publish(offer, QStringLiteral("ignored"), QStringLiteral("Other name"), true, 2));
    QCOMPARE(f.requestLog().mid(before), resumed);
    QCOMPARE(stateOf(offer), State::published);
    QCOMPARE(offer->publishedOfferID(), clientID);
    QCOMPARE(offer->name(), QStringLiteral("Spring"));
    // For an existing offer this loop has nothing to check, as creation is never called. For a new
    // one it covers the calls of both runs.
    for (const FakeWharfenService::Call &call : f.createRoute().calls())
        QCOMPARE(call.json.value("clientOfferId").toString(), clientID);
    for (const FakeWharfenService::Call &call : f.importRoute().calls())
        QCOMPARE(call.json.value("importRequestId").toString(), intentID);
    QCOMPARE(f.controller->notice(), OptionalText(WharfenSyncController::importReplayedNotice));
    QCOMPARE(f.controller->importNotice(), f.controller->notice());
}

void PublicationTest::refusalRules_data()
{
    QTest::addColumn<QString>("failingPath");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<State>("state");
    // True where the failure must also trigger a catalog read, although the publication itself has
    // stopped.
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("details 409 without code") << detailsPath << 409 << QString() << State::refused << false;
    QTest::newRow("details 400") << detailsPath << 400 << QStringLiteral("invalid_details") << State::refused << false;
    // The error code outweighs the status: a 400 normally ends in refused, but with
    // import_conflict the publication stays at details sent and can be resumed.
    QTest::newRow("details 400 import_conflict")
        << detailsPath << 400 << QStringLiteral("import_conflict") << State::detailsSent << false;
    QTest::newRow("details 409 offer_deleted")
        << detailsPath << 409 << QStringLiteral("offer_deleted") << State::refused << true;
    // A server error says nothing final about the details, so it is handled like a lost answer and
    // not as a refusal.
    QTest::newRow("details 503") << detailsPath << 503 << QString() << State::detailsSent << false;
    QTest::newRow("creation 409") << createPath << 409 << QStringLiteral("name_taken") << State::refused << false;
    // A refused import counts as refused only with this code. The next row has the same status
    // with another code and stays at import sent, because the outcome is not settled.
    QTest::newRow("import 409 history_changed")
        << importPath << 409 << QStringLiteral("history_changed") << State::refused << true;
    QTest::newRow("import 409 other code") << importPath << 409 << QStringLiteral("conflict") << State::importSent
                                           << false;
}

// Fails one request with a given status and code, then checks the resulting state, whether the
// live list is read again, and that a restart finds the same state.
void PublicationTest::refusalRules()
{
    QFETCH(QString, failingPath);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(State, state);
    QFETCH(bool, reloaded);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    FakeWharfenService::Route &failing = failingPath == createPath    ? f.createRoute()
                                         : failingPath == detailsPath ? f.detailsRoute()
                                                                      : f.importRoute();
    failing.answer(FakeWharfenService::failure(status, code, QStringLiteral("The service says no.")));

    // No target is passed, so a new offer is created. That is needed for the creation row, and in
    // the other rows creation succeeds before the failing request is reached.
    QVERIFY(!f.publish(offer));
    QCOMPARE(f.controller->errorMessage(), OptionalText(QStringLiteral("The service says no.")));
    QCOMPARE(stateOf(offer), state);
    QCOMPARE(f.catalog().count(), reloaded ? 1 : 0);
    QVERIFY(!f.controller->isWorking());
    // What the rules decided is saved.
    f.restart();
    QCOMPARE(stateOf(f.offerNamed(QStringLiteral("offer-a"))), state);
}

void PublicationTest::acknowledgementRefusals_data()
{
    // A null value stands for an answer without the field, not for a field holding null.
    QTest::addColumn<QJsonValue>("answeredID");
    QTest::addColumn<bool>("failSave");
    QTest::addColumn<QString>("message");
    const QString unconfirmed = WharfenSyncController::unconfirmedImportMessage;
    QTest::newRow("another request id") << QJsonValue(QStringLiteral("7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"))
                                        << false << unconfirmed;
    QTest::newRow("no request id") << QJsonValue() << false << unconfirmed;
    // Upper or lower case may differ in an id, but its form may not: the right id wrapped in
    // braces is still unconfirmed.
    QTest::newRow("id in braces") << QJsonValue(QLatin1Char('{') + intentID + QLatin1Char('}')) << false
                                  << unconfirmed;
    // Here the answer is right and only the library fails. The import has happened at the service,
    // yet the offer must remain resumable because its completion was not recorded.
    QTest::newRow("library save fails") << QJsonValue(intentID) << true << QStringLiteral("disk full");
}

// Covers imports that were answered with success but may not be taken as done. What was frozen has
// to survive, since the next attempt sends it again.
void PublicationTest::acknowledgementRefusals()
{
    QFETCH(QJsonValue, answeredID);
    QFETCH(bool, failSave);
    QFETCH(QString, message);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    QJsonObject answer = PublicationFixture::importAnswer(1, 0);
    // The prepared answer's own id is taken out first, so that only the value of the row decides
    // what is sent back.
    answer.remove("importRequestId");
    if (!answeredID.isNull())
        answer.insert("importRequestId", answeredID);
    store::ModelContext *context = f.context();
    // The failure is armed inside the handler so that it hits the save after the answer. Armed
    // before publish, it would strike one of the earlier saves and the import would not be
    // reached.
    f.importRoute().reset().handle([=](const FakeWharfenService::Call &) {
        if (failSave)
            context->failNextSaveForTesting(QStringLiteral("disk full"));
        return FakeWharfenService::json(answer);
    });

    QVERIFY(!f.publish(offer, QStringLiteral("offer-1")));
    QVERIFY(f.controller->errorMessage().value_or(QString()).contains(message));
    QCOMPARE(stateOf(offer), State::importSent);
    QVERIFY(offer->publicationMetadataAttempted());
    QVERIFY(!offer->publicationCodesCSV().isEmpty());
    QVERIFY(!offer->publicationDetailsJSON().isEmpty());
    QVERIFY(!f.controller->notice());
    f.restart();
    // In the failed-save row this shows that import sent was already in the library before the
    // answer came.
    QCOMPARE(stateOf(f.offerNamed(QStringLiteral("offer-a"))), State::importSent);
}

void PublicationTest::notices_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("codeKind");
    QTest::addColumn<QString>("notice");
    // Five codes imported and two skipped. The rows below add fields to this answer to find out
    // which of them picks the wording.
    const QJsonObject plain = PublicationFixture::importAnswer(5, 2);
    QJsonObject deleted = plain;
    deleted.insert("deletedSkipped", 1);
    QJsonObject usedAndDeleted = deleted;
    usedAndDeleted.insert("usedSkipped", 3);
    QJsonObject zeroCounts = plain;
    zeroCounts.insert("deletedSkipped", 0);
    zeroCounts.insert("usedSkipped", 0);
    QJsonObject replayed = usedAndDeleted;
    replayed.insert("replayed", true);
    const QString oneTime = QStringLiteral("oneTime");
    QTest::newRow("one-time") << plain << oneTime << QStringLiteral("Published 5 codes; 2 already in Wharfen.");
    // A reusable code gets a text without numbers, even though the answer reports 5 and 2.
    QTest::newRow("reusable") << plain << QStringLiteral("custom") << QStringLiteral("Reusable code published to Wharfen.");
    QTest::newRow("deleted skipped") << deleted << oneTime
                                     << QStringLiteral("Published 5 codes. 1 previously deleted codes were not added again.");
    // With one deleted and three used codes skipped, only the used ones are mentioned, and the
    // wording changes from Published to Imported.
    QTest::newRow("used wins over deleted")
        << usedAndDeleted << oneTime << QStringLiteral("Imported 5 codes. 3 already-used codes were kept unavailable.");
    // A count of zero reads the same as an absent field.
    QTest::newRow("zero counts") << zeroCounts << oneTime << QStringLiteral("Published 5 codes; 2 already in Wharfen.");
    // Replayed outranks both skip counts, which this answer carries as well.
    QTest::newRow("replayed") << replayed << oneTime << WharfenSyncController::importReplayedNotice;
}

void PublicationTest::notices()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, codeKind);
    QFETCH(QString, notice);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("SAME"), QStringLiteral("SAME2")});
    withDetails([&](WharfenPromoDetails &d) { d.codeKind = codeKind; })(offer);
    // A reusable offer may not be frozen with two unused codes, so one is marked used to leave a
    // single one.
    if (codeKind == QStringLiteral("custom"))
        offer->unusedCodes().last()->setUsedAt(QDateTime::currentDateTimeUtc());
    f.importRoute().answer(FakeWharfenService::json(answer));

    QVERIFY(f.publish(offer, QStringLiteral("offer-1")));
    QCOMPARE(f.controller->notice(), OptionalText(notice));
    QCOMPARE(f.controller->importNotice(), OptionalText(notice));
}

void PublicationTest::acknowledgedImportReloadsTheLiveList_data()
{
    QTest::addColumn<bool>("replayed");
    QTest::newRow("new offer") << false;
    QTest::newRow("replayed import") << true;
}

// After an import the controller must show the offer as the service now lists it, and the catalog
// read must not wipe out the notice of the import.
void PublicationTest::acknowledgedImportReloadsTheLiveList()
{
    QFETCH(bool, replayed);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    if (replayed) {
        // The first attempt loses its import answer, so the second one resumes at the import. The
        // service then reports 0 imported and 2 skipped, as it already holds both codes.
        f.importRoute().answer(FakeWharfenService::Response::dropped());
        QVERIFY(!f.publish(offer));
        QJsonObject answer = PublicationFixture::importAnswer(0, 2);
        answer.insert("replayed", true);
        f.importRoute().answer(FakeWharfenService::json(answer));
    }
    // The service lists the new offer, with its codes, once it holds them.
    f.catalog().reset().handle([&](const FakeWharfenService::Call &) {
        WharfenPromoProduct app = liveApp(publishedApp, 3);
        // The id of a new offer is generated during publishing, so it can only be read from the
        // import request. This works because the catalog is read after the import; with no import
        // call recorded there would be no last call to take.
        app.offers[2].id = f.importRoute().calls().last().json.value("offerId").toString();
        app.offers[2].summary.total = 2;
        app.importHistory = WharfenImportHistory{4, 0, {}};
        return FakeWharfenService::json(catalogAnswer({app}));
    });
    // Drops the calls of the lost attempt, so the counts below belong to the publish that follows.
    f.fake.clearCalls();

    QVERIFY(f.publish(offer));
    QCOMPARE(f.requestLog().last(), catalogPath);
    QCOMPARE(f.catalog().count(), 1);
    const WharfenPromoPool *listed =
        WharfenSyncController::findOffer(&f.controller->products().first(), offer->publishedOfferID());
    QVERIFY(listed);
    QCOMPARE(listed->summary.total, 2);
    QCOMPARE(f.controller->notice(), OptionalText(replayed ? WharfenSyncController::importReplayedNotice
                                                           : QStringLiteral("Published 2 codes; 0 already in Wharfen.")));
    QVERIFY(!f.controller->errorMessage());
}

// When the app has left the live list, a started import is not sent again. Its outcome is looked
// up by request id instead, and the offer stays pending until the lookup finds a result.
void PublicationTest::startedImportOfAnAppNoLongerLive()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    f.importRoute().answer(FakeWharfenService::Response::dropped());
    QVERIFY(!f.publish(offer, QStringLiteral("offer-1")));
    QCOMPARE(stateOf(offer), State::importSent);

    f.controller->setProducts({});
    f.fake.clearCalls();
    f.lookupRoute().answer(FakeWharfenService::failure(404, QStringLiteral("not_found")));
    QVERIFY(!f.publish(offer));
    QCOMPARE(f.requestLog(), QStringList{lookupPath});
    QCOMPARE(f.controller->errorMessage(), OptionalText(WharfenSyncController::noCompletedImportMessage));
    // A 404 does not turn the offer into a refused one here; the next publish can ask again.
    QCOMPARE(stateOf(offer), State::importSent);

    f.lookupRoute().answer(FakeWharfenService::json(PublicationFixture::importAnswer(1, 0)));
    // The list has to stay empty in the catalog read after the acknowledgement too, or the app
    // would be live again for the last part of the test.
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({})));
    QVERIFY(f.publish(offer));
    QCOMPARE(f.lookupRoute().calls().last().params.value("requestId"), intentID);
    // The log was not cleared between the two attempts, so it holds the failed lookup, the
    // successful one and the catalog read.
    QCOMPARE(f.requestLog(), (QStringList{lookupPath, lookupPath, catalogPath}));
    QCOMPARE(stateOf(offer), State::published);
    QCOMPARE(f.controller->notice(), OptionalText(QStringLiteral("Published 1 codes; 0 already in Wharfen.")));

    // A publication that never started needs a live app.
    PromoOffer *other = f.stagedOffer({QStringLiteral("CCC")}, QStringLiteral("offer-b"));
    QVERIFY(!f.publish(other));
    QCOMPARE(f.controller->errorMessage(), OptionalText(WharfenSyncController::appNotLiveMessage));
    // The check comes before freezing, so the offer is left as it was staged.
    QCOMPARE(stateOf(other), State::staged);
}

void PublicationTest::freezingChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<qint64>>("webCount");
    QTest::addColumn<OfferEdit>("edit");
    QTest::addColumn<QString>("message"); // empty: frozen and sent
    // An optional that holds zero, not an empty one: these rows ask for no codes on the Promo Page
    // instead of leaving the count open.
    const std::optional<qint64> none(0);
    const OfferEdit keep = [](PromoOffer *) {};
    // "e" and a combining acute accent: two UTF-16 units, one character.
    const QString accented = QStringLiteral("e\u0301");
    const QString nameMessage = WharfenSyncController::publicNameMessage;
    // 160 times two UTF-16 units gives a QString of length 320, which must still pass. The limit
    // is on characters as a reader sees them, not on size().
    QTest::newRow("160 characters") << accented.repeated(160) << none << keep << QString();
    QTest::newRow("161 characters") << accented.repeated(161) << none << keep << nameMessage;
    // One family is three emoji of two units each and two joiners of one unit, so 8 units. 160 of
    // them make 1280 units but count as 160 characters.
    QTest::newRow("160 family emoji") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(160)
                                      << none << keep << QString();
    QTest::newRow("only spaces") << QStringLiteral("   ") << none << keep << nameMessage;
    QTest::newRow("negative Promo Page count") << QStringLiteral("A") << std::optional<qint64>(-1) << keep
                                               << WharfenSyncController::promoPageQuantityMessage;
    // The test stages two codes, so a count of 3 is one too many.
    QTest::newRow("more Promo Page codes than codes") << QStringLiteral("A") << std::optional<qint64>(3) << keep
                                                      << WharfenSyncController::promoPageQuantityMessage;
    const OfferEdit sandbox = withDetails([](WharfenPromoDetails &d) { d.environment = QStringLiteral("sandbox"); });
    QTest::newRow("sandbox on the Promo Page") << QStringLiteral("A") << std::optional<qint64>(1) << sandbox
                                               << WharfenSyncController::sandboxPromoPageMessage;
    // The same details as in the row above pass with a count of zero: the sandbox rule applies
    // only when codes go to the Promo Page.
    QTest::newRow("sandbox kept private") << QStringLiteral("A") << none << sandbox << QString();
    const OfferEdit expired = withDetails([](WharfenPromoDetails &d) { d.expiresOn = QStringLiteral("2026-01-01"); });
    QTest::newRow("expired on the Promo Page") << QStringLiteral("A") << std::optional<qint64>(1) << expired
                                               << WharfenSyncController::expiredPromoPageMessage;
    const OfferEdit reusable = withDetails([](WharfenPromoDetails &d) { d.codeKind = QStringLiteral("custom"); });
    QTest::newRow("reusable with two codes") << QStringLiteral("A") << none << reusable
                                             << WharfenSyncController::reusableCodeMessage;
    // "history" is a marker and not a message. The test body recognizes it, prepares the live list
    // and puts the expected text in its place. The lambda is wrapped in OfferEdit because a value
    // must have exactly the type of its column.
    QTest::newRow("no history generation") << QStringLiteral("A") << none
                                           << OfferEdit([](PromoOffer *) {}) << QStringLiteral("history");
    QTest::newRow("staged by another member") << QStringLiteral("A") << none << OfferEdit([](PromoOffer *offer) {
        offer->setStagedMemberID(QStringLiteral("mem_2"));
    }) << WharfenSyncController::otherAccountImportMessage;
    // "none" is a marker as well: publishing returns false but sets no error message.
    QTest::newRow("no unused codes") << QStringLiteral("A") << none << OfferEdit([](PromoOffer *offer) {
        for (OfferCode *code : offer->codes())
            code->setUsedAt(QDateTime::currentDateTimeUtc());
    }) << QStringLiteral("none");
}

// Runs one publication per row, either through to the end or stopped before anything is frozen or
// sent. Both outcomes use an existing target, so creation plays no part.
void PublicationTest::freezingChecks()
{
    QFETCH(QString, name);
    QFETCH(std::optional<qint64>, webCount);
    QFETCH(OfferEdit, edit);
    QFETCH(QString, message);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    edit(offer);
    if (message == QStringLiteral("history")) {
        // The live list has no used-code history even after a reload.
        WharfenPromoProduct app = f.controller->products().first();
        // Both the controller's list and the catalog answer lose the history. With only the first
        // changed, a reload would bring it back and the check would pass.
        app.importHistory.reset();
        f.controller->setProducts({app});
        f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({app})));
        message = WharfenSyncController::syncBeforeImportMessage;
    }

    const bool published = f.publish(offer, QStringLiteral("offer-1"), name, false, webCount);
    QVERIFY(!f.controller->isWorking());
    if (message.isEmpty()) {
        QVERIFY(published);
        // The name is frozen trimmed but otherwise unshortened, including names with far more than
        // 160 units.
        QCOMPARE(offer->publicationPoolName(), name.trimmed());
        return;
    }
    QVERIFY(!published);
    QCOMPARE(stateOf(offer), State::staged);
    QVERIFY(offer->publicationCodesCSV().isEmpty());
    QCOMPARE(f.importRoute().count() + f.detailsRoute().count(), 0);
    if (message == QStringLiteral("none"))
        QVERIFY(!f.controller->errorMessage());
    else
        QCOMPARE(f.controller->errorMessage(), OptionalText(message));
}

void PublicationTest::promoPageCount_data()
{
    QTest::addColumn<bool>("website");
    QTest::addColumn<std::optional<qint64>>("webCount");
    QTest::addColumn<qint64>("frozenCount");
    // A given count overrides the website argument: false with a count of 1 still publishes to the
    // website.
    QTest::newRow("count given") << false << std::optional<qint64>(1) << qint64(1);
    // Without a count the website argument decides: true puts all three staged codes on the Promo
    // Page, and false, in the next row, puts none.
    QTest::newRow("website, no count") << true << std::optional<qint64>() << qint64(3);
    // Kept off the Promo Page: the policy's default never makes codes public.
    QTest::newRow("private, no count") << false << std::optional<qint64>() << qint64(0);
}

void PublicationTest::promoPageCount()
{
    QFETCH(bool, website);
    QFETCH(std::optional<qint64>, webCount);
    QFETCH(qint64, frozenCount);
    PublicationFixture f;
    f.controller->setPolicy(policy(5, 2));
    PromoOffer *offer = f.stagedOffer({QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3")});

    QVERIFY(f.publish(offer, QStringLiteral("offer-1"), QStringLiteral("Spring"), website, webCount));
    QCOMPARE(offer->publicationWebCodeCount(), std::optional<qint64>(frozenCount));
    // The stored flag follows from the frozen count, so the two cannot disagree: zero means
    // private and anything above it means public.
    QCOMPARE(offer->publicationWebsite(), frozenCount != 0);
    const QJsonObject body = f.importRoute().calls().first().json;
    QCOMPARE(body.value("webCodeCount").toInteger(), frozenCount);
    QCOMPARE(body.value("publishToWebsite").toBool(), frozenCount != 0);
}

// Compares the frozen CSV with a stored file byte by byte. The codes cover a comma, a quotation
// mark, an absent link and letters outside ASCII. The same bytes must go out in the request, so a
// change in quoting or line ends shows up in both comparisons.
void PublicationTest::frozenCodesAreExactBytes()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("PLAIN1"), QStringLiteral("WITH,COMMA"),
                                       QStringLiteral("QUO\"TE"), QStringLiteral("NOLINK"), QStringLiteral("ÜNÏ")});
    // The links are changed before publishing because freezing takes a copy; later edits to a code
    // would not reach the CSV.
    for (OfferCode *code : offer->codes()) {
        if (code->code() == QStringLiteral("WITH,COMMA"))
            code->setRedeemURL(QStringLiteral("https://apps.apple.com/redeem?code=a,\"b\""));
        if (code->code() == QStringLiteral("NOLINK"))
            code->setRedeemURL(QString());
    }
    // A successful import would empty the frozen CSV, so the answer is lost on purpose to keep it
    // readable.
    f.importRoute().answer(FakeWharfenService::Response::dropped());

    QVERIFY(!f.publish(offer, QStringLiteral("offer-1")));
    QFile golden(QStringLiteral(KIPPET_TEST_SOURCE_DIR "/sync/fixtures/frozen-codes.csv"));
    // Opened without text mode, so line ends are not translated and the comparison stays exact on
    // every platform.
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();
    QCOMPARE(offer->publicationCodesCSV().toUtf8(), expected);
    QCOMPARE(f.importRoute().calls().first().json.value("rawCodes").toString().toUtf8(), expected);
}

// Rebuilds a saved publication that has the website flag but no count. Resuming it must fill in
// the count from the frozen codes, here 2, and keep it for later attempts.
void PublicationTest::olderPublicationWithoutPromoPageCount()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    f.importRoute().answer(FakeWharfenService::Response::dropped());
    QVERIFY(!f.publish(offer, QStringLiteral("offer-1"), QStringLiteral("Spring"), false, 0));
    // The first attempt froze a private publication with a count of 0. Both values are overwritten
    // in the library so that the next publish has to work out the count itself.
    offer->setPublicationWebsite(true);
    offer->setPublicationWebCodeCount(std::nullopt);
    f.context()->save();

    // The count is saved before anything is sent.
    f.importRoute().reset().answer(FakeWharfenService::Response::dropped());
    // This attempt is lost as well, so a count found after the restart cannot have come from a
    // completed import.
    QVERIFY(!f.publish(offer));
    f.restart();
    offer = f.offerNamed(QStringLiteral("offer-a"));
    QCOMPARE(offer->publicationWebCodeCount(), std::optional<qint64>(2));
    QCOMPARE(f.importRoute().calls().last().json.value("webCodeCount").toInteger(), 2);
}

void PublicationTest::signOutWhileTheImportIsInFlight()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    f.importRoute().reset().answer(FakeWharfenService::json(PublicationFixture::importAnswer(1, 0)).delayed(300));
    // The controller is called directly because the fixture's publish yields a finished result,
    // while this test has to act with the task still running.
    auto publishing = f.controller->publishImport(offer, publishedApp, QStringLiteral("offer-1"),
                                                  QStringLiteral("Spring"), false, 0);
    // Signing out earlier could stop the publication before the import went out. Once the request
    // has arrived, the offer is already marked as import sent.
    QVERIFY(f.importRoute().waitForCalls(1));
    f.controller->signOut();
    QVERIFY(!testsupport::await(std::move(publishing)));
    // The delayed answer would have been a success, but after signing out it must not complete the
    // publication. The offer can be resumed later, and neither a notice nor an error is shown.
    QCOMPARE(stateOf(offer), State::importSent);
    QVERIFY(!f.controller->notice());
    QVERIFY(!f.controller->errorMessage());
}

// A published offer with new codes goes through freezing again, but stays tied to the offer it was
// published into. The new name is taken over, while the empty target does not lead to a new offer.
void PublicationTest::publishedOfferThatGainedCodes()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("OLD1")});
    QVERIFY(f.publish(offer, QStringLiteral("offer-1"), QStringLiteral("First")));
    f.regrow(offer, QStringLiteral("NEW1"));
    f.fake.clearCalls();

    // The arguments' target and new-offer choice do not apply to it.
    QVERIFY(f.publish(offer, std::nullopt, QStringLiteral("Second")));
    QCOMPARE(f.requestLog(), (QStringList{detailsPath, importPath, catalogPath}));
    const QJsonObject body = f.importRoute().calls().last().json;
    QCOMPARE(body.value("offerId").toString(), QStringLiteral("offer-1"));
    QVERIFY(!offer->publicationCreatesPool());
    // A new import request: the first one's id would replay its result.
    const QString requestID = body.value("importRequestId").toString();
    QVERIFY(requestID != intentID);
    // The offer keeps the new id, which a resumed import would have to send again.
    QCOMPARE(requestID, offer->importIntentID());
    // The id has the usual UUID grouping in upper case and without braces, the form that the
    // acknowledgement check expects.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(requestID).hasMatch());
    QCOMPARE(body.value("resetGeneration").toInteger(), 4);
    QCOMPARE(body.value("rawCodes").toString().count(QLatin1Char('\n')), 2);
    QCOMPARE(offer->name(), QStringLiteral("Second"));
}

void PublicationTest::importTooLarge_data()
{
    QTest::addColumn<QString>("lostPath");
    QTest::addColumn<QJsonObject>("lookupAnswer"); // empty: 404
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<State>("state");
    // The size is checked before the details are sent again, so the log stays empty and the state
    // does not move.
    QTest::newRow("import not started") << detailsPath << QJsonObject() << QStringList() << State::detailsSent;
    // The service knows no import under this id, so the started import is given up and the offer
    // becomes refused. That differs from an app no longer live, where a 404 leaves the import
    // open.
    QTest::newRow("started, no saved request") << importPath << QJsonObject() << QStringList{lookupPath}
                                               << State::refused;
    // The lookup finds a completed import, so the publication finishes without an upload and its
    // size no longer matters.
    QTest::newRow("started, completed") << importPath << PublicationFixture::importAnswer(1, 0)
                                        << QStringList{lookupPath, catalogPath} << State::published;
}

// An oversized CSV is not uploaded. If an import had been started, its result is looked up first,
// because the service may have taken it before the answer was lost.
void PublicationTest::importTooLarge()
{
    QFETCH(QString, lostPath);
    QFETCH(QJsonObject, lookupAnswer);
    QFETCH(QStringList, requests);
    QFETCH(State, state);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    (lostPath == detailsPath ? f.detailsRoute() : f.importRoute()).answer(FakeWharfenService::Response::dropped());
    QVERIFY(!f.publish(offer, QStringLiteral("offer-1")));
    // What was frozen has since grown past the upload limit.
    offer->setPublicationCodesCSV(offer->publicationCodesCSV() + QString(4194304, QLatin1Char('A')));
    f.context()->save();
    f.fake.clearCalls();
    // Set in every row, even where no lookup is expected; an unwanted one would appear in the log
    // comparison.
    f.lookupRoute().answer(lookupAnswer.isEmpty() ? FakeWharfenService::failure(404)
                                                  : FakeWharfenService::json(lookupAnswer));

    QCOMPARE(f.publish(offer), state == State::published);
    QCOMPARE(f.requestLog(), requests);
    QCOMPARE(stateOf(offer), state);
    // Only the start of the message is compared, so the text after it may differ between the rows.
    if (state != State::published)
        QVERIFY(f.controller->errorMessage().value_or(QString()).startsWith(
            QStringLiteral("This CSV is too large to import into Wharfen.")));
    f.restart();
    QCOMPARE(stateOf(f.offerNamed(QStringLiteral("offer-a"))), state);
}

// Uses a QCoreApplication without a GUI, which still provides the event loop that asynchronous
// tasks need. The moc include after it is required because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(PublicationTest)
#include "tst_publication.moc"
