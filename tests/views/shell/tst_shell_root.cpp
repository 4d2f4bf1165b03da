// The main window's root over real controllers on the fake service: the
// screen choice, the detail pane, the banner timers, the "Could not import"
// alert, drops through the overlay, the readiness watch, the review
// bookkeeping, and pictures of the split view and its overlays.

#include "appinfo/AppInfo.h"
#include "platform/appearance/Appearance.h"
#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetMotion.h"
#include "kit/KippetNavigationStack.h"
#include "tests/support/ScreenImages.h"
#include "tests/views/ControllerFixture.h"
#include "tests/views/shell/ShellFakes.h"
#include "views/shell/Overlays.h"
#include "views/shell/PersistenceFailureView.h"
#include "views/shell/RootView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimeZone>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QLineEdit>
#include <QTest>

using namespace kippet;
using namespace kippet::shell;
using namespace kippet::shelltest;
using namespace kippet::viewstest;
using namespace std::chrono_literals;
using Screen = RootState::Screen;
using Choice = RootState::AlertChoice;

Q_DECLARE_METATYPE(kippet::shell::RootState::Screen)
Q_DECLARE_METATYPE(kippet::shell::RootState::AlertChoice)

namespace {
// Shares one window, one manual timer and one settings file among all the root states a test
// makes. The environment's functions point back into the fixture, so it has to outlive those
// states; the tests declare it first for that reason.
struct RootFixture : ControllerFixture {
    std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
    int reviews = 0;
    // A fixed moment, so that the review rules, which depend on dates, give the same answer on
    // whatever day the tests run.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

    RootEnvironment environment()
    {
        RootEnvironment env;
        env.context = context();
        env.timer = timer;
        const QString path = folder.filePath(QStringLiteral("review.ini"));
        // The path is copied into the function, and each call opens the same file anew. Tests look
        // at what was stored by opening that file themselves.
        env.defaults = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
        // Reads the member at the time of the call, so a test that changes it moves the clock of
        // states already made.
        env.now = [this] { return now; };
        env.requestReview = [this] { ++reviews; };
        return env;
    }
    std::unique_ptr<RootState> root()
    {
        // Every call makes a fresh state over the same window, which lets a test compare one that
        // followed the changes with one that starts from their result.
        return std::make_unique<RootState>(window.get(), environment());
    }
    void finishOnboarding() { window->setOnboardingPresented(false); }
};

// The window as a person would see it, without a screen.
void showOffScreen(QWidget &view)
{
    // Sized before it is shown, so the first layout already has the final width. The view then
    // counts as visible, which the isVisible() checks need, though nothing appears on a screen.
    view.resize(1000, 700);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
}
} // namespace

