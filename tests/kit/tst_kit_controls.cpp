// The kit's buttons, stepper, quantity control and symbol effects.

#include "KitImages.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetSymbol.h"
#include "kit/TabularDigits.h"
#include "platform/symbols/Symbols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::kit;
using kittest::countNear;
using kittest::grabAndSave;
using kittest::grabIn;
using kittest::near;

using Kind = KippetActionButtonStyle::Kind;

namespace {
// Clear regions (alpha below 32) that do not reach the image's edge.
int clearHoles(const QImage &image)
{
    // One flag per pixel, row by row: pixel (x, y) is at y * width + x. A pixel is flagged when it
    // is queued, not when it is taken off, so it enters the queue at most once and the fill ends.
    QList<bool> seen(image.width() * image.height(), false);
    const auto clear = [&](QPoint p) { return qAlpha(image.pixel(p)) < 32; };
    int holes = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (seen[y * image.width() + x] || !clear({x, y}))
                continue;
            bool edge = false;
            // A flood fill with its own stack, so a large clear region cannot exhaust the call
            // stack. It spreads through the four side neighbours only: two clear areas that touch
            // just at a corner count as separate, and an outline closed by diagonal pixels still
            // encloses its hole.
            QList<QPoint> pending{{x, y}};
            seen[y * image.width() + x] = true;
            while (!pending.isEmpty()) {
                const QPoint p = pending.takeLast();
                for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + step;
                    // A neighbour outside the image means the region is background, not a hole.
                    // The fill goes on regardless: stopping here would leave the rest of the
                    // region unflagged, and the outer loop would take it for a new region and
                    // could count it as a hole.
                    if (!image.rect().contains(q)) {
                        edge = true;
                        continue;
                    }
                    if (seen[q.y() * image.width() + q.x()] || !clear(q))
                        continue;
                    seen[q.y() * image.width() + q.x()] = true;
                    pending.append(q);
                }
            }
            // Adds 1 for a region that never met the border and 0 otherwise.
            holes += !edge;
        }
    return holes;
}
} // namespace
// Lets QTest keep Kind values in its data tables, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Kind)

class TestKitControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The stepper tests type "1,234" and compare the field with QLocale().toString(), so the
    // default locale has to group with commas whatever the machine is set to. It is set once,
    // before the first test builds a control.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs before each test function and each data row. Tests here force a scheme or reduced
    // motion and do not undo it themselves; symbolEffectsFollowReducedMotion, for one, ends with
    // reduced motion still on.
    void init() { kittest::resetAppearance(); }

    void actionButtonLooks_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<DynamicColor>("tint");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("compact");
        // The fill before any deepening. actionButtonLooks passes it through fillUnderWhiteText
        // for primary rows and takes it as it stands for secondary ones.
        QTest::addColumn<DynamicColor>("fill");
        QTest::addColumn<DynamicColor>("text");
        QTest::addColumn<int>("height");
        // Primary: white text on the tint, deepened where white would not
        // read (buttonTextReads).
        const DynamicColor white(0xFFFFFF, 0xFFFFFF);
        QTest::newRow("primary") << Kind::Primary << Color::kippetAccent << false << false << Color::kippetAccent
                                 << white << 40;
        QTest::newRow("primary success tint") << Kind::Primary << Color::kippetSuccess << false << false << Color::kippetSuccess
                                              << white << 40;
        // A destructive primary button ignores its tint: the accent goes in and the danger colour
        // is expected as fill.
        QTest::newRow("primary destructive") << Kind::Primary << Color::kippetAccent << true << false << Color::kippetDanger
                                             << white << 40;
        QTest::newRow("secondary") << Kind::Secondary << Color::kippetAccent << false << false << Color::kippetSurface
                                   << Color::kippetInk << 40;
        // On a secondary button the danger colour moves to the text, and the fill stays the plain
        // surface.
        QTest::newRow("secondary destructive") << Kind::Secondary << Color::kippetAccent << true << false
                                               << Color::kippetSurface << Color::kippetDanger << 40;
        QTest::newRow("primary compact") << Kind::Primary << Color::kippetAccent << false << true << Color::kippetAccent
                                         << white << 30;
    }
    void actionButtonLooks()
    {
        QFETCH(Kind, kind);
        QFETCH(DynamicColor, tint);
        QFETCH(bool, destructive);
        QFETCH(bool, compact);
        QFETCH(DynamicColor, fill);
        QFETCH(DynamicColor, text);
        QFETCH(int, height);

        KippetBackdrop host;
        auto *row = new QHBoxLayout(&host);
        // The size is set on the host, not on the button. The button has no parent until the
        // layout takes it, so the isCompact check below also shows that it picks the size up from
        // the widget it lands in.
        if (compact)
            setControlSize(&host, ControlSize::Small);
        auto *button = new KippetActionButton(QStringLiteral("Mark Handed Out"), QStringLiteral("checkmark"), {kind, tint});
        button->setDestructive(destructive);
        row->addWidget(button);
        // The stretch takes up the spare width of the 400 pixel host.
        row->addStretch();
        host.resize(400, 80);
        host.show();
        // The layout has been applied once the window is exposed; the height is read only after
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        QCOMPARE(button->height(), height);
        QCOMPARE(button->isCompact(), compact);
        // Turns the row's name into a file name: "primary success tint" gives
        // "button-primary-success-tint".
        const QString name = QStringLiteral("button-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(button, scheme, name);
            const QColor expectedFill =
                kind == Kind::Primary ? fillUnderWhiteText(fill.resolve(scheme)) : fill.resolve(scheme);
            // Column 4 lies past the border and before the label, whose inset is 10 or 14, so the
            // pixel is pure fill and can be compared exactly.
            QCOMPARE(image.pixelColor(4, image.height() / 2), expectedFill);
            if (kind == Kind::Secondary)
                QVERIFY(near(image.pixelColor(0, image.height() / 2), Color::kippetHairline.resolve(scheme)));
            // The label is drawn in its colour.
            QVERIFY(countNear(image, image.rect().adjusted(8, 4, -8, -4), text.resolve(scheme), 24) > 20);
        }
        // The label and its symbol keep the insets of the size.
        const int inset = compact ? 10 : 14;
        // The label's width is rounded up before the insets are added. A label 101.2 wide gives
        // 102 + 28 = 130 at the regular size and 102 + 20 = 122 when compact.
        QCOMPARE(button->sizeHint().width(),
                 qCeil(KippetButtonLabelStyle::size(button->labelFont(), button->symbol(), button->text()).width()) + 2 * inset);
    }

    // Every kit button's text against its background, as drawn, in both
    // appearances: at least 4.5 to 1 (WCAG AA for text of this size).
    // Primary buttons carry white text; a tint on which white would not
    // read is deepened, never swapped for dark text.
    void buttonTextReads_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<DynamicColor>("tint");
        QTest::addColumn<bool>("destructive");
        QTest::newRow("primary accent") << Kind::Primary << Color::kippetAccent << false;
        QTest::newRow("primary success") << Kind::Primary << Color::kippetSuccess << false;
        QTest::newRow("primary warning") << Kind::Primary << Color::kippetWarning << false;
        QTest::newRow("primary destructive") << Kind::Primary << Color::kippetAccent << true;
        QTest::newRow("secondary") << Kind::Secondary << Color::kippetAccent << false;
        QTest::newRow("secondary destructive") << Kind::Secondary << Color::kippetAccent << true;
    }
    void buttonTextReads()
    {
        QFETCH(Kind, kind);
        QFETCH(DynamicColor, tint);
        QFETCH(bool, destructive);
        KippetActionButton button(QStringLiteral("Mark Handed Out"), QStringLiteral("checkmark"), {kind, tint});
        button.setDestructive(destructive);
        // This button is never shown and has no layout, so it gets its size by hand before it is
        // grabbed.
        button.resize(button.sizeHint());
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            // labelColor() and fillColor() take no scheme, so the scheme has to be forced before
            // they are called, or both passes would read the same colours.
            appearance::Appearance::instance().forceScheme(scheme);
            const QColor label = button.labelColor();
            const QColor fill = button.fillColor();
            const QString why = label.name() + QStringLiteral(" on ") + fill.name();
            QVERIFY2(contrastRatio(label, fill) >= 4.5, qPrintable(why));
            if (kind == Kind::Primary) {
                QCOMPARE(label, QColor(Qt::white));
                // Deepened only as far as it must be: the tint itself where
                // white reads on it.
                const QColor given = resolve(destructive ? Color::kippetDanger : tint, &button);
                // Two cases. If white already reaches 4.5 on the given colour, the fill must be
                // exactly that colour. If not, the fill must stay under 5.0, which with the check
                // above leaves a band from 4.5 to 5.0: enough to read, and no darker than needed.
                if (contrastRatio(Qt::white, given) >= 4.5)
                    QCOMPARE(fill, given);
                else
                    QVERIFY2(contrastRatio(Qt::white, fill) < 5.0, qPrintable(why));
            }
            // What is drawn: the fill at the edge, and the text in its colour
            // (the pixel of the label area farthest from the fill).
            const QImage image = grabIn(&button, scheme);
            QCOMPARE(image.pixelColor(5, image.height() / 2), fill);
            // Starts from the fill, whose contrast with itself is 1, so the first pixel that
            // differs replaces it. The scan covers the middle half of the height, rows 10 to 29 of
            // a 40 pixel button, between the side insets. Smoothed glyph edges are mixtures with
            // the fill, so the strongest pixel is one that the text covers fully.
            QColor ink = fill;
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
                for (int x = 14; x < image.width() - 14; ++x)
                    if (contrastRatio(image.pixelColor(x, y), fill) > contrastRatio(ink, fill))
                        ink = image.pixelColor(x, y);
            QVERIFY2(near(ink, label, 24), qPrintable(ink.name() + QStringLiteral(" drawn, ") + why));
            // Under the mouse the fill moves away from the text.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            // The event is sent straight to the button, so the test depends neither on a shown
            // window nor on where the real pointer is.
            QApplication::sendEvent(&button, &enter);
            const QImage hovered = grabIn(&button, scheme);
            const QColor hoverFill = hovered.pixelColor(5, hovered.height() / 2);
            QVERIFY(hoverFill != fill);
            // Hovering must not cost legibility: the same label colour is held to 4.5 against the
            // shaded fill too.
            QVERIFY2(contrastRatio(label, hoverFill) >= 4.5, qPrintable(hoverFill.name()));
            // Ends the hover before the next scheme. Otherwise the dark pass would start on a
            // shaded button and its exact comparison with fillColor() would fail.
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
        }
    }

    // A busy button shows a spinner before its title, and makes room for it.
    void busyButtonMakesRoomForItsSpinner()
    {
        KippetActionButton button(QStringLiteral("Importing\u2026"));
        const QSize idle = button.sizeHint();
        button.setBusy(true);
        QVERIFY(button.sizeHint().width() > idle.width() + 10);
        // The spinner may widen the button but not make it taller, so a row of buttons does not
        // jump when one becomes busy.
        QCOMPARE(button.sizeHint().height(), idle.height());
        button.resize(button.sizeHint());
        const QImage busy = grabAndSave(&button, Scheme::Light, QStringLiteral("button-busy"));
        grabAndSave(&button, Scheme::Dark, QStringLiteral("button-busy"));
        button.setBusy(false);
        // The button is not resized after it stops being busy, so both images have the same
        // dimensions and the same rectangle can be compared in each.
        const QImage still = grabIn(&button, Scheme::Light);
        // The spinner's ring sits left of the title, where the idle button
        // shows only its fill.
        const QColor fill = button.fillColor();
        // Columns 14 to 29 over the full height, starting at the regular label inset.
        const QRect ring(14, 0, 16, busy.height());
        // The count of fill pixels is compared between the two images: whatever the spinner covers
        // is missing from the busy count.
        QVERIFY(countNear(busy, ring, fill, 8) < countNear(still, ring, fill, 8));
        QCOMPARE(button.sizeHint(), idle);
    }

    void buttonsShowKeyboardFocusAndHoverWithTheArrowCursor_data()
    {
        QTest::addColumn<int>("which"); // 0 primary, 1 secondary, 2 icon
        QTest::newRow("primary") << 0;
        QTest::newRow("secondary") << 1;
        QTest::newRow("icon") << 2;
    }
    void buttonsShowKeyboardFocusAndHoverWithTheArrowCursor()
    {
        QFETCH(int, which);
        KippetBackdrop host;
        auto *row = new QHBoxLayout(&host);
        // The base type lets the three variants share the rest of the test.
        KippetButtonBase *button = nullptr;
        if (which == 2)
            button = new KippetIconButton(QStringLiteral("ellipsis"), QStringLiteral("More"));
        else
            button = new KippetActionButton(QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"),
                                            {which == 0 ? Kind::Primary : Kind::Secondary, Color::kippetSuccess});
        row->addWidget(button);
        // A second widget that can take focus, so that focus can be moved away from the button
        // under test and given back with a chosen reason.
        auto *other = new KippetActionButton(QStringLiteral("Other"));
        row->addWidget(other);
        row->addStretch();
        host.resize(300, 80);
        host.show();
        host.activateWindow();
        // Being exposed is not enough here: a widget has focus only while its window is the active
        // one.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);

        // Column 1 is at the very rim, where the focus ring is drawn, while hovering is read
        // further in at column 5.
        const QPoint edge(1, button->height() / 2);
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QColor accent = Color::kippetAccent.resolve(scheme);
            // Takes focus off the button first, so the reference image shows it with neither ring
            // nor hover.
            other->setFocus(Qt::OtherFocusReason);
            const QImage rest = grabIn(button, scheme);
            QVERIFY(!near(rest.pixelColor(edge), accent, 30));
            // A click gives focus without a ring; the keyboard shows one.
            button->setFocus(Qt::MouseFocusReason);
            QVERIFY(button->hasFocus());
            QVERIFY(!button->showsFocusRing());
            QCOMPARE(grabIn(button, scheme).pixelColor(edge), rest.pixelColor(edge));
            // Focus has to leave and come back. Calling setFocus on a widget that already has it
            // sends no focus event, so the button would not learn that the reason is now the
            // keyboard.
            other->setFocus(Qt::TabFocusReason);
            button->setFocus(Qt::TabFocusReason);
            QVERIFY(button->showsFocusRing());
            const QImage focused = grabAndSave(button, scheme, QStringLiteral("focus-ring-") + QString::fromLatin1(QTest::currentDataTag()));
            QVERIFY2(near(focused.pixelColor(edge), accent, 30), qPrintable(focused.pixelColor(edge).name()));
            // Drops the ring again, so the hover images below differ from the reference by the
            // hover alone.
            other->setFocus(Qt::TabFocusReason);

            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &enter);
            QVERIFY(button->isHovered());
            const QPoint inside(5, button->height() / 2);
            const QColor hover = grabIn(button, scheme).pixelColor(inside);
            QVERIFY2(!near(hover, rest.pixelColor(inside), 4), qPrintable(hover.name()));
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
            // After the pointer leaves, the colour must return exactly. This also leaves the
            // button at rest for the next scheme.
            QCOMPARE(grabIn(button, scheme).pixelColor(inside), rest.pixelColor(inside));
        }
    }

    void disabledButtonIsFadedAndInert()
    {
        KippetBackdrop host;
        auto *row = new QHBoxLayout(&host);
        auto *button = new KippetActionButton(QStringLiteral("Generate"), QStringLiteral("sparkles"));
        auto *icon = new KippetIconButton(QStringLiteral("ellipsis"), QStringLiteral("More"));
        row->addWidget(button);
        row->addWidget(icon);
        row->addStretch();
        host.resize(400, 80);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Both counters stay connected for the whole test, so the count of 1 near the end means
        // one click after enabling and none before it.
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QSignalSpy iconClicks(icon, &QAbstractButton::clicked);

        button->setEnabled(false);
        icon->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(icon, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(iconClicks.count(), 0);
        button->setDown(true); // pressed or not, a disabled button is at 40 %
        QCOMPARE(button->drawOpacity(), 0.4);
        // Clears the pressed state set by hand, so the later presses start from an upright button.
        button->setDown(false);

        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            // The host is grabbed and not the button, because a faded button shows the canvas
            // behind it and that mixture is what is measured.
            const QImage image = grabAndSave(&host, scheme, QStringLiteral("button-disabled"));
            // The button's position in the host is added, since the image is in the host's
            // coordinates.
            const QPoint inside = button->geometry().topLeft() + QPoint(4, button->height() / 2);
            // At 40 percent the result is 0.4 of the fill plus 0.6 of the canvas: a channel of 100
            // over one of 250 comes to 190. The comparison allows a difference of 2 for rounding.
            const QColor expected =
                kittest::blend(fillUnderWhiteText(Color::kippetAccent.resolve(scheme)), Color::kippetCanvas.resolve(scheme), 0.4);
            QVERIFY2(near(image.pixelColor(inside), expected, 2), qPrintable(image.pixelColor(inside).name()));
        }

        // Enabled: it reacts, and dims while pressed.
        button->setEnabled(true);
        icon->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(icon, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(iconClicks.count(), 1);
        QTest::mousePress(button, Qt::LeftButton);
        // Retried until it holds, since the opacity need not have reached its value when the press
        // returns. The matching release follows, so the button is not left pressed.
        QTRY_COMPARE(button->drawOpacity(), 0.75);
        QTest::mouseRelease(button, Qt::LeftButton);
        QTRY_COMPARE(button->drawOpacity(), 1.0);
        QTest::mousePress(icon, Qt::LeftButton);
        // Icon buttons dim a little further than action buttons: 0.7 against 0.75.
        QTRY_COMPARE(icon->drawOpacity(), 0.7);
        QTest::mouseRelease(icon, Qt::LeftButton);
    }

    void iconButton()
    {
        KippetIconButton button(QStringLiteral("ellipsis"), QStringLiteral("More"));
        // The size is checked with no window shown and no layout, so it comes from the button
        // itself.
        QCOMPARE(button.size(), QSize(40, 40));
        // An icon button has no visible title; the second argument is what assistive tools read
        // out.
        QCOMPARE(button.accessibleName(), QStringLiteral("More"));
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&button, scheme, QStringLiteral("icon-button"));
            QCOMPARE(image.pixelColor(5, 5), Color::kippetSurface.resolve(scheme));
            // The middle 20 by 20 of the 40 pixel square. The dots cover little of it, so a
            // handful of ink pixels is enough.
            QVERIFY(countNear(image, QRect(10, 10, 20, 20), Color::kippetInk.resolve(scheme), 20) > 5);
        }
    }

    void stepperSteps_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("action"); // "-", "+" or typed text
        QTest::addColumn<int>("expected");
        // Whether each button can be used after the action, not before it.
        QTest::addColumn<bool>("minusEnabled");
        QTest::addColumn<bool>("plusEnabled");
        QTest::newRow("minus") << 5 << 1 << 10 << "-" << 4 << true << true;
        // The minus button is already disabled here, so the click must change nothing.
        QTest::newRow("minus at the lower bound") << 1 << 1 << 10 << "-" << 1 << false << true;
        QTest::newRow("minus to the lower bound") << 2 << 1 << 10 << "-" << 1 << false << true;
        QTest::newRow("plus to the upper bound") << 9 << 1 << 10 << "+" << 10 << true << false;
        QTest::newRow("plus at the upper bound") << 10 << 1 << 10 << "+" << 10 << true << false;
        // A start value outside the range is kept, and a step moves it by one instead of jumping
        // to the bound: -2 becomes -1, not 1. Minus stays off, as the value is still below the
        // minimum.
        QTest::newRow("below the range, plus steps by one") << -2 << 1 << 10 << "+" << -1 << false << true;
        QTest::newRow("above the range, minus steps by one") << 14 << 1 << 10 << "-" << 13 << true << false;
        // Typed numbers are treated differently from steps: they are clamped to the nearest bound,
        // so 500 becomes 100.
        QTest::newRow("typed above the range") << 5 << 1 << 100 << "500" << 100 << true << false;
        QTest::newRow("typed below the range") << 5 << 1 << 100 << "-3" << 1 << false << true;
        QTest::newRow("typed with grouping") << 5 << 1 << 5000 << "1,234" << 1234 << true << true;
        // Too large for an int, yet still a number: it must clamp to the maximum and neither wrap
        // round nor be rejected as nonsense.
        QTest::newRow("typed beyond any integer") << 5 << 1 << 100 << "99999999999999" << 100 << true << false;
        // Text that is not a number, like the empty text below, puts the previous value back.
        QTest::newRow("typed nonsense") << 5 << 1 << 100 << "many" << 5 << true << true;
        QTest::newRow("typed nothing") << 5 << 1 << 100 << "" << 5 << true << true;
        // With equal bounds there is nowhere to go, so both buttons are off.
        QTest::newRow("a range of one value") << 3 << 3 << 3 << "+" << 3 << false << false;
    }
    void stepperSteps()
    {
        QFETCH(int, value);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, action);
        QFETCH(int, expected);
        QFETCH(bool, minusEnabled);
        QFETCH(bool, plusEnabled);

        KippetStepper stepper(value, minimum, maximum, QStringLiteral("codes"));
        stepper.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stepper));
        QSignalSpy feedback(&stepper, &KippetStepper::selectionFeedback);
        // The whole string is compared, so "-3" counts as typed text and not as a click on minus.
        if (action == QLatin1String("-")) {
            QTest::mouseClick(stepper.minusButton(), Qt::LeftButton);
        } else if (action == QLatin1String("+")) {
            QTest::mouseClick(stepper.plusButton(), Qt::LeftButton);
        } else {
            stepper.field()->setFocus();
            // Typing must replace the old number. Typed behind the 5, "1,234" would read "51,234"
            // and end at the maximum of 5000.
            stepper.field()->selectAll();
            QTest::keyClicks(stepper.field(), action);
            // keyClicks sends no keys for an empty string, so that row has to clear the field
            // itself.
            if (action.isEmpty())
                stepper.field()->clear();
            // Return commits the text; until then it is only a draft.
            QTest::keyClick(stepper.field(), Qt::Key_Return);
        }
        QCOMPARE(stepper.value(), expected);
        // The field shows the stored value in the locale's form, so a clamped or rejected entry
        // must be rewritten as well: after "many" it reads 5 again.
        QCOMPARE(stepper.field()->text(), QLocale().toString(expected));
        QCOMPARE(stepper.minusButton()->isEnabled(), minusEnabled);
        QCOMPARE(stepper.plusButton()->isEnabled(), plusEnabled);
        // Feedback is given once per actual change. Going from 5 to a clamped 100 is one, not one
        // for the typing and one for the clamping; a refused step or entry gives none.
        QCOMPARE(feedback.count(), expected == value ? 0 : 1);
    }

    // A count keeps its width as its digits change.
    void tabularLabelKeepsItsWidth()
    {
        TabularLabel ones(QStringLiteral("1,111"));
        TabularLabel eights(QStringLiteral("8,888"));
        QCOMPARE(ones.sizeHint(), eights.sizeHint());
        // One digit more must still widen the label, which rules out a width that is merely fixed.
        QVERIFY(TabularLabel(QStringLiteral("11,111")).sizeHint().width() > ones.sizeHint().width());
    }

    void closingWhileTypingStoresNothing_data()
    {
        QTest::addColumn<bool>("countRow");
        QTest::newRow("stepper") << false;
        QTest::newRow("count row") << true;
    }
    void closingWhileTypingStoresNothing()
    {
        // A window closed while its number field has focus and unsaved text:
        // the field loses focus during the destruction and must not reach
        // back into the half-destroyed control.
        QFETCH(bool, countRow);
        QWidget *control = nullptr;
        QLineEdit *field = nullptr;
        if (countRow) {
            auto *row = new KippetCountRow(QStringLiteral("Codes"), 5, 1, 100, true);
            field = row->field();
            control = row;
        } else {
            auto *stepper = new KippetStepper(5, 1, 100, QStringLiteral("codes"));
            field = stepper->field();
            control = stepper;
        }
        int changes = 0;
        // The connections use an object that outlives the control, and the counters do too, so
        // signals sent during the control's destruction are still counted.
        QObject observer;
        const auto changed = [&changes] { ++changes; };
        // The signals belong to the concrete classes, so the pointer is cast back; the same flag
        // chose the type above.
        if (countRow)
            connect(static_cast<KippetCountRow *>(control), &KippetCountRow::valueChanged, &observer, changed);
        else
            connect(static_cast<KippetStepper *>(control), &KippetStepper::valueChanged, &observer, changed);
        int finished = 0;
        connect(field, &QLineEdit::editingFinished, &observer, [&finished] { ++finished; });
        control->show();
        control->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(control));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        // 42 is within the range and differs from 5, so storing it would be bound to show up as a
        // change. Return is not pressed, which leaves it a draft.
        QTest::keyClicks(field, QStringLiteral("42"));
        // The control has focus inside it at this point, so destroying it is what makes the field
        // lose focus.
        delete control;
        // Checked before the changes: without it, zero changes could just mean that the field
        // never finished editing and the case was not exercised.
        QVERIFY(finished > 0); // the field did finish editing on its way out
        QCOMPARE(changes, 0);
    }

    void stepperGlyphsShowWhatIsPossible()
    {
        // Starts at the lower bound with room for two steps, so the two stepUp calls below pass
        // through the middle and end at the upper bound.
        KippetStepper stepper(1, 1, 3, QStringLiteral("codes"));
        QCOMPARE(stepper.height(), 40);
        QCOMPARE(stepper.minusButton()->size(), QSize(34, 40));
        QCOMPARE(stepper.minusButton()->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(stepper.minusButton()->accessibleName(), QStringLiteral("Fewer codes"));
        QCOMPARE(stepper.plusButton()->accessibleName(), QStringLiteral("More codes"));
        QCOMPARE(stepper.field()->accessibleName(), QStringLiteral("Number of codes"));
        stepper.resize(stepper.sizeHint());
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&stepper, scheme, QStringLiteral("stepper-at-lower-bound"));
            const QRect minus = stepper.minusButton()->geometry();
            const QRect plus = stepper.plusButton()->geometry();
            const QColor accent = Color::kippetAccent.resolve(scheme);
            const QColor tertiary = Color::kippetTertiaryInk.resolve(scheme);
            // A step that is not possible shows no accent at all; its glyph is drawn in the
            // tertiary ink instead.
            QCOMPARE(countNear(image, minus, accent, 24), 0);
            QVERIFY(countNear(image, minus, tertiary, 24) > 3);
            QVERIFY2(countNear(image, plus, accent, 24) > 3, qPrintable(QString::number(countNear(image, plus, accent, 24))));
            // Row 3 in the middle of the stepper is above the number, so it shows the bare
            // surface.
            QCOMPARE(image.pixelColor(stepper.width() / 2, 3), Color::kippetSurface.resolve(scheme));
        }
        // Under the mouse a step that is possible is shaded.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(stepper.plusButton(), &enter);
        // Six pixels in from the corner: within the shaded area but clear of the plus glyph in the
        // centre.
        const QPoint shade = stepper.plusButton()->geometry().topLeft() + QPoint(6, 6);
        QVERIFY(near(grabIn(&stepper, Scheme::Dark).pixelColor(shade), Color::kippetHairline.resolve(Scheme::Dark), 4));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(stepper.plusButton(), &leave);
        QCOMPARE(grabIn(&stepper, Scheme::Dark).pixelColor(shade), Color::kippetSurface.resolve(Scheme::Dark));
        // From 1 to 2: stepping down becomes possible and the minus glyph takes the accent.
        stepper.stepUp();
        const QImage image = grabIn(&stepper, Scheme::Light);
        QVERIFY(countNear(image, stepper.minusButton()->geometry(), Color::kippetAccent.resolve(Scheme::Light), 24) > 3);
        // From 2 to 3, the maximum: now the plus glyph loses it.
        stepper.stepUp();
        const QImage top = grabIn(&stepper, Scheme::Light);
        QCOMPARE(countNear(top, stepper.plusButton()->geometry(), Color::kippetAccent.resolve(Scheme::Light), 24), 0);
    }

    void quantityControl()
    {
        QuantityControl control(3, 1, 20, QStringLiteral("20 codes on this device"));
        QSignalSpy spy(&control, &QuantityControl::valueChanged);
        QVERIFY(control.stepper()->isLarge());
        QCOMPARE(control.stepper()->height(), 48);
        QCOMPARE(control.stepper()->minusButton()->size(), QSize(48, 48));
        QCOMPARE(control.stepper()->minusButton()->accessibleName(), QStringLiteral("Fewer codes"));
        control.stepper()->stepUp();
        QCOMPARE(control.value(), 4);
        // The step made on the inner stepper must come out of the control as one signal, not none
        // and not two.
        QCOMPARE(spy.count(), 1);
        control.resize(300, control.sizeHint().height());
        grabAndSave(&control, Scheme::Light, QStringLiteral("quantity-control"));
        grabAndSave(&control, Scheme::Dark, QStringLiteral("quantity-control"));

        // Made without the caption argument; it must not leave an empty label taking up room.
        QuantityControl bare(1, 1, 5);
        // isVisible() is false for children of a window that is not shown, so without this the
        // count would be 0 whatever the control contains.
        bare.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bare));
        int visibleLabels = 0;
        // Searches the whole tree below the control, and inherits() also matches subclasses of
        // QLabel.
        for (QWidget *child : bare.findChildren<QWidget *>())
            visibleLabels += child->inherits("QLabel") && child->isVisible();
        QCOMPARE(visibleLabels, 0);
    }

    void qrSymbolReadsAtItsSize_data()
    {
        QTest::addColumn<qreal>("side");
        QTest::addColumn<qreal>("scale");
        // The size is derived from the label font, so the test follows the type scale when that
        // changes.
        const qreal label = symbolPixelSize(fontFor(TextStyle::Subheadline, QFont::DemiBold), 0.8);
        QTest::newRow("button label at 1x") << label << 1.0;
        QTest::newRow("button label at 1.5x") << label << 1.5;
        QTest::newRow("button label at 2x") << label << 2.0;
        QTest::newRow("compact button label") << symbolPixelSize(fontFor(TextStyle::Footnote, QFont::DemiBold), 0.8) << 1.0;
        QTest::newRow("ticket frame") << 110.0 << 1.0;
    }
    void qrSymbolReadsAtItsSize()
    {
        QFETCH(qreal, side);
        QFETCH(qreal, scale);
        // Leaves 8 units beyond the symbol in each direction, so its outline does not touch the
        // edge and clearHoles can tell outside from inside. A side of 12 at scale 1.5 gives 20 *
        // 1.5 = 30 pixels.
        QImage image((QSizeF(side + 8, side + 8) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is created, so the drawing is in logical units and the scale is
        // applied for it.
        image.setDevicePixelRatio(scale);
        // A new QImage has undefined contents; without this the leftover pixels would count as
        // ink.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The position is deliberately off the pixel grid: at fractional offsets straight edges
        // blur into grey unless the painting deals with it.
        symbols::paint(painter, QRectF(3.3, 3.6, side, side), u"qrcode", Qt::black, symbols::semiboldWeight);
        painter.end();
        kittest::save(image, QStringLiteral("qrcode-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        // Readable: the squares' holes stay clear, and few pixels are grey
        // (a dense pattern at this size smears into a grey blob).
        int ink = 0;
        int grey = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // This loop runs over device pixels, so at 2x it looks at the finer grid that is
                // really shown.
                const int a = qAlpha(image.pixel(x, y));
                ink += a > 0;
                // Grey means alpha from 64 to 191. Fainter pixels count as ink but not as grey,
                // and stronger ones pass as solid.
                grey += a >= 64 && a < 192;
            }
        // A QR symbol has three corner squares. One that fills in, or whose outline breaks open to
        // the background, no longer counts as a hole.
        const int holes = clearHoles(image);
        QVERIFY2(holes >= 3, qPrintable(QString::number(holes)));
        // Less than a tenth may be grey: of 600 ink pixels 59 pass and 60 fail. An empty image
        // fails as well, because 0 is not below 0.
        QVERIFY2(grey * 10 < ink, qPrintable(QStringLiteral("%1 of %2").arg(grey).arg(ink)));
    }

    void handRaisedIsARaisedHand() { QCOMPARE(symbols::glyphName(u"hand.raised"), QStringLiteral("human-greeting")); }

    void symbolEffectsFollowReducedMotion()
    {
        KippetSymbol symbol(QStringLiteral("square.and.arrow.down.fill"), Color::kippetAccent, 38);
        symbol.setBouncing(true);
        symbol.show();
        QVERIFY(QTest::qWaitForWindowExposed(&symbol));
        QVERIFY(symbol.isBounceRunning());
        // Reduced motion stops the bounce without clearing the request for it, so it resumes below
        // with no second call to setBouncing.
        appearance::Appearance::instance().forceReduceMotion(true);
        QVERIFY(!symbol.isBounceRunning());
        appearance::Appearance::instance().forceReduceMotion(false);
        QVERIFY(symbol.isBounceRunning());
        symbol.setBouncing(false);
        QVERIFY(!symbol.isBounceRunning());

        // The copy button's symbol swaps with a transition, or at once when
        // motion is reduced.
        KippetActionButton copy(QStringLiteral("Copy Code"), QStringLiteral("doc.on.doc"));
        copy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&copy));
        copy.setSymbol(QStringLiteral("checkmark"));
        // The new name is reported at once, even if the old glyph is still fading out.
        QCOMPARE(copy.symbol(), QStringLiteral("checkmark"));
        // Forced before the next symbol is made and swapped, so that swap takes the path without a
        // transition.
        appearance::Appearance::instance().forceReduceMotion(true);
        KippetSymbol still(QStringLiteral("doc.on.doc"), Color::kippetInk, 20);
        still.show();
        QSignalSpy changed(&still, &KippetSymbol::symbolChanged);
        still.setSymbol(QStringLiteral("checkmark"));
        // Counted straight after the call, without waiting: the swap must be complete when
        // setSymbol returns.
        QCOMPARE(changed.count(), 1);
        const QImage image = grabIn(&still, Scheme::Light);
        QVERIFY(countNear(image, image.rect(), Color::kippetInk.resolve(Scheme::Light), 20) > 5);
    }
};

// Provides main() with a QApplication, which the widgets need. The class is declared in a source
// file, so its moc output is included below it.
QTEST_MAIN(TestKitControls)
#include "tst_kit_controls.moc"
