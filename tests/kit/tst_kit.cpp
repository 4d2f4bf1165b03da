// The kit's containers and marks, drawn offscreen in both appearances.

#include "KitImages.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetMarks.h"
#include "kit/KippetStyle.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTickets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QLineEdit>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <memory>

using namespace kippet;
using namespace kippet::kit;
using kittest::grabAndSave;
using kittest::grabIn;
using kittest::near;

namespace {
// Resolve a colour for a fixed scheme, so that a test names the appearance it expects instead of
// reading whichever one is current.
QColor light(const DynamicColor &c) { return c.resolve(Scheme::Light); }
QColor dark(const DynamicColor &c) { return c.resolve(Scheme::Dark); }

// A page 300 high over content 2000 high, on screen.
bool showTallPage(KippetPage &page)
{
    // At 2000 high in a page 300 high, the content leaves a scroll range well beyond the offsets
    // the tests set, the largest of which is 300.
    auto *tall = new QWidget;
    tall->setFixedHeight(2000);
    page.addWidget(tall);
    page.resize(400, 300);
    page.show();
    // The wait is returned instead of verified here, so that a window that never shows ends the
    // calling test and not just this helper.
    return QTest::qWaitForWindowExposed(&page);
}

// Draws nothing and knows nothing of appearances. A rising count therefore means that something
// outside the widget asked for its repaint.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};
} // namespace

