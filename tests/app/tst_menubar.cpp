// The main window's menu bar and its menus follow the appearance: drawn in
// the kit's canvas and ink, dark in dark mode, and back when it changes.
// Quit answers its key in the main window, over a sheet and in any other
// window of the application.

#include "app/shell/MenuCommands.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"
#include "tests/support/ScreenImages.h"
#include "tests/views/ControllerFixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using appearance::Appearance;
using appearance::Scheme;

// The first test forces one scheme after another on the shared Appearance object and compares the
// palettes of a hand-made bar and its two menus with the kit's colours, then samples a pixel the
// style has drawn. The second has MenuCommands build the real menus, moves the focus to a line
// edit in one of three windows and counts how often the Quit action fires for Ctrl+Q. Its data
// function names the window, and each row builds its windows anew.
class MenuBarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and data row, even when a check ended it early,
    // so the forced scheme doesn't leak into the next one.
    void cleanup() { Appearance::instance().forceScheme(Scheme::Light); }

    void followsTheAppearance()
    {
        QMainWindow window;
        window.resize(480, 120);
        QMenuBar *bar = window.menuBar();
        QMenu *file = bar->addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("Import Codes\u2026"));
        file->addAction(QStringLiteral("Sync Now"))->setEnabled(false);
        QMenu *help = bar->addMenu(QStringLiteral("&Help"));
        help->addAction(QStringLiteral("Contact Support"));
        // Starting from light makes the loop's first pass, dark, a real change. followAppearance
        // is called just once, so the later recolouring has to come from the scheme change itself.
        Appearance::instance().forceScheme(Scheme::Light);
        app::MenuCommands::followAppearance(bar);

        // Covers both directions and ends on dark, which is the scheme of the two pictures below.
        for (const Scheme scheme : {Scheme::Dark, Scheme::Light, Scheme::Dark}) {
            Appearance::instance().forceScheme(scheme);
            const QColor canvas = Color::kippetCanvas.resolve(scheme);
            const QColor ink = Color::kippetInk.resolve(scheme);
            for (QWidget *widget : {static_cast<QWidget *>(bar), static_cast<QWidget *>(file),
                                    static_cast<QWidget *>(help)}) {
                QCOMPARE(widget->palette().color(QPalette::Window), canvas);
                QCOMPARE(widget->palette().color(QPalette::WindowText), ink);
                QCOMPARE(widget->palette().color(QPalette::ButtonText), ink);
            }
            // What the style draws: the bar's ground is the canvas, not the
            // desktop's light grey.
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QImage shown = bar->grab().toImage();
            // Four pixels from the right edge at half height: clear of the two titles, which start
            // at the left, so this reads ground and not text.
            const QColor ground = shown.pixelColor(shown.width() - 4, shown.height() / 2);
            // Equal colours have a ratio of 1; the margin up to 1.2 allows for slight shading by
            // the style.
            QVERIFY2(kit::contrastRatio(ground, canvas) < 1.2,
                     qPrintable(ground.name() + QStringLiteral(" against ") + canvas.name()));
        }
        testsupport::renderScreen(&window, QStringLiteral("app"), QStringLiteral("menu-bar"));
        testsupport::renderScreen(file, QStringLiteral("app"), QStringLiteral("menu-file"));
    }

    void quitAnswersEverywhere_data()
    {
        QTest::addColumn<QString>("focus");
        // "main" matches no branch in the test, so the target stays the central field.
        QTest::newRow("main window") << "main";
        QTest::newRow("a sheet over the main window") << "sheet";
        QTest::newRow("another window") << "other";
    }

    void quitAnswersEverywhere()
    {
        QFETCH(QString, focus);
        QMainWindow window;
        auto *central = new QLineEdit(&window);
        window.setCentralWidget(central);
        viewstest::ControllerFixture f;
        // Declared after the window and the fixture it is given, so it is destroyed before them.
        app::MenuCommands commands(f.window.get(), nullptr, {}, &window);
        const app::MenuCommands::Actions actions = commands.addMenus(window.menuBar());
        QSignalSpy quit(actions.quit, &QAction::triggered);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QWidget *target = central;
        // Has no parent to delete it, and must outlive the branch that fills it until the key is
        // sent.
        std::unique_ptr<QWidget> other;
        if (focus == QLatin1String("sheet")) {
            auto *sheet = new kit::KippetSheet(&window);
            auto *field = new QLineEdit(sheet);
            sheet->contentLayout()->addWidget(field);
            sheet->open();
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            target = field;
        } else if (focus == QLatin1String("other")) {
            other = std::make_unique<QWidget>();
            auto *field = new QLineEdit(other.get());
            other->show();
            other->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(other.get()));
            target = field;
        }
        target->setFocus();
        // Shortcuts are matched against the active window and focus, which may settle late.
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        // Two reachable actions on the same key would be ambiguous and trigger neither, so 0 can
        // mean that too.
        QCOMPARE(quit.count(), 1);
    }
};

QTEST_MAIN(MenuBarTest)
#include "tst_menubar.moc"
