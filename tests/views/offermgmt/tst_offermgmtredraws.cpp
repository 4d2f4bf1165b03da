// The offer management sheets keep what the user is in across a change of
// their state: a count being typed, the rows of a list whose other rows come
// and go, an open group, and the choices made before the window was
// minimised and restored.

#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"
#include "tests/sync/DeletionService.h"
#include "tests/sync/HandoutFlow.h"
#include "views/offermgmt/AppClearSheet.h"
#include "views/offermgmt/CustomOfferPage.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offermgmt/UnlistedBanksSheet.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kippet;
using namespace kippet::handouttest;
using namespace kippet::offermgmt;

namespace {

// "app-1": o1 with codes a1..a3 (hand-out h1), o2 with b1, b2 (h2), and the
// reusable o3 whose details list six territories; two reservations u1, u2 of
// an app that left the live list.
struct RedrawDesk : FlowFixture {
    RedrawDesk()
    {
        WharfenPromoPool o3 = offerWith(QStringLiteral("o3"), details(QStringLiteral("custom")), 0);
        o3.customCode = customCode();
        o3.details->territoryCodes = QStringList{"US", "DE", "FR", "IT", "ES", "JP"};
        ready(f,
              {cycletest::app(QStringLiteral("app-1"), {offerWith(QStringLiteral("o1"), details(), 3),
                                                        offerWith(QStringLiteral("o2"), details(), 2), o3})},
              {cycletest::handoff("h1", "app-1", "o1", {"a1", "a2", "a3"}),
               cycletest::handoff("h2", "app-1", "o2", {"b1", "b2"}),
               cycletest::handoff("u1", "app-old", "o-old", {"x1"}),
               cycletest::handoff("u2", "app-old", "o-old", {"x2", "x3"})});
    }
    WharfenPromoProduct product() const { return c.products().first(); }
};

// A sync that starts and ends; a live list whose o2 and o3 are renamed; the
// reservation u1 gone.
void change(RedrawDesk &d, const QString &kind)
{
    if (kind == QLatin1String("sync")) {
        d.c.setIsWorking(true);
        QTest::qWait(20);
        d.c.setIsWorking(false);
    } else if (kind == QLatin1String("live list")) {
        PromoProducts products = d.c.products();
        products[0].offers[1].name = QStringLiteral("Renamed");
        products[0].offers[2].name = QStringLiteral("Launch Renamed");
        d.c.setProducts(products);
    } else if (kind == QLatin1String("reservations")) {
        Handoffs handoffs = d.c.handoffs();
        handoffs.removeIf([](const WharfenHandoff &handoff) { return handoff.id == QLatin1String("u1"); });
        d.c.setHandoffs(handoffs);
    } else if (kind == QLatin1String("restore")) {
        // Minimised and restored (the window shows again), then hidden and
        // shown, and shown once more.
        QWidget *window = QApplication::activeWindow();
        window->setWindowState(Qt::WindowMinimized);
        QTest::qWait(20);
        window->setWindowState(Qt::WindowNoState);
        QTest::qWait(20);
        window->hide();
        window->show();
        QShowEvent again;
        QApplication::sendEvent(window, &again);
    }
    QTest::qWait(20);
}

} // namespace

class OfferMgmtRedrawsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void survivesAChange_data();
    void survivesAChange();
    void clearAppCodesKeepsItsRows();
};

void OfferMgmtRedrawsTest::survivesAChange_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("change");
    QTest::newRow("copy several: typing a count, a sync") << "copy typing" << "sync";
    QTest::newRow("copy several: typing a count, a live list") << "copy typing" << "live list";
    QTest::newRow("copy several: chosen codes, restore") << "copy chosen" << "restore";
    QTest::newRow("copy several: chosen codes, a sync") << "copy chosen" << "sync";
    QTest::newRow("unlisted: focused row, a reservation gone") << "unlisted" << "reservations";
    QTest::newRow("unlisted: focused row, a sync") << "unlisted" << "sync";
    QTest::newRow("custom code: open territories, a sync") << "custom" << "sync";
    QTest::newRow("custom code: open territories, a live list") << "custom" << "live list";
}

