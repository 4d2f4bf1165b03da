/*
 * Tests what a code generation request must satisfy before codes can be made, how it is compared
 * with a job's review, and its JSON form. The validation table starts from one valid request and
 * matching options, patches them as JSON, decodes both and compares the resulting message exactly.
 * The later tests mostly change the decoded structs directly. Rows depend on the shared fixtures'
 * values, such as a batch of 10 with 2 Promo Page codes, so a change to the fixtures can alter
 * which rule a row reaches.
 */
#include "generation/GenerationRequest.h"
#include "tests/generation/generation_fixtures.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace kippet;
using namespace kippet::testsupport;

namespace {

// Sets the patch's members on the object; a null member removes the key.
QJsonObject patched(QJsonObject object, const QByteArray &patch)
{
    if (patch.isEmpty())
        return object;
    const QJsonObject changes = QJsonDocument::fromJson(patch).object();
    // Text that fails to parse gives an empty object, so a slip in a row's JSON stops here in
    // builds with assertions instead of quietly testing the unpatched object.
    Q_ASSERT(!changes.isEmpty());
    // The merge covers the top level only: an object value such as newOffer replaces the old one
    // whole, and nulls nested inside it stay. That is why withNewOffer patches the offer's members
    // separately.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

// The named zone picks the offset for the date, UTC-8 in January and UTC-7 in August, so rows set
// at midnight fall on the intended Pacific day.
QDateTime pacific(int y, int mo, int d, int h)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone(QByteArrayLiteral("America/Los_Angeles")));
}

// This is a patch: the null removes the fixture's existing offer, since a request with both is
// refused. The new offer is valid for a subscription, and withNewOffer derives its variants from
// it.
const QByteArray newOffer = R"({"appleOfferId":null,"newOffer":{"referenceName":"Launch","customerEligibility":["newCustomers"],"territoryIds":["CAN","USA"],"duration":"ONE_MONTH","offerEligibility":"replaceIntroOffers","autoRenewEnabled":true}})";

// The new-offer patch with the offer's members changed, and other request
// members set.
QByteArray withNewOffer(const QByteArray &offerMembers, const QJsonObject &requestMembers = {})
{
    QJsonObject offer = QJsonDocument::fromJson(newOffer).object().value("newOffer").toObject();
    offer = patched(offer, offerMembers);
    QJsonObject patch = requestMembers;
    // These two go in last, so they win over members of the same name in requestMembers. The null
    // is kept as a value here and takes effect when the test applies the patch.
    patch.insert("appleOfferId", QJsonValue::Null);
    patch.insert("newOffer", offer);
    return QJsonDocument(patch).toJson();
}

} // namespace

class TestGenerationRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<QByteArray>("requestPatch");
        QTest::addColumn<QByteArray>("optionsPatch"); // members of the options' purchase, or of the options
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("message"); // empty: valid

        const QDateTime now = generationNow();
        const QString publicName = "Use a public offer name of at most 160 characters without line breaks or control characters.";
        const QString reload = "Reload the selected purchase before generating codes.";
        const QString promo = "Promo Page codes must be between zero and the batch quantity. Sandbox codes stay private.";
        const QString expiry = "Enter the expiration as MM/DD/YYYY.";
        const QString horizon = "Choose a future expiration within six months. Codes expire at the start of that date in Pacific Time.";
        const QString offerChoice = "Choose an existing offer or create a new free offer.";
        const QString referenceName = "Use an Apple reference name of at most 64 characters without line breaks or control characters.";
        const QString subscriptionChoices = "Choose the free period and how it works with introductory offers.";
        // Building the patch through QJsonDocument escapes the text, so a line break arrives as
        // part of the name and not as broken JSON.
        auto name = [](const QString &text) {
            return QJsonDocument(QJsonObject{{"publicName", text}}).toJson();
        };

        QTest::newRow("valid") << QByteArray() << QByteArray() << now << "";
        QTest::newRow("public name of 160") << name(QString(160, 'a')) << QByteArray() << now << "";
        QTest::newRow("public name of 161") << name(QString(161, 'a')) << QByteArray() << now << publicName;
        // The limit counts UTF-16 units. The emoji takes two, so 158 letters and the emoji make
        // exactly 160, while 159 letters and the emoji make 161 and fail.
        QTest::newRow("emoji counts two") << name(QString(158, 'a') + QString::fromUtf8("😀")) << QByteArray() << now << "";
        QTest::newRow("emoji over the limit") << name(QString(159, 'a') + QString::fromUtf8("😀")) << QByteArray() << now << publicName;
        QTest::newRow("public name of spaces") << name("   ") << QByteArray() << now << publicName;
        QTest::newRow("line break in name") << name("Spring\nSale") << QByteArray() << now << publicName;
        QTest::newRow("zero-width joiner") << name(QString::fromUtf8("A\u200DB")) << QByteArray() << now << publicName;
        // The JSON escape decodes to a real tab. Both members are invalid, and the expected
        // message fixes that the name is reported before the count.
        QTest::newRow("bad name and bad count") << QByteArray(R"({"publicName":"a\tb","count":0})") << QByteArray() << now << publicName;

        QTest::newRow("lower-case request id") << QByteArray(R"({"requestId":"6e1d1e4a-3c59-4d8a-9a49-2f7c0b6a1d01"})") << QByteArray() << now << "";
        QTest::newRow("request id not a uuid") << QByteArray(R"({"requestId":"6E1D1E4A"})") << QByteArray() << now << reload;
        QTest::newRow("other purchase") << QByteArray(R"({"purchaseId":"2"})") << QByteArray() << now << reload;
        QTest::newRow("other kind") << QByteArray(R"({"purchaseKind":"consumable"})") << QByteArray() << now << reload;
        QTest::newRow("other token") << QByteArray(R"({"purchaseToken":"token-2"})") << QByteArray() << now << reload;
        // The tokens agree here, yet the request is refused: equality is not enough when both are
        // empty.
        QTest::newRow("both tokens empty") << QByteArray(R"({"purchaseToken":""})") << QByteArray(R"({"purchaseToken":""})") << now << reload;

        // An unknown environment has to survive decoding, because the refusal is expected from the
        // validation and not as a decode error.
        QTest::newRow("capitalised environment") << QByteArray(R"({"environment":"Production"})") << QByteArray() << now << "Choose Production or Sandbox.";
        QTest::newRow("production refused, no reason") << QByteArray() << QByteArray(R"({"canGenerateProduction":false})") << now
                                                       << "This purchase cannot generate production codes yet.";
        QTest::newRow("production refused, reason") << QByteArray()
                                                    << QByteArray(R"({"canGenerateProduction":false,"unavailableReason":"Apple review pending."})")
                                                    << now << "Apple review pending.";
        // The production switch does not affect sandbox. webCodeCount drops to 0 because sandbox
        // refuses the fixture's 2.
        QTest::newRow("sandbox while production refused") << QByteArray(R"({"environment":"sandbox","webCodeCount":0})")
                                                          << QByteArray(R"({"canGenerateProduction":false})") << now << "";

        QTest::newRow("count 0") << QByteArray(R"({"count":0,"webCodeCount":0})") << QByteArray() << now << "Choose between 1 and 500 codes.";
        // The fixture's 2 Promo Page codes would exceed a batch of 1, so they are set to 0 to
        // leave only the count under test.
        QTest::newRow("count 1") << QByteArray(R"({"count":1,"webCodeCount":0})") << QByteArray() << now << "";
        QTest::newRow("count 500") << QByteArray(R"({"count":500})") << QByteArray() << now << "";
        QTest::newRow("count 501") << QByteArray(R"({"count":501})") << QByteArray() << now << "Choose between 1 and 500 codes.";
        // With a minimum of 10 above a maximum of 5, 10 is accepted and 11 refused, as if the
        // upper limit were raised to the minimum. The message still prints the bounds as given.
        const QByteArray inverted = R"({"capabilities":{"production":{"min":10,"max":5},"sandbox":{"min":1,"max":100}}})";
        QTest::newRow("inverted range, min") << QByteArray(R"({"count":10})") << inverted << now << "";
        QTest::newRow("inverted range, above") << QByteArray(R"({"count":11})") << inverted << now << "Choose between 10 and 5 codes.";
        QTest::newRow("sandbox range") << QByteArray(R"({"environment":"sandbox","count":101,"webCodeCount":0})") << QByteArray() << now
                                       << "Choose between 1 and 100 codes.";

        QTest::newRow("promo equals count") << QByteArray(R"({"webCodeCount":10})") << QByteArray() << now << "";
        QTest::newRow("promo above count") << QByteArray(R"({"webCodeCount":11})") << QByteArray() << now << promo;
        QTest::newRow("promo negative") << QByteArray(R"({"webCodeCount":-1})") << QByteArray() << now << promo;
        QTest::newRow("promo in sandbox") << QByteArray(R"({"environment":"sandbox","webCodeCount":1})") << QByteArray() << now << promo;
        QTest::newRow("reset generation -1") << QByteArray(R"({"resetGeneration":-1})") << QByteArray() << now
                                             << "Sync Wharfen before preparing this batch.";

        QTest::newRow("30 February") << QByteArray(R"({"expiresOn":"2026-02-30"})") << QByteArray() << now << expiry;
        QTest::newRow("unpadded") << QByteArray(R"({"expiresOn":"2026-2-3"})") << QByteArray() << now << expiry;
        // The request carries year-month-day, although the message describes the form's order.
        // Form text must be converted before it gets here.
        QTest::newRow("form text") << QByteArray(R"({"expiresOn":"03/01/2026"})") << QByteArray() << now << expiry;
        QTest::newRow("today") << QByteArray(R"({"expiresOn":"2026-01-15"})") << QByteArray() << now << horizon;
        QTest::newRow("tomorrow") << QByteArray(R"({"expiresOn":"2026-01-16"})") << QByteArray() << now << "";
        QTest::newRow("six months") << QByteArray(R"({"expiresOn":"2026-07-15"})") << QByteArray() << now << "";
        QTest::newRow("past six months") << QByteArray(R"({"expiresOn":"2026-07-16"})") << QByteArray() << now << horizon;
        // Six months after 31 August would be 31 February, which is cut back to the month's last
        // day. 28 February 2027 is therefore the last date accepted, and 1 March is refused.
        QTest::newRow("end of February") << QByteArray(R"({"expiresOn":"2027-02-28"})") << QByteArray() << pacific(2026, 8, 31, 10) << "";
        QTest::newRow("after February") << QByteArray(R"({"expiresOn":"2027-03-01"})") << QByteArray() << pacific(2026, 8, 31, 10) << horizon;
        // Now equals the start of the chosen date, and that does not count as future: the lower
        // limit is exclusive.
        QTest::newRow("midnight, today") << QByteArray(R"({"expiresOn":"2026-01-15"})") << QByteArray() << pacific(2026, 1, 15, 0) << horizon;
        // The upper limit is inclusive: midnight on 15 January plus six months is midnight on 15
        // July. The span crosses the start of daylight time, so adding 181 days of 24 hours would
        // land an hour off; the months must be counted on the Pacific calendar.
        QTest::newRow("midnight, six months") << QByteArray(R"({"expiresOn":"2026-07-15"})") << QByteArray() << pacific(2026, 1, 15, 0) << "";

        // The fixture's appleOfferId stays in place. The new offer also lacks its subscription
        // choices, so this row fixes that having two offers is reported first.
        QTest::newRow("both offers") << QByteArray(R"({"newOffer":{"referenceName":"X","customerEligibility":["newCustomers"],"territoryIds":["USA"]}})")
                                     << QByteArray() << now << offerChoice;
        QTest::newRow("no offer") << QByteArray(R"({"appleOfferId":null})") << QByteArray() << now << offerChoice;
        QTest::newRow("inactive offer") << QByteArray(R"({"appleOfferId":"offer-2"})") << QByteArray() << now << "Choose an active Apple offer.";
        QTest::newRow("unknown offer") << QByteArray(R"({"appleOfferId":"offer-9"})") << QByteArray() << now << "Choose an active Apple offer.";

        QTest::newRow("new offer") << newOffer << QByteArray() << now << "";
        QTest::newRow("reference name of 64") << withNewOffer("{\"referenceName\":\"" + QByteArray(64, 'r') + "\"}") << QByteArray() << now << "";
        QTest::newRow("reference name of 65") << withNewOffer("{\"referenceName\":\"" + QByteArray(65, 'r') + "\"}") << QByteArray() << now << referenceName;
        QTest::newRow("blank reference name") << withNewOffer(R"({"referenceName":" "})") << QByteArray() << now << referenceName;
        QTest::newRow("no customer groups") << withNewOffer(R"({"customerEligibility":[]})") << QByteArray() << now << "Choose who can redeem the new offer.";
        QTest::newRow("unknown customer group") << withNewOffer(R"({"customerEligibility":["newCustomers","everyone"]})") << QByteArray() << now
                                                << "Choose who can redeem the new offer.";
        QTest::newRow("repeated customer group") << withNewOffer(R"({"customerEligibility":["newCustomers","newCustomers"]})") << QByteArray() << now << "";
        QTest::newRow("no region") << withNewOffer(R"({"territoryIds":[]})") << QByteArray() << now << "Choose at least one available region.";
        QTest::newRow("unknown region") << withNewOffer(R"({"territoryIds":["USA","MEX"]})") << QByteArray() << now << "Choose at least one available region.";
        // Null removes the member, leaving the choice unset. That differs from false: a
        // subscription offer must state one or the other.
        QTest::newRow("no renewal choice") << withNewOffer(R"({"autoRenewEnabled":null})") << QByteArray() << now
                                           << "Choose whether the free subscription offer renews.";
        QTest::newRow("no renewal stacks") << withNewOffer(R"({"autoRenewEnabled":false,"offerEligibility":"stackWithIntroOffers"})")
                                           << QByteArray() << now << "An offer without automatic renewal replaces the introductory offer.";
        QTest::newRow("no renewal replaces") << withNewOffer(R"({"autoRenewEnabled":false})") << QByteArray() << now << "";
        QTest::newRow("unknown duration") << withNewOffer(R"({"duration":"ONE_YEAR"})") << QByteArray() << now << subscriptionChoices;
        QTest::newRow("no intro handling") << withNewOffer(R"({"offerEligibility":null})") << QByteArray() << now << subscriptionChoices;
        const QByteArray consumable = R"({"kind":"consumable"})";
        // The kind has to change in the request as well as in the options, or the row would fail
        // earlier as a mismatched purchase.
        const QJsonObject consumableRequest{{"purchaseKind", "consumable"}};
        // A renewal choice of false still counts as a choice, so a consumable passes only with the
        // member absent, as in the next row.
        QTest::newRow("consumable with renewal")
            << withNewOffer(R"({"duration":null,"offerEligibility":null,"autoRenewEnabled":false})", consumableRequest)
            << consumable << now << "Subscription choices do not apply to this purchase.";
        QTest::newRow("consumable plain")
            << withNewOffer(R"({"duration":null,"offerEligibility":null,"autoRenewEnabled":null})", consumableRequest)
            << consumable << now << "";
    }
    void validation()
    {
        QFETCH(QByteArray, requestPatch);
        QFETCH(QByteArray, optionsPatch);
        QFETCH(QDateTime, now);
        QFETCH(QString, message);

        const QJsonObject request = patched(json::encode(generationRequest()), requestPatch);
        QJsonObject options = json::encode(generationOptions());
        // Only a patch that mentions capabilities is applied to the options as a whole. Any other,
        // the empty one included, goes to the nested purchase, so a row that patches a different
        // top-level member needs this condition extended.
        if (optionsPatch.contains("capabilities"))
            options = patched(options, optionsPatch);
        else
            options.insert("purchase", patched(options.value("purchase").toObject(), optionsPatch));

        const auto decodedRequest = json::decodeValue<WharfenGenerationRequest>(request);
        const auto decodedOptions = json::decodeValue<WharfenAppleGenerationOptions>(options);
        // A valid request yields no message; the null string used in its place compares equal to
        // the table's empty one.
        QCOMPARE(decodedRequest.validationMessage(decodedOptions, now).value_or(QString()), message);
    }

    void offerListedTwiceOnceActive()
    {
        WharfenAppleGenerationOptions options = generationOptions();
        options.offers[1].id = QStringLiteral("offer-1"); // an inactive copy after the active one
        // The swap puts the inactive copy first. A lookup that stopped at the first offer-1 would
        // refuse the request, but one active entry with that id is enough.
        std::swap(options.offers[0], options.offers[1]);
        QCOMPARE(generationRequest().validationMessage(options, generationNow()), std::nullopt);
    }

    void matchesReview()
    {
        const WharfenGenerationRequest request = generationRequest();
        const WharfenGenerationJob job = generationJob(request, "p1");
        QVERIFY(request.matchesReview(job));

        WharfenGenerationJob other = job;
        other.review.createsAppleOffer = true;
        QVERIFY(!request.matchesReview(other));
        // The unary plus turns each lambda into a plain function pointer. Without it the list
        // would hold seven different closure types and would not compile.
        for (auto change : {+[](WharfenGenerationJobReview &r) { r.count += 1; },
                            +[](WharfenGenerationJobReview &r) { r.environment = "sandbox"; },
                            +[](WharfenGenerationJobReview &r) { r.expiresOn = "2026-03-02"; },
                            +[](WharfenGenerationJobReview &r) { r.webCodeCount = 0; },
                            +[](WharfenGenerationJobReview &r) { r.resetGeneration = 1; },
                            +[](WharfenGenerationJobReview &r) { r.purchase.kind = "consumable"; },
                            +[](WharfenGenerationJobReview &r) { r.appleOfferId.reset(); }}) {
            // Start again from the matching job, so that each change is tested alone and an
            // earlier one cannot hide a field that is not compared.
            other = job;
            change(other.review);
            QVERIFY(!request.matchesReview(other));
        }

        // A request without a public name accepts the review's; with one, it must match.
        other = job;
        other.review.publicName = "Chosen by Wharfen";
        QVERIFY(request.matchesReview(other));
        WharfenGenerationRequest named = request;
        named.publicName = "Mine";
        QVERIFY(!named.matchesReview(other));

        WharfenGenerationRequest fresh = json::decodeValue<WharfenGenerationRequest>(
            patched(json::encode(request), newOffer));
        WharfenGenerationJob created = generationJob(fresh, "p1");
        QVERIFY(fresh.matchesReview(created));
        created.review.appleReferenceName = "launch";
        QVERIFY(!fresh.matchesReview(created));
    }

    void jsonForm()
    {
        WharfenGenerationRequest request = generationRequest();
        // With the offer gone, the four members named in the loop are unset, and they must be left
        // out of the JSON, not written as null.
        request.appleOfferId.reset();
        const QByteArray bytes = request.encoded();
        for (const char *absent : {"appleOfferId", "newOffer", "publicName", "wharfenOfferId"})
            QVERIFY2(!bytes.contains(absent), absent);
        // Sorted keys, compact, integers as integers.
        QCOMPARE(bytes, QByteArray(R"({"count":10,"environment":"production","expiresOn":"2026-03-01",)"
                                   R"("purchaseId":"1","purchaseKind":"subscription","purchaseToken":"token-1",)"
                                   R"("requestId":"6E1D1E4A-3C59-4D8A-9A49-2F7C0B6A1D01","resetGeneration":0,"webCodeCount":2})"));
        QCOMPARE(json::decode<WharfenGenerationRequest>(bytes), request);

        // Unlike the optional members, webCodeCount has no default: leaving it out must make
        // decoding throw.
        QJsonObject missing = json::encode(request);
        missing.remove("webCodeCount");
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decodeValue<WharfenGenerationRequest>(missing));
    }
};

// No GUI is needed, so only a core application is created. The moc include below is required
// because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestGenerationRequest)
#include "tst_generationrequest.moc"
