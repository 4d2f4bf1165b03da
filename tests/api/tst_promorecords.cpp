/*
 * Tests the JSON records exchanged with the promo code service: what decodes, what is refused,
 * what an encoded record contains, and how the freshness and merge rules decide between two
 * answers. Larger samples come from fixture files; small ones are JSON constants that withMember()
 * and withoutMember() vary by a single key. The record tests compare decoded fields, send values
 * through roundTrip() and then alter a copy to show that equality notices. Two table-driven tests
 * take their rows from the function of the same name ending in _data. No test leaves state for
 * another, and times are fixed texts, so neither the clock nor the test order affects a result.
 */
#include "api/records/AppleGenerationRecords.h"
#include "api/records/DeletionRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "api/records/HandoffRecords.h"
#include "api/records/ImportHistoryRecords.h"
#include "api/records/LiveAppRecords.h"
#include "api/records/OfferCreationRecords.h"
#include "api/records/PolicyRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "platform/json/JsonRecord.h"

#include <QFile>
#include <QTest>

#include <functional>

using namespace kippet;

namespace {

// Reads a whole sample file by its name under api/fixtures. A file that can't be opened ends the
// entire run through qFatal, since a plain QtTest check could only return from this helper and not
// hand its caller usable bytes.
QByteArray fixture(const char *name)
{
    // The folder macro has to expand to a string literal, because it is joined to the rest of the
    // path at compile time.
    QFile file(QStringLiteral(KIPPET_TEST_SOURCE_DIR "/api/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Decodes, encodes and decodes again: the saved form gives back an equal value.
template <class T>
T roundTrip(const T &value)
{
    // Goes through bytes and not just through a QJsonObject, so the written text and its parsing
    // are covered too.
    return json::decode<T>(json::encodeBytes(value));
}

// Hides the record type behind one common signature, so that presenceRules() can keep decoders of
// unrelated types in a single table. T can't be deduced and must be named by the caller.
template <class T>
std::function<void(const QByteArray &)> decoder()
{
    // The decoded value is dropped: the only outcome of interest is whether decode() throws.
    return [](const QByteArray &bytes) { (void)json::decode<T>(bytes); };
}

// Complete for decoding although it has no updatedAt; savedSmallRecordsRoundTrip() adds that
// member as null to show that the two forms agree.
const QByteArray policyJson = R"({"schemaVersion":1,"offlineCodesPerDevice":5,"defaultWebCodes":20,"revision":7})";
const QByteArray summaryJson =
    R"({"total":1,"available":1,"claimed":0,"disabled":0,"expired":0,"other":0,"claimable":0})";
// Holds just the members a handoff needs. Taking one away must make decoding fail, and the
// optional ones must stay unset, so adding an optional member here would break
// handoffsDecodeAndRoundTrip().
const QByteArray handoffJson =
    R"({"id":"h","productId":"p","offerId":"o","state":"s","createdAt":"","updatedAt":"","codes":[]})";
// Leaves out selectionLimited, protectedCodeIds and heldHereCodeIds, which lets the tests tell a
// missing member from one sent as false or as an empty list.
const QByteArray previewJson = R"({"productId":"p","offerId":"o","offerName":"n","updatedAt":"u","revision":"r",
    "codeIds":[],"total":0,"webCount":0,"privateCount":0,"heldHere":0,"heldElsewhere":0,"canDeleteOffer":true})";
const QByteArray purchaseJson = R"({"id":"i","kind":"k","name":"n","productId":"p","productKind":"pk","state":"s",
    "canGenerateProduction":true,"purchaseToken":"t"})";
// The purchase inside a review is a smaller record than the one in purchaseJson: it has no state,
// token or production flag, and the review still has to decode.
const QByteArray reviewJson = R"({"purchase":{"id":"i","kind":"k","name":"n","productId":"p","productKind":"pk"},
    "appleReferenceName":"a","createsAppleOffer":false,"count":1,"environment":"sandbox","expiresOn":"2025-01-01",
    "publicName":"p","wharfenOfferId":"w","createsWharfenOffer":false,"webCodeCount":0,"resetGeneration":0,
    "details":{"schemaVersion":1,"productKind":"app","codeKind":"oneTime","environment":"sandbox"}})";

