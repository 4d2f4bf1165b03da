#include "platform/image/IconImage.h"
#include "tests/support/TestImages.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>

using namespace kippet;
using kippet::testsupport::solidImage;

namespace {

QByteArray encoded(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7) % 256, (y * 13) % 256, (x * y) % 256, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write %s", format);
    return bytes;
}

// An 8 by 8 GIF with a four-colour table, written by hand (Qt has no GIF writer).
const QByteArray smallGif = QByteArray::fromRawData(
    "\x47\x49\x46\x38\x39\x61\x08\x00\x08\x00\xf1\x00\x00\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff\x2c\x00"
    "\x00\x00\x00\x08\x00\x08\x00\x00\x02\x25\x44\xa8\x11\xa1\xc6\x88\x03\x23\x0e\xd4\x88\x50\x23\xc2\x81\x11\x07"
    "\x46\x44\xa8\x11\xa1\xc6\x88\x03\x23\x0e\xd4\x88\x50\x23\xc2\x81\x11\x07\x46\x05\x00\x3b",
    76);

QByteArray progressiveJpeg(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot write a progressive jpeg");
    return bytes;
}

// The JPEG with its last scan repeated until it has that many scans.
QByteArray withScans(const QByteArray &jpeg, int scans)
{
    const QByteArrayView marker("\xFF\xDA", 2);
    const qsizetype lastScan = jpeg.lastIndexOf(marker);
    const qsizetype end = jpeg.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    QByteArray result = jpeg.left(end);
    for (qsizetype count = jpeg.count(marker); count < scans; ++count)
        result += scan;
    return result + jpeg.mid(end);
}

// A GIF of one 1 by 1 frame on a logical screen of the given size.
QByteArray gifOnScreen(quint16 width, quint16 height)
{
    QByteArray bytes("GIF89a");
    bytes += char(width & 0xFF);
    bytes += char(width >> 8);
    bytes += char(height & 0xFF);
    bytes += char(height >> 8);
    bytes += QByteArray::fromRawData("\x80\x00\x00" // two-colour table, background, aspect
                                     "\x00\x00\x00\xff\xff\xff"
                                     "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" // frame at 0,0, 1 by 1
                                     "\x02\x02\x44\x01\x00" // LZW data
                                     "\x3b",
                                     25);
    return bytes;
}

QByteArray cut(const QByteArray &bytes, double fraction) { return bytes.left(qsizetype(bytes.size() * fraction)); }

} // namespace

class TestIconImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");

        const QByteArray png = encoded({120, 80}, "png");
        const QByteArray jpeg = encoded({120, 80}, "jpeg");
        const QByteArray webp = encoded({120, 80}, "webp");
        QTest::newRow("png") << png << true;
        QTest::newRow("jpeg") << jpeg << true;
        QTest::newRow("webp") << webp << true;
        QTest::newRow("gif") << smallGif << true;
        QTest::newRow("ico") << encoded({64, 64}, "ico") << true;
        QTest::newRow("one pixel") << encoded({1, 1}, "png") << true;
        QTest::newRow("4096 square, thumbnail only") << solidImage({4096, 4096}, "png") << true;
        // 16 bits a channel: more than 64 MiB decoded, within the allocation limit.
        QTest::newRow("4096 wide at 16 bits a channel") << solidImage({4096, 2080}, "png", QImage::Format_RGBA64) << true;
        const QByteArray progressive = progressiveJpeg({120, 80});
        QTest::newRow("progressive jpeg") << progressive << true;
        QTest::newRow("jpeg with the most scans") << withScans(progressive, maximumJpegScans) << true;
        QTest::newRow("gif on a 4096 square screen") << gifOnScreen(4096, 4096) << true;

        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not an image") << QByteArray("<html>not found</html>") << false;
        QTest::newRow("4097 wide") << solidImage({4097, 1}, "png") << false;
        QTest::newRow("4097 high") << solidImage({1, 4097}, "png") << false;
        QTest::newRow("over 2,000,000 bytes") << png + QByteArray(2'000'001 - png.size(), '\0') << false;
        // Each scan of a large progressive image costs a pass over the
        // whole image: a repeated scan makes a small file slow to decode.
        QTest::newRow("jpeg with a scan too many") << withScans(progressive, maximumJpegScans + 1) << false;
        // The decoder allocates the logical screen, not the first frame.
        QTest::newRow("gif on an 8000 wide screen") << gifOnScreen(8000, 4000) << false;
        QTest::newRow("gif on a 4097 high screen") << gifOnScreen(1, 4097) << false;
        QTest::newRow("bmp is no accepted format") << encoded({16, 16}, "bmp") << false;

        // Cut short after the header: the size reads, the pixels do not.
        QTest::newRow("png cut short") << cut(png, 0.6) << false;
        QTest::newRow("png cut in its end chunk") << png.left(png.size() - 2) << false;
        QTest::newRow("jpeg cut short") << cut(jpeg, 0.9) << false;
        QTest::newRow("webp cut short") << cut(webp, 0.9) << false;
        QTest::newRow("gif without its trailer") << smallGif.left(smallGif.size() - 1) << false;
        QTest::newRow("gif cut in its data") << smallGif.left(50) << false;
    }

    void check()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(isValidIconData(bytes), valid);
    }
};

QTEST_GUILESS_MAIN(TestIconImage)
#include "tst_iconimage.moc"
