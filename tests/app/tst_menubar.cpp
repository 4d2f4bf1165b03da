// The main window's menu bar and its menus follow the appearance: drawn in
// the kit's canvas and ink, dark in dark mode, and back when it changes.

#include "app/shell/MenuCommands.h"
#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"
#include "tests/support/ScreenImages.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace kippet;
using appearance::Appearance;
using appearance::Scheme;

class MenuBarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        Appearance::instance().forceScheme(Scheme::Light);
        app::MenuCommands::followAppearance(bar);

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
            const QColor ground = shown.pixelColor(shown.width() - 4, shown.height() / 2);
            QVERIFY2(kit::contrastRatio(ground, canvas) < 1.2,
                     qPrintable(ground.name() + QStringLiteral(" against ") + canvas.name()));
        }
        testsupport::renderScreen(&window, QStringLiteral("app"), QStringLiteral("menu-bar"));
        testsupport::renderScreen(file, QStringLiteral("app"), QStringLiteral("menu-file"));
    }
};

QTEST_MAIN(MenuBarTest)
#include "tst_menubar.moc"
