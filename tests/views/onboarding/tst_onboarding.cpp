// The first-run introduction: paging by buttons, Return and drags (with the
// bounds and the threshold), finishing once per press on the last page, the
// texts for a ready and a not-ready account, and the two demos, including a
// generate demo that is gone before its delay ends.

#include "platform/appearance/Appearance.h"
#include "tests/support/ScreenImages.h"
#include "tests/views/ControllerFixture.h"
#include "views/onboarding/OnboardingView.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QAccessible>
#include <QTest>

using namespace kippet;
using namespace kippet::onboarding;
using namespace kippet::viewstest;

// Pages through the introduction both by calling OnboardingState directly and by sending keys,
// clicks and drags to OnboardingView, then compares the page, the number of finishes and the
// texts. The view works on a state passed by pointer, so the state is declared first and outlives
// it. The demos are tested alone, with the reduced-motion answer passed in as a function, and
// inside the view, where the setting shared by the process decides.
class TestOnboarding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test, a failed one included, so a forced motion setting cannot
    // reach the next test.
    void cleanup() { appearance::Appearance::instance().forceReduceMotion(std::nullopt); }

    // The distance has to exceed 60: from page 0, -61 leads to page 1 and -60 stays. Length beyond
    // that adds nothing, so -900 also moves by one page only.
    void swipes_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<qreal>("dx");
        QTest::addColumn<int>("to");
        QTest::newRow("61 left moves on") << 0 << -61.0 << 1;
        QTest::newRow("exactly 60 left does nothing") << 0 << -60.0 << 0;
        QTest::newRow("61 right moves back") << 1 << 61.0 << 0;
        QTest::newRow("exactly 60 right does nothing") << 1 << 60.0 << 1;
        QTest::newRow("right on the first page does nothing") << 0 << 200.0 << 0;
        QTest::newRow("left on the last page does nothing") << 2 << -200.0 << 2;
        QTest::newRow("one page per drag") << 0 << -900.0 << 1;
    }
    void swipes()
    {
        QFETCH(int, from);
        QFETCH(qreal, dx);
        QFETCH(int, to);
        int finished = 0;
        OnboardingState state(nullptr, [&] { ++finished; });
        state.showPage(from);
        state.dragEnded(dx);
        QCOMPARE(state.page(), to);
        // Staying on a page counts as forward. From page 1, a drag of 60 stays and gives 1 >= 1,
        // so true; a drag of 61 goes to page 0 and gives false.
        QCOMPARE(state.forward(), to >= from);
        // Dragging left on the last page must not finish the introduction either; that is left to
        // its button and keys.
        QCOMPARE(finished, 0);
    }

    void mouseDragPages()
    {
        OnboardingState state(nullptr, {});
        OnboardingView view(&state);
        view.resize(900, 700);
        // The view is laid out and gets events as if shown, without a window appearing on the
        // screen. The drag needs that layout to find the middle of the page.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QWidget *page = view.pageWidget();
        const QPoint start(page->width() / 2, page->height() / 2);
        // Presses on whatever child lies in the middle, looked up again for each drag because the
        // page may have changed. The drag has to work through the page's contents, and the 5
        // pixels of vertical movement must not matter.
        auto drag = [&](int dx) {
            QWidget *target = view.pageWidget()->childAt(start) ? view.pageWidget()->childAt(start) : view.pageWidget();
            const QPoint local = target->mapFrom(view.pageWidget(), start);
            QTest::mousePress(target, Qt::LeftButton, {}, local);
            QTest::mouseRelease(target, Qt::LeftButton, {}, local + QPoint(dx, 5));
        };
        drag(-61);
        QCOMPARE(state.page(), 1);
        // Tried on the middle page, where a move to the left is possible, so only the threshold
        // can hold it back.
        drag(-60);
        QCOMPARE(state.page(), 1);
        drag(61);
        QCOMPARE(state.page(), 0);
    }

    void buttonsAndReturn()
    {
        ControllerFixture f;
        int finished = 0;
        OnboardingState state(&f.sync(), [&] { ++finished; });
        OnboardingView view(&state);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QVERIFY(view.backButton()->isHidden());
        QCOMPARE(view.indicator()->accessibleName(), QStringLiteral("Page 1 of 3"));
        // The key goes to the view and not to the button, so the view itself has to turn it into a
        // step forward.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(state.page(), 1);
        QVERIFY(!view.backButton()->isHidden());
        QCOMPARE(view.indicator()->accessibleName(), QStringLiteral("Page 2 of 3"));
        QCOMPARE(view.primaryButton()->text(), QStringLiteral("Continue"));
        view.backButton()->click();
        QCOMPARE(state.page(), 0);
        view.primaryButton()->click();
        // The click has led to page 1 and this key leads to page 2. Enter on the keypad has to act
        // like Return.
        QTest::keyClick(&view, Qt::Key_Enter);
        QCOMPARE(state.page(), 2);
        // The last page finishes once per press and stays.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(finished, 1);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(finished, 2);
        QCOMPARE(state.page(), 2);
        // A held key does not finish again.
        QTest::keyEvent(QTest::Press, &view, Qt::Key_Return, Qt::NoModifier, -1);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(&view, &repeat);
        QCOMPARE(finished, 3);
    }

    // Apart from the signed-out row, each row starts from a ready account. Two of them then spoil
    // a single condition, which must be enough to bring the sign-in text back.
    void lastPageFollowsReadiness_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("ready");
        QTest::newRow("signed out") << "signed out" << false;
        QTest::newRow("live list not loaded") << "not loaded" << false;
        QTest::newRow("offline storage error") << "storage error" << false;
        QTest::newRow("ready") << "ready" << true;
    }
    void lastPageFollowsReadiness()
    {
        QFETCH(QString, account);
        QFETCH(bool, ready);
        ControllerFixture f;
        OnboardingState state(&f.sync(), {});
        OnboardingView view(&state);
        // The last page is already open when the account changes below, so its texts have to
        // follow by themselves.
        state.showPage(2);
        QVERIFY(view.paragraphLabel()->text().endsWith(OnboardingState::signInSentence));
        if (account != QLatin1String("signed out"))
            f.makeReady();
        if (account == QLatin1String("not loaded"))
            f.sync().setHasLoadedCatalog(false);
        if (account == QLatin1String("storage error"))
            f.sync().setOfflineStorageError(QStringLiteral("unreadable"));
        // False also for an account that was made ready but has no loaded list or has a storage
        // error.
        QCOMPARE(state.signedIn(), ready);
        QCOMPARE(view.paragraphLabel()->text().endsWith(OnboardingState::signInSentence), !ready);
        QVERIFY(view.paragraphLabel()->text().startsWith(QStringLiteral("Codes wait on your device")));
        QCOMPARE(view.primaryButton()->text(), ready ? QStringLiteral("Open Kippet") : QStringLiteral("Sign In to Wharfen"));
    }

    void generateDemoTiming()
    {
        appearance::Appearance::instance().forceReduceMotion(false);
        GenerateDemoState demo([] { return false; });
        demo.play();
        QVERIFY(!demo.generated());
        QTest::qWait(1000);
        demo.play(); // resets, but does not stop the first delay
        QVERIFY(!demo.generated());
        // The first play ends at 1.4 s and the second would end at 2.4 s. This wait gives up at
        // about 2.0 s, so only the first delay can satisfy it.
        QTRY_VERIFY_WITH_TIMEOUT(demo.generated(), 1000);
        // The first delay ended it (1.4 s after the first play), not the second.
    }

    void generateDemoUnderReducedMotion()
    {
        GenerateDemoState demo([] { return true; });
        // With reduced motion there is no delay: the result has to be there as soon as play()
        // returns.
        demo.play();
        QVERIFY(demo.generated());
        appearance::Appearance::instance().forceReduceMotion(true);
        OnboardingState state(nullptr, {});
        OnboardingView view(&state);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        state.showPage(1);
        QVERIFY(view.generateDemo());
        QVERIFY(view.generateDemo()->state()->generated());
        QCOMPARE(view.generateDemo()->actionArea()->currentIndex(), 1);
        QCOMPARE(view.generateDemo()->accessibleName(), GenerateDemo::accessibleLabel);
        // Read as one element with its label: none of its texts or the chip.
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(view.generateDemo());
        QVERIFY(spoken);
        QCOMPARE(spoken->text(QAccessible::Name), GenerateDemo::accessibleLabel);
        QCOMPARE(spoken->childCount(), 0);
        QCOMPARE(spoken->role(), QAccessible::Graphic);
    }

    void generateDemoGoneBeforeItsDelay()
    {
        auto *demo = new GenerateDemoState([] { return false; });
        bool changed = false;
        // The flag is a local captured by reference. It stays valid because the test waits below
        // before it returns.
        connect(demo, &GenerateDemoState::generatedChanged, this, [&] { changed = true; });
        demo->play();
        delete demo;
        QTest::qWait(int(GenerateDemoState::delay.count()) + 200); // nothing touches the freed state
        QVERIFY(!changed);
    }

    void pageReturnRestartsTheDemo()
    {
        // With reduced motion the demo would be finished at once, and the last check could not
        // tell a fresh demo from an old one.
        appearance::Appearance::instance().forceReduceMotion(false);
        OnboardingState state(nullptr, {});
        OnboardingView view(&state);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        state.showPage(1);
        // The pointer is tested first, so the wait does not depend on the demo existing already.
        QTRY_VERIFY_WITH_TIMEOUT(view.generateDemo() && view.generateDemo()->state()->generated(), 3000);
        state.showPage(2);
        QVERIFY(view.handOutDemo());
        QVERIFY(view.handOutDemo()->inPerson());
        view.handOutDemo()->picker()->button(1)->click();
        QVERIFY(!view.handOutDemo()->inPerson());
        QCOMPARE(view.handOutDemo()->cards()->height(), 210);
        state.showPage(1);
        QVERIFY(!view.generateDemo()->state()->generated()); // a fresh demo
    }

    // Tab stops once on the hand-out picker; the arrow keys choose within it.
    void handOutPickerTakesTheArrowKeys()
    {
        HandOutDemo demo;
        demo.show();
        demo.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&demo));
        // Button 1 is the message choice and button 0 the in-person one. Left has to move both the
        // choice and the focus from 1 to 0.
        QAbstractButton *message = demo.picker()->button(1);
        message->click();
        message->setFocus();
        QVERIFY(!demo.inPerson());
        QTest::keyClick(message, Qt::Key_Left);
        QVERIFY(demo.inPerson());
        QVERIFY(demo.picker()->button(0)->hasFocus());
    }

    void pictures()
    {
        // Reduced motion shows the generate demo already finished, so the picture does not depend
        // on when it is taken.
        appearance::Appearance::instance().forceReduceMotion(true);
        ControllerFixture f;
        OnboardingState state(&f.sync(), {});
        OnboardingView view(&state);
        for (int page = 0; page < OnboardingState::pageCount; ++page) {
            state.showPage(page);
            testsupport::renderScreen(&view, QStringLiteral("onboarding"), QStringLiteral("onboarding-page-%1").arg(page + 1),
                                      {1180, 760});
        }
        // Relies on the loop having ended on the last page, which is the one with the hand-out
        // demo.
        view.handOutDemo()->setInPerson(false);
        testsupport::renderScreen(&view, QStringLiteral("onboarding"), QStringLiteral("onboarding-page-3-message"),
                                  {1180, 760});
        // The account becomes ready while the last page is open, so this picture shows the page's
        // updated texts, in a smaller size.
        f.makeReady();
        testsupport::renderScreen(&view, QStringLiteral("onboarding"), QStringLiteral("onboarding-page-3-ready"),
                                  {720, 560});
    }
};

QTEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
