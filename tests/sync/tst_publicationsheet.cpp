// The publish sheet's operations: checks before a publication, saving the
// classification, cancelling a saved import (a published offer keeps its
// record) and taking a refused publication back for review.

#include "tests/support/AwaitTask.h"
#include "tests/sync/PublicationFixture.h"

#include <QRegularExpression>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::testsupport::FakeWharfenService;

namespace {

using FieldsEdit = std::function<void(OfferClassifyFields &, PublicationFixture &, PromoOffer *)>;

// The spaces around the name are deliberate: tests that publish with these fields expect "Spring"
// back, so they also show that the name is trimmed before it is stored and sent.
OfferClassifyFields validFields()
{
    return OfferClassifyFields(QStringLiteral(" Spring "), WharfenPromoDetails{});
}

// Waits until the controller's task has finished and hands back its answer. The target offer is
// fixed to offer-1, so callers vary just the form, the app and the Promo Page count.
bool saveAndPublish(PublicationFixture &f, PromoOffer *offer, const OfferClassifyFields &fields,
                    const QString &productID = publishedApp, qint64 webCount = 0)
{
    return testsupport::await(
        f.controller->saveAndPublishImport(offer, fields, productID, QStringLiteral("offer-1"), webCount));
}

// Published to offer-1 with its two codes; then a later import added one.
PromoOffer *regrownOffer(PublicationFixture &f)
{
    // The order matters: the offer has to be published with OLD1 and OLD2 before NEW1 arrives,
    // otherwise it would be a first publication with three codes.
    PromoOffer *offer = f.stagedOffer({QStringLiteral("OLD1"), QStringLiteral("OLD2")});
    // Null tells the caller that the setup itself failed; callers check it before they use the
    // offer.
    if (!f.publish(offer, QStringLiteral("offer-1")))
        return nullptr;
    f.regrow(offer, QStringLiteral("NEW1"));
    return offer;
}

} // namespace

// QTest keeps each data column as a QVariant, so the function type has to be known to the
// meta-type system. The macro specialises a Qt template, so it must stand outside every namespace
// and ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(FieldsEdit)

class PublicationSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a slot with the one of the same name plus "_data" and runs the test once for
    // each row, so renaming one without the other breaks the pair.
    void refusesBeforePublishing_data();
    void refusesBeforePublishing();
    void savesTheClassificationThenPublishes();
    void failedClassificationSave();
    void frozenPublicationIgnoresTheForm();
    void cancel_data();
    void cancel();
    void cancelWhileARequestIsOut_data();
    void cancelWhileARequestIsOut();
    void cancelKeepsAPublishedOfferThatGainedCodes_data();
    void cancelKeepsAPublishedOfferThatGainedCodes();
    void failedCancelIsRolledBack();
    void restartAfterARefusal();
};

