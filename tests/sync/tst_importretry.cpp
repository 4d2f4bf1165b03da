// The automatic retry of saved imports: which offers it takes, the mark that
// keeps each one to a single attempt per run, the wait for an idle
// controller, and its notices.

#include "tests/support/AwaitTask.h"
#include "tests/sync/PublicationFixture.h"

#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {

using OfferEdit = std::function<void(PromoOffer *)>;

// A publication that stopped after its import was sent.
PromoOffer *interruptedOffer(PublicationFixture &f, const QString &identity, const QString &intent)
{
    // Builds the starting point of these tests: one code is staged, the intent ID is set before
    // publishing so that the request carries it, and the connection drops on the answer. The offer
    // then stays pending.
    PromoOffer *offer = f.stagedOffer({identity + QStringLiteral("-1")}, identity);
    offer->setImportIntentID(intent);
    f.importRoute().answer(FakeWharfenService::Response::dropped());
    // A publish that succeeds would leave nothing to retry, so the null result makes the caller's
    // QVERIFY stop the test.
    if (f.publish(offer, QStringLiteral("offer-1")))
        return nullptr;
    return offer;
}

qint64 retry(PublicationFixture &f, const QList<PromoOffer *> &offers)
{
    return testsupport::await(f.controller->retrySavedImports(offers));
}

const QString intent2 = QStringLiteral("7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
const QString intent3 = QStringLiteral("0B5F8C52-3E0A-4D7B-9C1E-6A2F4B8D0E11");

} // namespace


class ImportRetryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void skipsWithoutMarking_data();
    void skipsWithoutMarking();
    void notReady();
    void publishesEachImportOncePerRun();
    void sameImportRequestIdIsOneImport();
    void busyControllerEndsThePass();
    void failureLeavesNoMessage();
    void signOutEndsThePass();
};

// Each row changes one property of an offer that could otherwise be retried, so a skip can be put
// down to that property alone.
void ImportRetryTest::skipsWithoutMarking_data()
{
    QTest::addColumn<OfferEdit>("edit");
    QTest::newRow("not pending") << OfferEdit([](PromoOffer *o) { o->setPublicationPending(false); });
    QTest::newRow("never frozen") << OfferEdit([](PromoOffer *o) { o->setPublicationDetailsJSON(QString()); });
    QTest::newRow("refused") << OfferEdit([](PromoOffer *o) { o->setPublicationRejectedBeforeImport(true); });
    QTest::newRow("another member") << OfferEdit([](PromoOffer *o) { o->setStagedMemberID(QStringLiteral("mem_2")); });
    QTest::newRow("another workspace")
        << OfferEdit([](PromoOffer *o) { o->setStagedWorkspaceID(QStringLiteral("ws_2")); });
}

void ImportRetryTest::skipsWithoutMarking()
{
    QFETCH(OfferEdit, edit);
    PublicationFixture f;
    PromoOffer *offer = interruptedOffer(f, QStringLiteral("offer-a"), intentID);
    QVERIFY(offer);
    edit(offer);
    // Counted after the setup, because interruptedOffer() has already made calls of its own.
    const int before = f.fake.calls().size();

    QCOMPARE(retry(f, {offer}), 0);
    // A skipped offer must stay unmarked. A mark would block it for the rest of the run, even if
    // it became ready for a retry later.
    QVERIFY(f.controller->automaticImportRetries().isEmpty());
    QCOMPARE(f.fake.calls().size(), before);
    QVERIFY(!f.controller->notice());
}

void ImportRetryTest::notReady()
{
    PublicationFixture f;
    PromoOffer *offer = interruptedOffer(f, QStringLiteral("offer-a"), intentID);
    QVERIFY(offer);
    // The missing catalog stops the pass before it looks at the offers, so the otherwise ready
    // offer gets no mark. The second call covers an empty list.
    f.controller->setHasLoadedCatalog(false);
    QCOMPARE(retry(f, {offer}), 0);
    QVERIFY(f.controller->automaticImportRetries().isEmpty());
    QCOMPARE(retry(f, {}), 0);
}

void ImportRetryTest::publishesEachImportOncePerRun()
{
    PublicationFixture f;
    QList<PromoOffer *> offers;
    // The third offer has no intent ID. Its mark falls back to the offer's identity, which is why
    // "offer-2" stands next to two UUIDs in the set checked below.
    const QStringList intents{intentID, intent2, QString()};
    for (int i = 0; i < intents.size(); ++i) {
        PromoOffer *offer = interruptedOffer(f, QStringLiteral("offer-%1").arg(i), intents[i]);
        QVERIFY(offer);
        offers.append(offer);
    }
    // The answer repeats the request ID of the call it belongs to, since three different imports
    // go through the same route.
    f.importRoute().reset().handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(PublicationFixture::importAnswer(1, 0, call.json.value("importRequestId").toString()));
    });
    f.controller->setNotice(QStringLiteral("earlier"));

    QCOMPARE(retry(f, offers), 3);
    QCOMPARE(f.controller->notice(), OptionalText(QStringLiteral("3 saved imports finished syncing to Wharfen.")));
    QCOMPARE(f.controller->automaticImportRetries(), (TextSet{intentID, intent2, QStringLiteral("offer-2")}));
    for (PromoOffer *offer : offers)
        QVERIFY(!offer->publicationPending());

    // Pending again (say, restored): this run does not try it a second time.
    offers.first()->setPublicationPending(true);
    // The details text is put back as well, because an offer without it is skipped as never
    // frozen. The second pass would then prove nothing about the mark.
    offers.first()->setPublicationDetailsJSON(QStringLiteral("{}"));
    const int before = f.importRoute().count();
    f.controller->setNotice(QStringLiteral("kept"));
    QCOMPARE(retry(f, offers), 0);
    QCOMPARE(f.importRoute().count(), before);
    QCOMPARE(f.controller->notice(), OptionalText(QStringLiteral("kept")));
}

