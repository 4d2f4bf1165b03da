/*
 * Tests the library's stored models, from schema and persistence to the logic on offers and codes.
 * Most tests that need storage build a container, insert apps, offers and codes through its main
 * context, link them with setApp and setOffer, and save; uniqueness is checked at that save. The
 * file-backed tests use a temporary directory so that a library can be closed and opened again.
 * Tests of names, forms and classification work on objects that never enter a context and are
 * therefore owned by the test itself.
 */
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"

#include <QLocale>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;
using namespace kippet::store;

namespace {

// A fixed UTC instant, so import times and sort order do not depend on the clock or time zone.
const QDateTime modelTime = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC);

// The caller owns the result until it is inserted into a context. The adamId column is "1"
// whatever the identity says, so an offer of another app is tied to it by setApp.
PromoOffer *newOffer(const QString &identity, const QString &name = QStringLiteral("Offer"))
{
    return new PromoOffer(identity, QStringLiteral("1"), QStringLiteral("key"), name, false, {}, {}, {}, {},
                          std::nullopt, std::nullopt, QStringLiteral("f.csv"), modelTime);
}

// The identity is adamId, a bar and the code: newCode("A") gives "1|A". The same code under
// another adamId is therefore a different identity.
OfferCode *newCode(const QString &code, const QDateTime &at = modelTime, const QString &adamId = QStringLiteral("1"))
{
    return new OfferCode(adamId + QStringLiteral("|") + code, code, QString(), adamId, QString(),
                         QStringLiteral("f.csv"), at, std::nullopt, std::nullopt);
}

// An app with two offers of three codes each, saved.
CataloguedApp *appWithTwoOffers(ModelContext *ctx, const QString &adamId = QStringLiteral("1"))
{
    auto *app = new CataloguedApp(adamId, QString(), QString(), QString(), std::nullopt, modelTime);
    ctx->insert(app);
    for (int o = 0; o < 2; ++o) {
        // For adamId "1" the offers are "1|o0" and "1|o1", and the codes run from "1-0-0" to
        // "1-1-2". The uniqueness test repeats these very identities, so changing the pattern here
        // means changing it there.
        auto *offer = newOffer(adamId + QStringLiteral("|o%1").arg(o));
        ctx->insert(offer);
        offer->setApp(app);
        for (int c = 0; c < 3; ++c) {
            auto *code = newCode(QStringLiteral("%1-%2-%3").arg(adamId).arg(o).arg(c), modelTime, adamId);
            ctx->insert(code);
            // A code is linked to the app as well as to its offer, which is why app->codes() later
            // counts six.
            code->setApp(app);
            code->setOffer(offer);
        }
    }
    ctx->save();
    return app;
}