// Adds a member as raw JSON text, so a caller can write null or a wrong type. The object must
// already have a member and must not have this key: {"a":1} with "b":2 becomes {"a":1,"b":2},
// while {} would become the invalid {,"b":2}.
QByteArray withMember(const QByteArray &object, const QByteArray &member)
{
    QByteArray out = object;
    // The last brace is the one that closes the outer object, even when nested objects come before
    // it.
    out.insert(out.lastIndexOf('}'), "," + member);
    return out;
}

// Parses and writes the object again without the key, so spacing and member order may differ from
// the input. A key that isn't there is ignored, which means a misspelt one leaves the record
// complete. Some callers cut the final brace with chopped(1) and append members, so the result has
// to end in that brace.
QByteArray withoutMember(const QByteArray &object, const char *key)
{
    QJsonObject o = json::parse(object).toObject();
    o.remove(QLatin1String(key));
    return json::serialize(o);
}

// The tests pass times ending in Z, which gives UTC values; comparisons with the records' own
// times then don't depend on the time zone of the machine.
QDateTime parsedDate(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs);
}

// Builds a pricing record for app 42, the id that the freshness and merge tests ask for. The
// values are given by position, so they depend on the member order of the struct. An error of
// QString() is a present but empty error, which is not the same as the default of none.
WharfenDownloadPricing pricing(const char *status, std::optional<QString> checkedAt, bool stale = false,
                               std::optional<QString> error = std::nullopt)
{
    return WharfenDownloadPricing{QLatin1String(status), std::move(checkedAt), QStringLiteral("42"), stale,
                                  std::move(error)};
}

// The counterpart of pricing() for the outer record, also for app 42 and not stale. It carries no
// download pricing; a test that needs some sets downloadPricing afterwards.
WharfenPurchaseAvailability availability(const char *status, std::optional<QString> checkedAt,
                                         std::optional<QString> error = std::nullopt)
{
    return WharfenPurchaseAvailability{QLatin1String(status), std::move(checkedAt), QStringLiteral("42"), false,
                                       std::move(error), std::nullopt};
}

} // namespace