// Each row spoils one thing in a publication that would otherwise go through. The edit doesn't run
// here but in the test, once the fixture, the form and the staged offer exist.
void PublicationSheetTest::refusesBeforePublishing_data()
{
    QTest::addColumn<FieldsEdit>("edit");
    QTest::addColumn<QString>("productID");
    QTest::addColumn<qint64>("webCount");
    QTest::addColumn<QString>("message"); // empty: no message
    // Used where the form and the offer are fine and the refusal has to come from the app or the
    // count passed along.
    const FieldsEdit keep = [](OfferClassifyFields &, PublicationFixture &, PromoOffer *) {};
    const QString app = publishedApp;
    // The name is not empty but blank, so it is refused only if the check looks at the trimmed
    // text.
    QTest::newRow("form error") << FieldsEdit([](OfferClassifyFields &fields, PublicationFixture &, PromoOffer *) {
        fields.name = QStringLiteral("  ");
    }) << app << qint64(0) << QStringLiteral("Enter the public offer name that people should see.");
    // The name stays valid and no expiration date is set, so the refusal has to come from the
    // details and not from the name check.
    QTest::newRow("details error") << FieldsEdit([](OfferClassifyFields &fields, PublicationFixture &, PromoOffer *) {
        fields.productKind = AppleIAPType::app;
    }) << app << qint64(0) << QStringLiteral("Enter the expiration date shown in App Store Connect. Apple requires one for this code type.");
    QTest::newRow("unknown app") << keep << QStringLiteral("app-9") << qint64(0)
                                 << WharfenSyncController::chooseAppMessage;
    // The chosen app is a known one here; what stops the publication is that the offer carries a
    // different App Store ID.
    QTest::newRow("other App Store app") << FieldsEdit([](OfferClassifyFields &, PublicationFixture &, PromoOffer *offer) {
        offer->setAdamId(QStringLiteral("999"));
    }) << app << qint64(0) << WharfenSyncController::otherAppStoreAppMessage;
    // Two codes are staged, so 3 is the first count too high; the next test publishes with 2, the
    // highest that fits.
    QTest::newRow("Promo Page count above the codes") << keep << app << qint64(3)
                                                      << WharfenSyncController::promoPageChoiceMessage;
    QTest::newRow("negative Promo Page count") << keep << app << qint64(-1)
                                               << WharfenSyncController::promoPageChoiceMessage;
    // A count of 1 would fit the two codes, so the environment alone causes this refusal.
    QTest::newRow("sandbox on the Promo Page")
        << FieldsEdit([](OfferClassifyFields &fields, PublicationFixture &, PromoOffer *) {
               fields.environment = QStringLiteral("sandbox");
           })
        << app << qint64(1) << WharfenSyncController::promoPageChoiceMessage;
    QTest::newRow("staged by another member")
        << FieldsEdit([](OfferClassifyFields &, PublicationFixture &, PromoOffer *offer) {
               offer->setStagedMemberID(QStringLiteral("mem_2"));
           })
        << app << qint64(0) << QString();
    // The flag is raised before the test starts counting its changes, so this edit doesn't show up
    // in the count of zero expected there.
    QTest::newRow("busy") << FieldsEdit([](OfferClassifyFields &, PublicationFixture &f, PromoOffer *) {
        f.controller->setIsWorking(true);
    }) << app << qint64(0) << QString();
}

void PublicationSheetTest::refusesBeforePublishing()
{
    QFETCH(FieldsEdit, edit);
    QFETCH(QString, productID);
    QFETCH(qint64, webCount);
    QFETCH(QString, message);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    OfferClassifyFields fields = validFields();
    // Runs before the signal is connected, so changes made while setting up a row are not counted.
    edit(fields, f, offer);
    int workingChanges = 0;
    QObject::connect(f.controller.get(), &WharfenSyncController::isWorkingChanged, [&] { ++workingChanges; });

    QVERIFY(!saveAndPublish(f, offer, fields, productID, webCount));
    // A missing error and an empty one compare equal here, which lets the rows with an empty
    // message stand for a silent refusal.
    QCOMPARE(f.controller->errorMessage().value_or(QString()), message);
    // A refusal has to come before the working flag is touched. Raising and lowering it again
    // would count 2, and the interface would flicker.
    QCOMPARE(workingChanges, 0);
    QCOMPARE(f.fake.calls().size(), 0);
    // The fixture's name is still there, so the form's "Spring" was not written to an offer whose
    // publication was refused.
    QCOMPARE(offer->name(), QStringLiteral("Batch"));
}

void PublicationSheetTest::savesTheClassificationThenPublishes()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    offer->setAdamId(QStringLiteral("unassigned")); // may go to any live app
    f.context()->save();
    OfferClassifyFields fields = validFields();
    fields.expiresOn = QStringLiteral("2026-12-31");

    // Two codes and a count of 2: the whole batch may go to the Promo Page.
    QVERIFY(saveAndPublish(f, offer, fields, publishedApp, 2));
    QCOMPARE(offer->name(), QStringLiteral("Spring"));
    QVERIFY(offer->nameIsCustom());
    QCOMPARE(offer->details()->expiresOn, std::optional<QString>(QStringLiteral("2026-12-31")));
    // Taking the first call is sound only because the publication was verified above; without a
    // call the list would be empty.
    const QJsonObject body = f.importRoute().calls().first().json;
    QCOMPARE(body.value("webCodeCount").toInteger(), 2);
    QCOMPARE(body.value("publishToWebsite").toBool(), true);
    // The details request already carries the trimmed form name, so the classification has to be
    // stored before the requests are built from the offer.
    QCOMPARE(f.detailsRoute().calls().first().json.value("publicName").toString(), QStringLiteral("Spring"));
}

