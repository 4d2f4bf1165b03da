// The shared code settings as state over the real sync controller on the
// fake service: the values before any policy, the Promo Page toggle, the
// ranges Save checks, a save against the revision the edit is based on, and
// a policy changed elsewhere.

#include "platform/json/JsonRecord.h"
#include "tests/support/AwaitTask.h"
#include "tests/views/ControllerFixture.h"
#include "kit/KippetContainers.h"
#include "views/offers/ReserveSettingsState.h"
#include "views/offers/WharfenReserveSettings.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTest>

using namespace kippet;
using namespace kippet::offers;
using namespace kippet::viewstest;
using testsupport::FakeWharfenService;
using testsupport::await;

namespace {

const QString policyPath = FakeWharfenService::promo(QStringLiteral("/policy"));

// Starts from the shared test policy and overrides only the revision, so a test can place a policy
// before, at or after the one the service accepts.
WharfenPromoPolicy policyOf(qint64 offline, qint64 web, qint64 revision)
{
    WharfenPromoPolicy policy = synctest::policy(offline, web);
    policy.revision = revision;
    return policy;
}

// The service takes a policy only against its current revision (3).
FakeWharfenService::Route &acceptAtRevision3(ControllerFixture &f)
{
    // Both handoff routes have a default answer, an empty object for POST and a complete, empty
    // list for GET, so a request to either finds a reply for whichever product it names.
    f.fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")))
        .byDefault(FakeWharfenService::json(QJsonObject{}));
    f.fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")))
        .byDefault(FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray{}}, {"complete", true}}));
    // The answer is built at the time of the call from the products and policy the sync holds
    // then. The handler captures the fixture by reference, so the fixture must outlive every
    // request.
    f.catalog().handle([&f](const FakeWharfenService::Call &) {
        return FakeWharfenService::json(synctest::catalogAnswer(f.sync().products(), f.sync().policy()));
    });
    return f.fake.on("PUT", policyPath).handle([](const FakeWharfenService::Call &call) {
        // A body without expectedRevision reads as 0 here and gets the same 409 as an outdated
        // one. The accepted number is fixed, so a second save sent with revision 4 would be
        // refused as well.
        if (call.json.value("expectedRevision").toInteger() != 3)
            return FakeWharfenService::failure(409, QStringLiteral("revision_conflict"));
        // The answer repeats the two counts from the request under revision 4: a save of 10 and 40
        // against 3 comes back as 10, 40, 4.
        const WharfenPromoPolicy saved = policyOf(call.json["offlineCodesPerDevice"].toInteger(),
                                                  call.json["defaultWebCodes"].toInteger(), 4);
        return FakeWharfenService::json(QJsonObject{{"policy", json::encode(saved)}});
    });
}

} // namespace

