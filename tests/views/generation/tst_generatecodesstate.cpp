/*
 * Checks the rules behind the code generation form without a widget: start values, choices,
 * validation, the request built from the fields and what a saved request offers. The fixture
 * supplies controller, fake service, settings and clock. The usual path sets up the answers, calls
 * makeReady, loads through loadedState, then changes a field and reads what follows from it.
 * Actions such as press() need settle() before their result can be read, as answers arrive later.
 * Several tests store intents in the generation controller and read the state without appear(), so
 * that no load touches them.
 */
#include "generation/WharfenCodeGenerationController.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/views/generation/GenerateFixture.h"
#include "views/generation/GenerateCodesState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace kippet;
using namespace kippet::generatetest;
using generationview::GenerateButton;
using generationview::GenerateCodesState;
using generationview::KippetGenerateDefaults;
using testsupport::FakeWharfenService;

namespace {

// Both have the form that requestBuilder expects of a request id: upper-case hex digits in groups
// of 8, 4, 4, 4 and 12. The first group differs, so a failed comparison shows at a glance which
// request was meant.
const QString stateIntentA = QStringLiteral("AAAAAAAA-1B2C-4D5E-8F90-A1B2C3D4E5F6");
const QString stateIntentB = QStringLiteral("BBBBBBBB-1B2C-4D5E-8F90-A1B2C3D4E5F6");

// Copies the fixture's purchase and changes what identifies it. The picker's key joins kind and
// id, so id "2" of kind "iap" is chosen as "iap:2". The name carries the id as well ("Purchase
// 2"), which lets a test see whose options filled the form.
WharfenApplePurchase statePurchase(const QString &id, const QString &kind = QStringLiteral("subscription"))
{
    WharfenApplePurchase purchase = testsupport::generationOptions().purchase;
    purchase.id = id;
    purchase.kind = kind;
    purchase.name = QStringLiteral("Purchase ") + id;
    return purchase;
}

// A sheet that showed and finished loading (one purchase, its options applied).
std::unique_ptr<GenerateCodesState> loadedState(GenerateFixture &f)
{
    // Call makeReady first. appear() starts the loads and settle() runs them to their end; a
    // failure stops the program, since QVERIFY cannot return from a function with a result. Tests
    // declare the fixture before the state, so the state is destroyed first.
    auto state = f.makeState();
    state->appear();
    if (!f.settle(*state))
        qFatal("the sheet did not finish loading");
    return state;
}

} // namespace

// Test columns travel through QVariant, which has to know these optional types. The macro belongs
// at global scope and ahead of the first use of the type in a column.
Q_DECLARE_METATYPE(std::optional<WharfenPromoPolicy>)
Q_DECLARE_METATYPE(std::optional<KippetGenerateDefaults>)

