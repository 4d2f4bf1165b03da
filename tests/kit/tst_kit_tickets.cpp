// The kit's ticket artwork.

#include "KitImages.h"

#include "kit/KippetContainers.h"
#include "kit/KippetTickets.h"

#include <QLabel>
#include <QPainter>
#include <QTest>

using namespace kippet;
using namespace kippet::kit;
using kittest::grabAndSave;
using kittest::near;

class TestKitTickets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so each one starts after a
    // reset.
    void init() { kittest::resetAppearance(); }

    // The rows fit a radius of a fifth of the height, up to 18, and a notch of a sixth, up to 16.
    // A height of 60 gives 12 and 10; 200 would give 40 and 33.3 and is held at both caps; at 90
    // the radius just reaches its cap while the notch, 15, is still below its own.
    void shapeProportions_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("notch");
        QTest::newRow("60 high") << 60.0 << 12.0 << 10.0;
        QTest::newRow("200 high, capped") << 200.0 << 18.0 << 16.0;
        QTest::newRow("90 high") << 90.0 << 18.0 << 15.0;
    }
    void shapeProportions()
    {
        QFETCH(qreal, height);
        QFETCH(qreal, radius);
        QFETCH(qreal, notch);
        QCOMPARE(TicketShape::cornerRadius(height), radius);
        QCOMPARE(TicketShape::notchSize(height), notch);
        // The rectangle starts away from the origin, so a path that ignored its position would
        // fail here. Equal bounds also mean that the notches add nothing outside it.
        const QPainterPath path = TicketShape::path(QRectF(10, 20, 300, height));
        QCOMPARE(path.boundingRect(), QRectF(10, 20, 300, height));
        // The notches bow inwards: the middle of each side is outside.
        QVERIFY(!path.contains(QPointF(10 + 1, 20 + height / 2)));
        // The right edge is at 10 + 300 = 310, so this point, like the one on the left, is one
        // pixel inside the bounds and still has to miss the path.
        QVERIFY(!path.contains(QPointF(310 - 1, 20 + height / 2)));
        QVERIFY(path.contains(QPointF(160, 20 + height / 2)));
    }

    void narrowShapeStillCloses()
    {
        // By the rows above the corners would have a radius of 18 at this height, and two of them
        // do not fit side by side in a width of 10. The path must still end at the point where it
        // began.
        const QPainterPath path = TicketShape::path(QRectF(0, 0, 10, 100));
        QVERIFY(path.elementCount() > 10);
        QCOMPARE(path.elementAt(0).x, path.elementAt(path.elementCount() - 1).x);
        QCOMPARE(path.elementAt(0).y, path.elementAt(path.elementCount() - 1).y);
        // No pixel is checked; the fill only has to run through with such a cramped path.
        QImage image(20, 110, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillPath(path, Qt::black);
        painter.end();
    }

    void frameLine()
    {
        // The line runs along the middle of the one pixel high rectangle, at 10 + 0.5 = 10.5, from
        // 26 to 26 + 100. A one pixel pen there covers one row of pixels instead of half of two.
        // The two elements are a move and a line.
        const QPainterPath line = TicketFrame::Line::path(QRectF(26, 10, 100, 1));
        QCOMPARE(line.elementCount(), 2);
        QCOMPARE(QPointF(line.elementAt(0)), QPointF(26, 10.5));
        QCOMPARE(QPointF(line.elementAt(1)), QPointF(126, 10.5));
    }

    void markIsDrawnOnItsOutline()
    {
        TicketMark mark(200, 120);
        QCOMPARE(mark.size(), QSize(200, 120));
        const QImage image = grabAndSave(&mark, Scheme::Light, QStringLiteral("ticket-mark"));
        // Resolved for the light scheme only. The dark picture is compared with the light one, so
        // the stub has to keep this mint there too.
        const QColor mint = Color::kippetTicketMint.resolve(Scheme::Light);
        QVERIFY(near(image.pixelColor(20, 25), mint, 6)); // the stub
        // The notch is centred at half the height, 120 / 2 = 60. The limit of 64, a quarter of
        // full alpha, lets a soft shadow pass but not the ticket.
        QVERIFY(image.pixelColor(1, 60).alpha() < 64);      // the leading notch (only shadow)
        QVERIFY(image.pixelColor(0, 0).alpha() < 64);       // a rounded corner (only shadow)
        // The same picture in the dark: the artwork does not follow.
        QCOMPARE(grabAndSave(&mark, Scheme::Dark, QStringLiteral("ticket-mark")).pixelColor(20, 25), image.pixelColor(20, 25));
    }

    void stackSizesAndPoses()
    {
        // At 0.7 the lengths shrink, 196 being 280 * 0.7 and 147 being 210 * 0.7, while the
        // rotations are plain degrees that the scale leaves alone.
        TicketStack stack(0.7);
        QCOMPARE(stack.stackSize(), QSizeF(196, 133));
        QVERIFY(QRectF(stack.rect()).contains(stack.stackRect()));
        const auto rest = stack.poses(0);
        QCOMPARE(rest.size(), 3);
        QCOMPARE(rest[2].size, QSizeF(147, 88.2));
        QCOMPARE(rest[0].rotation, -10.0);
        QCOMPARE(rest[1].rotation, 6.0);
        QCOMPARE(rest[2].rotation, -1.0);
        // At progress 1 each mark has turned further the way it already leans. The last one has
        // also risen by 8 * 0.7 = 5.6, negative because y grows downwards, while the first turns
        // in place.
        const auto floating = stack.poses(1);
        QCOMPARE(floating[0].rotation, -14.0);
        QCOMPARE(floating[1].rotation, 9.0);
        QCOMPARE(floating[2].rotation, -3.0);
        QCOMPARE(floating[2].offset, QPointF(0, -8 * 0.7));
        QCOMPARE(floating[0].offset, rest[0].offset);
        QCOMPARE(rest[1].opacity, 0.7);
    }

    void stackStandsStillUnderReducedMotion()
    {
        // Forced before the stack is made, so that it already holds when showing would start the
        // movement.
        appearance::Appearance::instance().forceReduceMotion(true);
        TicketStack still(1);
        still.show();
        QVERIFY(QTest::qWaitForWindowExposed(&still));
        // Gives a movement that started in spite of the setting the time to leave 0.
        QTest::qWait(100);
        QVERIFY(!still.isFloating());
        QCOMPARE(still.poseProgress(), 0.0);
        grabAndSave(&still, Scheme::Light, QStringLiteral("ticket-stack"));
        grabAndSave(&still, Scheme::Dark, QStringLiteral("ticket-stack"));

        appearance::Appearance::instance().forceReduceMotion(false);
        TicketStack moving(1);
        QVERIFY(!moving.isFloating());
        moving.show();
        QVERIFY(QTest::qWaitForWindowExposed(&moving));
        QVERIFY(moving.isFloating());
        // The progress moves on only while events are handled, so the check is repeated until it
        // passes or times out.
        QTRY_VERIFY(moving.poseProgress() > 0.01);
        // Once set, floating stays set.
        moving.hide();
        moving.show();
        QVERIFY(moving.isFloating());
    }

    void shadowsFallOffSoftlyAtEveryScale_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<qreal>("scale");
        for (const QString &piece : {QStringLiteral("mark"), QStringLiteral("frame"), QStringLiteral("stack")})
            for (const qreal scale : {1.0, 1.5, 2.0})
                QTest::newRow(qPrintable(piece + QStringLiteral(" at %1x").arg(scale))) << piece << scale;
    }
    void shadowsFallOffSoftlyAtEveryScale()
    {
        // A clear host, so the grabbed alpha is the shadow itself.
        QFETCH(QString, piece);
        QFETCH(qreal, scale);
        QWidget host;
        host.setAttribute(Qt::WA_TranslucentBackground);
        QWidget *shown = nullptr;
        QPointF below;    // where the shadow below the piece starts
        QPointF beside;   // where the shadow left of it starts
        qreal reach = 45; // how far the runs go
        if (piece == QLatin1String("mark")) {
            // The mark covers 40 to 240 across and 40 to 160 down. The run below starts under its
            // middle, one pixel past the edge; the one on the left starts at height 70, clear of
            // the notch at 40 + 60 = 100.
            shown = new TicketMark(200, 120, &host);
            shown->move(40, 40);
            below = {140, 161};
            beside = {39, 70};
        } else if (piece == QLatin1String("frame")) {
            auto *frame = new TicketFrame(new QLabel(QStringLiteral("CODE-1234")), new QLabel(QStringLiteral("Scan")), &host);
            // The width comes first, then adjustSize settles the height, from which the starting
            // points and the host's size are worked out.
            frame->setFixedWidth(220);
            frame->adjustSize();
            frame->move(50, 40);
            shown = frame;
            below = {160, 40.0 + frame->height() + 1};
            beside = {49, 40.0 + frame->height() - 40};
            reach = 55;
        } else {
            auto *stack = new TicketStack(1, &host);
            // The stack is not moved from the host's origin, so its own coordinates serve for the
            // host as they are.
            shown = stack;
            // Below the lowest mark (the back one reaches 72 below the centre).
            below = stack->stackRect().center() + QPointF(0, 74);
            // A null point means that no run to the left is measured.
            beside = {};
        }
        // Leaves room for the runs: the one below the mark ends at 161 + 45 = 206, and the host is
        // then 159 + 60 = 219 high.
        host.resize(shown->geometry().right() + 50, shown->geometry().bottom() + 60);
        const QImage image = kittest::grabAndSaveAt(&host, Scheme::Light, QStringLiteral("shadow-") + piece, scale);
        QCOMPARE(image.devicePixelRatio(), scale);
        // Where the old blur left a see-through rectangle, nothing is drawn.
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        QString why;
        QVERIFY2(kittest::fallsOffSoftly(kittest::alphaRun(image, below, {0, 1}, reach), 12, &why), qPrintable(why));
        if (!beside.isNull())
            QVERIFY2(kittest::fallsOffSoftly(kittest::alphaRun(image, beside, {-1, 0}, 36), 12, &why), qPrintable(why));
    }

    void frameIsWhitePaperWithNotchesInBothAppearances()
    {
        KippetBackdrop window;
        auto *top = new QLabel(QStringLiteral("CODE-1234"));
        auto *bottom = new QLabel(QStringLiteral("Scan with Camera"));
        auto *frame = new TicketFrame(top, bottom, &window);
        frame->setFixedWidth(220);
        frame->adjustSize();
        frame->move(40, 30);
        window.resize(300, frame->height() + 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
            const QImage image = grabAndSave(&window, scheme, QStringLiteral("ticket-frame"));
            // perforationY counts from the top of the frame, which lies 30 down in the window.
            const int y = 30 + qRound(frame->perforationY());
            QCOMPARE(image.pixelColor(40 + 110, 30 + 6), QColor(Qt::white));   // paper
            // The notches show the window behind (under a faint shadow).
            QVERIFY(near(image.pixelColor(40 + 3, y), Color::kippetCanvas.resolve(scheme), 20));
            QVERIFY(near(image.pixelColor(40 + 220 - 3, y), Color::kippetCanvas.resolve(scheme), 20));
            // The content stays black on white.
            QCOMPARE(top->palette().color(QPalette::WindowText), QColor(Qt::black));
            // The label's geometry is relative to the frame, so the frame's position moves it into
            // the picture. More than ten nearly black pixels show that the text was really drawn.
            QVERIFY(kittest::countNear(image, top->geometry().translated(frame->pos() + QPoint(0, 0)), Qt::black, 60) > 10);
        }
        // Asked after the dark pass, so the label has to stay light on its own account.
        QCOMPARE(schemeFor(top), Scheme::Light);
    }
};

// The tests show widgets, so main has to create a full QApplication.
QTEST_MAIN(TestKitTickets)
#include "tst_kit_tickets.moc"