// QtTest runs the private slots as tests and finds them by name, so a slot ending in _data is not
// a test itself but fills the table for the slot without that ending. Renaming one of a pair means
// renaming the other.
class TestPromoRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void liveAppListDecodesAndRoundTrips()
    {
        const auto catalog = json::decode<WharfenCatalogResponse>(fixture("catalog.json"));
        QCOMPARE(catalog.catalogVersion, 2);
        QCOMPARE(catalog.policy->updatedAt, QStringLiteral("2025-02-28T09:15:00.250Z"));
        QCOMPARE(catalog.products.size(), 2);
        // Refers into the catalog, which is const and outlives it. The changes further down are
        // made on a copy for that reason.
        const WharfenPromoProduct &app = catalog.products[0];
        QVERIFY(!app.isHiddenInKippet.has_value());
        QCOMPARE(app.importHistory->usedCodeHashes, (QList<QString>{"a1", "b2", "c3"}));
        QCOMPARE(app.purchaseAvailability->downloadPricing->status, QStringLiteral("free"));
        QCOMPARE(app.offers[0].summary.kippetAvailable, 40);
        QVERIFY(!app.offers[0].summary.expiredAvailable.has_value());
        QCOMPARE(app.offers[0].appleVerification->batches[0].batchId, QStringLiteral("6712345678"));
        QCOMPARE(app.offers[1].customCode->code, QStringLiteral("TIDETEAM"));
        QVERIFY(!app.offers[1].details.has_value());
        // A product without offers has an empty list, and a check below makes sure it is written
        // back as an array instead of being left out.
        QCOMPARE(catalog.products[1].offers.size(), 0);

        for (const WharfenPromoProduct &product : catalog.products)
            QCOMPARE(roundTrip(product), product);
        const QJsonObject encoded = json::encode(app);
        QVERIFY(!encoded.contains(QStringLiteral("isHiddenInKippet"))); // absent is left out, never null
        QVERIFY(json::encode(catalog.products[1]).value(QStringLiteral("offers")).isArray());

        // The same offers in another order make a different product: equality compares the lists
        // by position, not as sets.
        WharfenPromoProduct reordered = app;
        std::swap(reordered.offers[0], reordered.offers[1]);
        QVERIFY(reordered != app);
    }

    void handoffsDecodeAndRoundTrip()
    {
        const auto page = json::decode<WharfenHandoffsResponse>(fixture("handoffs.json"));
        // The cursor is opaque and contains +, / and =, characters that careless URL or Base64
        // handling would alter. It must come out exactly as it was sent.
        QCOMPARE(page.nextCursor, QStringLiteral("cur+1/2=="));
        QCOMPARE(page.complete, false);
        const WharfenHandoff &handoff = page.handoffs[0];
        QCOMPARE(handoff.updatedAt, QString()); // any text, even empty, kept as sent
        QVERIFY(!handoff.codes[1].redeemUrl.has_value());
        QVERIFY(!handoff.offerName.has_value());
        QCOMPARE(roundTrip(handoff), handoff);

        // With the optional members missing, encoding must leave out their keys too, while the
        // required codes list is still written as an empty array.
        const auto bare = json::decode<WharfenHandoff>(handoffJson);
        const QJsonObject encoded = json::encode(bare);
        QCOMPARE(encoded.value(QStringLiteral("codes")).toArray().size(), 0);
        for (const char *key : {"details", "productName", "offerName", "deletedCodeIds"})
            QVERIFY2(!encoded.contains(QLatin1String(key)), key);
        // An explicit null for an optional member decodes to the same value as a missing one, so
        // the difference is not kept when the record is saved again.
        QCOMPARE(json::decode<WharfenHandoff>(withMember(handoffJson, R"("productName":null)")), bare);

        WharfenHandoff swapped = handoff;
        std::swap(swapped.codes[0], swapped.codes[1]);
        QVERIFY(swapped != handoff);
    }

    void generationRecordsDecodeAndRoundTrip()
    {
        // Copies the job out of the temporary response, which is gone at the end of this
        // statement.
        const WharfenGenerationJob job = json::decode<WharfenGenerationJobResponse>(fixture("generation-job.json")).job;
        QCOMPARE(job.review.wharfenOfferId, QStringLiteral("pool_9"));
        QCOMPARE(job.activation->timingSource, QStringLiteral("wharfenGeneration"));
        QVERIFY(!job.message.has_value());
        QCOMPARE(roundTrip(job), job);
        // The fixture pairs one candidate that fits the review with one that doesn't, so both
        // answers are checked on decoded data; candidateMatching() covers the single conditions.
        QVERIFY(job.candidates[0].matchesReview(job.review));
        QVERIFY(!job.candidates[1].matchesReview(job.review)); // one code short

        // A job may lack its result and its activation. Once cleared they must be missing from the
        // JSON, and the shorter job must still decode to an equal value.
        WharfenGenerationJob bare = job;
        bare.result.reset();
        bare.activation.reset();
        QVERIFY(!json::encode(bare).contains(QStringLiteral("result")));
        QCOMPARE(roundTrip(bare), bare);
        // Changing updatedAt alone is enough to make two jobs unequal, so a comparison also
        // notices an update that touched nothing but the time.
        WharfenGenerationJob later = job;
        later.updatedAt = QStringLiteral("2025-03-01T10:06:00Z");
        QVERIFY(later != job);

        const auto options =
            json::decode<WharfenAppleGenerationOptionsResponse>(fixture("generation-options.json")).options;
        QCOMPARE(options.purchase.purchaseToken, QStringLiteral("tok+/="));
        QCOMPARE(options.capabilities.sandbox.max, 1); // max below min decodes unchanged
        // A missing flag stays unset instead of turning into false, so code reading it has to
        // handle three states.
        QVERIFY(!options.offers[0].autoRenewEnabled.has_value());
        QVERIFY(!options.newFreeOffer.defaultAutoRenewEnabled.has_value());
        QCOMPARE(roundTrip(options), options);
        WharfenAppleGenerationOptions reordered = options;
        std::swap(reordered.territories[0], reordered.territories[1]);
        QVERIFY(reordered != options);

        // The key joins kind and id with a colon, as in subscription:iap_9. Changing only the kind
        // must change the key, so equal ids of different kinds don't collide.
        WharfenApplePurchase other = options.purchase;
        other.kind = QStringLiteral("nonConsumable");
        QCOMPARE(options.purchase.purchaseKey(), QStringLiteral("subscription:iap_9"));
        QVERIFY(other.purchaseKey() != options.purchase.purchaseKey());
    }

    void savedSmallRecordsRoundTrip()
    {
        // Unlike the optional members, this list has no unset state: null becomes an empty list
        // and is written back as an array, so null does not survive a round trip.
        const auto history = json::decode<WharfenImportHistory>(R"({"generation":3,"usedCodeCount":0,"usedCodeHashes":null})");
        QVERIFY(history.usedCodeHashes.isEmpty());
        QVERIFY(json::encode(history).value(QStringLiteral("usedCodeHashes")).isArray());
        QCOMPARE(roundTrip(history), history);
        // The hashes are compared in order, so the same two hashes swapped count as another
        // history.
        QVERIFY((WharfenImportHistory{1, 2, {"a", "b"}}) != (WharfenImportHistory{1, 2, {"b", "a"}}));

        // The negative generation shows that the number is carried through as it is, without a
        // range check.
        const WharfenImportHistoryResetIntent intent{QStringLiteral("5B0E8A34-1C2D-4E5F-8A9B-0C1D2E3F4A5B"), -4};
        QCOMPARE(roundTrip(intent), intent);
        // QJsonObject returns its keys sorted, so this expects exactly these two keys and says
        // nothing about the order of writing.
        QCOMPARE(json::encode(intent).keys(), (QStringList{"expectedGeneration", "requestId"}));

        const auto policy = json::decode<WharfenPromoPolicy>(withMember(policyJson, R"("updatedAt":null)"));
        QVERIFY(!json::encode(policy).contains(QStringLiteral("updatedAt")));
        QCOMPARE(roundTrip(policy), policy);
        WharfenPromoPolicy stamped = policy;
        stamped.updatedAt = QStringLiteral("2025-01-01T00:00:00Z");
        QVERIFY(stamped != policy);
        // Decoding checks presence and type, not meaning: schema version 7 and -5 codes per device
        // are accepted unchanged. Code that needs a sensible range has to check it after decoding.
        const auto odd = json::decode<WharfenPromoPolicy>(
            R"({"schemaVersion":7,"offlineCodesPerDevice":-5,"defaultWebCodes":0,"revision":1})");
        QCOMPARE(odd.offlineCodesPerDevice, -5);

        // selectionLimited has three states. Here it is sent as false and must be false, not
        // unset; two checks below the plain sample, which lacks it, must give nullopt.
        const auto preview = json::decode<WharfenDeletionPreview>(withMember(previewJson, R"("selectionLimited":false,"protectedCodeIds":[])"));
        QCOMPARE(preview.selectionLimited, false);
        QCOMPARE(preview.protectedCodeIds, QList<QString>{});
        QVERIFY(!preview.heldHereCodeIds.has_value());
        QCOMPARE(json::decode<WharfenDeletionPreview>(previewJson).selectionLimited, std::nullopt);
        WharfenDeletionPreview changed = preview;
        changed.revision = QStringLiteral("r2");
        QVERIFY(changed != preview);
    }

    // Required members must be present, not null and of their JSON type;
    // optional ones may be missing or null; unknown ones are ignored.
    void presenceRules_data()
    {
        // The column names and types must match the QFETCH lines in presenceRules(), since QtTest
        // connects them by name at run time.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        // The record argument is a key of the decoder table in presenceRules(), not a type name; a
        // key unknown there fails the row.
        auto row = [](const char *name, const char *record, const QByteArray &json, bool decodes) {
            QTest::newRow(name) << QString::fromLatin1(record) << json << decodes;
        };
        row("top-up without handoff", "topUp", "{}", true);
        row("top-up with null handoff", "topUp", R"({"handoff":null})", true);
        // The same two inputs as for the top-up answer, with the opposite outcome: the handoff is
        // optional there and required here.
        row("handoff answer without handoff", "handoffResponse", "{}", false);
        row("handoff answer with null handoff", "handoffResponse", R"({"handoff":null})", false);
        row("handoff without codes", "handoff", withoutMember(handoffJson, "codes"), false);
        // Removes the empty codes list, cuts the closing brace and appends a new list, which
        // avoids a duplicate key. The code in it has no status, and one bad element must refuse
        // the whole handoff.
        row("handoff with a bad code", "handoff",
            withoutMember(handoffJson, "codes").chopped(1) + R"(,"codes":[{"id":"c","code":"X"}]})", false);
        row("empty page", "handoffs", R"({"handoffs":[]})", true);
        row("page complete as text", "handoffs", R"({"handoffs":[],"complete":"true"})", false);
        // Text that looks like a number or a boolean is not converted, even for a member that may
        // be missing altogether.
        row("page version in quotes", "handoffs", R"({"handoffs":[],"bankSyncVersion":"2"})", false);
        row("policy without defaultWebCodes", "policy", withoutMember(policyJson, "defaultWebCodes"), false);
        row("policy answer empty", "policyResponse", "{}", false);
        // The number 1 does not pass for true. The other members are valid, so enabled alone
        // causes the refusal.
        row("distribution enabled as 1", "distribution", R"({"distribution":{"productId":"p","offerId":"o",
            "webCodeCount":1,"kippetCodeCount":1,"sharedCodeCount":0,"availableCount":1,"heldCount":0,
            "enabled":1,"updatedAt":"u"}})", false);
        row("distribution without heldCount", "distribution", R"({"distribution":{"productId":"p","offerId":"o",
            "webCodeCount":1,"kippetCodeCount":1,"sharedCodeCount":0,"availableCount":1,
            "enabled":true,"updatedAt":"u"}})", false);
        row("catalog with only products", "catalog", R"({"products":[]})", true);
        row("catalog with null policy", "catalog", R"({"products":[],"policy":null})", true);
        // Optional means absent or null, not malformed: a policy that is present but incomplete
        // fails the whole catalog.
        row("catalog with policy lacking revision", "catalog",
            R"({"products":[],"policy":)" + withoutMember(policyJson, "revision") + "}", false);
        // The same rule two levels down: an incomplete import history inside one product refuses
        // the catalog instead of dropping the history.
        row("catalog with history lacking generation", "catalog", R"({"products":[{"id":"p","name":"n","slug":"s",
            "offers":[],"importHistory":{"usedCodeCount":1}}]})", false);
        row("offer without summary", "pool", R"({"id":"o","name":"n","enabled":true,"updatedAt":"u"})", false);
        row("offer with summary only", "pool", R"({"id":"o","name":"n","enabled":true,"updatedAt":"u","summary":)"
            + summaryJson + "}", true);
        row("code without status", "code", R"({"id":"c","code":"X"})", false);
        row("code without redeemUrl", "code", R"({"id":"c","code":"X","status":"held"})", true);
        row("visibility without requestId", "visibility", R"({"productId":"p","hidden":true,"revision":1})", false);
        row("offer answer with id only", "offer", R"({"offerId":"o"})", true);
        row("offer answer with null promos", "offer", R"({"offerId":"o","promos":null})", true);
        // An empty promos object is refused, while the next row passes with an empty selectedOffer
        // inside it. The selection must be there once promos is, but none of its own members is
        // required.
        row("offer answer with empty promos", "offer", R"({"offerId":"o","promos":{}})", false);
        row("offer answer with empty selection", "offer", R"({"offerId":"o","promos":{"selectedOffer":{}}})", true);
        row("offer answer with number id", "offer", R"({"offerId":5})", false);
        row("import answer minimal", "import", R"({"imported":1,"skipped":0})", true);
        row("import answer without skipped", "import", R"({"imported":1})", false);
        row("reset answer without replayed", "reset", R"({"requestId":"r","history":{"generation":1,
            "usedCodeCount":0},"appliedGeneration":1})", false);
        row("history answer incomplete", "history", R"({"history":{"generation":1}})", false);
        row("preview without privateCount", "preview", withoutMember(previewJson, "privateCount"), false);
        row("preview without canDeleteOffer", "preview", withoutMember(previewJson, "canDeleteOffer"), false);
        // Sent as null here, while the next row omits deletedOfferId and fails for lack of
        // replayed.
        row("deletion with null offer id", "deletion", R"({"requestId":"r","deletedCodeIds":[],
            "deletedOfferId":null,"deleted":0,"replayed":false})", true);
        row("deletion without replayed", "deletion", R"({"requestId":"r","deletedCodeIds":[],"deleted":0})", false);
        row("availability answer without record", "availability", R"({"productId":"p"})", false);
        row("pricing without stale", "pricing", R"({"status":"free"})", false);
        row("purchase with null optionals", "purchase",
            withMember(purchaseJson, R"("subscriptionDuration":null,"unavailableReason":null)"), true);
        row("purchase without token", "purchase", withoutMember(purchaseJson, "purchaseToken"), false);
        // The valid flag is removed before the text one is added, so the outcome doesn't hang on
        // how the parser treats duplicate keys.
        row("purchase with text flag", "purchase",
            withoutMember(purchaseJson, "canGenerateProduction").chopped(1) + R"(,"canGenerateProduction":"true"})",
            false);
        row("purchase page without cursor", "purchases",
            R"({"catalog":{"productId":"p","appStoreId":"1","purchases":[]}})", true);
        // The bounds are whole numbers, and 1.5 is refused instead of being rounded or cut to 1.
        row("range with fraction", "range", R"({"min":1.5,"max":2})", false);
        row("review minimal", "review", reviewJson, true);
        row("review without wharfenOfferId", "review", withoutMember(reviewJson, "wharfenOfferId"), false);
        row("review without publicName", "review", withoutMember(reviewJson, "publicName"), false);
        row("jobs list empty", "jobs", R"({"jobs":[]})", true);
    }

    void presenceRules()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Static, so the table is built on the first row and reused by the others. A new record
        // kind needs an entry here as well as its rows in presenceRules_data().
        static const QHash<QString, std::function<void(const QByteArray &)>> decoders = {
            {"topUp", decoder<WharfenTopUpResponse>()},
            {"handoffResponse", decoder<WharfenHandoffResponse>()},
            {"handoff", decoder<WharfenHandoff>()},
            {"handoffs", decoder<WharfenHandoffsResponse>()},
            {"policy", decoder<WharfenPromoPolicy>()},
            {"policyResponse", decoder<WharfenPolicyResponse>()},
            {"distribution", decoder<WharfenDistributionResponse>()},
            {"catalog", decoder<WharfenCatalogResponse>()},
            {"pool", decoder<WharfenPromoPool>()},
            {"code", decoder<WharfenPromoCode>()},
            {"visibility", decoder<WharfenKippetVisibilityResponse>()},
            {"offer", decoder<WharfenOfferResponse>()},
            {"import", decoder<WharfenImportResponse>()},
            {"reset", decoder<WharfenImportHistoryResetResponse>()},
            {"history", decoder<WharfenImportHistoryResponse>()},
            {"preview", decoder<WharfenDeletionPreview>()},
            {"deletion", decoder<WharfenDeletionResponse>()},
            {"availability", decoder<WharfenPurchaseAvailabilityResponse>()},
            {"pricing", decoder<WharfenDownloadPricing>()},
            {"purchase", decoder<WharfenApplePurchase>()},
            {"purchases", decoder<WharfenApplePurchaseResponse>()},
            {"range", decoder<WharfenAppleGenerationRange>()},
            {"review", decoder<WharfenGenerationJobReview>()},
            {"jobs", decoder<WharfenGenerationJobsResponse>()},
        };
        // Without this check an unknown key would yield an empty std::function, and calling that
        // throws std::bad_function_call instead of naming the bad key.
        QVERIFY2(decoders.contains(record), qPrintable(record));
        bool decoded = true;
        try {
            // Only DecodeError counts as a refusal. Another exception is not caught here, so it
            // can't be mistaken for the expected failure of a row.
            decoders.value(record)(json);
        } catch (const json::DecodeError &) {
            decoded = false;
        }
        QCOMPARE(decoded, decodes);
    }

    void jobStatusTexts()
    {
        // One job serves all rows and only its status changes, so the text must follow from the
        // status alone. The row with a capital C expects the checking text, the same as for a
        // status the app can't place.
        WharfenGenerationJob job;
        const QList<std::pair<const char *, QString>> table = {
            {"prepared", "Ready to generate"},
            {"creatingBatch", QStringLiteral("Generating codes with Apple…")},
            {"batchCreated", QStringLiteral("Codes generated · Saving to Wharfen")},
            {"failed", "Couldn't finish"},
            {"Completed", QStringLiteral("Checking status…")},
        };
        for (const auto &[status, text] : table) {
            job.status = QLatin1String(status);
            QCOMPARE(job.statusText(), text);
        }
    }

    void candidateMatching()
    {
        // The candidate below agrees with this review in count, expiry date and environment, and
        // each variant after it spoils one condition. A missing active flag must not be taken as
        // active, and an empty batch id can't match.
        const auto review = json::decode<WharfenGenerationJobReview>(reviewJson); // count 1, sandbox, 2025-01-01
        WharfenGenerationCandidate fits{QStringLiteral("7001"), 1, QStringLiteral("2025-01-01"),
                                        QStringLiteral("sandbox"), true, std::nullopt};
        QVERIFY(fits.matchesReview(review));
        WharfenGenerationCandidate noActive = fits;
        noActive.active.reset();
        WharfenGenerationCandidate noId = fits;
        noId.batchId.clear();
        WharfenGenerationCandidate otherEnvironment = fits;
        otherEnvironment.environment = QStringLiteral("production");
        for (const auto &candidate : {noActive, noId, otherEnvironment})
            QVERIFY(!candidate.matchesReview(review));
    }

    void pricingFreshness_data()
    {
        // Each row holds a record and the moment it is judged at. The limits are inclusive on both
        // sides: an age of up to 24 hours is fresh, and so is a check time up to 300 seconds in
        // the future, which leaves room for clocks that differ.
        QTest::addColumn<WharfenDownloadPricing>("pricing");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("fresh");
        const auto checked = std::optional<QString>(QStringLiteral("2025-03-01T00:00:00Z"));
        QTest::newRow("exactly a day old") << pricing("free", checked) << parsedDate("2025-03-02T00:00:00Z") << true;
        QTest::newRow("a second older") << pricing("free", checked) << parsedDate("2025-03-02T00:00:01Z") << false;
        // At 23:55:00 a check stamped 00:00:00 lies 300 seconds ahead and still passes; at
        // 23:54:59 it is 301 seconds ahead and fails.
        QTest::newRow("300 s ahead") << pricing("free", checked) << parsedDate("2025-02-28T23:55:00Z") << true;
        QTest::newRow("301 s ahead") << pricing("free", checked) << parsedDate("2025-02-28T23:54:59Z") << false;
        QTest::newRow("fractional seconds")
            << pricing("free", QStringLiteral("2025-03-01T00:00:00.500Z")) << parsedDate("2025-03-01T01:00:00Z") << true;
        // A date without a time is not accepted as a check time, although midnight of that day
        // would be just one hour before now.
        QTest::newRow("date alone") << pricing("free", QStringLiteral("2025-03-01")) << parsedDate("2025-03-01T01:00:00Z")
                                    << false;
        QTest::newRow("other status") << pricing("paid", checked) << parsedDate("2025-03-01T01:00:00Z") << false;
        QTest::newRow("stale") << pricing("free", checked, true) << parsedDate("2025-03-01T01:00:00Z") << false;
        // What counts is that an error is present, not its text, so an empty one also makes the
        // record not fresh.
        QTest::newRow("empty error") << pricing("free", checked, false, QString()) << parsedDate("2025-03-01T01:00:00Z")
                                     << false;
        WharfenDownloadPricing noApp = pricing("free", checked);
        noApp.appleAppId.reset();
        QTest::newRow("no app id") << noApp << parsedDate("2025-03-01T01:00:00Z") << false;
    }

    void pricingFreshness()
    {
        // This local variable hides the pricing() helper for the rest of the function.
        QFETCH(WharfenDownloadPricing, pricing);
        QFETCH(QDateTime, now);
        QFETCH(bool, fresh);
        QCOMPARE(pricing.isFresh(QStringLiteral("free"), QStringLiteral("42"), now), fresh);
    }

    void pricingMerge()
    {
        // The merge takes the incoming record, then the current one, then the app id. The newer
        // check time wins, and the cases below settle equal times, unreadable times, and a record
        // that is missing or belongs to another app.
        const QString app = QStringLiteral("42");
        const QString t = QStringLiteral("2025-03-01T00:00:00Z");
        const auto paid = pricing("paid", t);
        const auto free = pricing("free", t);
        QCOMPARE(mergedDownloadPricing(free, paid, app), paid); // equal times: a clean free answer loses to paid
        // At equal times the incoming free answer is kept when it carries an error. The current
        // record has no error, so finding x proves which one was returned.
        QCOMPARE(mergedDownloadPricing(pricing("free", t, false, QStringLiteral("x")), paid, app)->error,
                 QStringLiteral("x"));
        // A stale paid record loses the advantage it has in a tie, so the incoming free answer is
        // kept.
        QCOMPARE(mergedDownloadPricing(free, pricing("paid", t, true), app), free);
        // Checked a month before the current record, so a late answer can't replace newer
        // knowledge.
        const auto older = pricing("free", QStringLiteral("2025-02-01T00:00:00Z"));
        QCOMPARE(mergedDownloadPricing(older, paid, app), paid);
        const auto unreadable = pricing("free", QStringLiteral("soon"));
        QCOMPARE(mergedDownloadPricing(unreadable, paid, app), unreadable); // unreadable incoming time: incoming
        QCOMPARE(mergedDownloadPricing(std::nullopt, paid, app), paid);
        QCOMPARE(mergedDownloadPricing(free, paid, QStringLiteral("7")), free); // current belongs to another app
    }

    void availabilityMerge()
    {
        const std::optional<QString> app = QStringLiteral("42");
        // The known answer is a week older than the unknown one, so time alone would choose the
        // unknown one.
        const auto none = availability("none", QStringLiteral("2025-02-22T00:00:00Z"));
        const auto unknown = availability("unknown", QStringLiteral("2025-03-01T00:00:00Z"), QStringLiteral("busy"));

        // A failed check must not erase a known answer. The current status and its check time
        // stay, while the record becomes stale and takes over the incoming error, so a reader sees
        // both the old answer and why it wasn't renewed.
        const auto kept = mergedPurchaseAvailability(unknown, none, app);
        QCOMPARE(kept->status, QStringLiteral("none"));
        QCOMPARE(kept->checkedAt, none.checkedAt);
        QVERIFY(kept->stale);
        QCOMPARE(kept->error, QStringLiteral("busy"));

        const auto olderUnknown = availability("unknown", QStringLiteral("2025-02-01T00:00:00Z"));
        QCOMPARE(mergedPurchaseAvailability(olderUnknown, unknown, app), unknown); // both unknown: times decide

        // With equal times hasPurchases beats none whichever side it comes from, so the result
        // doesn't depend on the order in which two answers arrive.
        const QString t = QStringLiteral("2025-03-01T00:00:00Z");
        QCOMPARE(mergedPurchaseAvailability(availability("none", t), availability("hasPurchases", t), app)->status,
                 QStringLiteral("hasPurchases"));
        QCOMPARE(mergedPurchaseAvailability(availability("hasPurchases", t), availability("none", t), app)->status,
                 QStringLiteral("hasPurchases"));

        // Without an app id there is nothing to match a record against, so even the current one is
        // dropped. The next check expects the same for an id that is present but empty.
        QCOMPARE(mergedPurchaseAvailability(std::nullopt, none, std::nullopt), std::nullopt);
        QCOMPARE(mergedPurchaseAvailability(std::nullopt, none, QString()), std::nullopt);
        WharfenPurchaseAvailability withPricing = none;
        withPricing.downloadPricing = pricing("paid", t);
        // With no incoming record the current one comes back whole, including its pricing.
        QCOMPARE(mergedPurchaseAvailability(std::nullopt, withPricing, app), withPricing);

        // An incoming record without a time yields the current one, carrying
        // the merged pricing.
        WharfenPurchaseAvailability undated = availability("hasPurchases", std::nullopt);
        // Checked a day after the paid pricing in the current record, so it wins although the
        // record around it has no time. Pricing and availability are merged separately, each by
        // its own check time.
        undated.downloadPricing = pricing("free", QStringLiteral("2025-03-02T00:00:00Z"));
        const auto merged = mergedPurchaseAvailability(undated, withPricing, app);
        QCOMPARE(merged->status, QStringLiteral("none"));
        QCOMPARE(merged->downloadPricing, undated.downloadPricing);
    }
};

// Runs without a GUI application, as these tests need no window. The moc output is included below
// because a Q_OBJECT class defined in a source file needs its generated code in that same file.
QTEST_GUILESS_MAIN(TestPromoRecords)
#include "tst_promorecords.moc"
