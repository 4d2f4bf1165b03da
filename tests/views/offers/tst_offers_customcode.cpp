// The custom code sheet as state over the real window controller: its
// title and link field by environment, when Continue is enabled, and what
// Continue hands to the manual entry (the link Apple's rules build, the
// App Store id or "unassigned").

#include "library/models/LibraryModels.h"
#include "tests/support/AwaitTask.h"
#include "tests/views/ControllerFixture.h"
#include "views/offers/CustomCodeState.h"

#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::offers;
using namespace kippet::viewstest;
using testsupport::await;

namespace {

// std::nullopt stands for a live app without an App Store id. The other values are those of the
// first live app.
WharfenPromoProduct appWithId(const std::optional<QString> &appStoreId)
{
    WharfenPromoProduct product = liveApps().first();
    product.appStoreId = appStoreId;
    return product;
}

// A reusable code of a consumable, ready to continue.
void fillIn(CustomCodeState &sheet, const QString &environment = QStringLiteral("production"))
{
    // The sheet's current fields are the base, so what the sheet set up when it was created is
    // kept where this helper has no value for it.
    OfferClassifyFields fields = sheet.form()->fields();
    fields.name = QStringLiteral("Launch");
    fields.setProductKind(AppleIAPType::consumable);
    fields.expiresOn = QStringLiteral("2027-12-31");
    sheet.form()->setFields(fields);
    // The environment comes last and through the picker, because choosing sandbox there also makes
    // the code a one-time code, as it does for a user.
    sheet.form()->chooseEnvironment(environment);
}

} // namespace

// Each test makes its own fixture ready before it builds the sheet, because the sheet takes its
// window controller and library context from the fixture. The fixture is declared first and so is
// destroyed after the sheet.
class TestOffersCustomCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titleAndLinkFollowTheEnvironment()
    {
        ControllerFixture f;
        f.makeReady();
        CustomCodeState sheet(f.window.get(), appWithId(QStringLiteral("111")), f.context());
        QCOMPARE(sheet.form()->fields(), CustomCodeState::initialFields());
        QCOMPARE(sheet.title(), QStringLiteral("Add a Custom Code"));
        QVERIFY(sheet.showsLinkField());
        // One choice moves three things together: the title, the link field and the code kind.
        sheet.form()->chooseEnvironment(QStringLiteral("sandbox"));
        QCOMPARE(sheet.title(), QStringLiteral("Add a Sandbox Code"));
        QVERIFY(!sheet.showsLinkField());
        QCOMPARE(sheet.form()->fields().codeKind, QStringLiteral("oneTime")); // sandbox codes are one-time
    }

    void canContinue_data()
    {
        // The three inputs are separate so that each refused row has a single cause: a blank code,
        // a form left at its initial values, or a missing date.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("expiry");
        QTest::addColumn<bool>("canContinue");
        QTest::newRow("complete") << "LAUNCH1" << true << true << true;
        QTest::newRow("code of spaces") << " \n " << true << true << false;
        QTest::newRow("form not filled in") << "LAUNCH1" << false << true << false;
        QTest::newRow("one-time code without the expiry Apple requires") << "LAUNCH1" << true << false << false;
    }
    void canContinue()
    {
        QFETCH(QString, code);
        QFETCH(bool, filled);
        QFETCH(bool, expiry);
        QFETCH(bool, canContinue);
        ControllerFixture f;
        f.makeReady();
        CustomCodeState sheet(f.window.get(), appWithId(QStringLiteral("111")), f.context());
        sheet.setCode(code);
        if (filled)
            fillIn(sheet);
        // fillIn has set 2027-12-31, so the date has to be cleared after it. The kind is switched
        // to oneTime first, because this row is about the date that Apple requires for that kind.
        if (!expiry) {
            sheet.form()->chooseCodeKind(QStringLiteral("oneTime"));
            sheet.form()->setExpiration(QString());
        }
        QCOMPARE(sheet.canContinue(), canContinue);
    }

    void continueCommitsTheCode_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("appStoreId"); // empty: the live app has none
        QTest::addColumn<QString>("typedLink");
        QTest::addColumn<QString>("adamId");
        QTest::addColumn<bool>("builtLink");
        // No row types a link, so a link in the result can only be one that was built. That takes
        // both production and an App Store id: sandbox with id 111 gets none, nor does production
        // without an id.
        QTest::newRow("production: Apple's link built") << "production" << "111" << "" << "111" << true;
        QTest::newRow("sandbox: no link") << "sandbox" << "111" << "" << "111" << false;
        QTest::newRow("no App Store id") << "production" << "" << "" << "unassigned" << false;
    }
    void continueCommitsTheCode()
    {
        QFETCH(QString, environment);
        QFETCH(QString, appStoreId);
        QFETCH(QString, typedLink);
        QFETCH(QString, adamId);
        QFETCH(bool, builtLink);
        ControllerFixture f;
        f.makeReady();
        CustomCodeState sheet(f.window.get(),
                              appWithId(appStoreId.isEmpty() ? std::nullopt : std::optional<QString>(appStoreId)),
                              f.context());
        // The spy has to be connected before submit runs, or a dismissal during the submit would
        // not be counted.
        QSignalSpy dismissed(&sheet, &CustomCodeState::dismissRequested);
        // The outer space and the line break show that the code is trimmed: " LAUNCH1\n" is
        // committed as LAUNCH1.
        sheet.setCode(QStringLiteral(" LAUNCH1\n"));
        sheet.setRedeemURL(typedLink);
        fillIn(sheet, environment);
        QVERIFY(sheet.canContinue());
        // submit gives back a task, so the offers are read only after await has run it to its end.
        QVERIFY(await(sheet.submit()));
        QCOMPARE(dismissed.count(), 1);
        const QList<PromoOffer *> offers = f.offers();
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers.first()->adamId(), adamId);
        QCOMPARE(offers.first()->codes().first()->code(), QStringLiteral("LAUNCH1"));
        const QString link = offers.first()->codes().first()->redeemURL();
        // The comparison works both ways, so a link that appears where none is expected fails as
        // well.
        QCOMPARE(!link.isEmpty(), builtLink);
        if (builtLink)
            QVERIFY(link.contains(QStringLiteral("LAUNCH1")));
    }

    // A refusal keeps the sheet and the entries; the footer shows why.
    void refusalKeepsTheSheet()
    {
        ControllerFixture f;
        f.makeReady();
        CustomCodeState sheet(f.window.get(), appWithId(QStringLiteral("111")), f.context());
        QSignalSpy dismissed(&sheet, &CustomCodeState::dismissRequested);
        // This space is inside the code, so trimming does not remove it and the code is refused at
        // submit.
        sheet.setCode(QStringLiteral("LAUNCH 1"));
        fillIn(sheet);
        QVERIFY(!await(sheet.submit()));
        QCOMPARE(dismissed.count(), 0);
        // The expected text is the controller's own constant, so the test checks which message is
        // shown and not its wording.
        QCOMPARE(sheet.importError(), KippetController::manualCodeMessage);
        QCOMPARE(sheet.code(), QStringLiteral("LAUNCH 1"));
        QVERIFY(f.offers().isEmpty());
    }
};

QTEST_MAIN(TestOffersCustomCode)
#include "tst_offers_customcode.moc"