void PublicationSheetTest::failedClassificationSave()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    // Only the next save fails, and that is the one for the classification. The publication has to
    // stop there, before it is frozen and before a request goes out.
    f.context()->failNextSaveForTesting(QStringLiteral("disk full"));

    QVERIFY(!saveAndPublish(f, offer, validFields()));
    QCOMPARE(f.controller->errorMessage(), OptionalText(QStringLiteral("Could not save the import: disk full")));
    QCOMPARE(f.fake.calls().size(), 0);
    QVERIFY(!f.controller->isWorking());
    // If the offer stayed pending after this failure, a second attempt would skip the form, as the
    // next test shows for a frozen publication.
    QVERIFY(!offer->publicationPending());
}

void PublicationSheetTest::frozenPublicationIgnoresTheForm()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    // The import request goes out but its answer is lost, so the service may or may not have the
    // codes. The publication therefore stays frozen with what was sent.
    f.importRoute().answer(FakeWharfenService::Response::dropped());
    QVERIFY(!saveAndPublish(f, offer, validFields()));

    OfferClassifyFields broken = validFields();
    broken.name = QStringLiteral("  ");
    // On an offer that is not frozen, the blank name and a count of 5 for one code would each be
    // refused. Success here shows that the retry uses neither.
    QVERIFY(saveAndPublish(f, offer, broken, publishedApp, 5));
    QCOMPARE(offer->name(), QStringLiteral("Spring"));
    // The dropped request and its repeat.
    QCOMPARE(f.importRoute().count(), 2);
}

// The outcome depends on how far the publication got and on whether it was aimed at an existing
// offer. The last column counts the requests made by the publication, since cancelling adds none.
void PublicationSheetTest::cancel_data()
{
    QTest::addColumn<std::optional<QString>>("offerID"); // none: a new offer
    QTest::addColumn<QString>("lostPath"); // where the publication stopped; empty: never sent
    QTest::addColumn<QString>("after");    // "gone", "staged" or "import sent"
    QTest::addColumn<int>("requests");
    const std::optional<QString> existing(QStringLiteral("offer-1"));
    QTest::newRow("staged") << existing << QString() << QStringLiteral("gone") << 0;
    // Two requests: the new offer is created first, then the details request is lost. With an
    // existing offer the first step falls away, so the row below expects 1.
    QTest::newRow("frozen for a new offer") << std::optional<QString>() << QStringLiteral("details")
                                            << QStringLiteral("gone") << 2;
    // Frozen for an existing offer, it might be a published offer that
    // gained codes: back for review, every code kept.
    QTest::newRow("frozen for an existing offer") << existing << QStringLiteral("details")
                                                  << QStringLiteral("staged") << 1;
    // The details went through and the import answer was lost. The codes may be on the service by
    // now, so cancelling must leave the record and its pending publication alone.
    QTest::newRow("import sent") << existing << QStringLiteral("import") << QStringLiteral("import sent") << 2;
}

void PublicationSheetTest::cancel()
{
    QFETCH(std::optional<QString>, offerID);
    QFETCH(QString, lostPath);
    QFETCH(QString, after);
    QFETCH(int, requests);
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    // With an empty path nothing is published, and the offer is cancelled as it was staged.
    if (!lostPath.isEmpty()) {
        (lostPath == QStringLiteral("details") ? f.detailsRoute() : f.importRoute())
            .answer(FakeWharfenService::Response::dropped());
        QVERIFY(!f.publish(offer, offerID));
    }

    // The answer is true in every row, even where nothing is removed, so it can't tell the
    // outcomes apart; the checks below read the stored offer instead.
    QVERIFY(f.controller->cancelImport(offer));
    f.restart();
    // Fetched anew after the restart, so the checks see what was saved and not an object from
    // before the cancel.
    offer = f.offerNamed(QStringLiteral("offer-a"));
    QCOMPARE(offer == nullptr, after == QStringLiteral("gone"));
    // The codes must go with their offer: 0 left when it is gone, and both of them when it stays
    // in any form.
    QCOMPARE(f.context()->fetch<OfferCode>().size(), offer ? 2 : 0);
    if (offer) {
        QCOMPARE(offer->isPublished(), after == QStringLiteral("import sent"));
        QCOMPARE(offer->hasPendingPublication(), after == QStringLiteral("import sent"));
    }
    QCOMPARE(f.fake.calls().size(), requests);
}