// Draws the kit's widgets in forced light and dark appearances and checks pixels, palettes, sizes
// and shown texts against the kit's own colours and metrics. QtTest runs the private slots in
// order, and a slot ending in _data fills the table whose rows the slot of the same name fetches.
// The appearance and the application font are shared by the whole process: init() resets the
// appearance before every function and every row, and a test that changes the font puts it back
// itself. Sizes are set before texts or pixels are read, because wrapping and cutting depend on
// them.
class TestKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Grouped numbers such as 1,234,567 are expected as text and 1,200 is typed in later, so the
    // default locale is fixed whatever the machine's own language is.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs before each data row as well, so a scheme forced by a row that failed halfway does not
    // reach the next one.
    void init() { kittest::resetAppearance(); }

    // One card and one label are drawn in light and then in dark. Since neither is made again, the
    // second set of colours can only come from the widgets following the switch.
    void cardFollowsTheAppearanceWithoutRebuilding()
    {
        KippetCard card(14);
        auto *label = new QLabel(QStringLiteral("Offline stock"));
        card.addWidget(label);
        card.resize(220, 90);

        // In the 220 by 90 card, (110, 80) lies in the surface near the bottom, while (0, 45) and
        // (110, 0) lie halfway along the left and top borders, clear of the corners. The surface
        // must match exactly, the border only within the tolerance of near().
        QImage image = grabAndSave(&card, Scheme::Light, QStringLiteral("card"));
        QCOMPARE(image.pixelColor(110, 80), light(Color::kippetSurface));
        QVERIFY(near(image.pixelColor(0, 45), light(Color::kippetHairline)));
        QVERIFY(near(image.pixelColor(110, 0), light(Color::kippetHairline)));
        QCOMPARE(label->palette().color(QPalette::WindowText), light(Color::kippetInk));

        image = grabAndSave(&card, Scheme::Dark, QStringLiteral("card"));
        QCOMPARE(image.pixelColor(110, 80), dark(Color::kippetSurface));
        QVERIFY(near(image.pixelColor(0, 45), dark(Color::kippetHairline)));
        QCOMPARE(label->palette().color(QPalette::WindowText), dark(Color::kippetInk));
        // Rounded corners: the very corner shows what lies behind the card.
        QVERIFY(near(image.pixelColor(0, 0), dark(Color::kippetCanvas), 12));
    }

    // The backdrop holds a child without any kit code, which shows that a switch reaches plain
    // widgets on screen too.
    void appearanceChangeRepaintsWhatIsOnScreen()
    {
        KippetBackdrop window;
        auto *plain = new PaintCounter;
        auto *row = new QHBoxLayout(&window);
        row->addWidget(plain);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first paint has to be over before the counter is cleared. Arriving later, it would
        // pass for the repaint that the switch must cause.
        QTRY_VERIFY(plain->paints > 0);
        plain->paints = 0;
        appearance::Appearance::instance().forceScheme(Scheme::Dark);
        QTRY_VERIFY(plain->paints > 0);
        QCOMPARE(window.palette().color(QPalette::Window), dark(Color::kippetCanvas));
        // The palette alone could be right while the window still draws the old colour, so a pixel
        // near the corner is read as well.
        QCOMPARE(window.grab().toImage().pixelColor(2, 2), dark(Color::kippetCanvas));
    }

    // Follows the offset over the header height of 100 in both directions. The signal reports a
    // change of state, so the count goes up once for each crossing and not for each scroll step.
    void pageReportsCrossingItsHeaderOnce()
    {
        KippetPage page(600, 100);
        QVERIFY(showTallPage(page));
        QSignalSpy spy(&page, &KippetPage::scrolledPastHeaderChanged);
        QScrollBar *bar = page.verticalScrollBar();
        // The range is known only after the page has been laid out, and setValue() clamps to it.
        // Without the wait the offsets below could all end up at 0.
        QTRY_VERIFY(bar->maximum() > 300);

        bar->setValue(100); // equal to the header height: not past
        QVERIFY(!page.isScrolledPastHeader());
        QCOMPARE(spy.count(), 0);
        bar->setValue(101);
        QVERIFY(page.isScrolledPastHeader());
        // Each of these offsets is above 100, the last by a single pixel, so the state stays as it
        // is and the count stays at 1.
        for (int offset : {120, 180, 250, 101})
            bar->setValue(offset);
        QCOMPARE(spy.count(), 1);
        // Going from 101 to 40 crosses back and counts as the second change; going on to 0 crosses
        // nothing. The jump to 300 below is the third.
        bar->setValue(40);
        bar->setValue(0);
        QVERIFY(!page.isScrolledPastHeader());
        QCOMPARE(spy.count(), 2);
        bar->setValue(300);
        QCOMPARE(spy.count(), 3);

        // The column is centred and at most maxWidth wide.
        page.resize(900, 300);
        // At 900 the page is wider than the limit of 600, so the limit sets the width. The layout
        // follows the resize later, hence the repeated comparison.
        QTRY_COMPARE(page.column()->width(), 600);
        const int left = page.column()->mapTo(&page, QPoint(0, 0)).x();
        // What remains to the right of the column. An odd remainder cannot be halved: a viewport
        // 891 wide leaves 291, which is 145 on one side and 146 on the other, so a difference of 1
        // is allowed.
        const int right = page.viewport()->width() - left - 600;
        QVERIFY(std::abs(left - right) <= 1);
        // The point (5, 5) is in the margin beside the centred column, so it shows the page's own
        // ground and not the content.
        const QImage image = grabIn(&page, Scheme::Dark);
        QCOMPARE(image.pixelColor(5, 5), dark(Color::kippetCanvas));
    }

    // Checks the geometry through the style and the colours by counting pixels, because a style
    // may reserve room for a part without drawing it, or draw in colours of its own.
    void pageScrollBarIsThinAndFlatInKitColours()
    {
        KippetPage page(600, 100);
        QVERIFY(showTallPage(page));
        QScrollBar *bar = page.verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(bar->width() <= KippetPage::scrollBarWidth);
        // No arrow buttons.
        QStyleOptionSlider option;
        // initFrom() copies only the general state of a widget, such as its rectangle and palette.
        // The orientation, range and page step belong to the slider option and are filled in by
        // hand.
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        // A part that the style leaves out has an empty rectangle, whose height can be zero or
        // negative, so the check is not for exactly 0.
        for (const auto control : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            QVERIFY(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).height() <= 0);
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QColor canvas = Color::kippetCanvas.resolve(scheme);
            const QColor handle = secondaryText.resolve(scheme);
            QVERIFY(contrastRatio(handle, canvas) >= 3); // a control, visible against the page
            const QImage image = grabAndSave(&page, scheme, QStringLiteral("page-scroll-bar"));
            // The picture is of the whole page, so the bar's rectangle is moved into the page's
            // coordinates before its pixels are counted.
            const QRect strip(bar->mapTo(&page, QPoint(0, 0)), bar->size());
            // Only the canvas and the handle (and their blend at its rounded ends).
            const int total = strip.width() * strip.height();
            const int handlePixels = kittest::countNear(image, strip, handle, 8);
            // The handle must cover more than a patch of 4 by 32, which is 128 pixels. Otherwise a
            // strip of bare canvas would pass the share check that follows.
            QVERIFY2(handlePixels > 4 * 32, qPrintable(QString::number(handlePixels)));
            // At most about 5 % may be neither colour. A strip of 8 by 300 has 2400 pixels, of
            // which more than 2280 must be near the handle's or the canvas's colour.
            QVERIFY(handlePixels + kittest::countNear(image, strip, canvas, 8) > total * 95 / 100);
        }
    }

    void sectionTitleShowsOnlyWhatItHas()
    {
        KippetSectionTitle plain(QStringLiteral("Offers"), QStringLiteral("ticket"));
        // isVisible() is true only for a child whose window is shown too, so the title is shown
        // before its labels are counted.
        plain.show();
        QCOMPARE(plain.findChildren<KippetSymbol *>().size(), 0); // the symbol is not drawn
        int visibleLabels = 0;
        for (QLabel *label : plain.findChildren<QLabel *>())
            visibleLabels += label->isVisible();
        QCOMPARE(visibleLabels, 1);

        // Without a symbol and with a trailing text there are two visible labels, the title and
        // the count.
        KippetSectionTitle trailing(QStringLiteral("Codes"), std::nullopt, QStringLiteral("1,250"));
        trailing.resize(300, trailing.sizeHint().height());
        trailing.show();
        visibleLabels = 0;
        for (QLabel *label : trailing.findChildren<QLabel *>())
            visibleLabels += label->isVisible();
        QCOMPARE(visibleLabels, 2);
        grabAndSave(&trailing, Scheme::Dark, QStringLiteral("section-title"));
    }

    // Covers the cut of a long message, the shadow around the capsule and a message short enough
    // to need neither a second line nor a cut.
    void toastKeepsToTwoLines()
    {
        KippetToast toast(QStringLiteral("Codes copied. Paste them into your message and mark them handed out when "
                                         "they have been sent, so they are not offered again on this device."),
                          QStringLiteral("checkmark.circle.fill"), Color::kippetSuccess);
        // The height is asked for the same width that is set, and both come before shownLines(),
        // whose result depends on the width.
        toast.resize(300, toast.heightForWidth(300));
        const QStringList lines = toast.shownLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        // Wherever the second line is cut, no space is left before the ellipsis.
        for (int width = 200; width <= 420; width += 3) {
            toast.resize(width, toast.heightForWidth(width));
            const QString last = toast.shownLines().last();
            QVERIFY2(!last.endsWith(QStringLiteral(" \u2026")), qPrintable(last));
        }

        // A floating surface: a soft shadow below the capsule (the clear
        // host leaves only the shadow's alpha beside it).
        QWidget host;
        host.setAttribute(Qt::WA_TranslucentBackground);
        // setParent() hides the toast, which is why show() follows once it has been sized and
        // placed.
        toast.setParent(&host);
        toast.resize(300, toast.heightForWidth(300));
        toast.move(30, 20);
        toast.show();
        // With the toast at (30, 20) and 300 wide, a host 360 wide leaves 30 on either side and
        // has its middle at 180. The 80 extra in height leave 60 below the toast, enough for the
        // run of 40 pixels read there.
        host.resize(360, toast.height() + 80);
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&host, scheme, QStringLiteral("toast"));
            QString why;
            // bottom() is the last row inside the toast, so adding 1.5 gives the middle of the
            // first row below it. From there the alpha is followed straight down, away from the
            // capsule.
            QVERIFY2(kittest::fallsOffSoftly(kittest::alphaRun(image, QPointF(180, toast.geometry().bottom() + 1.5), {0, 1}, 40),
                                             12, &why),
                     qPrintable(why));
        }
        // The host is declared after the toast and so is destroyed first, and a QWidget deletes
        // its children. The toast lives on the stack and must be released from it before that.
        toast.setParent(nullptr);

        KippetToast shortToast(QStringLiteral("Saved"), QStringLiteral("checkmark"), Color::kippetSuccess);
        // At its own size hint a short text has to appear whole, in one line and without an
        // ellipsis.
        shortToast.resize(shortToast.sizeHint());
        QCOMPARE(shortToast.shownLines(), QStringList{QStringLiteral("Saved")});
        QCOMPARE(shortToast.text(), QStringLiteral("Saved"));
    }

    void wrappedLinesStayInsideTheColumn_data()
    {
        // Each row gives a text and the lines allowed, then the lines expected, whether a word is
        // split between lines, and whether the last line ends in an ellipsis.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("breaksAWord");
        QTest::addColumn<bool>("elided");
        // The word has 22 letters and the column holds about 17, so with three lines allowed it is
        // split over two and nothing is cut off.
        QTest::newRow("one word wider than the column") << QStringLiteral("Kippetpromocodemanager") << 3
                                                         << 2 << true << false;
        // With a single line the same word is cut instead. The piece before the ellipsis does not
        // count as a broken word, so that column is false.
        QTest::newRow("one long word, one line") << QStringLiteral("Kippetpromocodemanager") << 1 << 1
                                                  << false << true;
        // The column is exactly as wide as the first three words, so these fill line one and the
        // last word goes to line two.
        QTest::newRow("words break between words") << QStringLiteral("Kippet Promo Code Manager") << 3 << 2 << false
                                                    << false;
        QTest::newRow("more words than lines") << QStringLiteral("one two three four five six seven eight nine") << 2
                                                << 2 << false << true;
    }
    // A column as wide as about 18 characters.
    void wrappedLinesStayInsideTheColumn()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, lines);
        QFETCH(bool, breaksAWord);
        QFETCH(bool, elided);
        const QFont font = fontFor(TextStyle::Body);
        const QFontMetricsF metrics(font);
        // Measured in the very font that is laid out, so the expected line counts hold whatever
        // font the machine supplies.
        const qreal width = metrics.horizontalAdvance(QStringLiteral("Kippet Promo Code"));
        const QStringList shown = wrappedLines(text, font, width, maxLines);
        QCOMPARE(shown.size(), lines);
        // Half a pixel is allowed for the rounding of fractional advances.
        for (const QString &line : shown)
            QVERIFY2(metrics.horizontalAdvance(line) <= width + 0.5, qPrintable(line));
        QCOMPARE(shown.last().endsWith(QChar(0x2026)), elided);
        const QStringList words = text.split(u' ');
        // A word is broken when a line holds a piece that is not among the words of the text.
        // Pieces ending in an ellipsis are left out, since those were cut and not wrapped.
        bool broken = false;
        for (const QString &line : shown)
            for (const QString &word : line.split(u' '))
                broken = broken || (!word.endsWith(QChar(0x2026)) && !words.contains(word));
        QCOMPARE(broken, breaksAWord);
    }

    // The texts are chosen for where counting and laying out could part ways: forced breaks,
    // characters without width, mixed directions and no text at all.
    void lineCountsMatchTheLaidOutLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a word") << QStringLiteral("Kippet");
        QTest::newRow("words") << QStringLiteral("Kippet Promo Code Manager for Teams");
        QTest::newRow("one long word") << QStringLiteral("Kippetpromocodemanagerforteams");
        QTest::newRow("right to left") << QStringLiteral("\u05E7\u05D9\u05E4\u05D8 \u05E7\u05D5\u05D3\u05D9\u05DD Kippet");
        // U+2028 and U+2029 end a line without being a newline, so each of these short words takes
        // two lines even in a wide column if they are honoured by the layout.
        QTest::newRow("line separator") << QStringLiteral("Kip\u2028pet");
        QTest::newRow("paragraph separator") << QStringLiteral("Kip\u2029pet");
        QTest::newRow("newline and tab") << QStringLiteral("Kippet\nPromo\tCodes");
        QTest::newRow("spaces only") << QStringLiteral("   ");
        // A direction override and a bell character: the text is not empty, yet it has nothing
        // visible to measure.
        QTest::newRow("controls only") << QStringLiteral("\u202E\u0007");
        // The ticket lies outside the basic plane and takes two UTF-16 units, followed by a
        // variation selector. A break between these would split one visible character.
        QTest::newRow("emoji") << QStringLiteral("Kippet \U0001F39F\uFE0F Tickets");
        QTest::newRow("empty") << QString();
    }
    // Counted, a text takes as many lines as laid out, at every width from
    // far too narrow to wide enough, near the edge included.
    void lineCountsMatchTheLaidOutLines()
    {
        QFETCH(QString, text);
        const QFont font = fontFor(TextStyle::Body, QFont::Medium);
        // The natural width plus 24 takes the loop past the point where the text fits. For the
        // empty text this still leaves the widths 0 to 24.
        const int widest = int(QFontMetricsF(font).horizontalAdvance(text)) + 24;
        for (const int maxLines : {1, 2, 4}) {
            for (int width = 0; width <= widest; ++width) {
                // The laid out lines are the reference and the count has to agree with them,
                // including the limit: a text that needs five lines counts as four when four are
                // allowed.
                const int laidOut = int(wrappedLines(text, font, width, maxLines).size());
                QVERIFY2(wrappedLineCount(text, font, width, maxLines) == laidOut,
                         qPrintable(QStringLiteral("%1 lines at most, %2 wide").arg(maxLines).arg(width)));
            }
        }
    }

    // The row's word selects the one property that the test changes between its two rounds of
    // questions.
    void wrappedLabelHeightsFollowTheLabel_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("longer text") << QStringLiteral("text");
        QTest::newRow("larger font") << QStringLiteral("font");
        QTest::newRow("margins") << QStringLiteral("margins");
        QTest::newRow("indent") << QStringLiteral("indent");
        QTest::newRow("no wrapping") << QStringLiteral("wrap");
    }
    // A wrapped label answers as a plain one, before and after a change to
    // what its height depends on, at widths it was asked before.
    void wrappedLabelHeightsFollowTheLabel()
    {
        QFETCH(QString, change);
        const QString text = QStringLiteral("Kippet keeps the codes of every offer of a live app");
        // The kit's label and a plain QLabel are given the same text and the same changes, so that
        // QLabel supplies the expected heights and none are written down here.
        KippetWrappedLabel kept(text);
        QLabel plain(text);
        // Applies one change to both labels through their common base, so the two cannot drift
        // apart in their settings.
        const auto both = [&](const std::function<void(QLabel &)> &apply) {
            apply(kept);
            apply(plain);
        };
        both([](QLabel &label) {
            label.setWordWrap(true);
            label.setFont(fontFor(TextStyle::Body));
        });
        // The first round asks for every width before anything changes. A height remembered from
        // here and not dropped by the change would show up in the second round, which asks for the
        // same widths.
        const QList<int> widths{60, 120, 240, 480};
        for (const int width : widths)
            QCOMPARE(kept.heightForWidth(width), plain.heightForWidth(width));
        both([&](QLabel &label) {
            if (change == QLatin1String("text"))
                label.setText(text + QStringLiteral(", and of every app in the workspace"));
            else if (change == QLatin1String("font"))
                label.setFont(fontFor(TextStyle::Title));
            else if (change == QLatin1String("margins"))
                label.setContentsMargins(20, 10, 20, 10);
            else if (change == QLatin1String("indent"))
                label.setIndent(40);
            else
                label.setWordWrap(false);
        });
        // Only one property differs from the first round, so a mismatch here points at the change
        // named by the row.
        for (const int width : widths)
            QCOMPARE(kept.heightForWidth(width), plain.heightForWidth(width));
    }

    // Three kinds of window in two starting appearances give six rows, named for example "menu,
    // dark".
    void standardWindowsTakeTheKitPalette_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const char *kind : {"message box", "file dialog", "menu"})
            for (const bool isDark : {false, true})
                QTest::addRow("%s, %s", kind, isDark ? "dark" : "light") << QString::fromLatin1(kind) << isDark;
    }
    // Made in one appearance, then switched: the window takes the kit's
    // colours at once and follows.
    void standardWindowsTakeTheKitPalette()
    {
        QFETCH(QString, kind);
        // The fetched value hides the helper dark() in this function, so colours are resolved
        // through the scheme instead.
        QFETCH(bool, dark);
        // Set up before the window is made, since the first colours are read right after it has
        // been polished.
        useKitPaletteInStandardWindows();
        const Scheme scheme = dark ? Scheme::Dark : Scheme::Light;
        auto &appearance = appearance::Appearance::instance();
        appearance.forceScheme(scheme);
        std::unique_ptr<QWidget> window;
        if (kind == QLatin1String("message box"))
            window = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Title"),
                                                   QStringLiteral("Text"));
        else if (kind == QLatin1String("file dialog"))
            window = std::make_unique<QFileDialog>(nullptr, QStringLiteral("Import Codes"));
        else
            window = std::make_unique<QMenu>();
        // The window is never shown. Polishing it by hand completes the setup that would otherwise
        // wait for the first show.
        window->ensurePolished();
        QCOMPARE(window->palette().color(QPalette::Window), Color::kippetCanvas.resolve(scheme));
        QCOMPARE(window->palette().color(QPalette::WindowText), Color::kippetInk.resolve(scheme));
        const Scheme other = dark ? Scheme::Light : Scheme::Dark;
        appearance.forceScheme(other);
        // Read straight after the switch, with no events processed between, so the palette must
        // already have changed when forceScheme() returns.
        QCOMPARE(window->palette().color(QPalette::Window), Color::kippetCanvas.resolve(other));
        kittest::resetAppearance();
    }

    void controlEdgesReadOnTheirGround_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checkBox");
        QTest::addColumn<qreal>("least");
        // Dark: the 3 to 1 of a control's edge; light: no fainter than the
        // desktop style's own edge.
        QTest::newRow("text field, dark") << true << false << 3.0;
        QTest::newRow("check box, dark") << true << true << 3.0;
        QTest::newRow("text field, light") << false << false << 2.2;
        QTest::newRow("check box, light") << false << true << 2.2;
    }
    // The edge of a field and of an empty check box against the ground
    // just outside it, on a surface as in the forms.
    void controlEdgesReadOnTheirGround()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checkBox);
        QFETCH(qreal, least);
        // The style and the scheme are set before the controls exist, so these are polished with
        // both from the start.
        useKippetStyle();
        const Scheme scheme = dark ? Scheme::Dark : Scheme::Light;
        appearance::Appearance::instance().forceScheme(scheme);
        KippetCard card(12);
        QWidget *control = checkBox ? static_cast<QWidget *>(new QCheckBox(QStringLiteral("Share on Promo Page")))
                                    : new QLineEdit(QStringLiteral("Pro Monthly"));
        control->setFocusPolicy(Qt::NoFocus); // the edge at rest
        card.addWidget(control);
        card.resize(260, 80);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QImage image = card.grab().toImage();
        // A field's edge is its whole rectangle. A check box also contains its text, so there the
        // indicator's rectangle is asked of the style and moved by the control's position, because
        // the style answers in the control's own coordinates.
        QRect edge = control->geometry();
        if (checkBox) {
            QStyleOptionButton option;
            option.initFrom(control);
            edge = control->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, control)
                       .translated(control->pos());
        }
        // Across the left edge, halfway down: the ground outside, then the edge.
        const int y = edge.center().y();
        // Three pixels outside the edge lies the card's surface, the ground that the edge has to
        // stand out from.
        const QColor ground = image.pixelColor(edge.left() - 3, y);
        // The strongest of four columns counts, since the line may be drawn a pixel to either side
        // or softened. With the edge at 12, the ground is read at 9 and the columns are 11 to 14.
        qreal best = 0;
        for (int x = edge.left() - 1; x <= edge.left() + 2; ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), ground));
        QVERIFY2(best >= least, qPrintable(QString::number(best)));
        kittest::resetAppearance();
    }

    // Wrapped texts that fit the page's width: no scroll bar, although at
    // their narrowest the same texts would be taller than the page; taller
    // than the page, a scroll bar and room for every line.
    void pageScrollsOnlyWhenItsContentIsTaller_data()
    {
        // Only the number of callouts differs between the rows: the page keeps its size, so 3 of
        // them fit its height of 640 and 14 do not.
        QTest::addColumn<int>("callouts");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("fits") << 3 << false;
        QTest::newRow("taller") << 14 << true;
    }
    void pageScrollsOnlyWhenItsContentIsTaller()
    {
        QFETCH(int, callouts);
        QFETCH(bool, scrolls);
        KippetPage page(560, 80);
        QList<KippetCallout *> shown;
        for (int i = 0; i < callouts; ++i) {
            shown.append(new KippetCallout(QStringLiteral("Clearing codes is permanent and updates Kippet, Wharfen "
                                                          "Admin, and Promo Page inventory. Offer names stay."),
                                           QStringLiteral("trash.fill"), Color::kippetDanger, &page));
            page.addWidget(shown.last());
        }
        // At 520 the page is narrower than its column's limit of 560, so the callouts wrap at the
        // width that the page gives them.
        page.resize(520, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Lets layout work still queued after the first exposure run before the scroll bar's state
        // is read.
        QTest::qWait(5);
        QCOMPARE(page.verticalScrollBar()->isVisible(), scrolls);
        // Holds for both rows: where the page fits, the callouts must not be squeezed to avoid a
        // scroll bar, and where it scrolls, none may lose a line.
        for (KippetCallout *callout : shown)
            QVERIFY(callout->height() >= callout->heightForWidth(callout->width()));
    }

    void narrowTextsElide_data()
    {
        QTest::addColumn<bool>("picker");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("keeps");
        QTest::addColumn<bool>("elided");
        // The same text is used for all rows. What may be lost differs: a picker cuts in the
        // middle, so the code at the end remains, while a label cuts at the end and keeps the
        // beginning.
        const QString batch = QStringLiteral("Spring Launch batch of 500 codes, 3 March 2026 \u00b7 B-7F3A9C");
        QTest::newRow("closed picker keeps the end") << true << 180 << QStringLiteral("B-7F3A9C") << true;
        QTest::newRow("wide picker shows all") << true << 700 << batch << false;
        QTest::newRow("label keeps the start") << false << 120 << QStringLiteral("Spring") << true;
        QTest::newRow("wide label shows all") << false << 700 << batch << false;
    }
    void narrowTextsElide()
    {
        QFETCH(bool, picker);
        QFETCH(int, width);
        QFETCH(QString, keeps);
        QFETCH(bool, elided);
        const QString batch = QStringLiteral("Spring Launch batch of 500 codes, 3 March 2026 \u00b7 B-7F3A9C");
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        QString shown;
        KippetPicker *box = nullptr;
        KippetElidedLabel *label = nullptr;
        if (picker) {
            box = new KippetPicker(Qt::ElideMiddle);
            box->addItem(batch);
            // The picker asks for the width of its longest entry, so the maximum set next is what
            // makes it narrow: 160 in the row of 180, and 680 in the row of 700.
            box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            box->setMaximumWidth(width - 20); // as the forms cap their pickers
            column->addWidget(box);
        } else {
            label = new KippetElidedLabel(batch);
            column->addWidget(label);
        }
        host.resize(width, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Read only after the host is on screen, when the layout has given the picker or the label
        // its final width.
        shown = picker ? box->shownText() : label->shownText();
        QVERIFY2(shown.contains(keeps), qPrintable(shown));
        QCOMPARE(shown.contains(QChar(0x2026)), elided);
        if (label)
            QCOMPARE(label->text(), batch); // the whole text stays the label's
    }

    void inventoryFill_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("total");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("fill");
        // No fill at all where the count or the total is zero or below. This also keeps a total of
        // 0 from ending in a division by zero.
        QTest::newRow("0 of 0") << 0 << 0 << 200.0 << 0.0;
        QTest::newRow("0 of 10") << 0 << 10 << 200.0 << 0.0;
        QTest::newRow("-5 of 10") << -5 << 10 << 200.0 << 0.0;
        QTest::newRow("5 of -1") << 5 << -1 << 200.0 << 0.0;
        QTest::newRow("half") << 5 << 10 << 200.0 << 100.0;
        // In proportion this would be 200 * 1 / 10000 = 0.02, too thin to see. A count above zero
        // is drawn at least 4 wide, so that few is never mistaken for none.
        QTest::newRow("1 of 10000 shows a sliver") << 1 << 10000 << 200.0 << 4.0;
        // In proportion this would be 240, which is held to the bar's width of 200.
        QTest::newRow("12 of 10 is full, no wider") << 12 << 10 << 200.0 << 200.0;
        // The minimum of 4 is applied last and so wins over the bar's width of 2. The result can
        // be wider than the bar.
        QTest::newRow("bar narrower than the sliver") << 1 << 10 << 2.0 << 4.0;
    }
    void inventoryFill()
    {
        QFETCH(int, available);
        QFETCH(int, total);
        QFETCH(qreal, width);
        QFETCH(qreal, fill);
        QCOMPARE(InventoryBar::filledWidth(available, total, width), fill);
    }

    void inventoryBarDrawsTrackAndFill()
    {
        // Again 1 of 10000, so the fill is the minimum of 4 pixels: x = 2 is inside it, while 100
        // and 197 are on the track.
        InventoryBar bar(1, 10000, Color::kippetSuccess);
        bar.resize(200, 4);
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&bar, scheme, QStringLiteral("inventory-bar"));
            const QColor fill = Color::kippetSuccess.resolve(scheme);
            const QColor track = Color::kippetHairline.resolve(scheme);
            QVERIFY(near(image.pixelColor(2, 2), fill, 8));
            QVERIFY(near(image.pixelColor(100, 2), track, 8));
            QVERIFY(near(image.pixelColor(197, 2), track, 8));
        }
        // With nothing left, not one pixel of the fill's colour may remain, which also rules out
        // the minimum being drawn for zero.
        bar.setCounts(0, 10);
        const QImage empty = grabIn(&bar, Scheme::Light);
        QCOMPARE(kittest::countNear(empty, empty.rect(), light(Color::kippetSuccess), 8), 0);
        // More than the total fills the bar up to its right end, where the track was before.
        bar.setCounts(12, 10);
        const QImage full = grabIn(&bar, Scheme::Light);
        QVERIFY(near(full.pixelColor(197, 2), light(Color::kippetSuccess), 8));
    }

    void statTileFormatsAndShrinks()
    {
        StatTile tile(1234567, QStringLiteral("codes left"));
        QCOMPARE(tile.valueText(), QStringLiteral("1,234,567"));
        QCOMPARE(tile.accessibleName(), QStringLiteral("1,234,567 codes left"));
        // The accessible name is made from the value, so it must follow a new value without being
        // set again.
        tile.setValue(1250);
        QCOMPARE(tile.accessibleName(), QStringLiteral("1,250 codes left"));

        // At 200 wide the short value 1,250 needs no shrinking. The long value set next must still
        // be shown whole at that width.
        tile.resize(200, tile.heightForWidth(200));
        QCOMPARE(tile.valueScale(), 1.0);
        tile.setValue(1234567);
        QCOMPARE(tile.shownValueText(), QStringLiteral("1,234,567"));
        // Shrunk, the value fits where its natural size does not; it is cut
        // only where even 60 % is too wide.
        for (const int width : {90, tile.minimumSizeHint().width()}) {
            tile.resize(width, tile.heightForWidth(width));
            QVERIFY(tile.valueScale() < 1.0);
            QCOMPARE(tile.shownValueText(), QStringLiteral("1,234,567"));
        }
        // Far too narrow: the scale stops at 0.6 and does not go lower, and only then is the text
        // cut.
        tile.resize(30, tile.heightForWidth(30));
        QCOMPARE(tile.valueScale(), 0.6);
        QVERIFY(tile.shownValueText().endsWith(QChar(0x2026)));

        // A change inside an animation rolls; with reduced motion it does not.
        tile.resize(160, tile.heightForWidth(160));
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QSignalSpy spy(&tile, &StatTile::valueChanged);
        // The roll is only how the change is drawn. The signal is counted at once, without waiting
        // for the roll to end.
        tile.setValue(1234568, true);
        QVERIFY(tile.isRolling());
        QCOMPARE(spy.count(), 1);
        appearance::Appearance::instance().forceReduceMotion(true);
        // The first roll may still be under way here. The new value must both start no roll and
        // leave none running.
        tile.setValue(99, true);
        QVERIFY(!tile.isRolling());
        grabAndSave(&tile, Scheme::Dark, QStringLiteral("stat-tile"));
    }

    void textStylesFollowTheDesktopFontAndStayReadable_data()
    {
        // Each desktop font comes with the smallest size that any style may have and the size
        // below which shrinking must not go.
        QTest::addColumn<QFont>("desktop");
        QTest::addColumn<qreal>("smallest"); // points (pixels for a pixel-sized font)
        QTest::addColumn<qreal>("floor");    // 8 points, in the same unit
        QFont small(QStringLiteral("Sans Serif"));
        small.setPointSizeF(9);
        QFont large = small;
        large.setPointSizeF(14);
        QFont pixels = small;
        pixels.setPixelSize(12);
        // In proportion the smallest style would be 9 * 9.5 / 13 = 6.6 points, so the minimum of 8
        // takes over.
        QTest::newRow("9 points") << small << 8.0 << 8.0;
        // Here the proportion gives 14 * 9.5 / 13 = 10.2 points, above the minimum, so it stands.
        QTest::newRow("14 points") << large << 14 * 9.5 / 13 << 8.0;
        // In proportion this would be 8.8 pixels. Raised to the minimum it is 11, so both columns
        // hold the same number.
        QTest::newRow("12 pixels") << pixels << 11.0 << 11.0;
    }
    void textStylesFollowTheDesktopFontAndStayReadable()
    {
        QFETCH(QFont, desktop);
        QFETCH(qreal, smallest);
        QFETCH(qreal, floor);
        // The application font is shared by all tests, so it is kept here and set again at the
        // end.
        const QFont saved = QGuiApplication::font();
        QGuiApplication::setFont(desktop);
        // A font set in pixels reports a point size of -1, so its pixel size is used and compared
        // with the row's numbers in pixels.
        const auto size = [](const QFont &f) { return f.pointSizeF() > 0 ? f.pointSizeF() : qreal(f.pixelSize()); };
        const TextStyle largestFirst[] = {TextStyle::LargeTitle, TextStyle::Title, TextStyle::Title2, TextStyle::Title3,
                                          TextStyle::Body, TextStyle::Callout, TextStyle::Subheadline, TextStyle::Footnote,
                                          TextStyle::Caption, TextStyle::Caption2};
        // Starts above any real size, so the first style passes. After that each style may equal
        // the one before but not exceed it, as several small styles can meet at the minimum.
        qreal previous = 1000;
        for (const TextStyle style : largestFirst) {
            const qreal s = size(fontFor(style));
            QVERIFY(s <= previous);
            QVERIFY2(s >= smallest - 0.01, qPrintable(QString::number(s)));
            previous = s;
        }
        QCOMPARE(size(fontFor(TextStyle::Body)), size(desktop));
        // Text shrunk to fit stays at or above the minimum too.
        QCOMPARE(size(shrunkFont(fontFor(TextStyle::Caption), 0.1)), floor);
        QGuiApplication::setFont(saved);
    }

    void statusDotStaysOnOneLine()
    {
        // The text is far longer than the width of 120 set next, so it must be cut instead of
        // wrapping.
        StatusDot dot(QStringLiteral("Waiting for Apple to activate the new batch"), Color::kippetWarning);
        dot.resize(120, dot.sizeHint().height());
        QVERIFY(dot.shownText().endsWith(QChar(0x2026)));
        const QImage image = grabAndSave(&dot, Scheme::Light, QStringLiteral("status-dot"));
        // The dot stands at the left end, halfway down, so x = 3 falls inside it.
        QVERIFY(near(image.pixelColor(3, image.height() / 2), light(Color::kippetWarning), 10));
        // The size hint has to cover the dot and the whole text, or the text would still be cut at
        // the widget's preferred size.
        dot.resize(dot.sizeHint());
        QCOMPARE(dot.shownText(), dot.text());
    }

    void actionBarMakesButtonsFullWidth()
    {
        KippetActionBar bar;
        // Two equal buttons, one in the bar and one outside, show that full width comes from the
        // bar and is not how a button starts out.
        auto *inside = new KippetActionButton(QStringLiteral("Hand Out 3 Codes"), QStringLiteral("qrcode"));
        bar.addWidget(inside);
        KippetActionButton outside(QStringLiteral("Hand Out 3 Codes"), QStringLiteral("qrcode"));
        QVERIFY(inside->isFullWidth());
        QVERIFY(!outside.isFullWidth());

        bar.resize(800, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // The bar is 800 wide, but a button in it grows to 520 at most. At 300 the limit no longer
        // matters and the button takes the bar's width less 32, which is 268.
        QTRY_COMPARE(inside->width(), 520);
        bar.resize(300, bar.height());
        QTRY_COMPARE(inside->width(), 300 - 32);
        // The same button needs less than 268 by itself, so the width measured above is the bar's
        // doing and not that of its text.
        QCOMPARE(outside.sizeHint().width() < 268, true);
        const QImage image = grabAndSave(&bar, Scheme::Dark, QStringLiteral("action-bar"));
        QCOMPARE(image.pixelColor(3, 3), dark(Color::kippetCanvas));

        // A button that is moved into a bar later follows too.
        auto *later = new KippetActionButton(QStringLiteral("Later"));
        QVERIFY(!later->isFullWidth());
        // The bar is already on screen at this point. The button must change during the call
        // itself, as no events are processed before the check.
        bar.addWidget(later);
        QVERIFY(later->isFullWidth());
    }

    void countRowStoresTypedNumbersAsTyped()
    {
        KippetCountRow row(QStringLiteral("Keep on this device"), 5, 0, 100, true);
        QSignalSpy spy(&row, &KippetCountRow::valueChanged);
        // 500 is above the upper bound of 100 and is still stored. The bounds limit the stepper
        // only, so plus is disabled while minus goes down from the typed number to 499 and does
        // not jump to 100.
        row.commitText(QStringLiteral("500"));
        QCOMPARE(row.value(), 500);
        QCOMPARE(row.field()->text(), QStringLiteral("500"));
        QVERIFY(!row.plusButton()->isEnabled());
        row.minusButton()->click();
        QCOMPARE(row.value(), 499);
        // Text that is not a number leaves the value alone, and the field goes back to showing
        // 499.
        row.commitText(QStringLiteral("plenty"));
        QCOMPARE(row.value(), 499);
        QCOMPARE(row.field()->text(), QStringLiteral("499"));
        row.commitText(QStringLiteral("1,200"));
        QCOMPARE(row.value(), 1200);
        // One signal each for 500, 499 and 1200. The rejected text changed nothing and sent none.
        QCOMPARE(spy.count(), 3);
        // At the lower bound minus is disabled, and plus still works and leads to 1.
        row.setValue(0);
        QVERIFY(!row.minusButton()->isEnabled());
        row.plusButton()->click();
        QCOMPARE(row.value(), 1);

        KippetCountRow plain(QStringLiteral("Promo Page"), 1, 0, 10, false);
        // Without a stepper the accessor gives null, so callers have to check it before use.
        QVERIFY(!plain.plusButton());
    }

    void countRowDrawsItsFieldAndButtonsInTheKitStyle()
    {
        // The value sits at its upper bound, so one picture shows both states of the stepper:
        // minus possible, plus not.
        KippetCountRow row(QStringLiteral("Keep on this device"), 100, 0, 100, true);
        row.resize(360, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The border belongs to the panel around the line edit and around the buttons, so the
        // parents are measured. Their geometry is compared with a picture of the row.
        const QRect field = row.field()->parentWidget()->geometry();
        const QRect buttons = row.plusButton()->parentWidget()->geometry();
        QCOMPARE(field.width(), 64);
        QCOMPARE(row.plusButton()->height(), field.height()); // no taller than the field
        // Typing in the field shows on its border.
        row.field()->setFocus();
        // Focus arrives with the activation of the window, which can come after the exposure, so
        // it is waited for.
        QTRY_VERIFY(row.field()->hasFocus());
        const QImage typing = grabIn(&row, Scheme::Light);
        QVERIFY(near(typing.pixelColor(field.center().x(), field.top()), light(Color::kippetAccent), 30));
        // Taken away again, as the loop below expects the border at rest in the hairline colour.
        row.field()->clearFocus();
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&row, scheme, QStringLiteral("count-row"));
            for (const QRect &panel : {field, buttons}) {
                // A hairline border, then the surface (not Qt's grey frame).
                QVERIFY(near(image.pixelColor(panel.center().x(), panel.top()), Color::kippetHairline.resolve(scheme), 4));
                QCOMPARE(image.pixelColor(panel.center().x(), panel.top() + 2), Color::kippetSurface.resolve(scheme));
                QCOMPARE(image.pixelColor(panel.left() + 2, panel.center().y()), Color::kippetSurface.resolve(scheme));
            }
            // The stepper's glyphs: accent where a step is possible, muted at the bound.
            const QRect minus = row.minusButton()->geometry().translated(buttons.topLeft());
            const QRect plus = row.plusButton()->geometry().translated(buttons.topLeft());
            QVERIFY(kittest::countNear(image, minus, Color::kippetAccent.resolve(scheme), 24) > 3);
            // Not a single accent pixel on the disabled button. The next check makes sure that its
            // glyph is there in the muted colour and has not just vanished.
            QCOMPARE(kittest::countNear(image, plus, Color::kippetAccent.resolve(scheme), 24), 0);
            QVERIFY(kittest::countNear(image, plus, Color::kippetTertiaryInk.resolve(scheme), 24) > 3);
        }
    }

    void kitWidgetsUseKitColoursOutsideKitContainers_data()
    {
        QTest::addColumn<bool>("countRow");
        QTest::newRow("callout") << false;
        QTest::newRow("count row") << true;
    }
    void kitWidgetsUseKitColoursOutsideKitContainers()
    {
        // A plain holder whose own colours would give dark text on the dark canvas.
        QFETCH(bool, countRow);
        QWidget holder;
        // Children take over their parent's palette for roles they do not set. With almost black
        // set here, a kit widget that relies on inheriting would fail in both schemes.
        QPalette wrong = holder.palette();
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::Base})
            wrong.setColor(role, QColor(0x10, 0x10, 0x10));
        holder.setPalette(wrong);
        auto *column = new QVBoxLayout(&holder);
        // Filled according to the row. A callout has no field, so the pointer stays null and its
        // check is skipped.
        QLabel *label = nullptr;
        QLineEdit *field = nullptr;
        if (countRow) {
            auto *row = new KippetCountRow(QStringLiteral("Keep on this device"), 5, 0, 10, true);
            column->addWidget(row);
            label = row->label();
            field = row->field();
        } else {
            auto *callout = new KippetCallout(QStringLiteral("Apple can take up to an hour."), QStringLiteral("clock"),
                                              Color::kippetWarning);
            column->addWidget(callout);
            label = callout->label();
        }
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            // The picture itself is not used; the call puts the holder into the scheme before the
            // palettes are read.
            grabIn(&holder, scheme);
            QCOMPARE(label->palette().color(QPalette::WindowText), Color::kippetInk.resolve(scheme));
            if (field)
                QCOMPARE(field->palette().color(QPalette::Text), Color::kippetInk.resolve(scheme));
        }
    }

    void calloutSymbolSitsOnTheFirstLine_data()
    {
        // One width on which the text fits in a line and two on which it wraps, since the symbol
        // has to stay with the first line and not move to the middle of a taller callout.
        QTest::addColumn<int>("width");
        QTest::newRow("one line") << 700;
        QTest::newRow("wrapped") << 260;
        QTest::newRow("narrow") << 150;
    }
    void calloutSymbolSitsOnTheFirstLine()
    {
        QFETCH(int, width);
        KippetCallout callout(QStringLiteral("Apple can take up to an hour to activate new codes. Kippet checks the batch "
                                             "for you."),
                              QStringLiteral("clock"), Color::kippetWarning);
        callout.setAttribute(Qt::WA_TranslucentBackground); // only its own ink in the picture
        callout.resize(width, callout.heightForWidth(width));
        QCOMPARE(callout.symbolView()->symbol(), QStringLiteral("clock"));
        const QImage image = grabAndSave(&callout, Scheme::Dark, QStringLiteral("callout-") + QString::number(width));
        // The picture is split into the part under the symbol and the part from the label to the
        // right end, so that the ink of each can be found separately.
        const QRect symbolColumn(0, 0, callout.symbolView()->width(), image.height());
        const QRect textColumn(callout.label()->x(), 0, image.width() - callout.label()->x(), image.height());
        // Rows holding the symbol's and the text's ink.
        const auto inkRows = [&](const QRect &area, const QColor &color) {
            QList<int> rows;
            for (int y = 0; y < image.height(); ++y)
                if (kittest::countNear(image, QRect(area.left(), y, area.width(), 1), color, 60) > 0)
                    rows.append(y);
            return rows;
        };
        const QList<int> symbolRows = inkRows(symbolColumn, dark(Color::kippetWarning));
        const QList<int> textRows = inkRows(textColumn, dark(Color::kippetInk));
        // Checked before first() and last() are used below, which must not be called on an empty
        // list.
        QVERIFY(!symbolRows.isEmpty() && !textRows.isEmpty());
        const QFontMetricsF metrics(callout.label()->font());
        // The symbol's middle on the middle of the first line's capitals.
        const qreal symbolMiddle = (symbolRows.first() + symbolRows.last() + 1) / 2.0;
        // The text begins with a capital, so its first row of ink is taken as the top of the
        // capitals, and half their height leads to their middle.
        const qreal capitalsMiddle = textRows.first() + metrics.capHeight() / 2;
        QVERIFY2(std::abs(symbolMiddle - capitalsMiddle) <= 1.5,
                 qPrintable(QStringLiteral("%1 %2").arg(symbolMiddle).arg(capitalsMiddle)));
        // No room beyond what the text and the symbol need.
        const int lines = qRound((textRows.last() - textRows.first() + metrics.descent()) / metrics.lineSpacing());
        QCOMPARE(lines >= 2, width < 700);
        // Counts the empty rows below the last ink. The last line may have no descenders, so the
        // descent is allowed on top of a few pixels. With a height of 40, ink down to row 33
        // leaves 6, within the 9 allowed for a descent of 4.
        QVERIFY2(image.height() - 1 - std::max(textRows.last(), symbolRows.last()) <= metrics.descent() + 4 + 1,
                 qPrintable(QString::number(image.height())));
    }

    // One page of every kit element, for a person to look at.
    void gallery()
    {
        KippetBackdrop window;
        auto *outer = new QVBoxLayout(&window);
        // No margins and no spacing, so the page meets the action bar and the window's edges
        // directly.
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto *page = new KippetPage(640, 80);
        outer->addWidget(page);
        auto *bar = new KippetActionBar;
        outer->addWidget(bar);

        page->addWidget(new KippetSectionTitle(QStringLiteral("Offers"), std::nullopt, QStringLiteral("1,250 codes")));
        auto *card = new KippetCard(14);
        card->addWidget(new QLabel(QStringLiteral("One month free")));
        card->addWidget(new InventoryBar(42, 100, Color::kippetAccent));
        auto *marks = new QHBoxLayout;
        marks->addWidget(new StatusDot(QStringLiteral("Active"), Color::kippetSuccess));
        marks->addWidget(new StatusDot(QStringLiteral("Activating"), Color::kippetWarning));
        marks->addWidget(new StatusDot(QStringLiteral("Expired"), Color::kippetDanger));
        marks->addStretch();
        // Rows of several marks are layouts and not widgets, so they go into the card's content
        // layout instead of through addWidget().
        card->contentLayout()->addLayout(marks);
        auto *tiles = new QHBoxLayout;
        tiles->addWidget(new StatTile(1250, QStringLiteral("codes left")));
        tiles->addWidget(new StatTile(37, QStringLiteral("on this device")));
        tiles->addWidget(new StatTile(12, QStringLiteral("handed out today")));
        card->contentLayout()->addLayout(tiles);
        card->addWidget(new KippetCallout(QStringLiteral("Apple can take up to an hour to activate new codes."),
                                          QStringLiteral("clock"), Color::kippetWarning));
        page->addWidget(card);

        auto *buttons = new QHBoxLayout;
        buttons->addWidget(new KippetActionButton(QStringLiteral("Copy Code"), QStringLiteral("doc.on.doc")));
        buttons->addWidget(new KippetActionButton(QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"),
                                                  {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}));
        auto *remove = new KippetActionButton(QStringLiteral("Delete"), QStringLiteral("trash"),
                                              {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent});
        remove->setDestructive(true);
        buttons->addWidget(remove);
        auto *disabled = new KippetActionButton(QStringLiteral("Generate"), QStringLiteral("sparkles"));
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addWidget(new KippetIconButton(QStringLiteral("ellipsis"), QStringLiteral("More")));
        buttons->addStretch();
        auto *buttonRow = new QWidget;
        // The page takes widgets, so the row gets a holder. setLayout() also makes the holder the
        // parent of the buttons already placed in the layout.
        buttonRow->setLayout(buttons);
        page->addWidget(buttonRow);

        page->addWidget(new QuantityControl(3, 1, 20, QStringLiteral("20 codes on this device")));
        page->addWidget(new KippetCountRow(QStringLiteral("Keep on this device"), 10, 0, 100, true));
        auto *tickets = new QHBoxLayout;
        tickets->setContentsMargins(0, 0, 0, 36); // room for the frame's shadow
        tickets->addWidget(new TicketStack(0.8));
        auto *qr = new KippetSymbol(QStringLiteral("qrcode"), DynamicColor(QColor(0, 0, 0, 217)), 110);
        auto *caption = new QLabel(QStringLiteral("Scan with Camera"));
        caption->setAlignment(Qt::AlignHCenter);
        auto *qrBox = new QWidget;
        auto *qrRow = new QHBoxLayout(qrBox);
        qrRow->setContentsMargins(0, 0, 0, 0);
        qrRow->addWidget(qr, 0, Qt::AlignHCenter);
        auto *frame = new TicketFrame(qrBox, caption);
        frame->setFixedWidth(220);
        tickets->addWidget(frame);
        tickets->addStretch();
        auto *ticketRow = new QWidget;
        ticketRow->setLayout(tickets);
        page->addWidget(ticketRow);

        bar->addWidget(new KippetActionButton(QStringLiteral("Hand Out 3 Codes"), QStringLiteral("qrcode")));
        // A child of the window but in none of its layouts, so it floats over the page and has to
        // be sized, placed and raised by hand below.
        auto *toast = new KippetToast(QStringLiteral("3 codes copied"), QStringLiteral("checkmark.circle.fill"),
                                      Color::kippetSuccess, &window);

        window.resize(720, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        toast->resize(toast->sizeHint());
        // Centred in the window's width of 720: a toast 240 wide starts at 240.
        toast->move((720 - toast->width()) / 2, 16);
        toast->show();
        toast->raise();
        appearance::Appearance::instance().forceReduceMotion(true); // a still picture
        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&window, scheme, QStringLiteral("gallery"));
            // The column is at most 640 wide in a window of 720, so x = 2 lies in the margin
            // beside it and shows the canvas.
            QCOMPARE(image.pixelColor(2, 300), Color::kippetCanvas.resolve(scheme));
        }
    }
};

// Provides main() with the application object and passes on the command line, so one test or one
// row can be run alone, for example inventoryFill:half.
QTEST_MAIN(TestKit)
#include "tst_kit.moc"