// The tests change the window and sync controllers directly and read the outcome from RootState,
// or from RootView where widgets matter. The fixture comes first, then the state, then the view,
// so they are destroyed in the reverse order and nothing outlives what it refers to.
class TestShellRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The introduction wins over everything. After it the library needs a session, a loaded list
    // and readable storage together; if one of them is missing, the gate shows.
    void screens_data()
    {
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("storageError");
        QTest::addColumn<Screen>("screen");
        QTest::newRow("introduction first, even when ready") << true << true << true << false << Screen::onboarding;
        QTest::newRow("signed out") << false << false << false << false << Screen::gate;
        QTest::newRow("signed in, list not loaded") << false << true << false << false << Screen::gate;
        QTest::newRow("ready") << false << true << true << false << Screen::library;
        QTest::newRow("storage error") << false << true << true << true << Screen::gate;
    }
    void screens()
    {
        QFETCH(bool, onboarding);
        QFETCH(bool, signedIn);
        QFETCH(bool, loaded);
        QFETCH(bool, storageError);
        QFETCH(Screen, screen);
        RootFixture f;
        f.window->setOnboardingPresented(onboarding);
        auto root = f.root();
        // The fixture starts signed out, so at this point the gate is the answer for every row
        // without the introduction, including those that end in the library.
        QCOMPARE(root->screen(), onboarding ? Screen::onboarding : Screen::gate);
        // The same state reached by changes rather than at the start.
        if (signedIn)
            f.sync().setSession(f.session());
        if (loaded) {
            // The list goes in before the flag, so it is already there at the moment the flag
            // makes the controller ready.
            f.sync().setProducts(liveApps());
            f.sync().setHasLoadedCatalog(true);
        }
        // Set last on purpose of the row "storage error": its first steps equal those of "ready",
        // so a root that has reached the library must fall back to the gate.
        if (storageError)
            f.sync().setOfflineStorageError(QStringLiteral("unreadable"));
        QCOMPARE(root->screen(), screen);
        // A state built only now, from the finished situation, must agree with the one that
        // arrived there change by change.
        QCOMPARE(f.root()->screen(), screen);
    }

    void readinessLostResetsTheImport()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        QCOMPARE(root->screen(), Screen::library);
        // The identifier is remembered because a reset shows itself as a new one; nothing else
        // about the import is looked at here.
        const QUuid epoch = f.window->importGeneration();
        f.sync().signOut();
        QCOMPARE(root->screen(), Screen::gate);
        QVERIFY(f.window->importGeneration() != epoch);
    }

    // The last row keeps a selection that is not in the live list. It must be treated as no app at
    // all in the pane, without an error.
    void detailPane_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing selected") << QString() << QString();
        QTest::newRow("a live app") << QStringLiteral("p2") << QStringLiteral("p2");
        QTest::newRow("an app that is not live") << QStringLiteral("gone") << QString();
    }
    void detailPane()
    {
        QFETCH(QString, selected);
        QFETCH(QString, shown);
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        QStringList built;
        RootSlots parts;
        // Takes the place of the real app screen and notes the identifiers it is asked for, so the
        // test can tell both which screen was built and how often.
        parts.appScreen = [&](KippetController *, const QString &id, QWidget *parent) {
            built.append(id);
            return new QLabel(id, parent);
        };
        // The view exists before anything is selected, so the pane has to follow the change rather
        // than pick it up at the start.
        RootView view(root.get(), parts);
        if (!selected.isEmpty())
            f.window->setSelectedProductID(selected);
        QCOMPARE(root->detailProductID().value_or(QString()), shown);
        // The narrow layout goes by the selection itself and not by the live list: for "gone"
        // there is no product to show, yet this is true.
        QCOMPARE(root->compactShowsDetail(), !selected.isEmpty());
        if (shown.isEmpty()) {
            auto *placeholder = qobject_cast<DetailPlaceholder *>(view.detail()->root());
            QVERIFY(placeholder);
            QCOMPARE(placeholder->appCount(), 3);
        } else {
            // One entry exactly: the selection built the screen once, and nothing built it again.
            QCOMPARE(built, QStringList{shown});
        }
        // The selected app leaves the live list: back to the placeholder.
        f.sync().setProducts({});
        QVERIFY(qobject_cast<DetailPlaceholder *>(view.detail()->root()));
        QCOMPARE(qobject_cast<DetailPlaceholder *>(view.detail()->root())->appCount(), 0);
    }

    void overlayTexts()
    {
        QCOMPARE(detailPlaceholderMessage(0), QStringLiteral("Your Wharfen live apps appear in the sidebar."));
        // One app takes the singular and two take the plural, so the noun has to follow the
        // number.
        QVERIFY(detailPlaceholderMessage(1).startsWith(QStringLiteral("Pick one of your 1 live app to reserve")));
        QVERIFY(detailPlaceholderMessage(2).startsWith(QStringLiteral("Pick one of your 2 live apps to reserve")));
        QVERIFY(detailPlaceholderMessage(1000).contains(QStringLiteral(" 1000 live apps "))); // no grouping
        QCOMPARE(copiedBannerText(QString()), QStringLiteral("Copied "));
        QCOMPARE(importProgressLabel(std::nullopt), QStringLiteral("Reading CSV\u2026"));
        // The status comes through unchanged. A percent sign or a tag in it must not be taken for
        // a placeholder or for markup.
        QCOMPARE(importProgressLabel(QStringLiteral("50% of <b>codes</b>")), QStringLiteral("50% of <b>codes</b>"));
        // Zero gives no text at all rather than an empty one, so a caller can leave the line out.
        QCOMPARE(importQueuedText(0), std::nullopt);
        QCOMPARE(importQueuedText(1), QStringLiteral("1 more imports queued"));
    }

    // Every new code cancels the wait of the one before, so the banner stays for the full time
    // after the last copy.
    void copiedBannerTimer()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        f.window->setCopiedCode(QStringLiteral("ABC"));
        f.window->setCopiedCode(QStringLiteral("DEF")); // a second copy restarts the wait
        drain();
        // One wait and not two: the wait for "ABC" was cancelled, and pending() leaves ended waits
        // out.
        QCOMPARE(f.timer->pending(), QList<std::chrono::milliseconds>{2200ms});
        f.window->setCopiedCode(QStringLiteral("DEF")); // no change: no restart
        // Two requests were made, for "ABC" and for the first "DEF", since cancelled ones stay in
        // this list. A restart for the same text would make it three.
        QCOMPARE(f.timer->requested.size(), 2);
        QCOMPARE(root->copiedText(), QStringLiteral("DEF"));
        // The timer running out is what clears the code in the window, not merely the banner in
        // the view.
        f.timer->fireAll();
        QCOMPARE(f.window->copiedCode(), std::nullopt);
    }

    // Two notices with a timer each: the window's waits 3500 ms, the import's 5000 ms. One place
    // shows them, and the import notice has the precedence while it is there.
    void noticeTimers()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        f.window->setNotice(QStringLiteral("Imported 5 codes."));
        f.sync().setImportNotice(QStringLiteral("Published."));
        QCOMPARE(root->noticeText(), QStringLiteral("Published.")); // the import notice wins
        // Oldest first, in the order the notices were set; fireNext() below depends on that order.
        QCOMPARE(f.timer->pending(), (QList<std::chrono::milliseconds>{3500ms, 5000ms}));
        // Replaced: the wait starts again for the new text.
        f.sync().setImportNotice(QStringLiteral("Published again."));
        // The same two numbers, but the second is a new wait: the old one of 5000 ms was cancelled
        // and its successor stands at the end of the queue again.
        QCOMPARE(f.timer->pending(), (QList<std::chrono::milliseconds>{3500ms, 5000ms}));
        // The window's notice times out first; the import notice still shows.
        QVERIFY(f.timer->fireNext());
        QCOMPARE(f.window->notice(), std::nullopt);
        QCOMPARE(root->noticeText(), QStringLiteral("Published again."));
        // Now the replaced import notice runs out, and with both gone there is no text left to
        // show.
        QVERIFY(f.timer->fireNext());
        QCOMPARE(f.sync().importNotice(), std::nullopt);
        QCOMPARE(root->noticeText(), std::nullopt);

        // Cleared elsewhere: the timer goes and nothing else happens.
        f.sync().setImportNotice(QStringLiteral("Third."));
        f.sync().setImportNotice(std::nullopt);
        drain();
        // A wait left behind here could later clear a notice it was not started for.
        QVERIFY(f.timer->pending().isEmpty());
    }

    void importNoticeKeepsANewerText()
    {
        // A timer that fires for an older text leaves a newer one alone,
        // even when the change reached the timer late.
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        f.sync().setImportNotice(QStringLiteral("First."));
        {
            // With the signals blocked the controller holds "Second." while the wait for "First."
            // goes on, as if the news were still on its way. The blocker ends with the braces,
            // before the timer fires.
            const QSignalBlocker quiet(&f.sync());
            f.sync().setImportNotice(QStringLiteral("Second."));
        }
        // The wait ends for "First." but finds another text in the controller, so it has to
        // compare before it clears.
        f.timer->fireAll();
        QCOMPARE(f.sync().importNotice(), QStringLiteral("Second."));
    }

    // The flag decides which choices make sense: picking again or skipping when a file is needed,
    // otherwise a plain confirmation or closing the alert without a button.
    void alertButtons_data()
    {
        QTest::addColumn<bool>("needsFile");
        QTest::addColumn<Choice>("choice");
        QTest::newRow("choose file") << true << Choice::chooseFile;
        QTest::newRow("skip file") << true << Choice::skipFile;
        QTest::newRow("ok") << false << Choice::ok;
        QTest::newRow("closed another way") << false << Choice::dismissed;
    }
    void alertButtons()
    {
        QFETCH(bool, needsFile);
        QFETCH(Choice, choice);
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        // A file waits in the queue behind the alert.
        const QUrl file = f.writeFile(QStringLiteral("waiting.csv"), exportOf({QStringLiteral("AAAA1111BBBB")}));
        // The message opens the alert, and the flag arrives after it. The number of buttons
        // checked below therefore has to take a later change into account.
        f.window->setImportError(QStringLiteral("Could not read <i>that</i> file."));
        f.window->setImportNeedsFileSelection(needsFile);
        f.window->setQueuedImportFiles(f.files({file}));
        QVERIFY(view.alert());
        QCOMPARE(view.alert()->textFormat(), Qt::PlainText);
        // Title and message both in the alert, the message as plain text.
        QCOMPARE(view.alert()->text(), RootState::alertTitle);
        QCOMPARE(view.alert()->informativeText(), QStringLiteral("Could not read <i>that</i> file."));
        // The format read above is that of the main text. QMessageBox keeps the informative text
        // in a separate label, reachable by this object name, and that label needs its own check.
        QCOMPARE(view.alert()->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(),
                 Qt::PlainText);
        // Choose and skip make two buttons; without a needed file the one to confirm remains.
        QCOMPARE(view.alert()->buttons().size(), needsFile ? 2 : 1);
        // Hands the choice straight to the state, without a click, so that "closed another way"
        // can be tested like the others.
        root->alertClosed(choice);
        QCOMPARE(f.window->importError(), std::nullopt);
        // Of the four choices one opens the importer; the others must leave it closed and let the
        // queue go on.
        QCOMPARE(f.window->isImporterPresented(), choice == Choice::chooseFile);
        drain();
        QVERIFY(!view.alert()); // a cleared message closes the alert
        // While the importer is open the waiting file stays in the queue. Cancelling it counts as
        // an answer too, so the queue moves on just as it does after a skip.
        if (choice == Choice::chooseFile) // the queue waits for the re-pick
            root->importerFinished(KippetImporterResult::cancel());
        // The queue went on: the waiting file became an offer.
        QTRY_VERIFY(f.offerFrom(QStringLiteral("waiting.csv")));
        f.settle();
    }

    // The same path as the choice "choose file", but through the real button and the real
    // importer, to show that the widgets are connected to the state.
    void alertButtonsOfTheWidget()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        view.show();
        f.window->setImportError(QStringLiteral("Drop a CSV."));
        f.window->setImportNeedsFileSelection(true);
        QVERIFY(view.alert());
        QAbstractButton *choose = nullptr;
        // The button is found by its text, so the check also covers the wording a person sees.
        for (QAbstractButton *button : view.alert()->buttons())
            if (button->text() == QStringLiteral("Choose File\u2026"))
                choose = button;
        QVERIFY(choose);
        choose->click();
        drain();
        QCOMPARE(f.window->importError(), std::nullopt);
        QVERIFY(f.window->isImporterPresented());
        QVERIFY(view.importer()); // the file importer opened for a re-pick
        // Rejecting the dialog has to reach the window controller as well. If its flag stayed set,
        // the window would still count the importer as open.
        view.importer()->reject();
        drain();
        QVERIFY(!f.window->isImporterPresented());
        f.settle();
    }

    // Sends the drag events by hand, since no real drag can be made here, and then works out the
    // receiver of the drop from the widgets as they lie on top of each other.
    void dropReachesTheWindowThroughTheOverlay()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        showOffScreen(view);
        const QUrl file = f.writeFile(QStringLiteral("dropped.csv"), exportOf({QStringLiteral("CCCC2222DDDD")}));
        QMimeData mime;
        mime.setUrls({file});
        const QPoint centre = view.rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QVERIFY(enter.isAccepted());
        // The entering drag alone brings up the overlay; from here on it covers the point where
        // the drop will land.
        QVERIFY(root->dropOverlayShown());
        QVERIFY(view.dropOverlay()->isVisible());
        // The overlay and its card take no input: the widget found under the
        // pointer belongs to the window beneath, which takes the drop.
        QWidget *target = view.childAt(centre);
        QVERIFY(target);
        // childAt() passes over widgets that are transparent for mouse events. The overlay and its
        // children must all be so, or one of them would be found here and take the drop away from
        // the window.
        QVERIFY(target != view.dropOverlay() && !view.dropOverlay()->isAncestorOf(target));
        // Climbs to the nearest ancestor that accepts drops, because the widget right under the
        // pointer may not take any itself. The search has to end at the view.
        while (target && !target->acceptDrops())
            target = target->parentWidget();
        QCOMPARE(target, &view);
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!root->dropOverlayShown());
        // The import goes on after the drop event has returned, so the offer is waited for and not
        // expected at once.
        QTRY_VERIFY(f.offerFrom(QStringLiteral("dropped.csv")));
        f.settle();
    }

    // Files dropped on a text field of the window are imported; the field
    // keeps its text, though the drag carries the files' addresses as text.
    void fileDropOnATextFieldImports()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        auto *field = new QLineEdit(view.sidebar());
        // A known text, so that an inserted address would be noticed in the comparison after the
        // drop.
        field->setText(QStringLiteral("tide"));
        field->show();
        showOffScreen(view);
        const QUrl file = f.writeFile(QStringLiteral("over-the-field.csv"), exportOf({QStringLiteral("EEEE3333FFFF")}));
        QMimeData mime;
        mime.setUrls({file});
        // A line edit takes dropped text of its own accord. Without this the field would have
        // nothing to insert and the test would prove little.
        mime.setText(file.toString());
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Goes to the field and not to the view, so the window has to step in before the field
        // handles the event itself. The position is in the field's own coordinates.
        QCoreApplication::sendEvent(field, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(root->dropOverlayShown());
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(field->text(), QStringLiteral("tide"));
        QVERIFY(!root->dropOverlayShown());
        QTRY_VERIFY(f.offerFrom(QStringLiteral("over-the-field.csv")));
        f.settle();
    }

    // The drop overlay comes and goes with an opacity fade of 0.18 s, eased
    // in and out; with reduced motion at once.
    void dropOverlayFades_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("motion") << false;
        QTest::newRow("reduced motion") << true;
    }
    void dropOverlayFades()
    {
        QFETCH(bool, reduce);
        // One setting for the whole process. The last line gives it back with nullopt, so that the
        // tests after this one do not inherit it.
        appearance::Appearance::instance().forceReduceMotion(reduce);
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        showOffScreen(view);
        QWidget *overlay = view.dropOverlay();
        f.window->setIsDropTargeted(true);
        QVERIFY(overlay->isVisible());
        // Asked right after the change, before any event is processed: with motion the fade has
        // already begun, without it there is none.
        QCOMPARE(kit::isFading(overlay), !reduce);
        if (!reduce) {
            const auto *fade = overlay->findChild<QPropertyAnimation *>();
            QVERIFY(fade);
            QCOMPARE(fade->duration(), 180);
            QCOMPARE(fade->easingCurve().type(), QEasingCurve::InOutQuad);
            QCOMPARE(fade->endValue().toReal(), 1.0);
        }
        // The fade needs the event loop to advance, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(!kit::isFading(overlay));
        QVERIFY(overlay->isVisible());
        QVERIFY(!overlay->graphicsEffect()); // drawn plainly at rest

        f.window->setIsDropTargeted(false);
        // With motion the overlay has to stay visible until the fade is over; hiding it at once
        // would cut the animation off. With reduced motion it is gone immediately.
        QCOMPARE(overlay->isVisible(), !reduce); // still fading out
        QTRY_VERIFY(overlay->isHidden());
        // Back before the fade out ends: it turns round and stays.
        if (!reduce) {
            f.window->setIsDropTargeted(true);
            QTRY_VERIFY(!kit::isFading(overlay));
            // Both calls come without events between them, so the fade out has barely started when
            // the overlay is wanted again.
            f.window->setIsDropTargeted(false);
            f.window->setIsDropTargeted(true);
            QTRY_VERIFY(!kit::isFading(overlay));
            // The end of the abandoned fade out must not hide the overlay that has come back
            // meanwhile.
            QVERIFY(overlay->isVisible());
        }
        appearance::Appearance::instance().forceReduceMotion(std::nullopt);
    }

    // Narrower than the compact width the split view shows one column: the
    // sidebar, or the selected app with a way back to the sidebar.
    void oneColumnWhenNarrow()
    {
        // Without animations the visibility checks hold right after each change, and the pictures
        // show finished states.
        appearance::Appearance::instance().forceReduceMotion(true);
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootSlots parts;
        parts.appScreen = [](KippetController *, const QString &id, QWidget *parent) {
            auto *label = new QLabel(QStringLiteral("The offers of ") + id, parent);
            label->setAlignment(Qt::AlignCenter);
            return label;
        };
        RootView view(root.get(), parts);
        showOffScreen(view);
        QVERIFY(!view.isCompact());
        QVERIFY(view.sidebar()->isVisible() && view.detail()->isVisible());
        QVERIFY(!view.compactBackButton()->isVisible());

        // One pixel below the limit, the widest size at which the view must still be compact.
        view.resize(RootState::compactWidth - 1, 700);
        QVERIFY(view.isCompact());
        QVERIFY(view.sidebar()->isVisible());
        QVERIFY(!view.detail()->isVisible());
        // The splitter hands out the width after the resize, so the value is waited for. The
        // sidebar's maximum has to be lifted for this, as it would otherwise stop short of the
        // edge.
        QTRY_COMPARE(view.sidebar()->width(), view.width()); // the whole width, past its usual bound
        testsupport::renderScreen(&view, QStringLiteral("shell"), QStringLiteral("compact-sidebar"), {420, 700});

        // Selecting an app is what switches the column; there is no separate step for the narrow
        // layout.
        f.window->setSelectedProductID(QStringLiteral("p2"));
        QVERIFY(!view.sidebar()->isVisible());
        QVERIFY(view.detail()->isVisible());
        QVERIFY(view.compactBackButton()->isVisible());
        QVERIFY(!view.compactBackButton()->accessibleName().isEmpty());
        testsupport::renderScreen(&view, QStringLiteral("shell"), QStringLiteral("compact-detail"), {420, 700});

        view.compactBackButton()->click();
        // The way back works by clearing the selection, so the state that showed the app is undone
        // and not merely covered by the sidebar.
        QVERIFY(!f.window->selectedProductID());
        QVERIFY(view.sidebar()->isVisible());
        QVERIFY(!view.detail()->isVisible());

        // Wide again: both columns, no back control, the sidebar in bounds.
        f.window->setSelectedProductID(QStringLiteral("p1"));
        view.resize(1000, 700);
        QVERIFY(!view.isCompact());
        QVERIFY(view.sidebar()->isVisible() && view.detail()->isVisible());
        QVERIFY(!view.compactBackButton()->isVisible());
        // The limits lifted for the single column must apply again, or the sidebar would keep the
        // width it had there.
        QTRY_VERIFY(view.sidebar()->width() >= RootState::sidebarMinimumWidth
                    && view.sidebar()->width() <= RootState::sidebarMaximumWidth);
        appearance::Appearance::instance().forceReduceMotion(std::nullopt);
    }

    // The fixture is not made ready at first, so the root stays at the gate. A drag is refused
    // there, while a file opened with the program is kept for later.
    void outsideTheLibrary()
    {
        RootFixture f;
        f.finishOnboarding();
        auto root = f.root();
        QCOMPARE(root->screen(), Screen::gate);
        RootView view(root.get());
        const QUrl file = f.writeFile(QStringLiteral("opened.csv"), exportOf({QStringLiteral("EEEE3333FFFF")}));
        // No drops while the gate shows.
        QMimeData mime;
        mime.setUrls({file});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!root->dropOverlayShown());
        // A file opened with the application meanwhile (a launch before the
        // saved session is back) waits for the library instead of being lost.
        root->openURLs({file});
        QVERIFY(f.window->pendingImportFiles().isEmpty());
        // Held in the root and not passed to the window, whose own list of pending files was just
        // found empty.
        QCOMPARE(root->heldOpenURLs(), QList<QUrl>{file});
        f.makeReady();
        QCOMPARE(root->screen(), Screen::library);
        // Coming into the library hands the files over and empties the list, so a later return to
        // the library cannot import them twice.
        QVERIFY(root->heldOpenURLs().isEmpty());
        QTRY_VERIFY(f.offerFrom(QStringLiteral("opened.csv")));
        f.settle();
    }

    // A completed sync is the signal to retry: the offers marked as pending at that moment are
    // handed to the hook, and the hook is left alone if there are none.
    void retryOfSavedImports()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        // An offer whose publication is still pending, in the library.
        const QUrl file = f.writeFile(QStringLiteral("pending.csv"), exportOf({QStringLiteral("GGGG4444HHHH")}));
        // Runs a real import to get an offer stored in the library, which can then be marked as
        // pending.
        f.window->setQueuedImportFiles(f.files({file}));
        f.window->processImportQueue(f.context());
        QTRY_VERIFY(f.offerFrom(QStringLiteral("pending.csv")));
        f.settle();
        PromoOffer *offer = f.offerFrom(QStringLiteral("pending.csv"));
        offer->setPublicationPending(true);
        f.context()->save();

        QList<QList<PromoOffer *>> retries;
        RootEnvironment env = f.environment();
        // Replaces the retry in a copy of the environment and records the offers of each call. It
        // changes nothing about them, so the offer stays pending until the test says otherwise.
        env.retrySavedImports = [&](QList<PromoOffer *> offers) -> QCoro::Task<void> {
            retries.append(offers);
            co_return;
        };
        RootState root(f.window.get(), env);
        QVERIFY(retries.isEmpty()); // no sync has completed since launch
        // A new sync time stands for a completed sync. The times below lie 30 and 60 seconds
        // later, so that each is a change of its own.
        f.sync().setLastSyncedAt(f.clock->now());
        QCOMPARE(retries.size(), 1); // the first completed sync
        QCOMPARE(retries.first(), QList<PromoOffer *>{offer});
        f.sync().setLastSyncedAt(f.clock->now().addSecs(30));
        QCOMPARE(retries.size(), 2); // and every one after it
        offer->setPublicationPending(false);
        f.context()->save();
        f.sync().setLastSyncedAt(f.clock->now().addSecs(60));
        QCOMPARE(retries.size(), 2); // nothing pending: nothing retried
        // Coming on screen after a sync: retried at once.
        offer->setPublicationPending(true);
        f.context()->save();
        // A second state over the same window finds a sync time already set and a pending offer,
        // so it retries as it is built and raises the count from 2 to 3.
        RootState later(f.window.get(), env);
        QCOMPARE(retries.size(), 3);
    }

    void reviewBookkeeping()
    {
        RootFixture f;
        {
            // The braces end this object, and with it the values are written, before the root
            // opens the same file through its environment.
            QSettings settings(f.folder.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
            settings.setValue(QLatin1String(appinfo::reviewSessionCountKey), 25);
        }
        // Everything for the library is ready except that the introduction still shows, which
        // isolates it as the reason for the refusal below.
        f.makeReady();
        auto root = f.root();
        QCOMPARE(root->screen(), Screen::onboarding);
        QVERIFY(!root->requestReviewIfEligible()); // never during the introduction
        QCOMPARE(f.reviews, 0);
        f.finishOnboarding(); // the library comes on screen: the review runs
        // Nobody calls for the review here; the change of screen does it, once.
        QCOMPARE(f.reviews, 1);
        QSettings settings(f.folder.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
        // The session count at the time of asking is stored, 25 as set above, so that later checks
        // can measure from it.
        QCOMPARE(settings.value(QLatin1String(appinfo::reviewSessionsAtAttemptKey)).toInt(), 25);
        QVERIFY(settings.contains(QLatin1String(appinfo::reviewLastAttemptKey)));
        // The clock and the session count have not moved since the attempt, so becoming active
        // must not lead to a second request.
        root->becameActive(); // just asked: not again
        QCOMPARE(f.reviews, 1);
    }

    void whatsNewAndPublishSheet()
    {
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        // No sheet for this version: the request is cleared, nothing stored.
        f.window->setWhatsNewPresented(true);
        QVERIFY(!f.window->whatsNewPresented());
        QSettings settings(f.folder.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
        // Clearing the request is not the same as having seen the sheet; storing the version here
        // would mark news as read that nobody was shown.
        QVERIFY(!settings.contains(KippetController::whatsNewLastSeenVersionKey));
        // Closing with true is what records the version. The file is then opened anew to look at
        // the stored result.
        root->whatsNewClosed(true);
        QSettings after(f.folder.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
        QVERIFY(after.contains(KippetController::whatsNewLastSeenVersionKey));
    }

    // Help > What's New shows over the sign-in gate at once; during the
    // introduction it waits for the gate.
    void whatsNewOutsideTheLibrary()
    {
        RootFixture f;
        auto root = f.root();
        QCOMPARE(root->screen(), Screen::onboarding);
        // There is no view in this test, so the signal is counted directly and nothing answers it
        // by opening a sheet.
        QSignalSpy requested(root.get(), &RootState::whatsNewRequested);
        f.window->setWhatsNewPresented(true);
        // The request is kept and not dropped: finishing the introduction below raises the count
        // to 1 without a second call.
        QCOMPARE(requested.size(), 0);
        f.finishOnboarding();
        QCOMPARE(root->screen(), Screen::gate);
        QCOMPARE(requested.size(), 1);
        // Reported as closed before the next request, so that the second one is a request of its
        // own and brings the count to 2.
        root->whatsNewClosed(false);
        f.window->setWhatsNewPresented(true);
        QCOMPARE(requested.size(), 2);
        root->whatsNewClosed(false);
    }

    void pictures()
    {
        // Still pictures: banners and the overlay's symbol at rest.
        appearance::Appearance::instance().forceReduceMotion(true);
        RootFixture f;
        f.finishOnboarding();
        f.makeReady();
        auto root = f.root();
        RootView view(root.get());
        testsupport::renderScreen(&view, QStringLiteral("shell"), QStringLiteral("split-view-placeholder"), {1180, 760});
        f.window->setIsDropTargeted(true);
        testsupport::renderScreen(&view, QStringLiteral("shell"), QStringLiteral("drop-overlay"), {1180, 760});
        // Taken back before the next picture, which would otherwise show the overlay above the
        // progress and the banner.
        f.window->setIsDropTargeted(false);
        // Status, running import, waiting file and copied code are set together, so that one
        // picture shows how the progress card and the banner share the space.
        f.window->setImportStatus(QStringLiteral("Reading promo-codes-march.csv\u2026"));
        f.window->setIsImporting(true);
        f.window->setQueuedImportFiles(f.files({f.writeFile(QStringLiteral("b.csv"), QByteArray("x"))}));
        f.window->setCopiedCode(QStringLiteral("ABCD-1234"));
        testsupport::renderScreen(&view, QStringLiteral("shell"), QStringLiteral("progress-and-banner"), {1180, 760});
        f.window->setIsImporting(false);

        // The placeholder and the tags at the end would come out changed if the message were used
        // as a pattern or read as markup; both have to reach the label as they are.
        PersistenceFailureView failure(QStringLiteral(
            "The library file \u201c/home/me/.local/share/Wharfen/Wharfen Kippet/library.store\u201d carries schema "
            "version 2.0.0; this version of Kippet reads 1.0.0. %1 <b>not markup</b>"));
        QCOMPARE(failure.messageLabel()->textFormat(), Qt::PlainText);
        // The text has to be selectable, so that a person can copy the path and the versions out
        // of it.
        QVERIFY(failure.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(failure.messageLabel()->text().contains(QStringLiteral("%1 <b>not markup</b>")));
        testsupport::renderScreen(&failure, QStringLiteral("shell"), QStringLiteral("library-failure"), {1180, 760});
        appearance::Appearance::instance().forceReduceMotion(std::nullopt);
    }
};

QTEST_MAIN(TestShellRoot)
#include "tst_shell_root.moc"