// Cancelling works up to the import request. Before that, an existing target sends the offer back
// to staged and a new one removes it; from the import request on, the publication runs to its end.
void PublicationSheetTest::cancelWhileARequestIsOut_data()
{
    QTest::addColumn<std::optional<QString>>("offerID"); // none: a new offer
    QTest::addColumn<QString>("during");
    QTest::addColumn<QString>("after"); // "gone", "staged" or "published"
    const std::optional<QString> existing(QStringLiteral("offer-1"));
    const std::optional<QString> created;
    QTest::newRow("existing offer, details") << existing << QStringLiteral("details") << QStringLiteral("staged");
    QTest::newRow("existing offer, import") << existing << QStringLiteral("import") << QStringLiteral("published");
    QTest::newRow("new offer, create") << created << QStringLiteral("create") << QStringLiteral("gone");
    QTest::newRow("new offer, details") << created << QStringLiteral("details") << QStringLiteral("gone");
    QTest::newRow("new offer, import") << created << QStringLiteral("import") << QStringLiteral("published");
}

void PublicationSheetTest::cancelWhileARequestIsOut()
{
    QFETCH(std::optional<QString>, offerID);
    QFETCH(QString, during);
    QFETCH(QString, after);
    const bool cancelled = after != QStringLiteral("published");
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    // Only the route under test gets a special answer; the others keep what the fixture set up, so
    // the publication reaches the chosen step.
    FakeWharfenService::Route &route = during == QStringLiteral("create")    ? f.createRoute()
                                       : during == QStringLiteral("details") ? f.detailsRoute()
                                                                              : f.importRoute();
    // The user cancels while the request is out; the service answers it.
    bool cancelAnswer = false;
    // Cancelling from inside the route's handler places it exactly between sending the request and
    // receiving its answer, without timers.
    route.handle([&](const FakeWharfenService::Call &call) {
        cancelAnswer = f.controller->cancelImport(offer);
        // Each step gets a proper success answer, so a publication that stops can have stopped
        // only because of the cancel.
        if (during == QStringLiteral("create"))
            return FakeWharfenService::json(QJsonObject{{"offerId", call.json.value("clientOfferId")}});
        if (during == QStringLiteral("details"))
            return FakeWharfenService::json(PublicationFixture::detailsAnswer(call.params.value("offerId")));
        return FakeWharfenService::json(
            PublicationFixture::importAnswer(2, 0, call.json.value("importRequestId").toString()));
    });

    // A cancelled import stops before its next request and says nothing;
    // once its import request is out, cancelling changes nothing.
    QCOMPARE(f.publish(offer, offerID), !cancelled);
    // True also for the import rows, where cancelling comes too late to change anything.
    QVERIFY(cancelAnswer);
    QCOMPARE(route.count(), 1);
    QCOMPARE(f.importRoute().count(), cancelled ? 0 : 1);
    QVERIFY(!f.controller->isWorking());
    QCOMPARE(f.controller->errorMessage(), OptionalText());
    QCOMPARE(f.controller->notice(),
             cancelled ? OptionalText() : OptionalText(QStringLiteral("Published 2 codes; 0 already in Wharfen.")));
    f.restart();
    // In the rows that end as "gone" the old pointer may refer to a deleted object, so it is not
    // used again before this fetch.
    offer = f.offerNamed(QStringLiteral("offer-a"));
    QCOMPARE(offer == nullptr, after == QStringLiteral("gone"));
    QCOMPARE(f.context()->fetch<OfferCode>().size(), offer ? 2 : 0);
    if (offer) {
        QCOMPARE(offer->isPublished(), !cancelled);
        QVERIFY(!offer->publicationPending());
    }
}

void PublicationSheetTest::cancelKeepsAPublishedOfferThatGainedCodes_data()
{
    // Frozen means that a second publication of the grown offer was started and lost its details
    // request before cancelling.
    QTest::addColumn<bool>("frozen");
    QTest::newRow("not frozen again") << false;
    QTest::newRow("frozen again") << true;
}

