/*
 * Checks the texts and figures of an offer's status line and stock meter, then draws both into
 * pictures. One builder makes the offers with a fixed expiry date, and each widget gets a clock
 * set five days before it, so the expected texts do not depend on the day of the run.
 */
#include "LibraryPictures.h"

#include "kit/KippetMarks.h"
#include "kit/KippetTheme.h"
#include "views/library/OfferStatusMarks.h"

#include <QBoxLayout>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

using namespace kippet;

namespace {

WharfenPromoPool oneTime(qint64 total, qint64 available, bool enabled = false)
{
    WharfenPromoPool p;
    p.id = "offer-1";
    p.name = "Spring";
    p.enabled = enabled;
    p.summary.total = total;
    p.summary.available = available;
    WharfenPromoDetails d;
    d.productKind = "consumable";
    d.expiresOn = QString("2026-03-10");
    p.details = d;
    return p;
}

// Five days before the offers above expire.
QDateTime fiveDaysBefore() { return oneTime(1, 1).details->expirationDate()->addDays(-5); }

} // namespace

class TestOfferMarks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sets one locale for the whole run, so number and date formats do not vary with the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void statusLineShowsTheMarksInOrder()
    {
        PoolStatusLine line(oneTime(40, 3, true));
        line.setClock(fiveDaysBefore);
        QCOMPARE(line.shownTexts(), (QStringList{"On Promo Page", "Expires in 5 days", "Running low"}));
        QCOMPARE(line.findChild<QBoxLayout *>()->direction(), QBoxLayout::LeftToRight);
        line.setLargerText(true);
        QCOMPARE(line.findChild<QBoxLayout *>()->direction(), QBoxLayout::TopToBottom);
        QCOMPARE(line.shownTexts().size(), 3);
        // With 30 of 40 left "Running low" goes, and enabled falls back to false, so "Private"
        // replaces "On Promo Page". The clock set earlier still applies.
        line.setPool(oneTime(40, 30));
        QCOMPARE(line.shownTexts(), (QStringList{"Private", "Expires in 5 days"}));
    }

    void meterTellsTheCodesLeft()
    {
        OfferStockMeter meter(oneTime(40, 12));
        meter.setClock(fiveDaysBefore);
        QCOMPARE(meter.accessibleName(), "12 of 40 codes left");
        QCOMPARE(meter.bar()->available(), 12);
        QCOMPARE(meter.bar()->total(), 40);
        meter.setPool(oneTime(40, 0));
        QCOMPARE(meter.accessibleName(), "0 of 40 codes left");
        QCOMPARE(meter.bar()->available(), 0);
    }

    void pictures()
    {
        QWidget card;
        kit::useKitPalette(&card);
        card.setAutoFillBackground(true);
        card.setFixedWidth(360);
        auto *column = new QVBoxLayout(&card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
        WharfenPromoPool sandbox = oneTime(40, 30, true);
        // The builder always fills in the details, so they can be changed here without a check.
        sandbox.details->environment = "sandbox";
        for (const WharfenPromoPool &pool : {oneTime(40, 3, true), oneTime(300, 0), sandbox}) {
            auto *line = new PoolStatusLine(pool);
            line->setClock(fiveDaysBefore);
            // The layout belongs to the card, so adding a widget makes the card its parent, which
            // deletes it at the end.
            column->addWidget(line);
            auto *meter = new OfferStockMeter(pool);
            meter->setClock(fiveDaysBefore);
            column->addWidget(meter);
        }
        card.adjustSize();
        QVERIFY(!librarytest::savePictures(&card, QStringLiteral("offer-marks")).isNull());
    }
};

QTEST_MAIN(TestOfferMarks)
#include "tst_offermarks.moc"
