// The helpers every screen is built on: the sheet, the navigation stack,
// the keyed task, the share menu, the disclosure group and the
// content-unavailable page.

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetKeyedTask.h"
#include "kit/KippetMotion.h"
#include "kit/KippetNavigationStack.h"
#include "kit/KippetSheet.h"
#include "kit/KippetShareMenu.h"
#include "kit/KippetTickets.h"
#include "platform/appearance/Appearance.h"
#include "platform/clipboard/Pasteboard.h"
#include "tests/support/ScreenImages.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::kit;

namespace {
// Takes the place of the real clipboard in the share menu test: it keeps the written texts in
// order and reports success, so the test can compare exactly what was copied while the desktop's
// clipboard stays as it was.
class RecordingPasteboard : public Pasteboard {
public:
    QStringList texts;
    bool writeText(const QString &text) override
    {
        texts.append(text);
        return true;
    }
};
} // namespace

// Qt Test calls each private slot as one test and feeds it the rows of the slot with the same name
// plus _data. KippetMotion and Appearance are shared by the whole process, so a test that
// overrides them hands the override back in its last lines; a new test has to do the same, or the
// tests after it start from its values.
class TestKitScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row gives the sheet's dismissible state, the key sent, and how often the cancel action and
    // the default button must run. Only Escape depends on the state: it counts 1 cancel when
    // dismissible and 0 when not, while Return counts 1 press in both.
    void sheetKeys_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("cancels");
        QTest::addColumn<int>("defaults");
        // The keys are cast to int because the type of the value in a row must match the type its
        // column was declared with.
        QTest::newRow("escape cancels") << true << int(Qt::Key_Escape) << 1 << 0;
        QTest::newRow("return presses the default") << true << int(Qt::Key_Return) << 0 << 1;
        QTest::newRow("enter presses the default") << true << int(Qt::Key_Enter) << 0 << 1;
        QTest::newRow("working: escape does nothing") << false << int(Qt::Key_Escape) << 0 << 0;
        QTest::newRow("working: return still presses the default") << false << int(Qt::Key_Return) << 0 << 1;
    }
    void sheetKeys()
    {
        QFETCH(bool, dismissible);
        QFETCH(int, key);
        QFETCH(int, cancels);
        QFETCH(int, defaults);
        QWidget window;
        window.show();
        auto *sheet = new KippetSheet(&window);
        auto *ok = new KippetActionButton(QStringLiteral("Save"));
        auto *close = new KippetActionButton(QStringLiteral("Cancel"));
        // Return reaches the default from a text field (the rest of the
        // rule: the sheet keys test).
        auto *field = new QLineEdit;
        sheet->contentLayout()->addWidget(field);
        sheet->contentLayout()->addWidget(ok);
        sheet->contentLayout()->addWidget(close);
        sheet->setDefaultButton(ok);
        sheet->setCloseButton(close);
        int cancelled = 0;
        int pressed = 0;
        sheet->setCancelAction([&] {
            ++cancelled;
            sheet->done(QDialog::Rejected);
        });
        QObject::connect(ok, &QPushButton::clicked, [&] { ++pressed; });
        sheet->setDismissible(dismissible);
        // Checked before open(), because QDialog::open() makes a dialog window-modal itself; only
        // here does the check show that the sheet had set it on its own.
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        sheet->open();
        field->setFocus();
        // The key is sent to the text field and not to the sheet, so it has to get through the
        // line edit before the sheet can act on it.
        QTest::keyClick(field, Qt::Key(key));
        QCOMPARE(cancelled, cancels);
        QCOMPARE(pressed, defaults);
        // The close button mirrors the state: in the two working rows it must be disabled, so a
        // click cannot get round the blocked Escape.
        QCOMPARE(close->isEnabled(), dismissible);
        // The window's own close obeys the same rule.
        if (!dismissible) {
            // QWidget::close() returns false when the close event is refused, and the sheet has to
            // stay on screen. Allowing dismissal again must then enable the button at once, with
            // the sheet still open.
            QVERIFY(!sheet->close());
            QVERIFY(sheet->isVisible());
            sheet->setDismissible(true);
            QVERIFY(close->isEnabled());
        }
    }

    // Depth counts the pages above the root, not the root itself: 0 with the root alone, 2 after
    // two pushes, 1 after back, 0 after popToRoot().
    void navigationStack()
    {
        KippetNavigationStack stack;
        // The spy has to exist before setRoot(), as setting the root is the first of the five
        // signals counted at the end.
        QSignalSpy depth(&stack, &KippetNavigationStack::depthChanged);
        stack.setRoot(new QLabel(QStringLiteral("root")));
        QVERIFY(!stack.backAction()->isEnabled());
        // A pop at the root returns false and must also stay silent; a signal from it would make
        // the final count 6.
        QVERIFY(!stack.pop());
        // A QPointer turns null when its object is deleted, so the test can ask about the page
        // later without touching freed memory.
        QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
        stack.push(first);
        stack.push(new QLabel(QStringLiteral("second")));
        QCOMPARE(stack.depth(), 2);
        QVERIFY(stack.backAction()->isEnabled());
        stack.backAction()->trigger();
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.currentWidget(), first.data());
        stack.popToRoot();
        QCOMPARE(stack.depth(), 0);
        QCOMPARE(stack.currentWidget(), stack.root());
        // No event loop runs in this test, so deletions put off with deleteLater() would still be
        // waiting. This delivers them for all objects, and must come before the check that the
        // page is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first); // popped pages are deleted
        QCOMPARE(depth.count(), 5); // root, two pushes, back, to the root
    }

    // Only one run is current at a time. start() gives back a run that tests true, or an empty
    // result when the running run already has that key; the steps go through app-1, app-1 again,
    // app-2 and back to app-1.
    void keyedTask()
    {
        KeyedTask task;
        const auto first = task.start(QStringLiteral("app-1"));
        QVERIFY(first);
        QVERIFY(task.isCurrent(*first));
        // The same key keeps the running run.
        QVERIFY(!task.start(QStringLiteral("app-1")));
        QVERIFY(task.isCurrent(*first));
        // A new key cancels the old run: its token and its ticket are stale.
        const auto second = task.start(QStringLiteral("app-2"));
        QVERIFY(second);
        QVERIFY(first->token.isCancelled());
        QVERIFY(!task.isCurrent(*first));
        QVERIFY(task.isCurrent(*second));
        // Going back to an earlier key is a new run as well.
        const auto third = task.start(QStringLiteral("app-1"));
        // A key is compared with the running one only, not with earlier ones. App-1 has run
        // before, but app-2 is running now, so this start replaces it.
        QVERIFY(third && !task.isCurrent(*second));
        // Ending a run takes the run itself and frees its key. Without this, the next start with
        // app-1 would come back empty, as the repeated start above did.
        task.finish(*third);
        QVERIFY(!task.isRunning());
        QVERIFY(task.start(QStringLiteral("app-1"))); // runs again after it ended
        // Unlike finish(), cancel() needs no run handed in: it ends whichever one is current, here
        // the one whose result was dropped on the line before.
        task.cancel();
        QVERIFY(!task.isRunning());
    }

    // The menu is given its clipboard, its URL opener and its file chooser, so the three actions
    // run fully without opening a mail program or a dialog.
    void shareMenu()
    {
        auto pasteboard = std::make_shared<RecordingPasteboard>();
        QList<QUrl> opened;
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("codes.txt"));
        QString suggested;
        // The ampersand, equals sign, hash and percent sign all have a meaning in a URL. Left
        // unencoded, the ampersand would start a new query item and the hash would cut off the
        // rest as a fragment.
        const QString text = QStringLiteral("Codes: A&B=C #1 50% + more\nLine two");
        KippetShareMenu menu(text, QStringLiteral("Promo codes"), nullptr,
                             {pasteboard,
                              [&](const QUrl &url) {
                                  opened.append(url);
                                  return true;
                              },
                              [&](const QString &name) {
                                  suggested = name;
                                  return target;
                              }});
        QCOMPARE(menu.actions().size(), 3);
        QSignalSpy copied(&menu, &KippetShareMenu::copied);
        menu.copyAction()->trigger();
        QCOMPARE(pasteboard->texts, QStringList{text});
        QCOMPARE(copied.count(), 1);

        menu.emailAction()->trigger();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
        // Characters that mean something in a query stay part of the text.
        const QUrlQuery query(opened.first());
        // FullyDecoded turns the percent codes back into characters, so the body can be compared
        // with the original text, line break included. The item count of 2 below shows that the
        // ampersand did not split the body.
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), text);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Promo codes"));
        QCOMPARE(query.queryItems().size(), 2);

        menu.saveAction()->trigger();
        // The title plus .txt is only a suggestion. The chooser answers with another path,
        // codes.txt, and reading that file shows that the answer decides where the text goes.
        QCOMPARE(suggested, QStringLiteral("Promo codes.txt"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), text);

        // A folder that cannot be written leaves nothing behind and says so.
        const QString error = KippetShareMenu::saveText(folder.filePath(QStringLiteral("missing/codes.txt")), text);
        // The folder "missing" was not created, so the write fails. saveText() reports this
        // through its return value: a text that is not empty means failure.
        QVERIFY(!error.isEmpty());
    }

    void disclosureGroup()
    {
        auto *content = new QLabel(QStringLiteral("Details"));
        KippetDisclosureGroup group(QStringLiteral("Advanced"), content);
        group.show();
        // isVisible() is true only when all parents are shown too. The group is shown first, since
        // otherwise the content would count as hidden whether it was collapsed or not.
        QVERIFY(!content->isVisible());
        QSignalSpy expanded(&group, &KippetDisclosureGroup::expandedChanged);
        group.header()->setFocus();
        // Space works a focused tool button like a click, which shows that the group can be opened
        // from the keyboard.
        QTest::keyClick(group.header(), Qt::Key_Space);
        QVERIFY(group.isExpanded());
        QVERIFY(content->isVisible());
        group.setExpanded(true); // no change, no signal
        // The one signal comes from the Space key; expanding a group that is already open adds
        // none.
        QCOMPARE(expanded.count(), 1);
        group.header()->click();
        QVERIFY(!content->isVisible());
        // Expanded, the header is not drawn as a button held down.
        group.setExpanded(true);
        // The header keeps neither the pressed nor the checked state, so code that needs to know
        // whether the group is open has to ask isExpanded() and not the button.
        QVERIFY(!group.header()->isDown() && !group.header()->isChecked());
    }

    // A fade over something that casts a soft shadow: Qt cannot draw one
    // graphics effect inside another, so the inner shadow rests while the
    // fade runs and comes back after, with no painter warnings meanwhile.
    void fadeOverAShadowPaintsCleanly()
    {
        // With reduced motion on, durations become 0 and there would be no fade to watch, so the
        // desktop's setting is overridden here. The nullopt at the end gives the choice back.
        KippetMotion::instance().setReduceMotion(false);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *faded = new QWidget;
        auto *inside = new QVBoxLayout(faded);
        inside->addWidget(new TicketFrame(new QLabel(QStringLiteral("Ticket")), new QLabel(QStringLiteral("CODE"))));
        column->addWidget(faded);
        window.resize(300, 260);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Set before the fade starts: from here on, a warning that matches the pattern makes this
        // test fail.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter|[Pp]ainter not active")));
        fadeVisible(faded, false, std::chrono::milliseconds(200));
        QVERIFY(isFading(faded));
        // findChildren() looks below the faded widget and leaves out the widget itself, so only
        // effects inside it must be switched off.
        for (QWidget *w : faded->findChildren<QWidget *>())
            if (w->graphicsEffect())
                QVERIFY(!w->graphicsEffect()->isEnabled());
        // Five repaints with 20 ms between them take about 100 ms, so they are meant to fall
        // within the 200 ms fade.
        for (int i = 0; i < 5; ++i) {
            window.repaint();
            QTest::qWait(20);
        }
        // The way back starts about halfway through the first fade, so this also covers turning a
        // running fade round. The wait afterwards lets it end before the shadows are checked.
        fadeVisible(faded, true, std::chrono::milliseconds(200));
        QTRY_VERIFY(!isFading(faded));
        window.repaint();
        // Without this flag the loop would also pass if it found no effect at all.
        bool shadows = false;
        for (QWidget *w : faded->findChildren<QWidget *>())
            if (w->graphicsEffect()) {
                shadows = true;
                QVERIFY(w->graphicsEffect()->isEnabled());
            }
        QVERIFY(shadows);
        KippetMotion::instance().setReduceMotion(std::nullopt);
    }

    void motionAndTextSize()
    {
        // The user's choices are kept in QSettings, so the path is moved to a temporary folder
        // before the first setter runs. setPath() does not affect QSettings objects that already
        // exist.
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        auto &appearance = appearance::Appearance::instance();
        KippetMotion &motion = KippetMotion::instance();
        // The choice has three states: true and false are the user's own, nullopt means none was
        // made and the desktop decides.
        motion.setReduceMotion(std::nullopt);
        // Follows the desktop while the user chose nothing.
        appearance.forceReduceMotion(true);
        QVERIFY(motion.reduceMotion());
        // Callers pass the length they want and get it back unchanged, 250 ms for 250 ms, or 0
        // when motion is reduced.
        QCOMPARE(motion.duration(std::chrono::milliseconds(250)), std::chrono::milliseconds(0));
        appearance.forceReduceMotion(false);
        QCOMPARE(motion.duration(std::chrono::milliseconds(250)), std::chrono::milliseconds(250));
        // The user's choice wins over the desktop.
        motion.setReduceMotion(true);
        QVERIFY(motion.reduceMotion());
        motion.setReduceMotion(std::nullopt);
        // With the choice cleared, the desktop's value counts again, and that was last forced to
        // false.
        QVERIFY(!motion.reduceMotion());
        // The text size stays within its range.
        QFont font;
        font.setPointSizeF(10);
        motion.setTextScale(5);
        QCOMPARE(motion.textScale(), KippetMotion::maximumTextScale);
        // The scale of 5 was cut to the maximum. A 10 point font comes out at 16, so that maximum
        // is 1.6.
        QCOMPARE(motion.scaled(font).pointSizeF(), 16.0);
        motion.setTextScale(0.1);
        QCOMPARE(motion.textScale(), KippetMotion::minimumTextScale);
        motion.setTextScale(1);
        QCOMPARE(motion.scaled(font).pointSizeF(), 10.0);
        appearance.forceReduceMotion(std::nullopt);
    }

    // The kit's widgets take the user's text size, and a new one while
    // they are on screen: those holding a label and those that paint
    // their text measure it again.
    void widgetsFollowTheTextSize()
    {
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        KippetMotion &motion = KippetMotion::instance();
        // The sizes noted next are the base for the factors below, so the scale must be exactly 1
        // when they are read.
        motion.setTextScale(1);
        const qreal body = fontFor(TextStyle::Body).pointSizeF();
        const qreal headline = fontFor(TextStyle::Headline).pointSizeF();

        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *page = new KippetContentUnavailable(QStringLiteral("No offers yet"), QStringLiteral("ticket"),
                                                  QStringLiteral("Import a file."));
        auto *group = new KippetDisclosureGroup(QStringLiteral("More options"), new QLabel(QStringLiteral("x")), false);
        auto *callout = new KippetCallout(QStringLiteral("Codes expire soon."), QStringLiteral("info.circle"),
                                          Color::kippetAccent);
        auto *button = new KippetActionButton(QStringLiteral("Import Codes\u2026"));
        for (QWidget *widget : {static_cast<QWidget *>(page), static_cast<QWidget *>(group),
                                static_cast<QWidget *>(callout), static_cast<QWidget *>(button)})
            column->addWidget(widget);
        // The window is laid out and its widgets count as visible, but nothing appears on the
        // desktop. The button's width noted below is only meaningful after that layout.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        const QSize buttonBefore = button->sizeHint();
        const int buttonWidthBefore = button->width();

        motion.setTextScale(1.5);
        QCOMPARE(fontFor(TextStyle::Body).pointSizeF(), body * 1.5);
        QCOMPARE(page->descriptionLabel()->font().pointSizeF(), body * 1.5);
        QCOMPARE(group->header()->font().pointSizeF(), headline * 1.5);
        QCOMPARE(group->header()->font().weight(), QFont::Bold);
        QCOMPARE(callout->label()->font().pointSizeF(), fontFor(TextStyle::Callout).pointSizeF());
        // The size hint must have grown as soon as the scale is set. The real width follows only
        // when the layout has run again, which takes the event loop, so the next check waits for
        // it.
        QVERIFY(button->sizeHint().width() > buttonBefore.width());
        QTRY_VERIFY(button->width() > buttonWidthBefore); // laid out again

        motion.setTextScale(1);
        QCOMPARE(page->descriptionLabel()->font().pointSizeF(), body);
        // Getting back exactly the first size hint shows that sizes are worked out from the
        // unscaled font and not from the previous scaled one, so repeated changes do not add up.
        QCOMPARE(button->sizeHint(), buttonBefore);
        // Takes out the stored scale, so that it is not read back as the user's choice later.
        QSettings().remove(QLatin1String(KippetMotion::textScaleKey));
    }

    void contentUnavailablePictures()
    {
        KippetContentUnavailable page(QStringLiteral("No offers yet"), QStringLiteral("ticket"),
                                      QStringLiteral("Import a file from App Store Connect <b>to begin</b>."));
        page.actionsLayout()->addWidget(new KippetActionButton(QStringLiteral("Import Codes\u2026")), 0, Qt::AlignHCenter);
        // Text is plain: markup shows as typed.
        QCOMPARE(page.descriptionLabel()->textFormat(), Qt::PlainText);
        const auto images = testsupport::renderScreen(&page, QStringLiteral("kit"), QStringLiteral("content-unavailable"),
                                                      {420, 320});
        // The order of the pictures matters: the last check takes numbers 0 and 2 as one light and
        // one dark, and compares a pixel near the corner, where the page's background lies.
        QCOMPARE(images.size(), 4);
        for (const auto &image : images) {
            QVERIFY(QFile::exists(image.path));
            // The size asked for is in logical pixels and the picture's own is multiplied by its
            // scale: at a scale of 2, 420 by 320 becomes 840 by 640.
            QCOMPARE(image.image.size(), QSize(420, 320) * image.scale);
        }
        // Light and dark differ: the page follows the appearance.
        QVERIFY(images[0].image.pixel(5, 5) != images[2].image.pixel(5, 5));
    }
};

// Supplies main() and the application object, then runs the slots. The include below is needed
// because a class with Q_OBJECT is declared in a .cpp file, so its generated code has to be
// compiled here.
QTEST_MAIN(TestKitScreens)
#include "tst_kit_screens.moc"