void ImportRetryTest::sameImportRequestIdIsOneImport()
{
    PublicationFixture f;
    PromoOffer *first = interruptedOffer(f, QStringLiteral("offer-a"), intentID);
    PromoOffer *second = interruptedOffer(f, QStringLiteral("offer-b"), intentID);
    QVERIFY(first && second);
    // Every call would succeed here, so a result of 1 shows that the shared ID held back the
    // second offer, not a failed request. The offer listed first wins and the other stays pending.
    f.importRoute().reset().byDefault(FakeWharfenService::json(PublicationFixture::importAnswer(1, 0)));

    QCOMPARE(retry(f, {first, second}), 1);
    QCOMPARE(f.controller->notice(), OptionalText(WharfenSyncController::oneImportRetriedNotice));
    QVERIFY(!first->publicationPending());
    QVERIFY(second->publicationPending());
}

void ImportRetryTest::busyControllerEndsThePass()
{
    PublicationFixture f;
    PromoOffer *first = interruptedOffer(f, QStringLiteral("offer-a"), intentID);
    PromoOffer *second = interruptedOffer(f, QStringLiteral("offer-b"), intent2);
    QVERIFY(first && second);
    const int before = f.fake.calls().size();
    // Nothing clears this flag during the test, so the pass has to give up waiting by itself or
    // the await would not return. The mark is set before the wait, and no request goes out.
    f.controller->setIsWorking(true);

    QCOMPARE(retry(f, {first, second}), 0);
    QCOMPARE(f.fake.calls().size(), before);
    // The offer it waited for is marked; the later one is left for a later pass.
    QCOMPARE(f.controller->automaticImportRetries(), TextSet{intentID});
}

void ImportRetryTest::failureLeavesNoMessage()
{
    PublicationFixture f;
    PromoOffer *offer = interruptedOffer(f, QStringLiteral("offer-a"), intentID);
    QVERIFY(offer);
    f.controller->setErrorMessage(std::nullopt);
    f.importRoute().reset().answer(FakeWharfenService::failure(503, QString(), QStringLiteral("Down.")));

    QCOMPARE(retry(f, {offer}), 0);
    // One call from the interrupted publish and one from the retry: reset() replaces the answers
    // but keeps the recorded calls. The single retry is not repeated after the 503.
    QCOMPARE(f.importRoute().count(), 2);
    // Nobody asked for this attempt, so its failure stays silent and the offer remains pending.
    QVERIFY(!f.controller->errorMessage());
    QVERIFY(offer->publicationPending());
}

// A retry answered 401 signs out: the pass stops there, the sign-out's
// reason stays shown and no notice is set on the signed-out controller.
void ImportRetryTest::signOutEndsThePass()
{
    PublicationFixture f;
    QList<PromoOffer *> offers;
    for (const QString &intent : {intentID, intent2, intent3}) {
        offers.append(interruptedOffer(f, QStringLiteral("offer-") + intent.left(4), intent));
        QVERIFY(offers.last());
    }
    f.controller->setErrorMessage(std::nullopt);
    // Marks where the retry's calls begin in the record, which survives the reset() below.
    const int before = f.importRoute().count();
    f.importRoute().reset().handle([](const FakeWharfenService::Call &call) {
        const QString requestID = call.json.value("importRequestId").toString();
        // The second of the three imports ends the session. The third would be answered with
        // success, so its staying pending shows that it was not sent.
        if (requestID == intent2)
            return FakeWharfenService::failure(401, QStringLiteral("unauthorized"), QStringLiteral("Session ended."));
        return FakeWharfenService::json(PublicationFixture::importAnswer(1, 0, requestID));
    });

    QCOMPARE(retry(f, offers), 1);
    QVERIFY(!f.controller->isSignedIn());
    QVERIFY(f.controller->errorMessage());
    // One import did finish before the sign-out, yet its notice is left out.
    QCOMPARE(f.controller->notice(), std::nullopt);
    const auto calls = f.importRoute().calls();
    for (qsizetype i = before; i < calls.size(); ++i)
        QVERIFY(calls[i].json.value("importRequestId").toString() != intent3);
    QVERIFY(offers[2]->publicationPending());
}

QTEST_GUILESS_MAIN(ImportRetryTest)
#include "tst_importretry.moc"