void PublicationSheetTest::cancelKeepsAPublishedOfferThatGainedCodes()
{
    QFETCH(bool, frozen);
    PublicationFixture f;
    PromoOffer *offer = regrownOffer(f);
    QVERIFY(offer);
    if (frozen) {
        // Losing the details answer leaves the publication frozen with no new import request sent.
        f.detailsRoute().answer(FakeWharfenService::Response::dropped());
        QVERIFY(!f.publish(offer, std::nullopt, QStringLiteral("Spring again")));
        QVERIFY(offer->hasPendingPublication());
    }
    // Counted after the setup, so the comparison below covers the cancel alone.
    const int before = f.fake.calls().size();

    QVERIFY(f.controller->cancelImport(offer));
    QCOMPARE(f.fake.calls().size(), before);
    f.restart();
    offer = f.offerNamed(QStringLiteral("offer-a"));
    QVERIFY(offer);
    // Its codes on the service stay in the library, with the new one.
    QCOMPARE(offer->codes().size(), 3);
    // The frozen details and codes have to be cleared too, or the next publication could send the
    // old ones.
    QVERIFY(!offer->publicationPending());
    QVERIFY(offer->publicationDetailsJSON().isEmpty());
    QVERIFY(offer->publicationCodesCSV().isEmpty());
    // A frozen one can't be told from a first publication: it goes back for
    // review; otherwise it stays published where it was.
    QCOMPARE(offer->isPublished(), !frozen);
    QCOMPARE(offer->publishedOfferID(), frozen ? QString() : QStringLiteral("offer-1"));
}

void PublicationSheetTest::failedCancelIsRolledBack()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA")});
    // The next save is the one that cancelling makes, so the removal is undone after it was
    // prepared in memory.
    f.context()->failNextSaveForTesting(QStringLiteral("disk full"));

    QVERIFY(!f.controller->cancelImport(offer));
    QVERIFY(f.controller->errorMessage().value_or(QString()).startsWith(QStringLiteral("Could not cancel this import: ")));
    // Compares pointers: the rollback has to keep the same object alive, since callers may still
    // hold it.
    QCOMPARE(f.offerNamed(QStringLiteral("offer-a")), offer);
    QCOMPARE(offer->codes().size(), 1);
    // A removal left waiting in the context would be carried out by the next save, whatever that
    // save was for.
    QVERIFY(!f.context()->hasChanges());
}

void PublicationSheetTest::restartAfterARefusal()
{
    PublicationFixture f;
    PromoOffer *offer = f.stagedOffer({QStringLiteral("AAA"), QStringLiteral("BBB")});
    QVERIFY(!f.controller->restartPublicationReview(offer)); // never refused

    // A 409 is a clear answer, unlike a dropped connection: the service refused the details, and
    // no import request followed. That is what makes starting over possible.
    f.detailsRoute().answer(FakeWharfenService::failure(409, QStringLiteral("stale"), QStringLiteral("Changed.")));
    QVERIFY(!f.publish(offer, QStringLiteral("offer-1"), QStringLiteral("First"), true, std::nullopt));
    QVERIFY(offer->publicationRejectedBeforeImport());

    QVERIFY(f.controller->restartPublicationReview(offer));
    QVERIFY(!offer->publicationPending());
    QVERIFY(!offer->isPublished());
    QVERIFY(offer->publicationDetailsJSON().isEmpty());
    QCOMPARE(offer->publicationWebCodeCount(), std::optional<qint64>());
    // A new id keeps the next import apart from the refused one; the fixture's id must not be used
    // twice.
    QVERIFY(offer->importIntentID() != intentID);
    // The pattern is anchored and takes capital hex digits only, so a UUID in braces or in lower
    // case fails.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(offer->importIntentID())
                .hasMatch());
    QCOMPARE(offer->importResetGeneration(), std::optional<qint64>());
    // The name from the refused attempt is kept although the frozen details are cleared.
    QCOMPARE(offer->publicationPoolName(), QStringLiteral("First"));

    // Published again: a new target, count and name, and a new request id.
    const QString newIntent = offer->importIntentID();
    // Drops the route's earlier setup and answers with the new id, the same one that the next
    // request is expected to carry.
    f.importRoute().reset().answer(FakeWharfenService::json(PublicationFixture::importAnswer(2, 0, newIntent)));
    QVERIFY(f.publish(offer, QStringLiteral("offer-2"), QStringLiteral("Second"), false, 0));
    const QJsonObject body = f.importRoute().calls().last().json;
    QCOMPARE(body.value("importRequestId").toString(), newIntent);
    QCOMPARE(body.value("offerId").toString(), QStringLiteral("offer-2"));
    // Restarting cleared the generation, so this 4 was filled in again by the new publication.
    QCOMPARE(body.value("resetGeneration").toInteger(), 4);
    QCOMPARE(offer->name(), QStringLiteral("Second"));
    QVERIFY(!offer->publicationRejectedBeforeImport());
}

// Awaiting tasks needs an event loop but no windows, so a core application is enough. The moc file
// is included below because the test class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(PublicationSheetTest)
#include "tst_publicationsheet.moc"
