/*
 * Checks the product icon from its pure helpers up to the live widget. The letter and geometry
 * tests call functions directly and paint into a QImage. The load tests drive IconLoadTask with
 * HeldLoads, whose loader counts how each 50 ms load ended. The widget test goes through a
 * SyncFixture controller, where session and cache changes must reach the icon, and the last test
 * renders a strip of icons and counts its pixels.
 */
#include "LibraryPictures.h"

#include "sync/WharfenSyncController.h"
#include "sync/icons/WharfenIconStore.h"
#include "tests/sync/SyncFixture.h"
#include "kit/KippetTheme.h"
#include "views/library/ProductIcon.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>

#include <memory>

using namespace kippet;
using namespace kippet::synctest;

namespace {

QByteArray pngBytes(const QColor &color)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    return librarytest::encoded(image);
}

// A load that waits until the test lets it finish.
struct HeldLoads {
    // The counters are written from inside the running coroutines, so a HeldLoads must outlive the
    // loads it handed out.
    QStringList started;
    int cancelled = 0;
    int finished = 0;

    IconLoadTask::Loader loader()
    {
        // Captures `this`, not a copy, so that the test reads the same counters the loads write.
        return [this](WharfenPromoProduct product, CancellationToken token) -> QCoro::Task<void> {
            started.append(product.id);
            try {
                // 50 ms is long enough for a test to make its next request while this load still
                // sleeps. Cancelling the token ends the sleep with CancelledError.
                co_await cancellableSleep(std::chrono::milliseconds(50), token);
            } catch (const CancelledError &) {
                ++cancelled;
                // Rethrown so that a cancelled load leaves here and never reaches `++finished`;
                // each load adds to one counter at most.
                throw;
            }
            ++finished;
        };
    }
};

WharfenPromoProduct named(const QString &id, const QString &name)
{
    WharfenPromoProduct p;
    p.id = id;
    p.name = name;
    return p;
}

} // namespace

