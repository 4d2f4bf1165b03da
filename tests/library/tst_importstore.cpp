/*
 * Checks how the codes of a parsed file become stored codes, offers and apps. A test commits parse
 * results into a fresh library and then compares the returned summary with the rows fetched back.
 * Between commits it may mark an offer as pending, make a fetch or save fail, or leave an
 * unrelated change unsaved, to show what a commit must refuse or leave alone. The clock is fixed,
 * so import times can be compared exactly.
 */
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"
#include "platform/store/ModelContainer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kippet;
using namespace kippet::store;

namespace {

const QDateTime importTime = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);

// Gives each code the same app and no redeem link. Without an offer name the offer is keyed by the
// name of the imported file, so Spring.csv leads to the key Spring. Tests that need a second app
// append its codes to the result themselves.
CSVParseResult parsed(const QStringList &codes, const QString &adamId = QStringLiteral("111"),
                      std::optional<QString> offerName = std::nullopt)
{
    CSVParseResult result;
    for (const QString &code : codes)
        result.codes.append({code, std::nullopt, adamId});
    result.offerName = std::move(offerName);
    return result;
}

// The numbers are padded to six digits, as in C000000 and C000001, so text order and number order
// agree. codesAreHandedOutInFileOrder depends on this when it reverses the list.
QStringList codeRange(int count, const QString &prefix = QStringLiteral("C"))
{
    QStringList codes;
    for (int i = 0; i < count; ++i)
        codes.append(prefix + QString::number(i).rightJustified(6, QLatin1Char('0')));
    return codes;
}

// fromFields returns an optional that is dereferenced unchecked here, so the fields set above it
// must be ones it accepts.
ImportClassification classification(const QString &name = QStringLiteral("Spring"))
{
    OfferClassifyFields fields;
    fields.name = name;
    fields.setProductKind(AppleIAPType::consumable);
    fields.setOfferKind(AppleOfferKind::paid);
    return *ImportClassification::fromFields(fields);
}

// An empty library in memory for one test. Members are initialised in the order of their
// declaration, so container has to stand before ctx, which is taken from it.
struct Library {
    std::unique_ptr<ModelContainer> container = ModelContainer::inMemory(librarySchema());
    ModelContext *ctx = container->mainContext();
    FixedClock clock{importTime};

    // With the defaults, codes of app 111 land in the offer account:acct:111|Spring, so two plain
    // calls meet in the same offer. Passing nullopt as scope drops the account part and gives
    // 111|Spring.
    ImportSummary import(const CSVParseResult &p, const QString &file = QStringLiteral("Spring.csv"),
                         const std::optional<ImportClassification> &c = std::nullopt,
                         const std::optional<QString> &scope = QStringLiteral("acct"),
                         const std::optional<QString> &intent = std::nullopt)
    {
        return importReviewedCodes(p, file, ctx, c, scope, intent, clock);
    }
    // Counted with a fetch on the main context, which already leaves out rows that are deleted but
    // not yet saved.
    int codes() { return int(ctx->fetch<OfferCode>().size()); }
};

} // namespace

class TestImportStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commitsCodesUnderScopedIdentities()
    {
        Library lib;
        // The spaces round the name are there to be trimmed: the offer must come out as Spring.
        CSVParseResult p = parsed({}, QStringLiteral("111"), QStringLiteral(" Spring "));
        p.codes.append({QStringLiteral("AAA"), QStringLiteral("https://apps.example/redeem?code=AAA"), QStringLiteral("111")});
        p.codes.append({QStringLiteral("BBB"), std::nullopt, QStringLiteral("111")});
        // Blank lines counted by the parser come back in the summary as skippedInvalid, yet the
        // message below does not mention them.
        p.skippedBlank = 2;
        const ImportSummary s = lib.import(p);
        QCOMPARE(s.added, 2);
        QCOMPARE(s.skippedInvalid, 2);
        QCOMPARE(s.appAdamIds, QStringList{"111"});
        QCOMPARE(s.offerIdentities, QStringList{"account:acct:111|Spring"});
        QCOMPARE(s.message({QStringLiteral("Alpha")}), QStringLiteral("Added 2 codes for Alpha."));

        // The commit saves by itself, so a caller has nothing left to save.
        QVERIFY(!lib.ctx->hasChanges());
        auto *code = lib.ctx->fetch<OfferCode>({Predicate::equals(QStringLiteral("code"), QStringLiteral("AAA"))}).value(0);
        QVERIFY(code);
        QCOMPARE(code->identity(), QStringLiteral("account:acct:111|AAA"));
        QCOMPARE(code->redeemURL(), QStringLiteral("https://apps.example/redeem?code=AAA"));
        QCOMPARE(code->offerID(), QString());
        QCOMPARE(code->importedAt(), importTime);
        QCOMPARE(code->app()->adamId(), QStringLiteral("111"));
        QCOMPARE(code->app()->name(), QString());
        PromoOffer *offer = code->offer();
        QCOMPARE(offer->name(), QStringLiteral("Spring"));
        // A name taken from the file is not marked as custom, which leaves it open to replacement
        // by a later file; namesOfExistingOffers tests that rule.
        QVERIFY(!offer->nameIsCustom());
        QCOMPARE(offer->productKind(), QString());
        QCOMPARE(offer->codes().size(), 2);
        // Compares pointers: the offer and its codes must share one app object and not hold two
        // with the same ID.
        QCOMPARE(offer->app(), code->app());
    }

    void newCodesJoinTheListsInMemoryOfTheirAppAndOffer()
    {
        Library lib;
        lib.import(parsed({QStringLiteral("OLD")}));
        PromoOffer *offer = lib.ctx->fetch<PromoOffer>().value(0);
        CataloguedApp *app = offer->app();
        // The lists are read and the spies attached before the second commit, so that it meets
        // lists already in use and has to bring them up to date.
        QCOMPARE(offer->codes().size(), 1);
        QCOMPARE(app->codes().size(), 1);
        QSignalSpy offerCodes(offer, &PromoOffer::codesChanged);
        QSignalSpy appCodes(app, &CataloguedApp::codesChanged);

        lib.import(parsed({QStringLiteral("N1"), QStringLiteral("N2")}));
        // The number of signals is left open; only their coming matters to whoever watches the
        // lists.
        QVERIFY(offerCodes.count() > 0);
        QVERIFY(appCodes.count() > 0);
        const QList<OfferCode *> codes = offer->codes();
        QStringList inOffer;
        for (const OfferCode *code : codes)
            inOffer.append(code->code());
        // The new codes come after the old one and in file order, not sorted by text, which would
        // put N1 and N2 before OLD.
        QCOMPARE(inOffer, (QStringList{"OLD", "N1", "N2"}));
        QCOMPARE(app->codes(), codes);
        const OfferCode *n2 = codes.last();
        QCOMPARE(n2->identity(), QStringLiteral("account:acct:111|N2"));
        // A missing link is stored as an empty string, while the two times below stay without a
        // value.
        QCOMPARE(n2->redeemURL(), QString());
        QCOMPARE(n2->adamId(), QStringLiteral("111"));
        QCOMPARE(n2->sourceFilename(), QStringLiteral("Spring.csv"));
        QCOMPARE(n2->usedAt(), std::nullopt);
        QCOMPARE(n2->lastCopiedAt(), std::nullopt);
        // Codes of one commit are spaced a microsecond apart although the clock stands still. That
        // keeps the file order recoverable from the stored times.
        QCOMPARE(n2->importedAtTimestamp(), codes[1]->importedAtTimestamp().plusMicroseconds(1));
        QCOMPARE(n2->app(), app);
    }

    void reimportingAddsNothing_data()
    {
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("message");
        QTest::newRow("kept locally") << false << "Those codes are already in the kippet.";
        QTest::newRow("published, not pending") << true << "These codes were already imported. Reimporting does not restore deleted codes.";
    }
    void reimportingAddsNothing()
    {
        QFETCH(bool, published);
        QFETCH(QString, message);
        Library lib;
        const CSVParseResult p = parsed(codeRange(5));
        lib.import(p);
        if (published) {
            // Only the workspace ID is set and the offer is not pending. The five known codes then
            // count both as existing and as previously published, and the second count changes the
            // message.
            lib.ctx->fetch<PromoOffer>().value(0)->setPublishedWorkspaceID(QStringLiteral("ws"));
            lib.ctx->save();
        }
        const ImportSummary again = lib.import(p);
        QCOMPARE(again.added, 0);
        QCOMPARE(again.skippedExisting, 5);
        QCOMPARE(again.previouslyPublished, published ? 5 : 0);
        // The offer is named in the summary even when nothing was added to it.
        QCOMPARE(again.offerIdentities, QStringList{"account:acct:111|Spring"});
        QCOMPARE(again.message({}), message);
        QCOMPARE(lib.codes(), 5);
    }

    void messages_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("existing");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        QTest::newRow("one app, some known") << 5 << 2 << QStringList{"Alpha"} << "Added 5 codes for Alpha. 2 already in the kippet.";
        // An empty name does not count as an app: of "" and Alpha only Alpha is left, so the text
        // names it instead of speaking of 2 apps.
        QTest::newRow("one code") << 1 << 0 << QStringList{"", "Alpha"} << "Added 1 code for Alpha.";
        QTest::newRow("two apps") << 4 << 0 << QStringList{"Alpha", "Beta"} << "Added 4 codes across 2 apps.";
        QTest::newRow("no names") << 3 << 0 << QStringList{} << "Added 3 codes.";
        // Nothing added and nothing known means that the file held no codes, so the message names
        // the file and ignores the app.
        QTest::newRow("nothing") << 0 << 0 << QStringList{"Alpha"} << "No codes found in Spring.csv.";
    }
    void messages()
    {
        QFETCH(int, added);
        QFETCH(int, existing);
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        // Filled by hand, without a commit: the wording follows from the counts, the names passed
        // in and the file name. With 5 added and 2 existing it becomes two sentences.
        ImportSummary s;
        s.added = added;
        s.skippedExisting = existing;
        s.filename = QStringLiteral("Spring.csv");
        QCOMPARE(s.message(names), message);
    }

    void storedCodesAreLookedUpFourHundredAtATime()
    {
        Library lib;
        QList<qsizetype> batches;
        // The hook sees the fetches of the context, and the number of values in the predicate is
        // the number of codes asked for in one query. 1000 codes must give 400, 400 and 200.
        lib.ctx->setFetchHookForTesting([&](const EntityDescription &e, const FetchDescriptor &d) {
            if (e.name == QLatin1String("OfferCode"))
                batches.append(d.predicate.values().size());
        });
        QCOMPARE(lib.import(parsed(codeRange(1000))).added, 1000);
        QCOMPARE(batches, (QList<qsizetype>{400, 400, 200}));
        // This count is a fetch of OfferCode too and reaches the hook, so the batches have to be
        // compared before it.
        QCOMPARE(lib.codes(), 1000);
    }

    // One file can hold codes of several apps. The key Promo comes from the file name and is the
    // same for both, but the app ID is part of the identity, which gives 111|Promo and 222|Promo.
    void codesOfTwoAppsMakeTwoOffers()
    {
        Library lib;
        CSVParseResult p = parsed({QStringLiteral("A1"), QStringLiteral("A2")}, QStringLiteral("111"));
        p.codes.append({QStringLiteral("B1"), std::nullopt, QStringLiteral("222")});
        p.codes.append({QStringLiteral("B2"), std::nullopt, QStringLiteral("222")});
        const ImportSummary s = lib.import(p, QStringLiteral("Promo.csv"), std::nullopt, std::nullopt);
        QCOMPARE(s.appAdamIds, (QStringList{"111", "222"}));
        QCOMPARE(s.offerIdentities, (QStringList{"111|Promo", "222|Promo"}));
        QCOMPARE(s.message({QStringLiteral("Alpha"), QStringLiteral("Beta")}), QStringLiteral("Added 4 codes across 2 apps."));
        QCOMPARE(lib.ctx->fetch<CataloguedApp>().size(), 2);
        for (PromoOffer *offer : lib.ctx->fetch<PromoOffer>()) {
            QCOMPARE(offer->offerKey(), QStringLiteral("Promo"));
            QCOMPARE(offer->codes().size(), 2);
            QCOMPARE(offer->app()->adamId(), offer->adamId());
        }
    }

    void codesWithoutAppGoUnderUnassigned()
    {
        Library lib;
        // The word is stored as the app's ID like any other, and displayName turns it into
        // readable text.
        lib.import(parsed({QStringLiteral("X")}, QStringLiteral("unassigned")));
        auto apps = lib.ctx->fetch<CataloguedApp>();
        QCOMPARE(apps.size(), 1);
        QCOMPARE(apps[0]->adamId(), QStringLiteral("unassigned"));
        QCOMPARE(apps[0]->displayName(), QStringLiteral("Codes without an app"));
    }

    void pendingPublicationRefusesNewCodes()
    {
        Library lib;
        lib.import(parsed({QStringLiteral("A"), QStringLiteral("B")}));
        PromoOffer *offer = lib.ctx->fetch<PromoOffer>().value(0);
        offer->setPublicationPending(true);
        offer->setPublicationDetailsJSON(QStringLiteral("{}"));
        lib.ctx->save();

        try {
            // A is already stored and only NEW would be added. The commit is refused as a whole,
            // so the two stored codes remain and no change is left in the context.
            lib.import(parsed({QStringLiteral("A"), QStringLiteral("NEW")}));
            QFAIL("added a code to an offer whose publication is pending");
        } catch (const PromoImportError &error) {
            QCOMPARE(error.code(), PromoImportError::publicationPending);
            QCOMPARE(error.description(), QStringLiteral("Finish the pending publication for this batch before adding more codes."));
        }
        QVERIFY(!lib.ctx->hasChanges());
        QCOMPARE(lib.codes(), 2);
        // A file with nothing new for the pending offer is let through, since it would not change
        // the batch.
        const ImportSummary held = lib.import(parsed({QStringLiteral("B")}));
        QCOMPARE(held.added, 0);
        QCOMPARE(held.skippedExisting, 1);
        // Another app's codes are not held back by this offer.
        QCOMPARE(lib.import(parsed({QStringLiteral("NEW")}, QStringLiteral("222"))).added, 1);
    }

    void failedOfferLookupFailsTheCommit()
    {
        Library lib;
        lib.import(parsed({QStringLiteral("A")}));
        PromoOffer *offer = lib.ctx->fetch<PromoOffer>().value(0);
        offer->setPublicationPending(true);
        offer->setPublicationDetailsJSON(QStringLiteral("{}"));
        lib.ctx->save();
        // The stored offer is pending, and this makes the lookup that would find it fail. Were the
        // failure taken for "no such offer", the commit would pass the pending check and add the
        // code; so the error has to reach the caller.
        lib.ctx->setFetchHookForTesting([](const EntityDescription &e, const FetchDescriptor &) {
            if (e.name == QLatin1String("PromoOffer"))
                throw PlatformError(PlatformError::storeDomain, storeQueryFailed, QStringLiteral("disk I/O error"));
        });
        QVERIFY_THROWS_EXCEPTION(PlatformError, lib.import(parsed({QStringLiteral("NEW")})));
        lib.ctx->setFetchHookForTesting({});
        QVERIFY(!lib.ctx->hasChanges());
        QCOMPARE(lib.codes(), 1);
    }

    // Uses a store on disk, because the last part has to see what a later save really wrote.
    void failedSaveUndoesTheCommitOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Library.store"));
        auto container = ModelContainer::open(librarySchema(), path);
        ModelContext *ctx = container->mainContext();
        FixedClock clock(importTime);
        importReviewedCodes(parsed({QStringLiteral("OLD")}, QStringLiteral("111"), QStringLiteral("Spring")),
                            QStringLiteral("Spring.csv"), ctx, std::nullopt, QStringLiteral("acct"), std::nullopt, clock);
        PromoOffer *offer = ctx->fetch<PromoOffer>().value(0);
        CataloguedApp *app = offer->app();
        app->setName(QStringLiteral("Alpha")); // someone else's unsaved change

        // The commit does its own save, so the failure hits it after its rows have been made in
        // the context.
        ctx->failNextSaveForTesting();
        CSVParseResult p = parsed({QStringLiteral("N1"), QStringLiteral("N2")});
        p.codes.append({QStringLiteral("Z1"), std::nullopt, QStringLiteral("999")}); // a new app too
        // The new intent gives the codes an identity of their own, and 999 is an app not yet
        // stored. Codes, offers and an app all have to be taken back.
        QVERIFY_THROWS_EXCEPTION(PlatformError, importReviewedCodes(p, QStringLiteral("Spring.csv"), ctx, classification(QStringLiteral("Renamed")),
                                                                    QStringLiteral("acct"), QStringLiteral("intent-1"), clock));
        // The commit's rows and writes are gone; the other change stays.
        QCOMPARE(ctx->fetch<OfferCode>().size(), 1);
        QCOMPARE(ctx->fetch<CataloguedApp>().size(), 1);
        QCOMPARE(ctx->fetch<PromoOffer>().size(), 1);
        QCOMPARE(offer->name(), QStringLiteral("Spring"));
        QCOMPARE(offer->codes().size(), 1);
        QCOMPARE(app->codes().size(), 1);
        QCOMPARE(app->name(), QStringLiteral("Alpha"));
        // The unsaved name Alpha is what remains. Undoing the commit by rolling back the whole
        // context would lose it.
        QVERIFY(ctx->hasChanges());

        ctx->save(); // the next, unrelated save writes none of the failed commit
        // The first container goes before the file is opened again, so the checks below read what
        // reached the disk and not objects in memory. The pointers taken from it are not used
        // after this.
        container.reset();
        auto reopened = ModelContainer::open(librarySchema(), path);
        ModelContext *again = reopened->mainContext();
        QCOMPARE(again->fetch<OfferCode>().size(), 1);
        QCOMPARE(again->fetch<PromoOffer>().size(), 1);
        QCOMPARE(again->fetch<CataloguedApp>().value(0)->name(), QStringLiteral("Alpha"));
    }

    void namesOfExistingOffers_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("fileOfferName");
        QTest::addColumn<QString>("name");
        // A custom name beats the name in the file. Otherwise a file name that is not blank
        // replaces the old one, and a blank one, here two spaces, leaves it as it was.
        QTest::newRow("custom name kept") << true << "Autumn" << "Reviewed";
        QTest::newRow("file name taken") << false << "Autumn" << "Autumn";
        QTest::newRow("empty file name ignored") << false << "  " << "Reviewed";
    }
    void namesOfExistingOffers()
    {
        QFETCH(bool, custom);
        QFETCH(QString, fileOfferName);
        QFETCH(QString, name);
        Library lib;
        lib.import(parsed({QStringLiteral("A")}));
        PromoOffer *offer = lib.ctx->fetch<PromoOffer>().value(0);
        offer->setName(QStringLiteral("Reviewed"));
        offer->setNameIsCustom(custom);
        lib.ctx->save();
        lib.import(parsed({QStringLiteral("B")}, QStringLiteral("111"), fileOfferName));
        QCOMPARE(offer->name(), name);
        // The second code joins the same offer even when the file calls it Autumn, because the
        // identity comes from Spring.csv and not from the displayed name.
        QCOMPARE(offer->codes().size(), 2);
    }

    void classificationIsWrittenIntoTheOffer()
    {
        Library lib;
        lib.import(parsed({QStringLiteral("A")}), QStringLiteral("Spring.csv"), classification());
        PromoOffer *offer = lib.ctx->fetch<PromoOffer>().value(0);
        // A reviewed classification marks the name as custom, so names in later files no longer
        // replace it.
        QVERIFY(offer->nameIsCustom());
        QCOMPARE(offer->name(), QStringLiteral("Spring"));
        QCOMPARE(offer->productKind(), QStringLiteral("consumable"));
        QCOMPARE(offer->offerKind(), QStringLiteral("paid"));
        QCOMPARE(offer->details(), std::optional<WharfenPromoDetails>(classification().details));

        QSignalSpy applied(offer, &PromoOffer::detailsJSONChanged);
        lib.import(parsed({QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}), QStringLiteral("Spring.csv"),
                   classification(QStringLiteral("Summer")));
        // The custom mark holds off names from files, but not a new classification: Spring becomes
        // Summer in the same offer.
        QCOMPARE(offer->name(), QStringLiteral("Summer"));
        QCOMPARE(applied.count(), 1); // once per offer and commit, not per code
    }

    // The same two codes are added twice, because the intent is part of the identity and the
    // second commit finds nothing under its own. Four codes in two offers are the result.
    void importIntentsKeepCommitsApart()
    {
        Library lib;
        const CSVParseResult p = parsed({QStringLiteral("A"), QStringLiteral("B")});
        QCOMPARE(lib.import(p, QStringLiteral("Spring.csv"), std::nullopt, QStringLiteral("acct"), QStringLiteral("one")).added, 2);
        QCOMPARE(lib.import(p, QStringLiteral("Spring.csv"), std::nullopt, std::nullopt, QStringLiteral("two")).added, 2);
        QCOMPARE(lib.codes(), 4);
        QStringList identities;
        // Sorted by identity, so the expected list can be written down in a fixed order.
        for (PromoOffer *offer : lib.ctx->fetch<PromoOffer>({Predicate(), {{QStringLiteral("identity"), true}}})) {
            identities.append(offer->identity());
            // The intents passed in are "one" and "two", yet the offer holds a UUID in capitals,
            // so the stored ID is not the plain text of the intent.
            QVERIFY(uuid::isUuidText(offer->importIntentID()));
            QCOMPARE(offer->importIntentID(), offer->importIntentID().toUpper());
        }
        // With an intent but no account the scope part reads local, where an import without an
        // intent would have no scope part at all.
        QCOMPARE(identities, (QStringList{"account:acct:import:one:111|Spring", "account:local:import:two:111|Spring"}));
    }

    void unscopedCommitLinksOrphanCodesFirst()
    {
        Library lib;
        // Three stored codes without an offer. O1 and O2 have no offer ID and are grouped by their
        // file as Winter; O3 has the ID 987, which becomes the key, while its file x.csv gives the
        // name x.
        for (const auto &[code, file, offerID] : QList<std::tuple<QString, QString, QString>>{
                 {"O1", "Winter.csv", ""}, {"O2", "Winter.csv", ""}, {"O3", "x.csv", "987"}}) {
            auto *c = new OfferCode(QStringLiteral("111|") + code, code, QString(), QStringLiteral("111"), offerID, file, importTime,
                                    std::nullopt, std::nullopt);
            lib.ctx->insert(c);
        }
        lib.ctx->save();
        lib.import(parsed({QStringLiteral("N")}), QStringLiteral("Spring.csv"), std::nullopt, std::nullopt);
        QStringList offers;
        for (PromoOffer *offer : lib.ctx->fetch<PromoOffer>({Predicate(), {{QStringLiteral("identity"), true}}}))
            offers.append(offer->identity() + QLatin1Char('=') + offer->name() + QLatin1Char('/') + QString::number(offer->codes().size()));
        // The newly imported code gets the offer 111|Spring with the default name Offer, as
        // neither the parse result nor a classification names it.
        QCOMPARE(offers, (QStringList{"111|987=x/1", "111|Spring=Offer/1", "111|Winter=Winter/2"}));
        // A relation to nullptr finds the codes that still have no offer; none may be left.
        QVERIFY(lib.ctx->fetch<OfferCode>({Predicate::relatedTo(QStringLiteral("offer"), nullptr)}).isEmpty());
        QCOMPARE(lib.ctx->fetch<CataloguedApp>().size(), 1);
    }

    void parsedExportCommitsUnderItsOfferId()
    {
        Library lib;
        // The app comes from the column 555 and the offer ID from the file name: 987 is taken, and
        // the " (2)" a repeated download adds is not part of it.
        const CSVParseResult p = PromoCSVParser::parse(QStringLiteral("Offer Code,App Apple ID\nAAA111,555\n\nBBB222,555\n"),
                                                       QStringLiteral("OfferCodeOneTimeUseCodes_987 (2).csv"));
        const ImportSummary s = lib.import(p, QStringLiteral("OfferCodeOneTimeUseCodes_987 (2).csv"));
        QCOMPARE(s.added, 2);
        // Compared with the parser's own count, so the test does not fix how many lines count as
        // blank.
        QCOMPARE(s.skippedInvalid, p.skippedBlank);
        QCOMPARE(s.offerID, std::optional<QString>(QStringLiteral("987")));
        // The offer ID takes the place of the file name as the key. The same export saved under
        // another copy number would thus meet this offer again.
        QCOMPARE(s.offerIdentities, QStringList{"account:acct:555|987"});
        for (OfferCode *code : lib.ctx->fetch<OfferCode>())
            QCOMPARE(code->offerID(), QStringLiteral("987"));
        QCOMPARE(lib.ctx->fetch<PromoOffer>().value(0)->name(), QStringLiteral("Offer"));
    }

    void fileWithoutCodesCommitsNothing()
    {
        Library lib;
        lib.import(parsed({QStringLiteral("A")}));
        // An unsaved change of someone else: a save of the commit would
        // write it.
        CataloguedApp *app = lib.ctx->fetch<CataloguedApp>().value(0);
        app->setName(QStringLiteral("Alpha"));
        int saves = 0;
        // Connected after the first import, so only a save made for the empty file would be
        // counted.
        QObject::connect(lib.ctx, &ModelContext::didSave, [&] { ++saves; });
        const ImportSummary s = lib.import(parsed({}), QStringLiteral("Empty.csv"));
        QCOMPARE(s.added + s.skippedExisting, 0);
        QCOMPARE(s.message({}), QStringLiteral("No codes found in Empty.csv."));
        QCOMPARE(saves, 0);
        // The name Alpha must still be waiting: a file without codes may not write out changes
        // that belong to others.
        QVERIFY(lib.ctx->hasChanges());
        QCOMPARE(lib.ctx->fetch<CataloguedApp>().size(), 1);
        QCOMPARE(lib.ctx->fetch<PromoOffer>().size(), 1);
    }

    void cancelledImportCanBeMadeAgainBeforeTheDeletionIsSaved()
    {
        Library lib;
        const CSVParseResult p = parsed(codeRange(5));
        lib.import(p);
        // Cancelling an import that was never sent deletes its offer, with
        // its codes; the deletion is saved with the next import.
        lib.ctx->deleteObject(lib.ctx->fetch<PromoOffer>().value(0));
        // The fetch no longer shows the codes, although their deletion has not reached the store
        // yet.
        QCOMPARE(lib.codes(), 0);
        const ImportSummary again = lib.import(p);
        // The new rows have the same identities as the deleted ones. The lookup must not take
        // those for existing codes, and a single save has to carry both the deletion and the new
        // rows.
        QCOMPARE(again.added, 5);
        QCOMPARE(again.skippedExisting, 0);
        QVERIFY(!lib.ctx->hasChanges());
        QCOMPARE(lib.codes(), 5);
        QCOMPARE(lib.ctx->fetch<PromoOffer>().size(), 1);
        QCOMPARE(lib.ctx->fetch<PromoOffer>().value(0)->codes().size(), 5);
    }

    // With neighbouring codes a microsecond apart, sorting by import time gives back the file
    // order. Sorting by text would start with C000000, which stands last in this file.
    void codesAreHandedOutInFileOrder()
    {
        // Codes whose text sorts against the file order, all imported
        // within one tick of the clock.
        QStringList codes = codeRange(20'000);
        std::reverse(codes.begin(), codes.end());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Library.store"));
        {
            // The inner block ends the first container before the store is opened again. The order
            // must then come from stored values and not from a list still in memory.
            auto container = ModelContainer::open(librarySchema(), path);
            FixedClock clock(importTime);
            QCOMPARE(importReviewedCodes(parsed(codes), QStringLiteral("Spring.csv"), container->mainContext(), std::nullopt,
                                         QStringLiteral("acct"), std::nullopt, clock)
                         .added,
                     20'000);
        }
        auto container = ModelContainer::open(librarySchema(), path);
        const QList<OfferCode *> unused = container->mainContext()->fetch<PromoOffer>().value(0)->unusedCodes();
        QCOMPARE(unused.size(), 20'000);
        QStringList handedOut;
        for (OfferCode *code : unused)
            handedOut.append(code->code());
        // Looks at the first five alone, so a wrong order shows up in a short list before all
        // 20'000 are compared.
        QCOMPARE(handedOut.mid(0, 5), codes.mid(0, 5));
        QCOMPARE(handedOut, codes);
        // The spacing starts at zero: the first code has exactly the time of the clock.
        QCOMPARE(unused.first()->importedAt(), importTime);
    }
};

// Runs without a GUI application, as the store and its models need no window. The moc file is
// included below because a class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImportStore)
#include "tst_importstore.moc"
