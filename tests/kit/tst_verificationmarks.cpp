/*
 * Tests the countdown chip and the verification badge against a time that the tests choose. The
 * static functions take the time as an argument; the widgets get a clock through setClock, and a
 * test moves its own variable on and calls tick by hand, so no test waits for a countdown to run
 * out. Small helpers build timings, batches and presentations around one fixed moment, and the
 * badge rows compare the choice with what the presentation functions make of the same input. The
 * last test puts chips and badges in one column and draws them in the light and the dark scheme.
 */
#include "KitImages.h"

#include "kit/ActivationCountdownChip.h"
#include "kit/AppleVerificationBadge.h"
#include "kit/KippetMarks.h"
#include "platform/time/DateTime.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::kit;

namespace {

// UTC makes this the same instant whatever the machine's time zone is.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

// The window is one hour long: for 600 it began 3000 seconds ago and ends in 600. Both ends are
// written as text, the form in which a timing carries them.
WharfenActivationTiming timingEndingIn(qint64 seconds)
{
    return {datetime::formatInternetDateTime(kNow.addSecs(seconds - 3600)),
            datetime::formatInternetDateTime(kNow.addSecs(seconds)), QString("wharfenGeneration"), true};
}

// Scope and id are the same for each batch, so two of them differ only in their status.
WharfenAppleBatchVerification batch(const QString &status)
{
    WharfenAppleBatchVerification b;
    b.scope = "batchMetadata";
    b.status = status;
    b.batchId = "6712345678";
    return b;
}

AppleVerificationPresentation presentation(const QString &title, const QString &symbol)
{
    return {title, symbol, title + " in detail", std::nullopt, false};
}

} // namespace

// These let both types be columns of test data. They stand outside the namespaces and use full
// names, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(kippet::kit::VerificationBadgeInputs)
Q_DECLARE_METATYPE(kippet::AppleVerificationPresentation)

