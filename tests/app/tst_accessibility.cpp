// The keyboard and accessibility walk over the application as main() builds
// it: every screen of the main window, Settings and every sheet. It fails on
// an interactive widget that a screen reader can't name, or one that Tab
// can't reach; every sheet closes with Escape (unless it must not) and has a
// default button that Return presses.
//
// A sheet that lands later is one more row of a11ySheets().

#include "kit/KippetButtons.h"
#include "kit/KippetSheet.h"
#include "library/importing/ImportStore.h"
#include "platform/Uuid.h"
#include "tests/app/RoadFixture.h"
#include "tests/views/ControllerFixture.h"
#include "views/handout/HandoutSheet.h"
#include "views/offers/CustomCodeState.h"
#include "views/offers/ManualCustomCodeView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/WhatsNewSheet.h"
#include "views/shell/AccountGateView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using namespace kippet;
using apptest::Road;

namespace {

bool a11yIsInteractive(QWidget *widget)
{
    if (qobject_cast<QScrollBar *>(widget))
        return false; // scrolled with the keys of the view it belongs to
    if (auto *text = qobject_cast<QTextEdit *>(widget))
        return !text->isReadOnly();
    if (auto *text = qobject_cast<QPlainTextEdit *>(widget))
        return !text->isReadOnly();
    // A combo box's own line edit and list belong to the combo box.
    if (qobject_cast<QComboBox *>(widget->parentWidget()))
        return false;
    return qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
           || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
           || qobject_cast<QAbstractSlider *>(widget) || qobject_cast<QAbstractItemView *>(widget);
}

QString a11yDescribe(QWidget *widget)
{
    QString text;
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text, widget->objectName());
}

// What is wrong with the window's interactive widgets: those without an
// accessible name, and those that Tab does not reach.
QStringList a11yFindings(QWidget *window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    (void)QTest::qWaitForWindowActive(window, 2000);
    QList<QWidget *> interactive;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isVisibleTo(window) && widget->isEnabled() && a11yIsInteractive(widget))
            interactive.append(widget);
    }
    QStringList findings;
    for (QWidget *widget : interactive) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            findings.append(QStringLiteral("no accessible name: ") + a11yDescribe(widget));
    }
    // Tab from wherever the focus is, round the whole chain.
    QSet<QWidget *> reached;
    if (QWidget *first = QApplication::focusWidget())
        reached.insert(first);
    for (int i = 0; i < 3 * interactive.size() + 10; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        if (QApplication::focusWidget())
            reached.insert(QApplication::focusWidget());
        if (!window->isVisible())
            break;
    }
    for (QWidget *widget : interactive) {
        // A widget whose focus goes to a part of it counts as reached; so
        // does a pointer-only arrow (no focus at all) of a number whose field
        // beside it Tab reaches and which takes the number typed.
        bool ok = reached.contains(widget);
        for (QWidget *focused : reached) {
            ok = ok || widget->isAncestorOf(focused) || focused->focusProxy() == widget || widget->focusProxy() == focused;
            const QWidget *row = widget->parentWidget();
            const QWidget *fieldParent = focused->parentWidget();
            ok = ok
                 || (widget->focusPolicy() == Qt::NoFocus && qobject_cast<QLineEdit *>(focused) && row && fieldParent
                     && (fieldParent == row || fieldParent->parentWidget() == row->parentWidget()));
        }
        if (!ok)
            findings.append(QStringLiteral("Tab does not reach: ") + a11yDescribe(widget));
    }
    return findings;
}

// A sheet of the application, made over the road's signed-in window.
struct A11ySheet {
    const char *name;
    std::function<kit::KippetSheet *(Road &, QWidget *parent)> make;
};

QList<A11ySheet> a11ySheets()
{
    return {
        {"publish",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             const QByteArray bytes = viewstest::exportOf({QStringLiteral("A11YCODE1")});
             const CSVParseResult parsed = PromoCSVParser::parse(bytes, QStringLiteral("a11y.csv"));
             store::ModelContext *context = road.running().container()->mainContext();
             if (!road.controller()->commitDraft({{parsed, QStringLiteral("a11y.csv"), std::nullopt}}, context,
                                                 std::nullopt, uuid::newId(), road.session().identity))
                 return nullptr;
             for (PromoOffer *offer : context->fetch<PromoOffer>())
                 if (offer->sourceFilename() == QStringLiteral("a11y.csv"))
                     return offers::makePublishSheet(road.controller(), offer, parent);
             return nullptr;
         }},
        {"What's New",
         [](Road &, QWidget *parent) -> kit::KippetSheet * { return settings::WhatsNewSheet::forRunningVersion(parent); }},
        {"custom code",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             auto *state = new offers::CustomCodeState(road.controller(), apptest::roadApps().first(),
                                                       road.running().container()->mainContext());
             auto *sheet = new offers::ManualCustomCodeView(state, parent);
             state->setParent(sheet);
             return sheet;
         }},
        {"hand-out",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             handout::HandoutSheetState::Opening opening{
                 synctest::handoff(QStringLiteral("H-1"), QStringLiteral("app-1"), QStringLiteral("offer-1"),
                                   {QStringLiteral("C-1"), QStringLiteral("C-2")}),
                 QStringLiteral("App app-1"), QStringLiteral("Offer 1"), std::nullopt};
             return new handout::HandoutSheet(*road.controller()->wharfen(), opening, parent);
         }},
    };
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowsAndSheets()
    {
        Road road;
        app::KippetApplication &app = road.start();
        QStringList findings;
        const auto walk = [&](const QString &where, QWidget *window) {
            for (const QString &finding : a11yFindings(window))
                findings.append(where + QStringLiteral(": ") + finding);
        };

        // The introduction, the gate, then the library.
        QCOMPARE(road.screen(), shell::RootState::Screen::onboarding);
        walk(QStringLiteral("introduction"), app.mainWindow());
        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        for (int page = 0; page < 10 && road.screen() == shell::RootState::Screen::onboarding; ++page)
            intro->primaryButton()->click();
        QTRY_COMPARE(road.screen(), shell::RootState::Screen::gate);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        walk(QStringLiteral("gate"), app.mainWindow());
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        walk(QStringLiteral("library"), app.mainWindow());

        app.showSettings();
        walk(QStringLiteral("Settings"), app.settingsWindow());
        app.settingsWindow()->close();

        for (const A11ySheet &row : a11ySheets()) {
            const QString name = QString::fromLatin1(row.name);
            QPointer<kit::KippetSheet> sheet = row.make(road, app.mainWindow());
            QVERIFY(sheet);
            sheet->show();
            walk(name, sheet);
            if (!sheet)
                continue;
            // Return presses the default button; Escape closes the sheet.
            if (!sheet->defaultButton())
                findings.append(name + QStringLiteral(": no default button for Return"));
            if (sheet->isDismissible()) {
                QTest::keyClick(sheet, Qt::Key_Escape);
                if (sheet && sheet->isVisible())
                    findings.append(name + QStringLiteral(": Escape does not close it"));
            }
            delete sheet;
        }
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