void OfferMgmtRedrawsTest::survivesAChange()
{
    QFETCH(QString, screen);
    QFETCH(QString, change);
    RedrawDesk d;

    if (screen.startsWith(QLatin1String("copy"))) {
        MasterHandoutSheet sheet(d.c, d.product());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QPointer<QLineEdit> field = sheet.countRow(QStringLiteral("o1"))->field();
        field->setFocus();
        if (screen == QLatin1String("copy chosen")) {
            // Two codes chosen with the stepper's plus.
            sheet.countRow(QStringLiteral("o1"))->plusButton()->click();
            sheet.countRow(QStringLiteral("o1"))->plusButton()->click();
            QCOMPARE(sheet.state()->quantity(QStringLiteral("o1")), 2);
        } else {
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("2"));
        }
        QPointer<QWidget> other = sheet.countRow(QStringLiteral("o2"));
        QSignalSpy changed(sheet.state(), &MasterHandoutState::changed);
        ::change(d, change);
        QVERIFY(changed.count() > 0 || change == QLatin1String("restore"));
        QVERIFY(field && other);
        QCOMPARE(sheet.countRow(QStringLiteral("o1"))->field(), field.data());
        QCOMPARE(sheet.countRow(QStringLiteral("o2")), other.data());
        QCOMPARE(field->text(), QStringLiteral("2"));
        if (change != QLatin1String("restore")) // after a restore the desktop gives the focus back
            QVERIFY(field->hasFocus());
        if (screen == QLatin1String("copy chosen"))
            QCOMPARE(sheet.state()->quantity(QStringLiteral("o1")), 2);
        else
            QVERIFY(field->isUndoAvailable());
        if (change == QLatin1String("live list"))
            QCOMPARE(sheet.countRow(QStringLiteral("o2"))->label()->text(), QStringLiteral("Renamed"));
    } else if (screen == QLatin1String("unlisted")) {
        UnlistedBanksSheet sheet(d.c);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QPointer<QPushButton> keep;
        for (QPushButton *button : sheet.findChildren<QPushButton *>(QStringLiteral("return"))) {
            if (button->text() == QStringLiteral("Return 2 Unused Codes"))
                keep = button;
        }
        QVERIFY(keep);
        keep->setFocus();
        QSignalSpy changed(sheet.state(), &UnlistedBanksState::changed);
        ::change(d, change);
        QVERIFY(changed.count() > 0);
        // The card of the reservation that stays is the same; a sync only
        // holds its button back while it runs.
        QVERIFY(keep && keep->isEnabled());
        if (change == QLatin1String("reservations"))
            QVERIFY(keep->hasFocus());
        QCOMPARE(sheet.findChildren<QPushButton *>(QStringLiteral("return")).size(),
                 change == QLatin1String("reservations") ? 1 : 2);
    } else {
        CustomOfferPage page(d.c, d.product(), d.product().offers[2], {});
        page.resize(600, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // "Offer Details", then the territories inside it.
        QList<kit::KippetDisclosureGroup *> groups = page.findChildren<kit::KippetDisclosureGroup *>();
        QCOMPARE(groups.size(), 2);
        QPointer<QToolButton> details = groups[0]->header();
        QPointer<QToolButton> territories = groups[1]->header();
        details->click();
        territories->setFocus();
        territories->click();
        QSignalSpy changed(page.state(), &CustomOfferState::changed);
        ::change(d, change);
        QVERIFY(changed.count() > 0);
        QVERIFY(details && territories);
        const auto expanded = [](QToolButton *header) {
            return qobject_cast<kit::KippetDisclosureGroup *>(header->parentWidget())->isExpanded();
        };
        QVERIFY(expanded(details) && expanded(territories));
        QVERIFY(territories->hasFocus());
        if (change == QLatin1String("live list")) {
            bool renamed = false;
            for (QLabel *label : page.findChildren<QLabel *>())
                renamed |= label->isVisible() && label->text() == QStringLiteral("Launch Renamed");
            QVERIFY(renamed);
        }
    }
}

// Clear All App Codes: a fresh preview in which one offer's figures changed
// keeps every offer's row and the focus on the picker; a restored window
// loads nothing again.
void OfferMgmtRedrawsTest::clearAppCodesKeepsItsRows()
{
    using namespace kippet::deletiontest;
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2"}}, {QStringLiteral("offer-2"), {"d1"}}});
    AppClearSheet sheet(*f.controller, f.controller->products().first());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QTRY_VERIFY(sheet.state()->previews());
    const QList<InventoryCountRow *> rows = sheet.findChildren<InventoryCountRow *>();
    QList<QPointer<InventoryCountRow>> kept(rows.begin(), rows.end());
    sheet.picker()->setFocus();

    f.service.offerPreviews[app + QStringLiteral(":offer-2")].heldElsewhere = 1;
    sheet.state()->load();
    QTRY_VERIFY(sheet.state()->previews() && sheet.state()->previews()->at(1).heldElsewhere == 1);
    QTest::qWait(20);
    for (const QPointer<InventoryCountRow> &row : kept)
        QVERIFY(row);
    QVERIFY(sheet.picker()->hasFocus());
    // Minimised and restored, the sheet previews nothing again.
    const int previews = f.service.previews().count();
    QVERIFY(previews > 0);
    sheet.setWindowState(Qt::WindowMinimized);
    QTest::qWait(20);
    sheet.setWindowState(Qt::WindowNoState);
    QTest::qWait(20);
    QCOMPARE(f.service.previews().count(), previews);
    bool captioned = false;
    for (QLabel *label : sheet.findChildren<QLabel *>(QStringLiteral("heldElsewhere")))
        captioned |= label->isVisible() && !label->text().isEmpty();
    QVERIFY(captioned);
}

QTEST_MAIN(OfferMgmtRedrawsTest)
#include "tst_offermgmtredraws.moc"
