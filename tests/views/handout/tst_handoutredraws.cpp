// The hand-out sheet and the offer page's one-time codes section keep what
// the user is in across a change of their state: the count being typed and
// its focus after Return, the open "Offer details", and a press started
// before a sync.

#include "platform/json/JsonRecord.h"
#include "tests/views/handout/HandoutFixture.h"
#include "views/handout/HandoutSheet.h"
#include "views/handout/OneTimeSection.h"

#include "kit/KippetButtons.h"
#include "kit/KippetDisclosureGroup.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;

namespace {

// One of the two screens over the desk, shown in an active window, with the
// parts the table reaches into.
struct Screen {
    std::unique_ptr<QWidget> root;
    QWidget *window = nullptr;
    QObject *state = nullptr;
    std::function<QLineEdit *()> count;
    std::function<QPushButton *()> action;
    std::function<qint64()> chosen;
    // The loads of the app's hand-outs (the section's, when it shows).
    FakeWharfenService::Route *loads = nullptr;
};

// The details as a group of their own, so that the section shows one too.
handout::HandoutSheet::Slots groupedDetails()
{
    handout::HandoutSheet::Slots parts;
    parts.detailsSummary = [](const std::optional<WharfenPromoDetails> &) -> QWidget * {
        auto *list = new QLabel(QStringLiteral("Territories"));
        auto *group = new kit::KippetDisclosureGroup(QStringLiteral("Territories"), list, false);
        group->header()->setObjectName(QStringLiteral("territories"));
        return group;
    };
    return parts;
}

Screen open(HandoutDesk &d, const QString &screen)
{
    Screen s;
    if (screen == QLatin1String("sheet")) {
        auto *sheet = new handout::HandoutSheet(
            d.c, {d.c.poolStock("app-1", "o1"), QStringLiteral("Pocket Atlas"), QStringLiteral("Spring Launch"),
                  std::nullopt});
        s.root.reset(sheet);
        s.window = sheet;
        s.state = sheet->state();
        s.count = [sheet] { return sheet->findChild<kit::KippetStepper *>()->field(); };
        s.action = [sheet] { return sheet->findChild<QPushButton *>(QStringLiteral("prepare")); };
        s.chosen = [sheet] { return sheet->state()->quantity(); };
    } else {
        // The service answers with the hand-outs as they stand here.
        s.loads = &d.f.fake.on("GET", appHandoffsPath).handle([&d](const FakeWharfenService::Call &) {
            QJsonArray list;
            for (const WharfenHandoff &handoff : d.c.handoffs())
                list.append(json::encode(handoff));
            return FakeWharfenService::json(QJsonObject{{"handoffs", list}, {"complete", true}});
        });
        const WharfenPromoProduct product = d.c.products().first();
        handout::OneTimeSection::Slots parts;
        parts.sheet = groupedDetails();
        auto *section = new handout::OneTimeSection(d.c, product, product.offers.first(), nullptr, parts);
        section->resize(700, 900);
        s.root.reset(section);
        s.window = section;
        s.state = section->state();
        s.count = [section] { return section->findChild<kit::KippetStepper *>()->field(); };
        s.action = [section] { return section->findChild<QPushButton *>(QStringLiteral("handOut")); };
        s.chosen = [section] { return section->state()->count(); };
    }
    s.window->show();
    if (s.loads) {
        // The load the section starts when it shows has landed.
        (void)QTest::qWaitFor([&] { return s.loads->count() == 1; }); // checked by the caller
        QTest::qWait(30);
    }
    return s;
}

// A sync that starts and ends, or a live list whose offer changed.
void change(HandoutDesk &d, const QString &kind)
{
    if (kind == QLatin1String("sync")) {
        d.c.setIsWorking(true);
        QTest::qWait(20);
        d.c.setIsWorking(false);
    } else {
        PromoProducts products = d.c.products();
        products[0].offers[0].name = QStringLiteral("Spring Launch Renamed");
        d.c.setProducts(products);
    }
    QTest::qWait(20); // the redraw on the next turn
}

QToolButton *detailsHeader(QWidget *root, const QString &screen)
{
    if (screen == QLatin1String("section"))
        return root->findChild<QToolButton *>(QStringLiteral("territories"));
    auto *group = root->findChild<kit::KippetDisclosureGroup *>();
    return group ? group->header() : nullptr;
}

} // namespace

class HandoutRedrawsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void survivesAChange_data();
    void survivesAChange();
    void restoredSectionLoadsNothingAgain();
};

void HandoutRedrawsTest::survivesAChange_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("interaction");
    QTest::addColumn<QString>("change");
    for (const char *screen : {"sheet", "section"}) {
        QTest::addRow("%s: typing a count, a sync", screen) << screen << "typing" << "sync";
        QTest::addRow("%s: typing a count, a live list", screen) << screen << "typing" << "live list";
        QTest::addRow("%s: open details, a sync", screen) << screen << "details" << "sync";
        QTest::addRow("%s: open details, a live list", screen) << screen << "details" << "live list";
        QTest::addRow("%s: press, a sync", screen) << screen << "press" << "sync";
    }
}

void HandoutRedrawsTest::survivesAChange()
{
    QFETCH(QString, screen);
    QFETCH(QString, interaction);
    QFETCH(QString, change);
    HandoutDesk d(6);
    Screen s = open(d, screen);
    QVERIFY(QTest::qWaitForWindowActive(s.window));
    QVERIFY(!s.loads || s.loads->count() == 1);
    QTest::qWait(20);
    QSignalSpy changed(s.state, SIGNAL(changed()));

    if (interaction == QLatin1String("typing")) {
        QPointer<QLineEdit> field = s.count();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("3"));
        ::change(d, change);
        QVERIFY(changed.count() > 0);
        QVERIFY(field);
        QCOMPARE(s.count(), field.data());
        QVERIFY(field->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("3"));
        QVERIFY(field->isUndoAvailable());
        // Return takes the number; the focus stays in the field, and the
        // next Tab goes on to the button that hands the codes out.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::qWait(20);
        QCOMPARE(s.chosen(), 3);
        QVERIFY(field && field->hasFocus());
        QVERIFY(s.root->isVisible());
        QWidget *next = field;
        do
            next = next->nextInFocusChain();
        while (next != field && !(next->isVisibleTo(s.window) && next->isEnabled() && next->focusPolicy() & Qt::TabFocus));
        QCOMPARE(next, s.action());
    } else if (interaction == QLatin1String("details")) {
        QPointer<QToolButton> header = detailsHeader(s.root.get(), screen);
        QVERIFY(header);
        header->setFocus();
        QTest::keyClick(header, Qt::Key_Space);
        QVERIFY(qobject_cast<kit::KippetDisclosureGroup *>(header->parentWidget())->isExpanded());
        ::change(d, change);
        QVERIFY(changed.count() > 0);
        QVERIFY(header);
        QCOMPARE(detailsHeader(s.root.get(), screen), header.data());
        QVERIFY(qobject_cast<kit::KippetDisclosureGroup *>(header->parentWidget())->isExpanded());
        QVERIFY(header->hasFocus());
    } else {
        QPointer<QPushButton> action = s.action();
        QSignalSpy clicked(action.data(), &QAbstractButton::clicked);
        QTest::mousePress(action, Qt::LeftButton);
        ::change(d, change);
        QVERIFY(changed.count() > 0);
        QVERIFY(action);
        QTest::mouseRelease(action, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QTRY_VERIFY(!d.c.isWorking());
    }
    // Whatever the press opened closes, and what closing it starts ends,
    // before the desk goes.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top != s.window && top->isVisible())
            top->close();
    }
    QTest::qWait(20);
    QTRY_VERIFY(!d.c.isWorking());
    QTest::qWait(50);
}

// The section loads the offer's hand-outs when it shows; a window restored
// from minimised shows it again without another load, and keeps the count
// being typed.
void HandoutRedrawsTest::restoredSectionLoadsNothingAgain()
{
    HandoutDesk d(6);
    Screen s = open(d, QStringLiteral("section"));
    QVERIFY(QTest::qWaitForWindowActive(s.window));
    FakeWharfenService::Route &loads = *s.loads;
    QCOMPARE(loads.count(), 1);
    QLineEdit *field = s.count();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("4"));
    s.window->setWindowState(Qt::WindowMinimized);
    QTest::qWait(20);
    s.window->setWindowState(Qt::WindowNoState);
    QTest::qWait(50);
    QCOMPARE(loads.count(), 1);
    QCOMPARE(s.count(), field);
    QCOMPARE(field->text(), QStringLiteral("4"));
}

QTEST_MAIN(HandoutRedrawsTest)
#include "tst_handoutredraws.moc"
