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
#include "views/appscreen/AppScreen.h"
#include "views/generation/GenerateCodesSheet.h"
#include "views/handout/HandoutSheet.h"
#include "views/handout/OfferPage.h"
#include "views/offermgmt/AppClearSheet.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/EditOfferSheet.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/RedeemSheet.h"
#include "views/offermgmt/UnlistedBanksSheet.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/AppListView.h"
#include "views/sidebar/StagedImportsState.h"
#include "views/sidebar/StagedImportsView.h"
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
#include <QListView>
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
    // Whether Return has a safe action to confirm in the state the sheet
    // opens in; a sheet whose action deletes, spends or can't be undone has
    // no default at all.
    bool confirms = true;
};

// The road's first live app and its first offer, as the service lists them.
WharfenPromoProduct a11yApp(Road &road)
{
    return road.controller()->wharfen()->products().first();
}

QList<A11ySheet> a11ySheets()
{
    return {
        {"staged imports",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             auto *state = new sidebar::StagedImportsState(road.controller(), road.running().container()->mainContext());
             return new sidebar::StagedImportsView(state, {}, parent);
         }},
        {"Generate Codes",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             return new generationview::GenerateCodesSheet(*road.controller()->wharfen(), a11yApp(road), false, {},
                                                           parent);
         },
         false}, // no purchase chosen yet: no action to confirm
        {"edit offer",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             const WharfenPromoProduct app = a11yApp(road);
             return new offermgmt::EditOfferSheet(*road.controller()->wharfen(), app, app.offers.first(), parent);
         }},
        {"delete codes",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             const WharfenPromoProduct app = a11yApp(road);
             return new offermgmt::DeleteCodesSheet(*road.controller()->wharfen(), app.id, app.offers.first().id,
                                                    app.name, std::nullopt, offermgmt::WharfenCodeDeletionMode::unused,
                                                    parent);
         },
         false}, // deletes
        {"clear app codes",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             return new offermgmt::AppClearSheet(*road.controller()->wharfen(), a11yApp(road), parent);
         },
         false}, // deletes
        {"Copy Several Offers",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             return new offermgmt::MasterHandoutSheet(*road.controller()->wharfen(), a11yApp(road), parent);
         }},
        {"redeem",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             const WharfenPromoProduct app = a11yApp(road);
             return new offermgmt::RedeemSheet(*road.controller()->wharfen(), app, app.offers.first(), {}, parent);
         }},
        {"Unlisted reservations",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             return new offermgmt::UnlistedBanksSheet(*road.controller()->wharfen(), parent);
         }},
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
         },
         false}, // publishes for good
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
         },
         false}, // marks codes handed out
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

        // The first app's screen, chosen in the sidebar, then its offer's page.
        auto *sidebar = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
        QVERIFY(sidebar);
        QModelIndex row;
        QTRY_VERIFY((row = sidebar->model()->indexOf(QStringLiteral("app-1"))).isValid());
        QTest::mouseClick(sidebar->listView()->viewport(), Qt::LeftButton, {},
                          sidebar->listView()->visualRect(row).center());
        appscreen::AppScreen *screen = nullptr;
        QTRY_VERIFY((screen = app.rootView()->findChild<appscreen::AppScreen *>()) && !screen->cards().isEmpty());
        walk(QStringLiteral("app screen"), app.mainWindow());
        QTest::mouseClick(screen->cards().first()->link(), Qt::LeftButton);
        QTRY_VERIFY(app.rootView()->findChild<handout::OfferPage *>());
        walk(QStringLiteral("offer page"), app.mainWindow());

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
            // Return from a field presses a safe default; Escape closes the sheet.
            if (row.confirms && !sheet->defaultButton())
                findings.append(name + QStringLiteral(": no default button for Return"));
            if (!row.confirms && sheet->defaultButton())
                findings.append(name + QStringLiteral(": Return would press ") + sheet->defaultButton()->text());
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
