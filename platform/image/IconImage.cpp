#include "platform/image/IconImage.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QPromise>
#include <QSize>
#include <QThreadPool>
#include <QtEndian>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>

namespace kippet {

namespace {

constexpr int thumbnailPixelSide = 1024;

unsigned char byteAt(const QByteArray &bytes, qsizetype index)
{
    return static_cast<unsigned char>(bytes.at(index));
}

// Some decoders fill a cut-off image with grey instead of failing, so the
// file's own structure must show that it is complete.

// A JPEG is complete when an end-of-image marker follows the last
// start-of-scan marker. Entropy-coded data never holds 0xFF 0xD9 (0xFF bytes
// are stuffed), and the end marker of an embedded thumbnail lies before the
// main image's scans.
bool jpegIsComplete(const QByteArray &bytes)
{
    const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    const qsizetype lastEnd = bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    return lastScan >= 0 && lastEnd > lastScan;
}

// Counts every start-of-scan marker in the file, those inside other segments
// included, so that no scan the decoder would run goes uncounted.
qsizetype jpegScanCount(const QByteArray &bytes)
{
    return bytes.count(QByteArrayView("\xFF\xDA", 2));
}

// A PNG is complete when its chunks, walked from the signature on, reach a
// whole end chunk (length, type and checksum) within the data. Decoders
// accept a file whose last bytes are missing.
bool pngIsComplete(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    qsizetype pos = 8; // signature
    while (pos + 12 <= size) { // length, type, checksum
        const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + pos);
        if (length > size - pos - 12)
            return false;
        if (QByteArrayView(bytes.constData() + pos + 4, 4) == QByteArrayView("IEND"))
            return true;
        pos += 12 + length;
    }
    return false;
}

// A GIF is complete when its blocks, walked from the header on, reach the
// trailer byte within the data.
bool gifIsComplete(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    qsizetype pos = 13; // signature, version and logical screen descriptor
    if (size < pos)
        return false;
    const auto colourTableBytes = [](unsigned char flags) -> qsizetype {
        return (flags & 0x80) ? 3 * (qsizetype(1) << ((flags & 0x07) + 1)) : 0;
    };
    pos += colourTableBytes(byteAt(bytes, 10));
    const auto skipSubBlocks = [&]() {
        while (pos < size) {
            const qsizetype length = byteAt(bytes, pos);
            ++pos;
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    };
    while (pos < size) {
        const unsigned char introducer = byteAt(bytes, pos);
        if (introducer == 0x3B)
            return true;
        if (introducer == 0x21) { // extension: label, then sub-blocks
            pos += 2;
            if (!skipSubBlocks())
                return false;
        } else if (introducer == 0x2C) { // image descriptor, colour table, LZW size, data
            if (pos + 10 > size)
                return false;
            pos += 10 + colourTableBytes(byteAt(bytes, pos + 9)) + 1;
            if (!skipSubBlocks())
                return false;
        } else {
            return false;
        }
    }
    return false;
}

// The logical screen a GIF's frames are drawn on, from its header; the
// decoder allocates the whole screen for the first frame.
QSize gifLogicalScreen(const QByteArray &bytes)
{
    if (bytes.size() < 10)
        return {};
    return QSize(qFromLittleEndian<quint16>(bytes.constData() + 6), qFromLittleEndian<quint16>(bytes.constData() + 8));
}

bool isAcceptedIconSize(const QSize &size)
{
    return size.isValid() && size.width() >= 1 && size.height() >= 1 && size.width() <= maximumIconPixelSide
           && size.height() <= maximumIconPixelSide;
}

void limitImageAllocation()
{
    static const bool limited = [] {
        const int current = QImageReader::allocationLimit();
        if (current == 0 || current > iconAllocationLimitMiB)
            QImageReader::setAllocationLimit(iconAllocationLimitMiB);
        return true;
    }();
    Q_UNUSED(limited);
}

} // namespace

bool isValidIconData(const QByteArray &bytes) noexcept
{
    try {
        if (bytes.isEmpty() || bytes.size() > maximumIconBytes)
            return false;
        limitImageAllocation();

        QByteArray data = bytes; // shares the bytes; QBuffer needs a non-const array
        QBuffer buffer(&data);
        if (!buffer.open(QIODevice::ReadOnly))
            return false;
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);

        const QByteArray format = reader.format();
        static const QByteArrayList acceptedFormats = {"png", "jpeg", "gif", "webp", "ico"};
        if (!acceptedFormats.contains(format))
            return false;
        if (format == "png" && !pngIsComplete(bytes))
            return false;
        if (format == "jpeg" && (!jpegIsComplete(bytes) || jpegScanCount(bytes) > maximumJpegScans))
            return false;
        if (format == "gif" && (!gifIsComplete(bytes) || !isAcceptedIconSize(gifLogicalScreen(bytes))))
            return false;

        // The header's size bounds what the decoder allocates: nothing larger
        // than 4096 pixels a side is decoded at all.
        const QSize size = reader.size();
        if (!isAcceptedIconSize(size))
            return false;

        // Decode the whole first image into a bounded thumbnail; a decoder
        // error (also for data cut short) leaves a null image.
        const int longest = std::max(size.width(), size.height());
        if (longest > thumbnailPixelSide)
            reader.setScaledSize(size.scaled(thumbnailPixelSide, thumbnailPixelSide, Qt::KeepAspectRatio)
                                     .expandedTo(QSize(1, 1)));
        const QImage thumbnail = reader.read();
        return !thumbnail.isNull();
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> checkIconDataOnWorker(QByteArray bytes)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes)] {
        promise->addResult(isValidIconData(bytes));
        promise->finish();
    });
    co_return co_await future;
}

} // namespace kippet
