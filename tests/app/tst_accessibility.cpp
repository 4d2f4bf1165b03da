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
#include "platform/time/DateTime.h"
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
#include "views/library/OfferStatusMarks.h"
#include "views/onboarding/OnboardingDemos.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/WhatsNewSheet.h"
#include "views/shell/AccountGateView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QTextEdit>
#include <QToolButton>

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

// The scrolled pane whose content holds `widget`, if any.
const QWidget *a11yScrollPane(const QWidget *widget)
{
    for (const QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
        if (auto *pane = qobject_cast<const QAbstractScrollArea *>(up); pane && pane->viewport()->isAncestorOf(widget))
            return pane;
    return nullptr;
}

// Where Tab goes against the reading order: within one column (the two
// overlap side to side) the next control sits wholly above the one before
// it. Moving on to the next column (the sidebar, then the app's screen)
// starts at its top again.
QStringList a11yReadingOrderFindings(QWidget *window, const QList<QWidget *> &order)
{
    QStringList findings;
    const auto place = [window](QWidget *widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    // The chain is a ring: read it from the control that comes first on the
    // page (topmost, then leftmost), wherever the focus started.
    qsizetype start = 0;
    for (qsizetype i = 1; i < order.size(); ++i) {
        const QRect a = place(order.at(i));
        const QRect b = place(order.at(start));
        if (std::pair(a.top(), a.left()) < std::pair(b.top(), b.left()))
            start = i;
    }
    const QList<QWidget *> ring = order.mid(start) + order.mid(0, start);
    for (qsizetype i = 1; i < ring.size(); ++i) {
        QWidget *before = ring.at(i - 1);
        QWidget *next = ring.at(i);
        if (!before->isVisible() || !next->isVisible() || before->isAncestorOf(next) || next->isAncestorOf(before))
            continue;
        // Inside a scrolled pane the order is the pane's own; fixed bars
        // around it are not read against its scrolled content.
        if (a11yScrollPane(before) != a11yScrollPane(next))
            continue;
        const QRect a = place(before);
        const QRect b = place(next);
        const bool sameColumn = a.left() < b.right() && b.left() < a.right();
        if (sameColumn && b.bottom() < a.top())
            findings.append(QStringLiteral("Tab goes up from %1 to %2").arg(a11yDescribe(before), a11yDescribe(next)));
    }
    return findings;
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
        if (!accessible || accessible->role() == QAccessible::NoRole || accessible->role() == QAccessible::Client)
            findings.append(QStringLiteral("no role: ") + a11yDescribe(widget));
    }
    // Tab from wherever the focus is, round the whole chain.
    QSet<QWidget *> reached;
    QList<QWidget *> order;
    if (QWidget *first = QApplication::focusWidget()) {
        reached.insert(first);
        order.append(first);
    }
    for (int i = 0; i < 3 * interactive.size() + 10; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        if (QWidget *now = QApplication::focusWidget()) {
            reached.insert(now);
            if (!order.contains(now))
                order.append(now);
        }
        if (!window->isVisible())
            break;
    }
    findings.append(a11yReadingOrderFindings(window, order));
    for (QWidget *widget : interactive) {
        // A widget whose focus goes to a part of it counts as reached; so
        // does a pointer-only arrow (no focus at all) of a number whose field
        // beside it Tab reaches and which takes the number typed.
        bool ok = reached.contains(widget);
        // Tab stops once in an exclusive group of buttons (a segmented
        // picker); the arrow keys move within it.
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && button->group()
                                                                   && button->group()->exclusive())
            for (QAbstractButton *member : button->group()->buttons())
                ok = ok || reached.contains(member);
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
        {"Promo Page",
         [](Road &road, QWidget *parent) -> kit::KippetSheet * {
             const WharfenPromoProduct app = a11yApp(road);
             return new offermgmt::DistributionSheet(*road.controller()->wharfen(), app, app.offers.first(), parent);
         }},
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

// What a screen reader says for a row of the sidebar, and its hint.
QString a11yRowText(sidebar::AppListView *sidebar, const QString &productID, QAccessible::Text part)
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(sidebar->listView());
    const QString name = sidebar->model()->indexOf(productID).data(Qt::AccessibleTextRole).toString();
    for (int i = 0; list && i < list->childCount(); ++i) {
        QAccessibleInterface *row = list->child(i);
        if (row && row->text(QAccessible::Name) == name)
            return row->text(part);
    }
    return QStringLiteral("(no row)");
}

QString a11yName(QWidget *widget)
{
    QAccessibleInterface *accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC"); // times are read out in the system's zone
    }

    // What the screens say, word for word: the sidebar's rows at standard
    // and larger text and with Apple's activation wait, the app's header and
    // an offer card, and the introduction's generate demo as one element.
    void spokenTexts()
    {
        Road road;
        app::KippetApplication &app = road.start();
        QCOMPARE(road.screen(), shell::RootState::Screen::onboarding);
        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        intro->state()->showPage(1);
        QTRY_VERIFY(intro->generateDemo());
        QAccessibleInterface *demo = QAccessible::queryAccessibleInterface(intro->generateDemo());
        QCOMPARE(demo->childCount(), 0);
        const QString demoText = demo->text(QAccessible::Name);
        for (int page = 0; page < 10 && road.screen() == shell::RootState::Screen::onboarding; ++page)
            intro->primaryButton()->click();
        QTRY_COMPARE(road.screen(), shell::RootState::Screen::gate);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());

        // The first app starred, the second with Apple activating its codes
        // until 40 minutes after the sidebar's clock.
        WharfenSyncController *sync = road.controller()->wharfen();
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        PromoProducts products = sync->products();
        products[0].isStarred = true;
        WharfenAppleBatchVerification batch;
        batch.scope = QStringLiteral("batchMetadata");
        batch.status = QStringLiteral("activating");
        batch.batchId = QStringLiteral("6712345678");
        batch.activationEndsAt = datetime::formatInternetDateTime(now.addSecs(40 * 60));
        products[1].offers[0].appleVerification = WharfenAppleOfferVerification{
            QStringLiteral("batchMetadata"), QStringLiteral("unverified"), std::nullopt, 10, 0, 10, {batch}, false};
        sync->setProducts(products);

        auto *sidebar = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
        QVERIFY(sidebar);
        sidebar->model()->setClock([now] { return now; });
        sidebar->delegate()->setClock([now] { return now; });
        QModelIndex row;
        QTRY_VERIFY((row = sidebar->model()->indexOf(QStringLiteral("app-1"))).isValid());
        QTest::mouseClick(sidebar->listView()->viewport(), Qt::LeftButton, {},
                          sidebar->listView()->visualRect(row).center());
        appscreen::AppScreen *screen = nullptr;
        QTRY_VERIFY((screen = app.rootView()->findChild<appscreen::AppScreen *>()) && !screen->cards().isEmpty());
        appscreen::OfferCard *card = screen->cards().first();
        const auto rowText = [sidebar](const char *id, bool larger, QAccessible::Text part = QAccessible::Name) {
            sidebar->delegate()->setLargerText(larger);
            return a11yRowText(sidebar, QString::fromLatin1(id), part);
        };
        const QString ready = QStringLiteral("Codes activating. About 40 minutes left, ready around 12:40\u202fPM.");

        struct Spoken {
            const char *where;
            QString said;
            QString expected;
        };
        const QList<Spoken> table{
            {"sidebar row", rowText("app-1", false), QStringLiteral("App app-1, Starred in Wharfen, Offer 1")},
            {"sidebar row, larger text", rowText("app-1", true),
             QStringLiteral("App app-1, Starred in Wharfen, Offer 1, 10 left")},
            {"sidebar row, activation wait", rowText("app-2", false), QStringLiteral("App app-2, Offer 1, ") + ready},
            {"sidebar row, activation wait, larger text", rowText("app-2", true),
             QStringLiteral("App app-2, Offer 1, 10 left, ") + ready},
            {"sidebar row's hint, activation wait", rowText("app-2", false, QAccessible::Description),
             QStringLiteral("Estimated Apple activation wait")},
            {"sidebar row's hint", rowText("app-1", false, QAccessible::Description), QString()},
            {"app header's star", a11yName(screen->findChild<QWidget *>(QStringLiteral("headerStar"))),
             QStringLiteral("Starred")},
            {"offer card's link", a11yName(card->link()), QStringLiteral("Offer 1")},
            {"offer card's menu", a11yName(card->menuButton()), QStringLiteral("Manage Offer 1")},
            {"offer card's meter", a11yName(card->findChild<OfferStockMeter *>()),
             QStringLiteral("10 of 10 codes left")},
            {"offer card's stepper", a11yName(card->stepper()->field()), QStringLiteral("Number of codes for Offer 1")},
            {"offer card's stepper, fewer", a11yName(card->stepper()->minusButton()),
             QStringLiteral("Fewer codes for Offer 1")},
            {"offer card's stepper, more", a11yName(card->stepper()->plusButton()),
             QStringLiteral("More codes for Offer 1")},
            {"generate demo", demoText,
             QStringLiteral("Generate Codes with the offer, count and expiry filled in, then codes saved and "
                            "activating")},
        };
        sidebar->delegate()->setLargerText(std::nullopt);
        QStringList wrong;
        for (const Spoken &spoken : table)
            if (spoken.said != spoken.expected)
                wrong.append(QStringLiteral("%1: \"%2\", not \"%3\"")
                                 .arg(QString::fromLatin1(spoken.where), spoken.said, spoken.expected));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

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
        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        for (int page = 0; page < 10 && road.screen() == shell::RootState::Screen::onboarding; ++page) {
            walk(QStringLiteral("introduction page %1").arg(page + 1), app.mainWindow());
            intro->primaryButton()->click();
        }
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
        for (const QString &finding : a11yFindings(app.settingsWindow()))
            findings.append(QStringLiteral("Settings: ") + finding);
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