class TestVerificationMarks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test, so that the texts do not depend on the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { kittest::resetAppearance(); }

    // The timer is exact to the second, while the spoken text counts whole minutes: 90 seconds, a
    // minute and a half, are spoken as 2, and a single second as 1 rather than 0.
    void chipTexts_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("timer");
        QTest::addColumn<QString>("spokenMinutes");
        // The cast is needed: a cell must have exactly the type of its column, and a plain 90
        // would be an int.
        QTest::newRow("90 seconds") << qint64(90) << "0:01:30" << "About 2 minutes left";
        QTest::newRow("an hour") << qint64(3600) << "1:00:00" << "About 60 minutes left";
        QTest::newRow("one second") << qint64(1) << "0:00:01" << "About 1 minutes left";
    }
    void chipTexts()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, timer);
        QFETCH(QString, spokenMinutes);
        const QDateTime end = kNow.addSecs(secondsLeft);
        QCOMPARE(ActivationCountdownChip::timerText(end, kNow), timer);
        const QString spoken = ActivationCountdownChip::accessibleText(end, kNow);
        // The words after "ready around" are not compared, apart from the closing full stop.
        QVERIFY2(spoken.startsWith("Codes activating. " + spokenMinutes + ", ready around "), qPrintable(spoken));
        QVERIFY(spoken.endsWith(u'.'));
    }

    void ringProgress()
    {
        // Of the 900 + 2700 = 3600 seconds, 900 have passed, which is a quarter. Times before the
        // start or after the end are held at 0 and 1.
        const QDateTime start = kNow.addSecs(-900);
        const QDateTime end = kNow.addSecs(2700);
        QCOMPARE(ActivationCountdownChip::ringProgress(start, end, kNow), 0.25);
        QCOMPARE(ActivationCountdownChip::ringProgress(start, end, start.addSecs(-5)), 0.0);
        QCOMPARE(ActivationCountdownChip::ringProgress(start, end, end.addSecs(5)), 1.0);
        // An empty window counts one second long.
        QCOMPARE(ActivationCountdownChip::ringProgress(kNow, kNow, kNow.addSecs(10)), 1.0);
    }

    // When the window ends the full chip says so; the compact one vanishes.
    void chipEnds()
    {
        // The clocks keep a reference to this variable, so it is declared before the chips and
        // outlives them.
        QDateTime now = kNow;
        ActivationCountdownChip full(kNow.addSecs(-3500), kNow.addSecs(100), true, false);
        ActivationCountdownChip compact(kNow.addSecs(-3500), kNow.addSecs(100), false, true);
        for (ActivationCountdownChip *chip : {&full, &compact})
            chip->setClock([&now] { return now; });
        // 100 seconds are spoken as 2 minutes. No tick has been made yet, so handing over the
        // clock must be enough to bring the name up to date.
        QVERIFY(full.accessibleName().startsWith("Codes activating. About 2 minutes left"));
        QVERIFY(compact.sizeHint().width() > 0);
        // The chip itself is never shown here, so isVisible would be false in any case.
        // isVisibleTo asks whether the dot would appear along with the chip.
        QVERIFY(!full.findChild<StatusDot *>()->isVisibleTo(&full));

        // Exactly the end of the window, which already counts as over.
        now = kNow.addSecs(100);
        full.tick();
        compact.tick();
        QVERIFY(full.findChild<StatusDot *>()->isVisibleTo(&full));
        QCOMPARE(full.findChild<StatusDot *>()->text(), "Should be active now");
        // An empty size hint asks a layout for no room, and an empty name leaves a screen reader
        // nothing to say.
        QCOMPARE(compact.sizeHint(), QSize(0, 0));
        QVERIFY(compact.accessibleName().isEmpty());
    }

    void chipTicksOnlyWhileShown()
    {
        // Only the ticking is checked, so the chip keeps its default clock.
        ActivationCountdownChip chip(kNow, kNow.addSecs(3600), false, false);
        QVERIFY(!chip.isTicking());
        chip.show();
        QVERIFY(chip.isTicking());
        chip.hide();
        QVERIFY(!chip.isTicking());
    }

    void badgeChoice_data()
    {
        QTest::addColumn<VerificationBadgeInputs>("inputs");
        QTest::addColumn<AppleVerificationPresentation>("shown");

        const WharfenAppleOfferVerification offer{"batchMetadata", "inactive", std::nullopt, 5, 0, 5,
                                                  {batch("inactive")}, false};
        const auto given = presentation("Given", "info.circle");
        // This row fills all four inputs, and the following ones drop the winner of the row
        // before. The offer is inactive and the batch active, so that a wrong pick shows in the
        // result.
        QTest::newRow("offer first") << VerificationBadgeInputs{given, offer, batch("active"), timingEndingIn(600)}
                                     << AppleVerificationPresentation::offerStatus(offer, kNow);
        QTest::newRow("then the batch")
            << VerificationBadgeInputs{given, std::nullopt, batch("active"), timingEndingIn(600)}
            << AppleVerificationPresentation::batchStatus(batch("active"), kNow);
        QTest::newRow("then the timing") << VerificationBadgeInputs{given, std::nullopt, std::nullopt,
                                                                    timingEndingIn(600)}
                                         << AppleVerificationPresentation::activationStatus(timingEndingIn(600), kNow);
        QTest::newRow("then the presentation") << VerificationBadgeInputs{given, {}, {}, {}} << given;
        QTest::newRow("nothing") << VerificationBadgeInputs{} << AppleVerificationPresentation::notVerified();
    }
    void badgeChoice()
    {
        QFETCH(VerificationBadgeInputs, inputs);
        QFETCH(AppleVerificationPresentation, shown);
        QCOMPARE(AppleVerificationBadge::chosenPresentation(inputs, kNow), shown);
    }

    void badgeTint_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<DynamicColor>("tint");
        // The title is the same in each row, so the symbol alone decides.
        // "clock.badge.exclamationmark" begins like "clock" but has the warning tint, so a match
        // on the beginning would fail; an unknown symbol gets the tint of "not verified".
        QTest::newRow("info") << "info.circle" << Color::kippetSuccess;
        QTest::newRow("clock") << "clock" << Color::kippetAccent;
        QTest::newRow("again") << "arrow.clockwise.circle" << Color::kippetAccent;
        QTest::newRow("inactive") << "xmark.circle" << Color::kippetWarning;
        QTest::newRow("expired") << "clock.badge.exclamationmark" << Color::kippetWarning;
        QTest::newRow("not verified") << "questionmark.circle" << Color::kippetTertiaryInk;
        QTest::newRow("unknown") << "sparkles" << Color::kippetTertiaryInk;
    }
    void badgeTint()
    {
        QFETCH(QString, symbol);
        QFETCH(DynamicColor, tint);
        QCOMPARE(AppleVerificationBadge::tint(presentation("x", symbol)), tint);
    }

    // The countdown stands in for the dot until the window ends, then the
    // badge shows its presentation's dot, without any outside change.
    void badgeFollowsTheClock()
    {
        QDateTime now = kNow;
        // Only the timing is given, with 120 seconds left, so the choice falls to it.
        AppleVerificationBadge badge({std::nullopt, std::nullopt, std::nullopt, timingEndingIn(120)});
        badge.setClock([&now] { return now; });
        QVERIFY(badge.isShowingCountdown());
        QVERIFY(badge.accessibleName().startsWith("Codes activating."));
        QVERIFY(!badge.toolTip().isEmpty());
        QCOMPARE(badge.accessibleDescription(), badge.toolTip());

        now = kNow.addSecs(120);
        badge.tick();
        QVERIFY(!badge.isShowingCountdown());
        QCOMPARE(badge.accessibleName(), badge.shown().title);
        QCOMPARE(badge.findChild<StatusDot *>()->text(), badge.shown().title);

        // The window is over by now, yet a badge on show still has to tick.
        badge.show();
        QVERIFY(badge.isTicking());
        // The details must open from the keyboard too.
        QTest::keyClick(&badge, Qt::Key_Space);
        QVERIFY(badge.isShowingDetails());
    }

    void pictures()
    {
        QWidget gallery;
        auto *column = new QVBoxLayout(&gallery);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
        // A clock that stands still keeps the countdown the same in both pictures. It captures
        // nothing, so the widgets hold no reference into this function.
        const auto fixed = [] { return kNow; };
        for (const bool partial : {false, true}) {
            // 1500 of 3600 seconds have passed, so the ring stands at about 0.42 with 35 minutes
            // left.
            auto *chip = new ActivationCountdownChip(kNow.addSecs(-1500), kNow.addSecs(2100), partial, false);
            chip->setClock(fixed);
            column->addWidget(chip);
        }
        auto *compact = new ActivationCountdownChip(kNow.addSecs(-1500), kNow.addSecs(2100), false, true);
        compact->setClock(fixed);
        column->addWidget(compact);
        // Ends exactly at the fixed time, which gives the look of a finished countdown.
        auto *ended = new ActivationCountdownChip(kNow.addSecs(-3600), kNow, false, false);
        ended->setClock(fixed);
        column->addWidget(ended);
        for (const auto &p : {presentation("Apple batch active", "info.circle"),
                              presentation("Apple inactive", "xmark.circle"),
                              AppleVerificationPresentation::notVerified()}) {
            // With the other three inputs empty the badge falls back to the presentation it is
            // given.
            auto *badge = new AppleVerificationBadge({p, {}, {}, {}});
            badge->setClock(fixed);
            column->addWidget(badge);
        }
        gallery.adjustSize();
        QVERIFY(!kittest::grabAndSave(&gallery, kittest::Scheme::Light, "verification-marks").isNull());
        QVERIFY(!kittest::grabAndSave(&gallery, kittest::Scheme::Dark, "verification-marks").isNull());
    }
};

QTEST_MAIN(TestVerificationMarks)
#include "tst_verificationmarks.moc"
