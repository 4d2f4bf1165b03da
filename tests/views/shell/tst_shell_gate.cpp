// The sign-in gate over a real sync controller on the fake service: its
// faces, texts and controls for each state, the restore at every
// appearance, and "Start Over" for a sign-in whose browser tab was closed.

#include "kit/KippetButtons.h"
#include "memberauth/MemberAuthError.h"
#include "kit/KippetContainers.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/ScreenImages.h"
#include "tests/views/ControllerFixture.h"
#include "tests/views/shell/ShellFakes.h"
#include "views/shell/AccountGateView.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::shell;
using namespace kippet::viewstest;
using Face = AccountGateState::Face;

// The data columns carry the enum inside a QVariant. The macro has to stand at global scope, which
// is why it spells out the full name.
Q_DECLARE_METATYPE(kippet::shell::AccountGateState::Face)

class TestShellGate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fix the precedence: work in progress wins over an error and over a storage error
    // when the face is chosen, and the storage error does nothing but disable the download. Title
    // and progress text follow the sign-in alone, so they are given even for rows whose face shows
    // no progress.
    void faces_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("storageError");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Face>("face");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<bool>("downloadEnabled");
        const QString none;
        // Tags and an ampersand, so that a step that escaped, stripped or interpreted the message
        // would change it and fail the comparison.
        const QString failure = QStringLiteral("The service said <b>no</b> & more");
        QTest::newRow("signed out, idle")
            << false << false << false << none << Face::signIn << AccountGateState::signInTitle
            << AccountGateState::signingInText << true;
        QTest::newRow("signed out, signing in")
            << false << true << false << none << Face::progress << AccountGateState::signInTitle
            << AccountGateState::signingInText << true;
        QTest::newRow("signed out, failed")
            << false << false << false << failure << Face::signIn << AccountGateState::signInTitle
            << AccountGateState::signingInText << true;
        QTest::newRow("signed in, no live apps")
            << true << false << false << none << Face::download << AccountGateState::downloadTitle
            << AccountGateState::downloadingText << true;
        QTest::newRow("signed in, downloading")
            << true << true << false << none << Face::progress << AccountGateState::downloadTitle
            << AccountGateState::downloadingText << true;
        QTest::newRow("signed in, storage error")
            << true << false << true << failure << Face::download << AccountGateState::downloadTitle
            << AccountGateState::downloadingText << false;
        QTest::newRow("signed in, working with an error")
            << true << true << true << failure << Face::progress << AccountGateState::downloadTitle
            << AccountGateState::downloadingText << false;
    }
    void faces()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, working);
        QFETCH(bool, storageError);
        QFETCH(QString, error);
        QFETCH(Face, face);
        QFETCH(QString, title);
        QFETCH(QString, progress);
        QFETCH(bool, downloadEnabled);
        ControllerFixture f;
        if (signedIn)
            f.sync().setSession(f.session());
        if (storageError)
            f.sync().setOfflineStorageError(QStringLiteral("The offline codes could not be read."));
        // An empty column leaves the controller's message untouched, so those rows test the
        // absence of a message and not an empty one.
        if (!error.isEmpty())
            f.sync().setErrorMessage(error);
        f.sync().setIsWorking(working);

        AccountGateState state(&f.sync());
        QCOMPARE(state.face(), face);
        QCOMPARE(state.title(), title);
        QCOMPARE(state.message(), signedIn ? AccountGateState::downloadMessage : AccountGateState::signInMessage);
        QCOMPARE(state.progressText(), progress);
        QCOMPARE(state.downloadEnabled(), downloadEnabled);
        QCOMPARE(state.showsError(), !error.isEmpty());
        QCOMPARE(state.errorText(), error);

        // The widget shows exactly the controls of the face.
        AccountGateView view(&state);
        // Not shown: showing would restore the (absent) saved session.
        QCOMPARE(!view.progressBlock()->isHidden(), face == Face::progress);
        // isHidden() reads the control's own state and not its parent's, so it can tell the
        // controls apart although the view was never shown; isVisible() would be false for all of
        // them.
        QCOMPARE(!view.signInButton()->isHidden(), face == Face::signIn);
        QCOMPARE(!view.setupLink()->isHidden(), face == Face::signIn);
        QCOMPARE(!view.downloadButton()->isHidden(), face == Face::download);
        // Compared in all rows, also where the face hides the button: the enabled state depends on
        // the storage error, not on the face.
        QCOMPARE(view.downloadButton()->isEnabled(), downloadEnabled);
        QCOMPARE(!view.signOutButton()->isHidden(), face == Face::download);
        QCOMPARE(!view.callout()->isHidden(), !error.isEmpty());
        QCOMPARE(view.callout()->text(), error); // plain text, as given
        // Support stays within reach whatever the face, even while work is in progress or the
        // storage cannot be read.
        QVERIFY(!view.contactSupportButton()->isHidden());
        QVERIFY(view.contactSupportButton()->isEnabled());
        QCOMPARE(view.titleLabel()->text(), title);
        QCOMPARE(view.titleLabel()->textFormat(), Qt::PlainText);
    }

    // The state is built once and must keep up with later changes to the controller, without being
    // told by anyone else.
    void followsTheController()
    {
        ControllerFixture f;
        AccountGateState state(&f.sync());
        QSignalSpy changed(&state, &AccountGateState::changed);
        f.sync().setIsWorking(true);
        QCOMPARE(state.face(), Face::progress);
        // Signing in while work goes on leaves the face at progress; what changes is the text,
        // from signing in to downloading.
        f.sync().setSession(f.session());
        QCOMPARE(state.progressText(), AccountGateState::downloadingText);
        f.sync().setIsWorking(false);
        QCOMPARE(state.face(), Face::download);
        // Three setters ran, so at least three signals are due. The bound is a lower one because a
        // single change may be announced more than once.
        QVERIFY(changed.count() >= 3);
    }

    // The show event is what starts a restore, so hiding and showing the same view again counts as
    // a second appearance.
    void restoresOncePerAppearance()
    {
        ControllerFixture f;
        f.signIn->stored = f.session();
        f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(liveApps())));
        AccountGateState state(&f.sync());
        AccountGateView view(&state);
        // Delivers real show and hide events without putting a window on the screen.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QCOMPARE(state.restores(), 1);
        QTRY_VERIFY(f.sync().hasLoadedCatalog());
        // Read before the view is shown again, so this count belongs to the first appearance
        // alone.
        QCOMPARE(f.signIn->loads, 1);
        // The first restore has to end before the view goes away, or the second appearance would
        // meet a controller that is still working.
        QTRY_VERIFY(!f.sync().isWorking());
        view.hide();
        view.show();
        QCOMPARE(state.restores(), 2);
        QTRY_VERIFY(!f.sync().isWorking());
        // Finished coroutines get their turn here, while the view, the state and the fixture they
        // may refer to still exist.
        shelltest::drain();
    }

    // The hooks replace what would leave the program: opening an address and finding the support
    // mail link. One list records the addresses opened through the first set of hooks.
    void operations()
    {
        ControllerFixture f;
        QList<QUrl> opened;
        AccountGateHooks hooks;
        hooks.openURL = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
        hooks.supportMailURL = [] { return std::optional(QUrl(QStringLiteral("mailto:help@example.com"))); };
        AccountGateState state(&f.sync(), hooks);
        state.openSetupPage();
        state.contactSupport();
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].path(), QStringLiteral("/kippet"));
        QCOMPARE(opened[1].scheme(), QStringLiteral("mailto"));

        // No mail program took it: the gate says where to write.
        AccountGateHooks noMailApp = hooks;
        // Returning false reports that nothing opened the address. This hook records nothing, so
        // the list keeps its two entries.
        noMailApp.openURL = [](const QUrl &) { return false; };
        AccountGateState withoutApp(&f.sync(), noMailApp);
        QSignalSpy told(&withoutApp, &AccountGateState::supportMailUnopened);
        withoutApp.contactSupport();
        QCOMPARE(told.size(), 1);
        QVERIFY(told.first().first().toString().contains(QStringLiteral("help@example.com")));

        // Without a mail link, Contact Support does nothing.
        hooks.supportMailURL = [] { return std::optional<QUrl>(); };
        AccountGateState withoutMail(&f.sync(), hooks);
        withoutMail.contactSupport();
        // Still the setup page and the first mail link: a third entry would mean that an absent
        // link had been opened anyway.
        QCOMPARE(opened.size(), 2);

        // Sign in, then sign out, through the real controller.
        f.signIn->nextSession = f.session();
        f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(liveApps())));
        state.signIn();
        QTRY_VERIFY(f.sync().isReady());
        // Being ready can come before the work has ended; signing out waits for both, so that it
        // does not cut into a running download.
        QTRY_VERIFY(!f.sync().isWorking());
        state.signOut();
        QVERIFY(!f.sync().isSignedIn());
    }

    // The first sign-in is held at the browser, cancelled through the hook and replaced by a
    // second one, which is held in turn until the test releases it.
    void startOverReplacesTheWaitingSignIn()
    {
        ControllerFixture f;
        bool waiting = false;
        int cancels = 0;
        AccountGateHooks hooks;
        hooks.isSignInWaiting = [&] { return waiting; };
        hooks.cancelWaitingSignIn = [&] {
            ++cancels;
            waiting = false;
            // The error must be in place before release(), because the held sign-in goes on from
            // there and has to end as cancelled.
            f.signIn->signInError = std::make_exception_ptr(
                memberauth::MemberAuthError::browserCancelled());
            f.signIn->release();
        };
        AccountGateState state(&f.sync(), hooks);
        f.signIn->holdBrowser = true;
        f.signIn->nextSession = f.session();
        state.signIn();
        QCOMPARE(state.face(), Face::progress);
        // Progress alone is not enough to offer a new start; the hook must also report a sign-in
        // that waits.
        QVERIFY(!state.canStartOver()); // nothing waits yet
        waiting = true;
        QVERIFY(state.canStartOver());
        state.startOver();
        QCOMPARE(cancels, 1);
        // The cancelled sign-in ends without a message, and a new one waits.
        shelltest::drain();
        // Still working means that the second sign-in has begun and is held. Had the cancelled one
        // merely ended, the controller would be idle here.
        QVERIFY(f.sync().isWorking());
        QVERIFY(!f.sync().isSignedIn());
        QVERIFY(!f.sync().errorMessage());
        // Cleared before the release, or the second sign-in would end with the first one's
        // cancellation instead of the session.
        f.signIn->signInError = nullptr;
        f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(liveApps())));
        f.signIn->release();
        QTRY_VERIFY(f.sync().isSignedIn());
        QTRY_VERIFY(!f.sync().isWorking());
        QVERIFY2(!f.sync().errorMessage(), qPrintable(f.sync().errorMessage().value_or(QString())));
    }

    void scrollsWhenShort()
    {
        ControllerFixture f;
        AccountGateState state(&f.sync());
        AccountGateView view(&state);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(600, 900);
        view.show();
        // The layout settles in the event loop; the scroll bar's range means nothing before that.
        QCoreApplication::processEvents();
        QCOMPARE(view.scrollArea()->verticalScrollBar()->maximum(), 0);
        // Centred: the title sits lower in a tall window than its margin.
        QVERIFY(view.titleLabel()->mapTo(&view, QPoint()).y() > 200);
        view.resize(600, 360);
        QCoreApplication::processEvents();
        QVERIFY(view.scrollArea()->verticalScrollBar()->maximum() > 0);
    }

    // The state builds up from picture to picture: the second adds a session and an error, the
    // third keeps both and adds the work in progress.
    void pictures()
    {
        ControllerFixture f;
        AccountGateState state(&f.sync());
        // A new view for each call over the same state, so no picture depends on what an earlier
        // view went through.
        const auto make = [&] { return std::make_unique<AccountGateView>(&state); };
        const QSize windowMinimum(360, 480); // the window's least size
        testsupport::renderMadeScreen(make, QStringLiteral("shell"), QStringLiteral("gate-signed-out"), {900, 760},
                                      windowMinimum);
        f.sync().setSession(f.session());
        f.sync().setErrorMessage(QStringLiteral("Wharfen\u2019s live app list is unavailable. Try syncing again."));
        testsupport::renderMadeScreen(make, QStringLiteral("shell"), QStringLiteral("gate-download-error"), {900, 760},
                                      windowMinimum);
        f.sync().setIsWorking(true);
        testsupport::renderMadeScreen(make, QStringLiteral("shell"), QStringLiteral("gate-working"), {900, 760},
                                      windowMinimum);
    }
};

QTEST_MAIN(TestShellGate)
#include "tst_shell_gate.moc"