class TestGenerateCodesState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The scope tells whose data the form holds: the app id, the service's base URL and two ids
    // from the session. Without a session the last three are empty but their colons stay, which
    // gives "p1:::". scopeChangeResets relies on this value, as a change in one part makes a new
    // scope and resets the form.
    void scopeWithoutSession()
    {
        GenerateFixture f;
        auto state = f.makeState();
        QCOMPARE(state->currentScope(), QStringLiteral("p1:::"));
        f.makeReady();
        QCOMPARE(state->currentScope(),
                 QStringLiteral("p1:") + f.session().baseURL.toString() + QStringLiteral(":ws_1:mem_1"));
    }

    // Stored as one entry per app, whatever the id holds; both members are
    // needed to read it back.
    void defaultsStorage()
    {
        GenerateFixture f;
        auto settings = f.settings();
        // QSettings takes "/" as a group separator and turns "\" into one, so this id used
        // directly as a key would end up in nested groups. No child groups and exactly one key
        // show that the id was made into a flat key.
        KippetGenerateDefaults::save(QStringLiteral("a/b\\c"), *settings, {250, 20});
        QCOMPARE(settings->childGroups(), QStringList());
        QCOMPARE(settings->allKeys().size(), 1);
        const auto back = KippetGenerateDefaults::load(QStringLiteral("a/b\\c"), *settings);
        QVERIFY(back);
        QCOMPARE(back->count, 250);
        QCOMPARE(back->webCount, 20);
        // The id "a/b" is a prefix of the stored one and must not find its entry.
        QVERIFY(!KippetGenerateDefaults::load(QStringLiteral("a/b"), *settings));

        // The key is taken from the entry that save() made, so the test need not know how an id
        // becomes a key and can still write raw JSON below.
        const QString key = settings->allKeys().first();
        // The four writes and reads here mark out what load() accepts: unknown members are
        // ignored, a missing webCount makes the whole entry unusable, and a quantity given as the
        // string "250" is refused and not converted.
        settings->setValue(key, QByteArray(R"({"count":250,"extra":true})"));
        QVERIFY(!KippetGenerateDefaults::load(QStringLiteral("a/b\\c"), *settings));
        settings->setValue(key, QByteArray(R"({"count":250,"webCount":3,"extra":true})"));
        QCOMPARE(KippetGenerateDefaults::load(QStringLiteral("a/b\\c"), *settings)->webCount, 3);
        settings->setValue(key, QByteArray(R"({"count":"250","webCount":3})"));
        QVERIFY(!KippetGenerateDefaults::load(QStringLiteral("a/b\\c"), *settings));
    }

    // What the form starts with: saved defaults, else the account's policy.
    void startValues_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: nothing stored
        QTest::addColumn<std::optional<WharfenPromoPolicy>>("policy");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("webCount");
        QTest::addColumn<bool>("website");
        using P = std::optional<WharfenPromoPolicy>;
        // Saved values win over the policy: 20 is used, not the policy's 30.
        QTest::newRow("saved 250/20") << QByteArray(R"({"count":250,"webCount":20})") << P(synctest::policy(5, 30))
                                      << qint64(250) << qint64(20) << true;
        // A saved share of 0 is a choice and not a gap. The policy's 30 must not fill it, and the
        // switch stays off.
        QTest::newRow("saved without Promo Page stays off")
            << QByteArray(R"({"count":250,"webCount":0})") << P(synctest::policy(5, 30)) << qint64(250) << qint64(0)
            << false;
        // The entry is dropped as a whole: its 250 is not used either, and the quantity starts at
        // 500.
        QTest::newRow("saved without webCount is ignored")
            << QByteArray(R"({"count":250})") << P() << qint64(500) << qint64(0) << false;
        QTest::newRow("policy 30") << QByteArray() << P(synctest::policy(5, 30)) << qint64(500) << qint64(30) << true;
        // The share cannot be larger than the batch, so the smaller of 800 and 500 is taken.
        QTest::newRow("policy 800 is capped at the count")
            << QByteArray() << P(synctest::policy(5, 800)) << qint64(500) << qint64(500) << true;
        QTest::newRow("no policy") << QByteArray() << P() << qint64(500) << qint64(0) << false;
    }

    void startValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<WharfenPromoPolicy>, policy);
        GenerateFixture f;
        if (!stored.isEmpty()) {
            // save() is called with throwaway values just to create the key, whose value is then
            // replaced by the row's text. That way a row can hold an entry without webCount. It
            // happens before the state loads, because the start values are taken then.
            KippetGenerateDefaults::save(QStringLiteral("p1"), *f.settings(), {1, 1});
            auto settings = f.settings();
            settings->setValue(settings->allKeys().first(), stored);
        }
        f.makeReady(policy);
        auto state = loadedState(f);
        QTEST(state->count(), "count");
        QTEST(state->webCount(), "webCount");
        QTEST(state->website(), "website");
    }

    // The purchase picker: one purchase is chosen without the user's help,
    // several wait for the choice, a paid app without purchases offers the
    // download (which needs no action bar).
    void purchaseChoice()
    {
        {
            // With a single purchase, loading alone selects it and applies its options, so all the
            // fields checked below are filled without a call to a setter.
            GenerateFixture f;
            f.makeReady();
            auto state = loadedState(f);
            QCOMPARE(state->purchaseKeys(), QStringList{QStringLiteral("subscription:1")});
            QCOMPARE(state->purchaseKey(), QStringLiteral("subscription:1"));
            QVERIFY(state->selectedOptions());
            QCOMPARE(state->offerID(), QStringLiteral("offer-1")); // the free, active offer
            QCOMPARE(state->referenceName(), QStringLiteral("Pro Monthly"));
            QCOMPARE(state->expiresOn(), QStringLiteral("2026-04-15"));
            QCOMPARE(state->duration(), QStringLiteral("ONE_MONTH"));
            QCOMPARE(state->customers().size(), 2);
            QCOMPARE(state->actionBarMode(), generationview::ActionBarMode::buttons);
            // The counterpart of appear(): a load still running afterwards leaves the form alone,
            // as purchaseOptionsFollowTheChoice shows.
            state->disappear();
        }
        {
            GenerateFixture f;
            f.servePurchases({statePurchase("1"), statePurchase("2", QStringLiteral("iap"))});
            f.makeReady();
            auto state = loadedState(f);
            QCOMPARE(state->purchaseKeys().size(), 2);
            QCOMPARE(state->purchaseKey(), QString());
            // The list itself has loaded; what is missing is the choice. The message therefore
            // asks for a purchase, and the first button stays disabled until there is one.
            QVERIFY(state->purchaseChoicesLoaded());
            QCOMPARE(state->validationMessage(), QStringLiteral("Choose a purchase to load its offers."));
            QCOMPARE(state->validationLine(), QStringLiteral("Choose a purchase to load its offers."));
            QVERIFY(!state->buttons().first().enabled);
            // The fixture's options answer still describes its own purchase, not iap:2. The state
            // has to compare the two, or the form would show offers that do not belong to the
            // choice.
            state->setPurchaseKey(QStringLiteral("iap:2"));
            QVERIFY(f.settle(*state));
            QVERIFY(!state->selectedOptions()); // the service's options belong to another purchase
            state->disappear();
        }
        {
            GenerateFixture f;
            f.servePurchases({});
            f.app().appStoreId = QStringLiteral("123");
            // The pricing carries the app's own store id, 123, and the fixture's present time, so
            // it speaks for this app as of now. It is attached before makeReady, ahead of the
            // load.
            WharfenDownloadPricing paid{QStringLiteral("paid"), f.clock->now().toString(Qt::ISODate),
                                        QStringLiteral("123"), false, std::nullopt};
            f.app().purchaseAvailability = WharfenPurchaseAvailability{};
            f.app().purchaseAvailability->downloadPricing = paid;
            f.makeReady();
            auto state = loadedState(f);
            QVERIFY(state->hasPaidDownload());
            // With an empty purchase list the download is the one key left, so it is chosen like a
            // single purchase. No generation request can be built for it, which is why there is no
            // action bar.
            QCOMPARE(state->purchaseKeys(), QStringList{GenerateCodesState::appDownloadKey});
            QCOMPARE(state->purchaseKey(), GenerateCodesState::appDownloadKey);
            QCOMPARE(state->actionBarMode(), generationview::ActionBarMode::absent);
            QVERIFY(!state->request());
            state->disappear();
        }
    }

    void validation_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("website");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("webCount");
        QTest::addColumn<bool>("passes");
        // With the switch on in production, the share must lie between 1 and the quantity. 10 of
        // 10 is the upper edge, while 11 and 0 fall just outside on either side. With the switch
        // off, or in the sandbox, a share of 0 is accepted.
        QTest::newRow("10 of 10") << "production" << true << qint64(10) << qint64(10) << true;
        QTest::newRow("11 of 10") << "production" << true << qint64(10) << qint64(11) << false;
        QTest::newRow("0 shared") << "production" << true << qint64(10) << qint64(0) << false;
        QTest::newRow("share off") << "production" << false << qint64(10) << qint64(0) << true;
        QTest::newRow("sandbox skips the share") << "sandbox" << true << qint64(10) << qint64(0) << true;
    }

    void validation()
    {
        QFETCH(QString, environment);
        QFETCH(bool, website);
        QFETCH(qint64, count);
        QFETCH(qint64, webCount);
        QFETCH(bool, passes);
        GenerateFixture f;
        f.makeReady();
        auto state = loadedState(f);
        // The order of the setters matters, because each one can adjust later fields. Going to the
        // sandbox turns the switch off, so the environment comes before setWebsite. A quantity
        // below the share cuts the share, so setWebCount comes last: with 11 set first,
        // setCount(10) would bring it down to 10 and the "11 of 10" row would pass.
        state->setEnvironment(environment);
        state->setCount(count);
        state->setWebsite(website);
        state->setWebCount(webCount);
        const auto message = state->validationMessage();
        if (passes)
            QCOMPARE(message, std::optional<QString>());
        else
            QCOMPARE(message, QStringLiteral("Choose between one and the batch quantity for the Promo Page, or turn "
                                             "the Promo Page off."));
        // In the sandbox the request carries a share of 0 although the row turned the switch on;
        // in production it carries the number set above.
        if (passes)
            QCOMPARE(state->request()->webCodeCount, environment == QLatin1String("sandbox") ? 0 : webCount);
        // Pressed anyway (a key, a button drawn for other values): it
        // checks again and refuses what the form refuses.
        state->press(GenerateButton::Kind::generate);
        QVERIFY(f.settle(*state));
        // Counted at the service, so a refused form is shown to have sent nothing, and an accepted
        // one to have sent exactly one request.
        QCOMPARE(f.jobs->prepare.count(), passes ? 1 : 0);
        state->disappear();
    }

    // The form without options, and without a live record to build on.
    void validationWithoutOptions()
    {
        GenerateFixture f;
        f.makeReady();
        // appear() is not called, so no options are there: the message asks for a purchase, and
        // request() gives nothing.
        auto state = f.makeState();
        QCOMPARE(state->validationMessage(), QStringLiteral("Choose a purchase to load its offers."));
        QVERIFY(!state->request());

        auto loaded = loadedState(f);
        // The state still holds the options it loaded for p1. Validation has to look at the live
        // list each time and not rely on what was there at loading, or a batch could be prepared
        // for an app that is gone.
        f.controller->setProducts({f.products.last()}); // the app left the live list
        QCOMPARE(loaded->validationMessage(), QStringLiteral("Sync Wharfen before preparing this batch."));
        loaded->disappear();
    }

    void requestBuilder()
    {
        GenerateFixture f;
        f.makeReady();
        auto state = loadedState(f);
        state->setOfferID(GenerateCodesState::newOfferKey);
        // Names are trimmed at both ends, so "Spring Free" is what gets sent. The public name
        // below is made of blanks alone, counts as none, and its member is left out of the body.
        state->setReferenceName(QStringLiteral("  Spring Free \n"));
        state->setPublicName(QStringLiteral(" \n\t "));
        // Given in an order other than the one expected in the body. Regions are kept in a QSet,
        // which has no fixed order, so the request has to sort them: CAN before USA, and likewise
        // expiredSubscribers before newCustomers.
        state->setCustomers({QStringLiteral("newCustomers"), QStringLiteral("expiredSubscribers")});
        state->setTerritories({QStringLiteral("USA"), QStringLiteral("CAN")});
        state->setAutoRenew(true);
        state->setIntroEligibility(QStringLiteral("stackWithIntroOffers"));

        // Two requests from an unchanged form differ in their id and in nothing else. To show
        // this, the first id is put into a copy of the second request and the two are compared as
        // a whole.
        const auto first = state->request();
        const auto second = state->request();
        QVERIFY(first && second);
        QVERIFY(first->requestId != second->requestId);
        // QUuid's own default text has braces and lower-case letters, so the id needs both changed
        // to fit this pattern.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(first->requestId)
                    .hasMatch());
        WharfenGenerationRequest same = *second;
        same.requestId = first->requestId;
        QCOMPARE(same, *first);

        // Read back from the encoded bytes, because a member that is left out can be told from an
        // empty one there. With a new offer chosen, appleOfferId must be absent.
        const QJsonObject body = QJsonDocument::fromJson(first->encoded()).object();
        QVERIFY(!body.contains(QStringLiteral("publicName")));
        QVERIFY(!body.contains(QStringLiteral("appleOfferId")));
        const QJsonObject offer = body.value(QStringLiteral("newOffer")).toObject();
        QCOMPARE(offer.value(QStringLiteral("referenceName")).toString(), QStringLiteral("Spring Free"));
        QCOMPARE(offer.value(QStringLiteral("customerEligibility")).toVariant().toStringList(),
                 (QStringList{QStringLiteral("expiredSubscribers"), QStringLiteral("newCustomers")}));
        QCOMPARE(offer.value(QStringLiteral("territoryIds")).toVariant().toStringList(),
                 (QStringList{QStringLiteral("CAN"), QStringLiteral("USA")}));
        QCOMPARE(offer.value(QStringLiteral("autoRenewEnabled")).toBool(), true);
        QCOMPARE(offer.value(QStringLiteral("duration")).toString(), QStringLiteral("ONE_MONTH"));

        // Renewal switched off replaces an introductory offer.
        state->setAutoRenew(false);
        // "stackWithIntroOffers" was set above and is replaced in the form's own field, so the
        // form shows the same value that a request would carry.
        QCOMPARE(state->introEligibility(), QStringLiteral("replaceIntroOffers"));

        // An existing offer: no new offer at all; an empty choice: neither.
        state->setOfferID(QStringLiteral("offer-1"));
        QCOMPARE(state->request()->appleOfferId, QStringLiteral("offer-1"));
        QVERIFY(!state->request()->newOffer);
        state->setOfferID(QString());
        // request() still gives a value here. It does not itself insist on an offer; it leaves
        // both members unset.
        QVERIFY(!state->request()->newOffer && !state->request()->appleOfferId);
        state->disappear();
    }

    void requestForNonSubscription()
    {
        GenerateFixture f;
        // The purchase list and the options answer both have to name iap 7. If they differed, the
        // state would drop the options, as purchaseChoice shows, and there would be no new offer
        // to fill in.
        f.servePurchases({statePurchase("7", QStringLiteral("iap"))});
        auto options = testsupport::generationOptions(QStringLiteral("iap"));
        options.purchase = statePurchase("7", QStringLiteral("iap"));
        f.serveOptions(options);
        f.makeReady();
        auto state = loadedState(f);
        QCOMPARE(state->purchaseKey(), QStringLiteral("iap:7"));
        state->setOfferID(GenerateCodesState::newOfferKey);
        const QJsonObject offer =
            QJsonDocument::fromJson(state->request()->encoded()).object().value(QStringLiteral("newOffer")).toObject();
        // The list has to match exactly, which shows that subscription members such as duration
        // and autoRenewEnabled are left out and not sent empty. keys() returns the names sorted,
        // so the expected list is in that order.
        QCOMPARE(offer.keys(), (QStringList{QStringLiteral("customerEligibility"), QStringLiteral("referenceName"),
                                            QStringLiteral("territoryIds")}));
        state->disappear();
    }

    void referenceName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The limit is 64 UTF-16 units, the way QString counts, and a cut never splits what a
        // reader sees as one character. An emoji here takes two units: after 63 letters it would
        // end at 65, so it is dropped whole and 63 remain.
        const QString a63(63, QLatin1Char('a'));
        QTest::newRow("short") << "Pro Monthly" << "Pro Monthly";
        QTest::newRow("exactly 64") << QString(64, QLatin1Char('b')) << QString(64, QLatin1Char('b'));
        QTest::newRow("70 letters") << QString(70, QLatin1Char('c')) << QString(64, QLatin1Char('c'));
        QTest::newRow("emoji across the limit") << a63 + QStringLiteral("\U0001F600tail") << a63;
        // 62 letters and the two units of the emoji make exactly 64, so the emoji stays and just
        // "tail" is cut.
        QTest::newRow("emoji inside the limit")
            << QString(62, QLatin1Char('a')) + QStringLiteral("\U0001F600tail") << QString(62, QLatin1Char('a')) + QStringLiteral("\U0001F600");
        // The letter and its accent are units 64 and 65. A plain cut at 64 would leave a bare "e",
        // so both go.
        QTest::newRow("combining accent across the limit") << a63 + QStringLiteral("e\u0301xyz") << a63;
        // A flag is two symbols of two units each, and 61 + 4 = 65. Cutting at 63 would leave half
        // of the pair, which no longer shows the flag, so the text goes back to 61.
        QTest::newRow("flag across the limit")
            << QString(61, QLatin1Char('a')) + QStringLiteral("\U0001F1FA\U0001F1F8") << QString(61, QLatin1Char('a'));
    }

    void referenceName()
    {
        QFETCH(QString, name);
        QTEST(generationview::defaultReferenceName(name), "expected");
    }

    void pacificExpiry_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        // The default expiry is the calendar date in this zone plus three months, with the day
        // lowered to the last day of the month where needed. The rows use local and UTC times to
        // show that the Pacific date counts, whichever way the moment is given.
        const QTimeZone la("America/Los_Angeles");
        // Three months on would be 31 April, which does not exist, so the day becomes 30.
        QTest::newRow("end of January, into daylight time")
            << QDateTime(QDate(2026, 1, 31), QTime(12, 0), la) << "2026-04-30";
        // Pacific time is eight hours behind UTC in winter: 07:30 on 1 February in UTC is 23:30 on
        // 31 January there. Counting starts from January and gives 30 April.
        QTest::newRow("late evening in Pacific, next day in UTC")
            << QDateTime(QDate(2026, 2, 1), QTime(7, 30), Qt::UTC) << "2026-04-30";
        // One hour later it is 00:30 on 1 February in Pacific time, so the result moves on to 1
        // May.
        QTest::newRow("just after midnight in Pacific")
            << QDateTime(QDate(2026, 2, 1), QTime(8, 30), Qt::UTC) << "2026-05-01";
        // 30 February becomes 28. In UTC this moment is already 1 December, so counting there
        // would give 1 March instead.
        QTest::newRow("November, out of daylight time")
            << QDateTime(QDate(2026, 11, 30), QTime(23, 30), la) << "2027-02-28";
        QTest::newRow("on the day daylight time starts")
            << QDateTime(QDate(2026, 12, 8), QTime(2, 30), la) << "2027-03-08";
        // February 2028 has 29 days, so the day goes from 30 to 29 and not to 28.
        QTest::newRow("leap year") << QDateTime(QDate(2027, 11, 30), QTime(9, 0), la) << "2028-02-29";
    }

    void pacificExpiry()
    {
        QFETCH(QDateTime, now);
        QTEST(generationview::defaultExpiry(now), "expected");
    }

    // The Promo Page share follows the quantity, the switch and the environment.
    void changeRules()
    {
        GenerateFixture f;
        f.makeReady(synctest::policy(5, 50));
        auto state = loadedState(f);
        QCOMPARE(state->webCount(), 50);
        state->setWebsite(false);
        QCOMPARE(state->webCount(), 0);
        // The quantity changes while the switch is off. The limit is applied when it goes on again
        // and the share of 0 is filled from the policy: the smaller of 50 and 20.
        state->setCount(20);
        state->setWebsite(true);
        QCOMPARE(state->webCount(), 20); // policy 50, count 20
        state->setWebsite(false);
        state->setWebCount(7);
        state->setWebsite(true);
        QCOMPARE(state->webCount(), 7); // a share already chosen stays
        // A quantity below the share pulls the share down with it, from 7 to 5.
        state->setCount(5);
        QCOMPARE(state->webCount(), 5);
        // A quantity of 0 is not used as a limit. The share stays at 5, so it is not lost if
        // another quantity follows.
        state->setCount(0);
        QCOMPARE(state->webCount(), 5);
        state->setCount(500);
        state->setEnvironment(QStringLiteral("sandbox")); // sandbox range 1..100
        // 500 lies outside the sandbox range, and the quantity goes to the lower end, 1, not to
        // the nearer end, 100.
        QCOMPARE(state->count(), 1);
        QVERIFY(!state->website());
        QCOMPARE(state->webCount(), 0);
        state->setEnvironment(QStringLiteral("production"));
        // Returning to production does not turn the switch back on; the sandbox cleared it for
        // good, and it takes a new setWebsite(true).
        QVERIFY(!state->website());
        state->disappear();
    }

    // A stale id falls back to the app's unfinished request; a discarded or
    // finished one is not listed among the earlier requests, one that still
    // needs the device sync is.
    void shownRequest()
    {
        GenerateFixture f;
        f.makeReady();
        auto &generation = f.generation();
        generation.selectProduct(QStringLiteral("p1"), f.session());
        const QDateTime at = f.clock->now();
        // Three requests, one second apart: A is unfinished, B is completed but still waits for
        // the device sync, and the third was discarded before it started. They are saved as one
        // list.
        auto open = testsupport::generationIntent(stateIntentA, QStringLiteral("p1"), at);
        auto finished = testsupport::generationIntent(stateIntentB, QStringLiteral("p1"), at.addSecs(1));
        finished.job = testsupport::generationJob(testsupport::generationRequest(stateIntentB), QStringLiteral("p1"),
                                                  QStringLiteral("completed"), QStringLiteral("none"));
        finished.needsOfflineSync = true;
        auto discarded = testsupport::generationIntent(QStringLiteral("CCCCCCCC-1B2C-4D5E-8F90-A1B2C3D4E5F6"),
                                                       QStringLiteral("p1"), at.addSecs(2));
        discarded.discardedUnstarted = true;
        generation.saveIntents({open, finished, discarded}, f.session());

        auto state = f.makeState();
        state->setActiveIntentID(QStringLiteral("DDDDDDDD-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
        // Compared with the controller's own choice and not with a fixed id, so the test asks for
        // agreement between the two without repeating the rule for that choice.
        QCOMPARE(state->activeIntent()->id, generation.activeIntent(QStringLiteral("p1"))->id);
        state->setActiveIntentID(stateIntentA);
        const auto others = state->otherOpenIntents();
        // The shown request is left out of the others: with A shown the list holds B, with B shown
        // it holds A. The discarded one is in neither.
        QCOMPARE(others.size(), 1);
        QCOMPARE(others.first().id, stateIntentB);
        state->setActiveIntentID(stateIntentB);
        QCOMPARE(state->otherOpenIntents().size(), 1);
        QCOMPARE(state->otherOpenIntents().first().id, stateIntentA);
    }

    // What the action area offers for each state of the shown request.
    void savedRequestButtons_data()
    {
        QTest::addColumn<QString>("status");     // empty: no job
        QTest::addColumn<QString>("nextAction");
        // Names one extra change that savedRequestButtons makes to the intent or its job, such as
        // a quantity of 1200 or the uncertain flag. An empty variant leaves both as the first two
        // columns describe them. continueEnabled applies to the first button alone.
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("continueEnabled");
        QTest::addColumn<QString>("cancelTitle"); // empty: no cancellation button
        // Without a job there is nothing to start or change, so the one button asks for the
        // status; cancelling is still on offer.
        QTest::newRow("no job") << "" << "" << "" << QStringList{"Check Status"} << true << "Cancel";
        // A failed job with no next action would leave the user nothing to do; canRefreshReview is
        // what brings this button.
        QTest::newRow("refreshable") << "failed" << "none" << "refresh" << QStringList{"Refresh Choices"} << true << "Close";
        QTest::newRow("prepared") << "prepared" << "start" << "1200"
                                  << QStringList{"Generate 1,200 Codes", "Change Choices"} << true << "Cancel";
        // The same job as in the row above, but with an outcome that is not known. Starting and
        // changing are no longer offered, and closing takes the place of cancelling.
        QTest::newRow("uncertain") << "prepared" << "start" << "uncertain" << QStringList{"Check Status"} << true
                                   << "Close";
        // This row and the next differ in the candidate alone: the button has the same title but
        // stays disabled until a batch that matches is chosen.
        QTest::newRow("choose batch, none chosen") << "needsCheck" << "chooseBatch" << "" << QStringList{"Use This Batch"}
                                                   << false << "Close";
        QTest::newRow("choose batch, matching") << "needsCheck" << "chooseBatch" << "candidate"
                                                << QStringList{"Use This Batch"} << true << "Close";
        QTest::newRow("review import") << "needsImportReview" << "reviewImport" << "" << QStringList{"Save Codes to Wharfen"}
                                       << true << "Close";
        QTest::newRow("import again") << "needsImportReview" << "reviewImport" << "import" << QStringList{"Try Again"}
                                      << true << "Close";
        // The batch is being created and no step is asked of the user, so the button is there but
        // disabled.
        QTest::newRow("nothing to do") << "creatingBatch" << "none" << "" << QStringList{"Continue"} << false << "Close";
        QTest::newRow("completed, not on this device")
            << "completed" << "none" << "sync" << QStringList{"Sync to This Device"} << true << "Close";
        // Nothing is left to cancel, so "Done" stands alone; the same status with a pending device
        // sync, in the row above, keeps its "Close".
        QTest::newRow("completed") << "completed" << "none" << "" << QStringList{"Done"} << true << "";
    }

    void savedRequestButtons()
    {
        QFETCH(QString, status);
        QFETCH(QString, nextAction);
        QFETCH(QString, variant);
        QFETCH(QStringList, titles);
        QFETCH(bool, continueEnabled);
        QFETCH(QString, cancelTitle);
        // The titles hold numbers written in the default locale, so this is set before they are
        // built: 1200 has to read "1,200" on any machine. The last line of the test sets the C
        // locale in its place.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        GenerateFixture f;
        f.makeReady();
        auto &generation = f.generation();
        generation.selectProduct(QStringLiteral("p1"), f.session());
        auto intent = testsupport::generationIntent(stateIntentA, QStringLiteral("p1"), f.clock->now());
        if (!status.isEmpty()) {
            auto request = testsupport::generationRequest(stateIntentA);
            if (variant == QLatin1String("1200"))
                request.count = 1200;
            intent.job = testsupport::generationJob(request, QStringLiteral("p1"), status, nextAction);
            // The candidate repeats the request's quantity, expiry and environment, so it fits the
            // request. Its id is the one passed to setCandidateID below.
            if (variant == QLatin1String("candidate"))
                intent.job->candidates = {{QStringLiteral("batch-1"), request.count, request.expiresOn,
                                           request.environment, true, std::nullopt}};
        }
        // In the other rows these optional flags are left without a value instead of being set to
        // false, so the state has to take a missing value as no.
        intent.canRefreshReview = variant == QLatin1String("refresh") ? std::optional<bool>(true) : std::nullopt;
        intent.outcomeUncertain = variant == QLatin1String("uncertain");
        intent.needsOfflineSync = variant == QLatin1String("sync") ? std::optional<bool>(true) : std::nullopt;
        // Records an import already begun, together with its body. With it the same review offers
        // "Try Again" where it would otherwise read "Save Codes to Wharfen".
        if (variant == QLatin1String("import")) {
            intent.action = QStringLiteral("import");
            intent.actionJSON = QByteArray(R"({"webCodeCount":5})");
        }
        generation.saveIntents({intent}, f.session());

        // appear() is not called, so no load can change the stored intent, and the buttons follow
        // from it alone.
        auto state = f.makeState();
        state->setActiveIntentID(stateIntentA);
        if (variant == QLatin1String("candidate"))
            state->setCandidateID(QStringLiteral("batch-1"));
        QStringList shown;
        for (const auto &button : state->buttons())
            shown.append(button.title);
        QCOMPARE(shown, titles);
        QCOMPARE(state->buttons().first().enabled, continueEnabled);
        QCOMPARE(state->showsCancelButton(), !cancelTitle.isEmpty());
        if (!cancelTitle.isEmpty())
            QCOMPARE(state->cancelTitle(), cancelTitle);
        QLocale::setDefault(QLocale::c());
    }

    // A controller's setup issue beats a saved job's setup code, which
    // counts only while the app's purchases have not loaded; only a checked
    // link ever reaches the browser.
    void setupIssue()
    {
        GenerateFixture f;
        f.makeReady();
        auto &generation = f.generation();
        generation.selectProduct(QStringLiteral("p1"), f.session());
        auto intent = testsupport::generationIntent(stateIntentA, QStringLiteral("p1"), f.clock->now());
        intent.job = testsupport::generationJob(testsupport::generationRequest(stateIntentA), QStringLiteral("p1"),
                                                QStringLiteral("failed"), QStringLiteral("none"));
        intent.job->setupCode = QStringLiteral("apple_credentials_invalid");
        // An address on another host than the service's. The link that gets opened has to be on
        // the session's own host, which the check on the opener's list confirms.
        intent.job->setupUrl = QStringLiteral("https://evil.example/connections/apple");
        generation.saveIntents({intent}, f.session());

        QList<QUrl> opened;
        auto state = f.makeState();
        // Stands in for the browser: addresses are collected in the list, and true reports the
        // link as opened. The list is declared before the state, so it outlives the lambda that
        // refers to it.
        state->setLinkOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        state->setActiveIntentID(stateIntentA);
        // No purchases have been loaded yet, so the code stored with the job is what counts.
        QCOMPARE(state->setupIssue(), WharfenGenerationSetupIssue::credentialsInvalid);
        state->openSetupURL();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().host(), f.session().baseURL.host()); // never the foreign host
        QCOMPARE(opened.first().scheme(), QStringLiteral("https"));

        // A load that succeeds shows that the connection works now. The old code is still stored
        // with the job but no longer raises an issue.
        QVERIFY(testsupport::await(generation.loadPurchases(QStringLiteral("p1"), f.session())));
        QCOMPARE(state->setupIssue(), std::nullopt);

        f.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases"))
            .reset()
            .byDefault(FakeWharfenService::failure(409, QStringLiteral("apple_not_connected"), QStringLiteral("Connect Apple.")));
        QVERIFY(!testsupport::await(generation.loadPurchases(QStringLiteral("p1"), f.session())));
        // Now the controller has an issue of its own from the failed load, and it is the one
        // reported: connectionMissing, not the job's credentialsInvalid. The saved request remains
        // the main part next to it.
        QCOMPARE(state->setupIssue(), WharfenGenerationSetupIssue::connectionMissing);
        QCOMPARE(state->mainPart(), generationview::GenerateMainPart::savedRequest);
        QVERIFY(!state->errorText()); // the setup card tells it

        // Without a session there is no host that a link could belong to. setupURL() gives nothing
        // and openSetupURL() does nothing, so the list still holds the one address from before.
        f.controller->setSession(std::nullopt);
        QVERIFY(!state->setupURL());
        state->openSetupURL();
        QCOMPARE(opened.size(), 1);
    }

    // Another account resets exactly the form fields of a new scope.
    void scopeChangeResets()
    {
        GenerateFixture f;
        // Two purchases, so that nothing is chosen by itself after the change of account. With
        // one, the new load would fill the fields again and the reset could not be seen.
        f.servePurchases({statePurchase("1"), statePurchase("2")});
        f.makeReady();
        auto state = loadedState(f);
        state->setPurchaseKey(QStringLiteral("subscription:1"));
        QVERIFY(f.settle(*state));
        // The fields get values other than their start values, so one that the reset missed would
        // show in the checks below.
        state->setOfferID(GenerateCodesState::newOfferKey);
        state->setPublicName(QStringLiteral("Spring"));
        state->setEnvironment(QStringLiteral("sandbox"));
        state->setCount(42);
        state->setAutoRenew(true);
        state->setCandidateID(QStringLiteral("batch-9"));
        state->setMoreOptionsExpanded(true);
        state->setRestoredRequest(testsupport::generationRequest());
        // Filled by the options load. Checked here because finding these fields empty later proves
        // nothing unless they held something first.
        QVERIFY(!state->referenceName().isEmpty());
        QVERIFY(!state->customers().isEmpty());

        auto other = f.session();
        // The workspace id is the one thing that changes; address and member stay the same. That
        // is enough for a different scope.
        other.identity.workspaceID = QStringLiteral("ws_2");
        f.controller->setSession(other);
        QVERIFY(f.settle(*state));
        QCOMPARE(state->loadedScope(), state->currentScope());
        QCOMPARE(state->purchaseKey(), QString()); // two purchases: nothing chosen again
        QCOMPARE(state->offerID(), QString());
        QCOMPARE(state->referenceName(), QString());
        QCOMPARE(state->publicName(), QString());
        QCOMPARE(state->expiresOn(), QString());
        QCOMPARE(state->environment(), QStringLiteral("production"));
        QCOMPARE(state->count(), 500);
        QVERIFY(state->customers().isEmpty() && state->territories().isEmpty());
        QCOMPARE(state->duration(), QString());
        QCOMPARE(state->introEligibility(), QString());
        QCOMPARE(state->candidateID(), QString());
        QVERIFY(!state->restoredRequest());
        QVERIFY(!state->website());
        // Kept as they were.
        QVERIFY(state->autoRenew());
        QVERIFY(state->moreOptionsExpanded());
        state->disappear();
    }

    // A prepared job that was never started: "Change Choices" cancels it on
    // the service and puts its choices back into the form; "Cancel" closes
    // the sheet only once the service confirmed the cancellation.
    void preparedJobChoices()
    {
        // The loop covers both ways out of a prepared job: "Change Choices" in the first pass and
        // closing in the second. Each pass has its own fixture, because the job ends up cancelled
        // in both.
        for (const bool close : {false, true}) {
            GenerateFixture f;
            f.makeReady();
            auto &generation = f.generation();
            generation.selectProduct(QStringLiteral("p1"), f.session());
            auto request = testsupport::generationRequest(stateIntentA);
            request.publicName = QStringLiteral("Spring promo"); // the purchase's defaults would clear it
            auto intent = testsupport::generationIntent(stateIntentA, QStringLiteral("p1"), f.clock->now());
            intent.requestJSON = request.encoded();
            intent.job = testsupport::generationJob(request, QStringLiteral("p1"));
            generation.saveIntents({intent}, f.session());
            // The service has to know the job as well, since the cancellation is sent there and
            // its status is read from there afterwards.
            f.jobs->put(*intent.job);

            auto state = loadedState(f);
            QCOMPARE(state->activeIntent()->id, stateIntentA);
            QCOMPARE(state->cancelTitle(), QStringLiteral("Cancel"));
            QCOMPARE(state->count(), 10); // taken from the job's review
            QCOMPARE(state->webCount(), 2);
            // The state closes nothing itself; it emits this signal and leaves the rest to the
            // sheet. Counting shows that it asks exactly once, and not at all when the choices are
            // to be changed.
            int dismissed = 0;
            connect(state.get(), &GenerateCodesState::dismissRequested, this, [&dismissed] { ++dismissed; });
            if (close) {
                state->cancelOrClose();
                QCOMPARE(dismissed, 0); // not before the service answered
                QVERIFY(f.settle(*state));
                QCOMPARE(dismissed, 1);
                QCOMPARE(f.jobs->jobs().first().status, QStringLiteral("cancelled"));
                continue;
            }
            state->press(GenerateButton::Kind::changeChoices);
            QVERIFY(f.settle(*state));
            QCOMPARE(f.jobs->jobs().first().status, QStringLiteral("cancelled"));
            QCOMPARE(dismissed, 0);
            QVERIFY(!state->refreshingChoices());
            // The restored request is held only until the choices are back in the form. With the
            // job cancelled, there is no active intent left either, so the form is what the user
            // sees.
            QVERIFY(!state->restoredRequest());
            QVERIFY(!state->activeIntent());
            QCOMPARE(state->purchaseKey(), QStringLiteral("subscription:1"));
            QCOMPARE(state->offerID(), QStringLiteral("offer-1"));
            QCOMPARE(state->publicName(), QStringLiteral("Spring promo"));
            // The stored request's quantity, not the usual start value of 500; likewise the expiry
            // below is the request's date and not the default.
            QCOMPARE(state->count(), 10);
            QCOMPARE(state->expiresOn(), QStringLiteral("2026-03-01"));
            QCOMPARE(state->webCount(), 2);
            QVERIFY(state->website());
            QCOMPARE(state->validationMessage(), std::nullopt);
            state->disappear();
        }
    }

    // The options load follows the chosen purchase: a run overtaken by
    // another choice, or by the sheet closing, leaves the form alone.
    void purchaseOptionsFollowTheChoice()
    {
        GenerateFixture f;
        f.servePurchases({statePurchase("1"), statePurchase("2", QStringLiteral("iap"))});
        // Answers with the purchase named in the path, so the options always fit the request. The
        // answer for id 1 is held back by 300 ms, which makes the first choice's answer arrive
        // after the second's.
        f.fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases/{kind}/{purchaseId}/options"))
            .reset()
            .handle([](const FakeWharfenService::Call &call) {
                const QString id = call.params.value(QStringLiteral("purchaseId"));
                auto options = testsupport::generationOptions(call.params.value(QStringLiteral("kind")));
                options.purchase = statePurchase(id, call.params.value(QStringLiteral("kind")));
                return FakeWharfenService::json(QJsonObject{{"options", json::encode(options)}})
                    .delayed(id == QLatin1String("1") ? 300 : 0);
            });
        f.makeReady();
        auto state = loadedState(f);
        // There is no wait between the two choices, so the load for purchase 1 is still on its way
        // when purchase 2 takes its place.
        state->setPurchaseKey(QStringLiteral("subscription:1"));
        state->setPurchaseKey(QStringLiteral("iap:2"));
        QVERIFY(f.settle(*state));
        QTest::qWait(400); // the slow answer has come and gone
        QVERIFY(f.settle(*state));
        // This name comes from the options of the second choice; "Purchase 1" would mean that the
        // late answer had overwritten the form.
        QCOMPARE(state->referenceName(), QStringLiteral("Purchase 2"));

        state->setPurchaseKey(QStringLiteral("subscription:1"));
        // Typed while the options for purchase 1 are still 300 ms away. If their answer were
        // applied after disappear(), it would replace this text with "Purchase 1".
        state->setReferenceName(QStringLiteral("typed"));
        state->disappear();
        QTest::qWait(400);
        QVERIFY(f.settle(*state));
        QCOMPARE(state->referenceName(), QStringLiteral("typed"));
    }

    // Sandbox batches leave the remembered quantity alone.
    void sandboxKeepsDefaults()
    {
        GenerateFixture f;
        f.makeReady();
        auto state = loadedState(f);
        state->setEnvironment(QStringLiteral("sandbox"));
        // Switching to the sandbox has brought the quantity to 1; 3 is set afterwards and lies
        // within the sandbox range.
        state->setCount(3);
        QCOMPARE(state->validationMessage(), std::nullopt);
        state->press(GenerateButton::Kind::generate);
        QVERIFY(f.settle(*state));
        // The request did go out, so the missing defaults are due to the sandbox and not to a
        // batch that was never sent. A production batch does leave its quantity behind, as
        // generateAndImport in the sheet's tests shows.
        QCOMPARE(f.jobs->prepare.count(), 1);
        QVERIFY(!KippetGenerateDefaults::load(QStringLiteral("p1"), *f.settings()));
        state->disappear();
    }
};

QTEST_MAIN(TestGenerateCodesState)
#include "tst_generatecodesstate.moc"