// Each test builds its own fixture and puts policies straight into the sync controller, so the
// only policy request that matters is the save itself. The state under test keeps the edited
// counts together with the revision they started from. Most checks come down to when a new policy
// may replace that pair: freely while nothing is edited, not at all once something is.
class TestOffersSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void beforeAnyPolicy()
    {
        ControllerFixture f;
        f.makeReady();
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        // With no policy loaded the offline count starts at 25 while sharing is off. Editing it
        // brings up the Save button, but saving stays blocked until a policy has arrived.
        QCOMPARE(section.offlineCount(), 25);
        QVERIFY(!section.sharesOnPromoPage());
        QVERIFY(section.showsNoPolicyCaption());
        QVERIFY(!section.showsSaveButton());
        section.setOfflineCount(30);
        QVERIFY(section.showsSaveButton());
        QVERIFY(!section.canSave());

        // The first policy leaves the edit alone; a save then sends revision 0.
        f.sync().setPolicy(policyOf(5, 40, 3));
        QCOMPARE(section.offlineCount(), 30);
        QCOMPARE(section.revision(), 0);
        QVERIFY(section.canSave());
    }

    void promoPageToggle_data()
    {
        QTest::addColumn<qint64>("loaded");
        QTest::addColumn<qint64>("restored");
        // Switching off sets the count to 0 and switching on again brings back the loaded 40. A
        // loaded 0 leaves no earlier count to return to, so 25 is used instead.
        QTest::newRow("loaded 40") << qint64(40) << qint64(40);
        QTest::newRow("loaded 0") << qint64(0) << qint64(25);
    }
    void promoPageToggle()
    {
        QFETCH(qint64, loaded);
        QFETCH(qint64, restored);
        ControllerFixture f;
        f.makeReady();
        f.sync().setPolicy(policyOf(5, loaded, 3));
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        section.setSharesOnPromoPage(false);
        QCOMPARE(section.webCount(), 0);
        QVERIFY(!section.showsWebCount());
        section.setSharesOnPromoPage(true);
        QCOMPARE(section.webCount(), restored);
    }

    // The rows sit on both sides of each limit: 100 offline codes pass and 101 fail, 100000 per
    // batch pass and 100001 fail. In each row at most one count is out of range, so a refusal
    // points to that count.
    void ranges_data()
    {
        QTest::addColumn<qint64>("offline");
        QTest::addColumn<qint64>("web");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("101 offline") << qint64(101) << qint64(40) << false;
        QTest::newRow("-1 offline") << qint64(-1) << qint64(40) << false;
        QTest::newRow("100 offline") << qint64(100) << qint64(40) << true;
        QTest::newRow("100001 per batch") << qint64(5) << qint64(100001) << false;
        QTest::newRow("100000 per batch") << qint64(5) << qint64(100000) << true;
        QTest::newRow("0 per batch") << qint64(5) << qint64(0) << true;
    }
    void ranges()
    {
        QFETCH(qint64, offline);
        QFETCH(qint64, web);
        QFETCH(bool, canSave);
        ControllerFixture f;
        f.makeReady();
        f.sync().setPolicy(policyOf(5, 40, 3));
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        section.setOfflineCount(offline);
        section.setWebCount(web);
        QCOMPARE(section.canSave(), canSave);
        // The toggle follows the web count alone, not whether it can be saved: 100001 still reads
        // as sharing, while 0 is a valid value that reads as off.
        QCOMPARE(section.sharesOnPromoPage(), web > 0);
    }

    void saveAndEditAgain()
    {
        ControllerFixture f;
        f.makeReady();
        auto &route = acceptAtRevision3(f);
        f.sync().setPolicy(policyOf(5, 40, 3));
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        section.setOfflineCount(10);
        QCOMPARE(section.saveTitle(), QStringLiteral("Save"));
        QVERIFY(await(section.save()));
        QCOMPARE(route.count(), 1);
        // The request carries the revision that was loaded, 3, and the state moves to 4 only
        // through the answer.
        QCOMPARE(route.calls().first().json.value("expectedRevision").toInteger(), 3);
        QCOMPARE(section.saveTitle(), QStringLiteral("Saved"));
        QVERIFY(section.showsSaveButton() && !section.canSave());
        QCOMPARE(section.revision(), 4);
        // Going from the saved 40 to 41 makes the state differ from what was saved, which turns
        // the title back to Save and enables the button.
        section.setWebCount(41);
        QCOMPARE(section.saveTitle(), QStringLiteral("Save"));
        QVERIFY(section.canSave());
    }

    void outdatedRevisionKeepsTheEdits()
    {
        ControllerFixture f;
        f.makeReady();
        acceptAtRevision3(f);
        // Revision 2 is behind the 3 the service accepts, so the save gets a 409 and returns
        // false. The typed 10 stays and can be saved again.
        f.sync().setPolicy(policyOf(5, 40, 2));
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        section.setOfflineCount(10);
        QVERIFY(!await(section.save()));
        QCOMPARE(section.offlineCount(), 10);
        QCOMPARE(section.saveTitle(), QStringLiteral("Save"));
        QVERIFY(section.canSave());
    }

    void policyChangedElsewhere()
    {
        ControllerFixture f;
        f.makeReady();
        f.sync().setPolicy(policyOf(5, 40, 3));
        ReserveSettingsState section(f.controller.get());
        section.appeared();
        f.sync().setPolicy(policyOf(7, 40, 4));
        QCOMPARE(section.offlineCount(), 7); // nothing edited: follows at once
        QCOMPARE(section.revision(), 4);
        section.setWebCount(12);
        // One edited field holds the whole form: only the web count was changed, yet the offline
        // count stays at 7 instead of taking the new 9.
        f.sync().setPolicy(policyOf(9, 50, 5));
        QCOMPARE(section.offlineCount(), 7); // an edit stays
        QCOMPARE(section.webCount(), 12);
        // The base stays at 4 although the sync now holds 5. Moving it along would let a save
        // overwrite values the user never saw.
        QCOMPARE(section.revision(), 4);
    }

    // An unsaved edit survives the form showing again (a window restored
    // from minimised, a return to the page) and a sync that brings a newer
    // policy; the form itself keeps the number as typed.
    void unsavedEditsSurviveShowingAgain_data()
    {
        QTest::addColumn<QString>("again");
        QTest::newRow("minimised and restored") << "minimise";
        QTest::newRow("hidden and shown") << "hide";
        QTest::newRow("shown once more") << "show event";
        QTest::newRow("a newer policy") << "policy";
    }

    // The edit is typed into the real field and then put through one of four disturbances. The
    // same field pointer is read afterwards, so the form must keep its row widgets when it shows
    // again.
    void unsavedEditsSurviveShowingAgain()
    {
        QFETCH(QString, again);
        ControllerFixture f;
        f.makeReady();
        f.sync().setPolicy(policyOf(5, 40, 3));
        WharfenReserveSettings form(f.controller.get());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.state()->offlineCount(), 5);
        QLineEdit *field = form.findChildren<kit::KippetCountRow *>().first()->field();
        field->setFocus();
        // With the old 5 selected, the typed digits replace it instead of being added to it.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("30"));
        // Return makes the line edit emit editingFinished, so the state is read once the entry is
        // complete.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(form.state()->offlineCount(), 30);
        QVERIFY(form.saveButton()->isEnabled());

        if (again == QLatin1String("minimise")) {
            form.setWindowState(Qt::WindowMinimized);
            // A window state change may take effect only through later events, so the short waits
            // let the event loop run between the two.
            QTest::qWait(20);
            form.setWindowState(Qt::WindowNoState);
            QTest::qWait(20);
        } else if (again == QLatin1String("hide")) {
            form.hide();
            form.show();
        } else if (again == QLatin1String("show event")) {
            QShowEvent event;
            // The event is delivered directly while the form is already visible, so the show
            // handling runs again with no hide before it.
            QApplication::sendEvent(&form, &event);
        } else {
            f.sync().setPolicy(policyOf(7, 40, 4));
        }
        QCOMPARE(form.state()->offlineCount(), 30);
        // State and field text are checked separately, since a refresh could reset one and leave
        // the other at 30.
        QCOMPARE(field->text(), QStringLiteral("30"));
        QVERIFY(form.saveButton()->isEnabled());
        // What an appearance of the state itself does: never over the edit.
        form.state()->appeared();
        QCOMPARE(form.state()->offlineCount(), 30);
    }
};

QTEST_MAIN(TestOffersSettings)
#include "tst_offers_settings.moc"
