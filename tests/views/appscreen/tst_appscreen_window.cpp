// The app screen in the real window: signed in on the fake service, an app
// selected in the sidebar shows its screen; three codes copied from a card
// and marked handed out reach the service as one completion.

#include "tests/app/AppWindowFixture.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakePasteboard.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/HandoutFlow.h"
#include "views/appscreen/AppScreen.h"
#include "views/shell/AccountGateView.h"

#include "kit/KippetButtons.h"
#include "kit/KippetNavigationStack.h"
#include "views/handout/OfferPage.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>

using namespace kippet;
using namespace kippet::app;
using namespace kippet::shelltest;

namespace {

// The application window on the fake service, with a pasteboard the test reads.
struct WindowDesk : apptest::AppWindowFixture {
    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();

    WindowDesk() { setOnboarded(true); }
    KippetApplication &start()
    {
        ApplicationOptions options = this->options();
        options.composition.syncDependencies = [this] {
            WharfenSyncDependencies made = dependencies();
            made.pasteboard = pasteboard;
            return made;
        };
        app = std::make_unique<KippetApplication>(options);
        return *app;
    }
    ~WindowDesk() { QVERIFY(quit()); }
};

} // namespace

class AppScreenWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copyAndMarkFromTheWindow();
};

void AppScreenWindowTest::copyAndMarkFromTheWindow()
{
    WindowDesk d;
    WharfenPromoProduct live = synctest::liveApp(QStringLiteral("app-1"));
    live.offers[0].details = handouttest::details();
    d.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer({live})));
    auto &completions = d.fake.on("POST", cycletest::completePath);
    // The offer page reloads the app's hand-outs when it shows.
    d.fake.on("GET", handouttest::appHandoffsPath)
        .byDefault(testsupport::FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray()}}));
    KippetApplication &app = d.start();
    WharfenSyncController &sync = *app.controller()->wharfen();
    completions.handle([&](const testsupport::FakeWharfenService::Call &call) {
        return handouttest::completionAnswer(call, sync);
    });
    app.show();
    QTRY_VERIFY(!sync.isWorking());
    app.rootView()->gate()->signInButton()->click();
    QTRY_COMPARE(app.rootState()->screen(), shell::RootState::Screen::library);
    QTRY_VERIFY(!sync.isWorking());
    sync.setHandoffs({cycletest::handoff("h1", "app-1", "offer-1", {"a", "b", "c", "d", "e"})});

    // Select the app in the sidebar.
    if (auto *list = qobject_cast<QListWidget *>(app.rootView()->sidebar()))
        list->setCurrentRow(0);
    else
        app.controller()->setSelectedProductID(QStringLiteral("app-1"));
    QTRY_VERIFY(qobject_cast<appscreen::AppScreen *>(app.rootView()->detail()->root()));
    auto *screen = qobject_cast<appscreen::AppScreen *>(app.rootView()->detail()->root());
    appscreen::OfferCard *card = screen->card(QStringLiteral("offer-1"));
    QVERIFY(card);
    QTRY_VERIFY(card->copyButton()->isVisible());

    card->stepper()->setValue(3);
    QCOMPARE(card->copyButton()->text(), "Copy 3 Codes");
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    QTRY_VERIFY(card->preparedRow()->isVisible());
    for (const char *code : {"CODE-A", "CODE-B", "CODE-C"})
        QVERIFY(d.pasteboard->text.contains(code));
    QTest::mouseClick(card->markButton(), Qt::LeftButton);
    QTRY_VERIFY(!card->preparedRow()->isVisible());
    QTRY_COMPARE(card->findChild<QLabel *>("feedback")->text(), "3 codes handed out");
    QVERIFY(completions.waitForCalls(1));
    QTRY_VERIFY(!sync.isWorking());
    QCOMPARE(completions.count(), 1);
    QCOMPARE(completions.calls()[0].json["codeIds"].toArray().size(), 3);
    QCOMPARE(card->stepper()->value(), 1);

    // The header link opens the offer's page on the detail pane.
    QTest::mouseClick(card->link(), Qt::LeftButton);
    QCOMPARE(app.rootView()->detail()->depth(), 1);
    QVERIFY(qobject_cast<handout::OfferPage *>(app.rootView()->detail()->top()));
}

QTEST_MAIN(AppScreenWindowTest)
#include "tst_appscreen_window.moc"