// Gives the same value for the same type and index, so the reopening test can compute its
// expectations again instead of keeping the first values.
QVariant sample(AttributeType type, int i)
{
    switch (type) {
    case AttributeType::Text:
        // A non-ASCII letter, a bar and quotes would show up wrong encoding or quoting on the way
        // to the store and back.
        return QStringLiteral("välue %1 | \"quoted\"").arg(i);
    case AttributeType::Integer:
        // Sets a single bit; the remainder keeps the shift within 0 to 59, so the value stays
        // positive in a qint64.
        return QVariant::fromValue(qint64(1) << (i % 60));
    case AttributeType::Double:
        // The tiny addend needs nearly full double precision, so storing a rounded or
        // single-precision value would fail the comparison.
        return 0.1 * i + 1e-9;
    case AttributeType::Bool:
        return true;
    case AttributeType::Date:
        // Steps of 1001 ms leave a fraction of a second: index 3 adds 3003 ms. A store that kept
        // whole seconds would be caught.
        return modelTime.addMSecs(i * 1001);
    case AttributeType::Data:
        // Size and content both depend on the index: 5 gives 1005 bytes, each of value 5.
        return QByteArray(1000 + i, char(i));
    }
    return {};
}

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void schemaKeepsTheStoredNamesInOrder_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QStringList>("fields");
        // The lists are compared in order, so renaming, adding or moving a field in a model makes
        // its row fail.
        QTest::newRow("CataloguedApp") << "CataloguedApp"
                                       << QStringList{"adamId", "name", "bundleId", "artworkURL", "artworkData", "updatedAt"};
        QTest::newRow("PromoOffer") << "PromoOffer"
                                    << QStringList{"identity", "adamId", "offerKey", "name", "nameIsCustom", "productKind",
                                                   "subscriptionDuration", "offerKind", "offerDuration", "originalPrice",
                                                   "dealPrice", "sourceFilename", "importedAt", "detailsJSON", "importIntentID",
                                                   "importResetGeneration", "importSuggestedProductID", "importSuggestedOfferID",
                                                   "publicationDetailsJSON", "publicationAppleBatchID",
                                                   "publicationExpectedRevision", "publicationCodesCSV",
                                                   "publicationMetadataAttempted", "publicationImportAttempted",
                                                   "publicationRejectedBeforeImport", "stagedWorkspaceID", "stagedMemberID",
                                                   "publicationPending", "publicationCreatesPool", "publicationWebsite",
                                                   "publicationWebCodeCount", "publicationPoolName", "publishedWorkspaceID",
                                                   "publishedMemberID", "publishedProductID", "publishedOfferID"};
        QTest::newRow("OfferCode") << "OfferCode"
                                   << QStringList{"identity", "code", "redeemURL", "adamId", "offerID", "sourceFilename",
                                                  "importedAt", "usedAt", "lastCopiedAt"};
    }
    void schemaKeepsTheStoredNamesInOrder()
    {
        QFETCH(QString, entity);
        QFETCH(QStringList, fields);
        const Schema schema = librarySchema();
        QCOMPARE(schema.version, QStringLiteral("1.0.0"));
        const EntityDescription *e = schema.entity(entity);
        QVERIFY(e);
        QStringList names;
        for (const auto &a : e->attributes)
            names.append(a.name);
        QCOMPARE(names, fields);
        // Compares addresses: both calls must return the same list object, not a copy made for
        // each call.
        QCOMPARE(&libraryModelTypes(), &libraryModelTypes());
        // The entries are pointers to the models' own descriptions, in the order app, offer, code.
        QCOMPARE(libraryModelTypes(), (QList<const EntityDescription *>{&CataloguedApp::entityDescription(),
                                                                       &PromoOffer::entityDescription(),
                                                                       &OfferCode::entityDescription()}));
    }

    void everyFieldSurvivesReopening()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Library.store"));
        {
            // The container lives only in this block. Its end closes the library, so the values
            // read afterwards come from the file and not from objects still in memory.
            auto container = ModelContainer::open(librarySchema(), path);
            auto *ctx = container->mainContext();
            auto *app = new CataloguedApp;
            auto *offer = new PromoOffer;
            auto *code = new OfferCode;
            ctx->insert(app);
            ctx->insert(offer);
            ctx->insert(code);
            // One counter runs on through all three objects, giving each field its own index. The
            // reading loop below must visit objects and fields in the same order, or it would
            // expect the wrong samples.
            int i = 0;
            for (PersistentModel *m : {static_cast<PersistentModel *>(app), static_cast<PersistentModel *>(offer), static_cast<PersistentModel *>(code)}) {
                for (const auto &a : m->entity().attributes)
                    a.write(*m, sample(a.type, ++i));
            }
            // The links are made after the sample values are written, and the loop below still
            // expects those samples. Setting a relation must therefore leave text columns such as
            // adamId and offerID as they were.
            offer->setApp(app);
            code->setApp(app);
            code->setOffer(offer);
            ctx->save();
        }
        auto container = ModelContainer::open(librarySchema(), path);
        auto *ctx = container->mainContext();
        // value(0) gives a null pointer when nothing was fetched, which the check below catches
        // before any object is used.
        auto *app = ctx->fetch<CataloguedApp>().value(0);
        auto *offer = ctx->fetch<PromoOffer>().value(0);
        auto *code = ctx->fetch<OfferCode>().value(0);
        QVERIFY(app && offer && code);
        // artworkData is the fifth field of the first object, hence index 5. This reads it through
        // the typed getter, while the loop goes through the attribute descriptions.
        QCOMPARE(app->artworkData(), std::optional<QByteArray>(sample(AttributeType::Data, 5).toByteArray()));
        int i = 0;
        for (PersistentModel *m : {static_cast<PersistentModel *>(app), static_cast<PersistentModel *>(offer), static_cast<PersistentModel *>(code)}) {
            for (const auto &a : m->entity().attributes) {
                const QVariant expected = sample(a.type, ++i);
                if (a.type == AttributeType::Date && expected.isValid()) // a QDateTime or a Timestamp
                    QCOMPARE(dateMicroseconds(a.read(*m)), dateMicroseconds(expected));
                else
                    QCOMPARE(a.read(*m), expected);
            }
        }
        QCOMPARE(offer->app(), app);
        QCOMPARE(code->offer(), offer);
        // Only the to-one side was set before saving; these lists show that the opposite side is
        // filled from it after reopening.
        QCOMPARE(app->codes(), QList<OfferCode *>{code});
        QCOMPARE(offer->codes(), QList<OfferCode *>{code});
    }

    void deletingAnAppRemovesItsOffersAndCodes()
    {
        auto container = ModelContainer::inMemory(librarySchema());
        auto *ctx = container->mainContext();
        CataloguedApp *app = appWithTwoOffers(ctx);
        // The second app is the control group: after the first is deleted, exactly its two offers
        // and six codes must remain.
        appWithTwoOffers(ctx, QStringLiteral("2"));
        ctx->deleteObject(app);
        ctx->save();
        QCOMPARE(ctx->fetch<PromoOffer>().size(), 2);
        QCOMPARE(ctx->fetch<OfferCode>().size(), 6);
        // The counts alone would not tell whose codes survived; this shows that none with adamId
        // "1" did.
        QVERIFY(ctx->fetch<OfferCode>({Predicate::equals(QStringLiteral("adamId"), QStringLiteral("1"))}).isEmpty());
    }

    void deletingAnOfferLeavesItsAppAndSiblings()
    {
        auto container = ModelContainer::inMemory(librarySchema());
        auto *ctx = container->mainContext();
        CataloguedApp *app = appWithTwoOffers(ctx);
        QCOMPARE(app->codes().size(), 6);
        PromoOffer *gone = app->offers().value(0);
        // Collected before the deletion, because afterwards the offer can no longer be asked. The
        // loop below only compares these pointers with the app's list and does not read through
        // them.
        const QList<OfferCode *> goneCodes = gone->codes();
        ctx->deleteObject(gone);
        ctx->save();
        // Of two offers with three codes each, one offer and three codes stay. The app's own lists
        // must shrink too, not just the stored rows.
        QCOMPARE(app->offers().size(), 1);
        QCOMPARE(app->codes().size(), 3);
        for (OfferCode *c : goneCodes)
            QVERIFY(!app->codes().contains(c));
        QCOMPARE(ctx->fetch<CataloguedApp>(), QList<CataloguedApp *>{app});
    }

    void uniqueIdentitiesAreEnforced_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("app adamId") << 0;
        QTest::newRow("offer identity") << 1;
        QTest::newRow("code identity") << 2;
    }
    void uniqueIdentitiesAreEnforced()
    {
        QFETCH(int, which);
        auto container = ModelContainer::inMemory(librarySchema());
        auto *ctx = container->mainContext();
        appWithTwoOffers(ctx);
        // Each branch inserts one object whose identity appWithTwoOffers has already saved, with
        // different content where possible. newCode puts "1|" in front, so the code "1-0-0"
        // collides with the stored "1|1-0-0".
        if (which == 0)
            ctx->insert(new CataloguedApp(QStringLiteral("1"), {}, {}, {}, std::nullopt, modelTime));
        else if (which == 1)
            ctx->insert(newOffer(QStringLiteral("1|o0")));
        else
            ctx->insert(newCode(QStringLiteral("1-0-0")));
        // Inserting a duplicate is accepted; the conflict is reported by save().
        QVERIFY_THROWS_EXCEPTION(PlatformError, ctx->save());
    }

    void newObjectsHoldTheirInitialValues()
    {
        // The constructor covers only part of the fields. The loops below read the others by
        // property name, along with the text fields passed in empty, and expect no text and
        // cleared flags.
        PromoOffer offer(QStringLiteral("id"), QStringLiteral("1"), QStringLiteral("k"), QStringLiteral("n"), false,
                         QString(), QString(), QString(), QString(), std::nullopt, std::nullopt, QStringLiteral("f"), modelTime);
        for (const char *field : {"productKind", "subscriptionDuration", "offerKind", "offerDuration", "detailsJSON",
                                  "importIntentID", "importSuggestedProductID", "importSuggestedOfferID",
                                  "publicationDetailsJSON", "publicationAppleBatchID", "publicationExpectedRevision",
                                  "publicationCodesCSV", "stagedWorkspaceID", "stagedMemberID", "publicationPoolName",
                                  "publishedWorkspaceID", "publishedMemberID", "publishedProductID", "publishedOfferID"})
            QCOMPARE(offer.property(field).toString(), QString());
        for (const char *flag : {"publicationMetadataAttempted", "publicationImportAttempted", "publicationRejectedBeforeImport",
                                 "publicationPending", "publicationCreatesPool", "publicationWebsite"})
            QCOMPARE(offer.property(flag).toBool(), false);
        QCOMPARE(offer.originalPrice(), std::nullopt);
        QCOMPARE(offer.dealPrice(), std::nullopt);
        QCOMPARE(offer.importResetGeneration(), std::nullopt);
        QCOMPARE(offer.publicationWebCodeCount(), std::nullopt);
        // Without a context the relations must still be readable, as a null app and an empty list
        // of codes.
        QVERIFY(!offer.app());
        QVERIFY(offer.codes().isEmpty());
        OfferCode code(QStringLiteral("1|A"), QStringLiteral("A"), QString(), QStringLiteral("1"), QString(), QStringLiteral("f"),
                       modelTime, std::nullopt, std::nullopt);
        QCOMPARE(code.usedAt(), std::nullopt);
        QCOMPARE(code.lastCopiedAt(), std::nullopt);
    }

    void writingTheSameValueStillNotifies()
    {
        auto container = ModelContainer::inMemory(librarySchema());
        auto *ctx = container->mainContext();
        CataloguedApp *app = appWithTwoOffers(ctx);
        PromoOffer *offer = app->offers().value(0);
        // The spies start after the setup, so signals from building the offer are not counted.
        QSignalSpy name(offer, &PromoOffer::nameChanged);
        QSignalSpy pending(offer, &PromoOffer::publicationPendingChanged);
        offer->setName(offer->name());
        // The flag is already false from construction. The setters are expected to emit even when
        // the value stays the same, once for each call.
        offer->setPublicationPending(false);
        QCOMPARE(name.count(), 1);
        QCOMPARE(pending.count(), 1);
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("adamId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // The special title depends on the exact lower-case id; the next row shows that
        // "UNASSIGNED" is treated like an ordinary app id.
        QTest::newRow("unassigned") << "unassigned" << "" << "Codes without an app";
        QTest::newRow("upper-case UNASSIGNED") << "UNASSIGNED" << "" << "App UNASSIGNED";
        QTest::newRow("empty id") << "" << "" << "App ";
        // An app's name is not trimmed, so only a truly empty one falls back to "App " and the id.
        // An offer's displayName() does trim.
        QTest::newRow("spaces count as a name") << "1" << "   " << "   ";
        QTest::newRow("named") << "1" << "Alpha" << "Alpha";
    }
    void displayNames()
    {
        QFETCH(QString, adamId);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        CataloguedApp app(adamId, name, {}, {}, std::nullopt, modelTime);
        QCOMPARE(app.displayName(), shown);
    }

    void offerOperations()
    {
        // This offer never enters a context, so the test has to free it.
        std::unique_ptr<PromoOffer> offer(newOffer(QStringLiteral("x"), QStringLiteral("  Spring sale \n")));
        QCOMPARE(offer->displayName(), QStringLiteral("Spring sale"));
        // Trimming leaves nothing, so the fallback title is used.
        offer->setName(QStringLiteral(" \t\n"));
        QCOMPARE(offer->displayName(), QStringLiteral("Offer"));

        // The flag alone is not enough: a publication counts as pending only when its details are
        // stored as well.
        offer->setPublicationPending(true);
        QVERIFY(!offer->hasPendingPublication());
        offer->setPublicationDetailsJSON(QStringLiteral("{}"));
        QVERIFY(offer->hasPendingPublication());
        QVERIFY(!offer->isPublished());
        // Nothing else is filled in: the workspace id by itself makes the offer published, even
        // with the pending flag still set.
        offer->setPublishedWorkspaceID(QStringLiteral("ws"));
        QVERIFY(offer->isPublished());
    }

    void storedDetailsAndTheForm()
    {
        // The price texts below expect a decimal point, so the locale is fixed. The default
        // applies to the whole process and stays in force for the tests that run after this one.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        std::unique_ptr<PromoOffer> offer(newOffer(QStringLiteral("x"), QStringLiteral("Spring")));
        // No stored details gives an empty optional, and the form then starts with the defaults
        // "oneTime" and "production".
        QCOMPARE(offer->details(), std::nullopt);
        OfferClassifyFields form = offer->classifyFields();
        QCOMPARE(form.productKind, std::nullopt);
        QCOMPARE(form.codeKind, QStringLiteral("oneTime"));
        QCOMPARE(form.environment, QStringLiteral("production"));
        QCOMPARE(form.name, QStringLiteral("Spring"));

        // Text that cannot be parsed is treated like absent details and raises no error.
        offer->setDetailsJSON(QStringLiteral("not json"));
        QCOMPARE(offer->details(), std::nullopt);

        // Without details the offer's own columns fill the form.
        offer->setProductKind(QStringLiteral("autoRenewableSubscription"));
        offer->setSubscriptionDuration(QStringLiteral("oneYear"));
        offer->setOfferKind(QStringLiteral("Free")); // not a raw value
        // Unlike the offer kind, the duration is carried over as free text, so "1 Year" reaches
        // the form unchanged.
        offer->setOfferDuration(QStringLiteral("1 Year"));
        // A whole price is shown with one decimal, so 5 becomes "5.0", while 4.99 keeps both of
        // its digits.
        offer->setOriginalPrice(5);
        offer->setDealPrice(4.99);
        form = offer->classifyFields();
        QCOMPARE(form.productKind, std::optional<AppleIAPType>(AppleIAPType::autoRenewableSubscription));
        QCOMPARE(form.subscriptionDuration, std::optional<AppleSubscriptionDuration>(AppleSubscriptionDuration::oneYear));
        QCOMPARE(form.offerKind, std::nullopt);
        QCOMPARE(form.offerDuration, std::optional<QString>(QStringLiteral("1 Year")));
        QCOMPARE(form.originalPriceText, QStringLiteral("5.0"));
        QCOMPARE(form.dealPriceText, QStringLiteral("4.99"));

        // With details every field but the name comes from them.
        offer->setDetailsJSON(QStringLiteral(R"({"schemaVersion":1,"productKind":"gizmo","codeKind":"oneTime",)"
                                             R"("environment":"sandbox","territoryCodes":["USA","CAN"]})"));
        // The JSON must decode despite the unknown kind "gizmo"; otherwise the form would quietly
        // fall back to the columns.
        QVERIFY(offer->details());
        form = offer->classifyFields();
        // An unknown product kind in the details becomes unspecified, whereas the unknown offer
        // kind in a column gave no value above.
        QCOMPARE(form.productKind, std::optional<AppleIAPType>(AppleIAPType::unspecified));
        // The columns still hold "oneYear", "1 Year" and both prices. The JSON lacks them, and the
        // form must show them as empty instead of mixing the two sources.
        QCOMPARE(form.subscriptionDuration, std::nullopt);
        QCOMPARE(form.offerDuration, std::nullopt);
        QCOMPARE(form.originalPriceText, QString());
        QCOMPARE(form.dealPriceText, QString());
        QCOMPARE(form.environment, QStringLiteral("sandbox"));
        QCOMPARE(form.territoryCodesText, QStringLiteral("USA, CAN"));
    }

    void applyWritesTheClassification()
    {
        std::unique_ptr<PromoOffer> offer(newOffer(QStringLiteral("x")));
        // Values left from an earlier classification; the new one has neither, so apply() must
        // clear them.
        offer->setSubscriptionDuration(QStringLiteral("oneMonth"));
        offer->setOfferKind(QStringLiteral("payUpFront"));
        OfferClassifyFields form;
        form.name = QStringLiteral("  Reviewed ");
        form.setProductKind(AppleIAPType::consumable);
        form.currencyCode = QStringLiteral("EUR");
        form.originalPriceText = QStringLiteral("3");
        // fromFields gives an optional, and taking its value directly relies on this form being
        // valid. A change to the fields above has to keep it so.
        const ImportClassification c = *ImportClassification::fromFields(form);
        // Attached before apply(), which has to write the details in one step: a second write
        // would make the count 2.
        QSignalSpy details(offer.get(), &PromoOffer::detailsJSONChanged);
        offer->apply(c);
        QCOMPARE(details.count(), 1);
        // newOffer starts with this flag off; applying a reviewed name turns it on, and the name
        // is stored without its outer spaces.
        QVERIFY(offer->nameIsCustom());
        QCOMPARE(offer->name(), QStringLiteral("Reviewed"));
        QCOMPARE(offer->productKind(), QStringLiteral("consumable"));
        QCOMPARE(offer->subscriptionDuration(), QString());
        QCOMPARE(offer->offerKind(), QString());
        QCOMPARE(offer->originalPrice(), std::optional<double>(3));
        // The details are stored as compact JSON, without spaces or line breaks between the
        // tokens.
        QVERIFY(!offer->detailsJSON().contains(QLatin1Char(' ')) && !offer->detailsJSON().contains(QLatin1Char('\n')));
        // Decoding the stored text must give back details equal to those applied, so nothing is
        // lost on the way through JSON.
        QCOMPARE(offer->details(), std::optional<WharfenPromoDetails>(c.details));
        QCOMPARE(offer->classifyFields().currencyCode, QStringLiteral("EUR"));
    }

    void unusedCodesSortByImportTimeThenCode()
    {
        auto container = ModelContainer::inMemory(librarySchema());
        auto *ctx = container->mainContext();
        auto *offer = newOffer(QStringLiteral("o"));
        ctx->insert(offer);
        // A comes first by letter but was imported 5 seconds later, so it ends up last; B, C and D
        // share a time and fall back to the code. USED has the earliest time and would lead the
        // list if used codes were not left out.
        const QList<std::pair<QString, QDateTime>> codes{
            {"D", modelTime}, {"B", modelTime}, {"A", modelTime.addSecs(5)}, {"C", modelTime}, {"USED", modelTime.addSecs(-5)}};
        for (const auto &[text, at] : codes) {
            auto *code = newCode(text, at);
            ctx->insert(code);
            code->setOffer(offer);
            if (text == QLatin1String("USED"))
                code->setUsedAt(modelTime);
        }
        ctx->save();
        QStringList order;
        for (OfferCode *c : offer->unusedCodes())
            order.append(c->code());
        QCOMPARE(order, (QStringList{"B", "C", "D", "A"}));
        // The full list still holds the used code; only unusedCodes() filters.
        QCOMPARE(offer->codes().size(), 5);
    }

    // The count read from the library against the list of unused codes, for
    // each way a code can stop or start counting: saved or not, in memory or
    // only stored, on this offer or another.
    void unusedCodeCountMatchesTheUnusedCodes_data()
    {
        // The text selects a branch in the test below, and an ending of "-saved" adds a save after
        // the change. Names without a branch of their own, such as "none", leave the library as
        // first saved.
        QTest::addColumn<QString>("change");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("saved, none used") << "none" << qsizetype(4);
        QTest::newRow("used, saved") << "use-saved" << qsizetype(3);
        QTest::newRow("used, not yet saved") << "use" << qsizetype(3);
        // The four unused codes plus the one whose use is cleared.
        QTest::newRow("stored as used, cleared in memory") << "unuse" << qsizetype(5);
        QTest::newRow("copied but not used") << "copy" << qsizetype(4);
        QTest::newRow("new code, not yet saved") << "insert" << qsizetype(5);
        QTest::newRow("code deleted, not yet saved") << "delete-code" << qsizetype(3);
        QTest::newRow("code deleted, saved") << "delete-code-saved" << qsizetype(3);
        QTest::newRow("code moved to the other offer") << "move" << qsizetype(3);
        QTest::newRow("offer deleted, not yet saved") << "delete-offer" << qsizetype(0);
        QTest::newRow("library reopened") << "reopen" << qsizetype(4);
        QTest::newRow("list already read") << "loaded" << qsizetype(4);
        QTest::newRow("offer never saved") << "unsaved-offer" << qsizetype(2);
        QTest::newRow("offer not in a library") << "detached" << qsizetype(0);
        // The four codes present at first plus two written straight as rows.
        QTest::newRow("rows saved without objects") << "new-rows" << qsizetype(6);
    }

    void unusedCodeCountMatchesTheUnusedCodes()
    {
        QFETCH(QString, change);
        QFETCH(qsizetype, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Library.store"));
        // A library on file rather than in memory, because the "reopen" case opens the same path a
        // second time.
        auto container = ModelContainer::open(librarySchema(), path);
        auto *ctx = container->mainContext();
        // Offer "o" holds four unused codes and one used one; "p" holds two.
        auto *offer = newOffer(QStringLiteral("o"));
        auto *other = newOffer(QStringLiteral("p"));
        ctx->insert(offer);
        ctx->insert(other);
        QList<OfferCode *> codes;
        // Their positions in this list are used below: 0 is A, 1 is B, 2 is C, 3 is D and 4 is
        // USED. A new code belongs at the end, or the changes would hit the wrong ones.
        for (const QString &text : QStringList{"A", "B", "C", "D", "USED", "P1", "P2"}) {
            auto *code = newCode(text);
            ctx->insert(code);
            code->setOffer(text.startsWith(QLatin1Char('P')) ? other : offer);
            if (text == QLatin1String("USED"))
                code->setUsedAt(modelTime);
            codes.append(code);
        }
        ctx->save();
        QCOMPARE(offer->unusedCodeCount(), qsizetype(4)); // read before the change, too

        if (change == QLatin1String("use") || change == QLatin1String("use-saved")) {
            codes[0]->setUsedAt(modelTime.addSecs(60));
        } else if (change == QLatin1String("unuse")) {
            // The stored row still says used until the next save, so a count taken from the store
            // alone would give 4, not 5.
            codes[4]->setUsedAt(std::nullopt);
        } else if (change == QLatin1String("copy")) {
            // Saved here because the name lacks the "-saved" ending. A copy time must not make a
            // code count as used.
            codes[1]->setLastCopiedAt(modelTime.addSecs(60));
            ctx->save();
        } else if (change == QLatin1String("insert")) {
            auto *code = newCode(QStringLiteral("E"));
            ctx->insert(code);
            code->setOffer(offer);
        } else if (change.startsWith(QLatin1String("delete-code"))) {
            ctx->deleteObject(codes[2]);
        } else if (change == QLatin1String("move")) {
            // The store still has D under the first offer, so the count must take the unsaved move
            // into account: 4 - 1 = 3.
            codes[3]->setOffer(other);
        } else if (change == QLatin1String("delete-offer")) {
            // No save follows in this case, and the deleted offer is still asked for its count
            // below.
            ctx->deleteObject(offer);
        } else if (change == QLatin1String("reopen")) {
            // The old container goes first, so the library is closed before it is opened again.
            // Context and offer belonged to it and must be replaced; the pointers in codes and
            // other must not be used from here on.
            container.reset();
            container = ModelContainer::open(librarySchema(), path);
            ctx = container->mainContext();
            offer = ctx->fetch<PromoOffer>({Predicate::equals(QStringLiteral("identity"), QStringLiteral("o"))}).value(0);
            QVERIFY(offer);
        } else if (change == QLatin1String("loaded")) {
            // Reading the list first brings its codes into memory, and the count must stay the
            // same once they are there.
            QCOMPARE(offer->codes().size(), 5);
        } else if (change == QLatin1String("unsaved-offer")) {
            // Neither this offer nor its codes have been saved, so the count of 2 can only come
            // from objects in memory.
            offer = newOffer(QStringLiteral("q"));
            ctx->insert(offer);
            for (const QString &text : QStringList{"Q1", "Q2"}) {
                auto *code = newCode(text);
                ctx->insert(code);
                code->setOffer(offer);
            }
        } else if (change == QLatin1String("new-rows")) {
            const EntityDescription &entity = OfferCode::entityDescription();
            // Writes two rows without creating OfferCode objects. The callback runs with the row's
            // index, giving "1|N0" and "1|N1", and fills all nine attributes and both relations.
            // The offer must see these rows although no object in memory was linked to it.
            ctx->save(NewRows{&entity, 2, [&](qsizetype i, RowValues &row) {
                                  const QString text = QStringLiteral("N%1").arg(i);
                                  row.setText(entity.attributeIndex(u"identity"), QStringLiteral("1|") + text);
                                  row.setText(entity.attributeIndex(u"code"), text);
                                  row.setText(entity.attributeIndex(u"redeemURL"), QString());
                                  row.setText(entity.attributeIndex(u"adamId"), QStringLiteral("1"));
                                  row.setText(entity.attributeIndex(u"offerID"), QString());
                                  row.setText(entity.attributeIndex(u"sourceFilename"), QStringLiteral("f.csv"));
                                  row.setTimestamp(entity.attributeIndex(u"importedAt"), Timestamp::fromDateTime(modelTime));
                                  // An empty use time is what makes the new rows count as unused.
                                  row.setNull(entity.attributeIndex(u"usedAt"));
                                  row.setNull(entity.attributeIndex(u"lastCopiedAt"));
                                  row.setToOne(entity.toOneIndex(u"app"), nullptr);
                                  row.setToOne(entity.toOneIndex(u"offer"), offer);
                              }});
        } else if (change == QLatin1String("detached")) {
            // Not inserted, so no context owns it and the test deletes it at the end.
            offer = newOffer(QStringLiteral("d"));
        }
        if (change.endsWith(QLatin1String("-saved")))
            ctx->save();

        // Read before unusedCodes() is called, so the count cannot lean on a list loaded by that
        // call. The next check then holds it against the list itself.
        QCOMPARE(offer->unusedCodeCount(), expected);
        QCOMPARE(offer->unusedCodeCount(), offer->unusedCodes().size());
        if (change == QLatin1String("detached"))
            delete offer;
    }
};

// The test class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after
// it.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