class TestProductIcon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void letter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("word") << "mango" << "M";
        QTest::newRow("empty name") << "" << "";
        // The letter is a whole user-perceived character, not one code unit: "e" and its combining
        // accent are taken together and uppercased together.
        QTest::newRow("combining mark") << "e\u0301clair" << "E\u0301";
        QTest::newRow("precomposed") << "\u00e9clair" << "\u00c9";
        QTest::newRow("emoji") << "\U0001F96D Mango" << "\U0001F96D";
        // Three emoji held together by two zero-width joiners, 8 UTF-16 units in all, must come
        // back whole.
        QTest::newRow("family emoji") << "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family"
                                      << "\U0001F468\u200D\U0001F469\u200D\U0001F467";
        // A flag is a pair of regional indicators; taking only the first would leave half a flag.
        QTest::newRow("flag") << "\U0001F1F3\U0001F1F4 Fjord" << "\U0001F1F3\U0001F1F4";
        QTest::newRow("digit") << "2048" << "2";
    }
    void letter()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(productIconLetter(name), letter);
    }

    void geometry()
    {
        // 64 × 0.225 = 14.4 for the corner, and 64 × 0.46 = 29.44 for the letter.
        QCOMPARE(productIconCornerRadius(64), 14.4);
        QCOMPARE(productIconLetterSize(64), 29.44);

        // The letter's em is 0.46 of the tile in pixels: its capital stands
        // well under that (a point-sized em would be a third taller).
        QImage tile(64, 64, QImage::Format_ARGB32);
        tile.fill(Qt::transparent);
        {
            QPainter painter(&tile);
            paintProductIcon(painter, QRectF(0, 0, 64, 64), QImage(), QStringLiteral("Harbour"), nullptr);
        }
        // Both start outside the tile, so if no white pixel is found the check below compares -1
        // with 64 and fails.
        int top = 64;
        int bottom = -1;
        // Only the middle columns, 20 to 43, are searched, and only for opaque, nearly white
        // pixels, which keeps the rounded corners out of the measurement.
        for (int y = 0; y < 64; ++y)
            for (int x = 20; x < 44; ++x)
                if (qGray(tile.pixel(x, y)) > 200 && qAlpha(tile.pixel(x, y)) == 255) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        QVERIFY(bottom > top);
        const int capital = bottom - top + 1;
        // The limit is 29.44 × 0.8 = 23.55, rounded to 24 rows. In a font with capitals of 0.7 em,
        // a pixel-sized letter takes about 21 rows and a point-sized one about 27.
        QVERIFY2(capital <= qRound(productIconLetterSize(64) * 0.8), qPrintable(QString::number(capital)));
    }

    // A new key cancels the running load and starts one; the same key
    // starts nothing.
    void loadRestartsOnlyOnANewKey()
    {
        HeldLoads loads;
        IconLoadTask task(loads.loader(), nullptr);
        const WharfenPromoProduct mango = named("app-1", "mango");
        task.request("signed-in|app-1|url-1", mango);
        task.request("signed-in|app-1|url-1", mango);
        QCOMPARE(task.starts(), 1);
        QVERIFY(task.isRunning());

        task.request("signed-out|app-1", mango); // sign-out
        QCOMPARE(task.starts(), 2);
        // The cancelled load ends from the event loop, so the counter has to be waited for.
        QTRY_COMPARE(loads.cancelled, 1);
        QTRY_VERIFY(!task.isRunning());
        // Only the second load ran to its end; the first threw before it could count.
        QCOMPARE(loads.finished, 1);

        task.request("signed-out|app-1", mango); // finished, same key: no new load
        QCOMPARE(task.starts(), 2);
    }

    void loadEndsQuietlyAfterItsTaskIsGone()
    {
        // Declared before the task, so the counters are still there when the orphaned load wakes
        // up and writes to them.
        HeldLoads loads;
        auto task = std::make_unique<IconLoadTask>(loads.loader(), nullptr);
        task->request("k", named("app-1", "mango"));
        task.reset();
        QTRY_COMPARE(loads.cancelled, 1);
        QCOMPARE(loads.finished, 0);
    }

    // The widget shows the cached icon, turns back into the tile when the
    // account signs out, and restarts its load under the signed-out key.
    void iconFollowsTheSession()
    {
        SyncFixture f;
        const auto session = f.session();
        f.controller->setSession(session);
        const WharfenPromoProduct mango = named("app-1", "mango");
        WharfenProductIcon icon(mango, f.controller.get(), 38);
        icon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&icon));
        QVERIFY(!icon.showsImage());
        QCOMPARE(icon.loadTask()->starts(), 1);
        QCOMPARE(icon.loadTask()->key(), f.controller->iconTaskID(mango));

        // The cache is keyed by session and app id together, so an entry stored under another
        // session would not match this icon.
        f.controller->setIconCache({{WharfenIconStore::memoryKey(session, mango.id), pngBytes(Qt::green)}});
        QVERIFY(icon.showsImage());
        QCOMPARE(icon.loadTask()->starts(), 1); // the same key

        f.controller->setSession(std::nullopt);
        QVERIFY(!icon.showsImage());
        QCOMPARE(icon.loadTask()->starts(), 2);
        QCOMPARE(icon.loadTask()->key(), f.controller->iconTaskID(mango));

        // Cached bytes that are no image show the tile.
        f.controller->setSession(session);
        f.controller->setIconCache({{WharfenIconStore::memoryKey(session, mango.id), QByteArray("nope")}});
        QVERIFY(!icon.showsImage());
    }

    void pictures()
    {
        QWidget strip;
        kippet::kit::useKitPalette(&strip);
        auto *row = new QHBoxLayout(&strip);
        // The 8-pixel margins put the first tile, "mango", at (8, 8), where the pixel counts below
        // look for it.
        row->setContentsMargins(8, 8, 8, 8);
        for (const char *name : {"mango", "\u00e9clair", "\U0001F96D Mango", ""})
            row->addWidget(new WharfenProductIcon(named("x", QString::fromUtf8(name)), nullptr, 64));
        row->addWidget(new WharfenProductIcon(named("y", "Tidepool"), nullptr, 38));
        strip.adjustSize();
        const QImage picture = librarytest::savePictures(&strip, QStringLiteral("product-icons"));
        // The tile is the accent colour, with the white letter on it.
        QVERIFY(kittest::countNear(picture, QRect(8, 8, 64, 64), QColor(0x2486FD), 8) > 1500);
        // Of the tile's 4096 pixels, over 1500 must be near the accent and over 40 near white. The
        // loose limits leave room for font differences.
        QVERIFY(kittest::countNear(picture, QRect(8, 8, 64, 64), Qt::white, 30) > 40);
    }
};

QTEST_MAIN(TestProductIcon)
#include "tst_producticon.moc"
