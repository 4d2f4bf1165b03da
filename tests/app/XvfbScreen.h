#pragma once

// An X server of the test's own (Xvfb) whose screen the test reads: Xvfb
// keeps its frame buffer in an XWD file of a folder (-fbdir), which
// screenshot() turns into an image.

#include "tests/app/TryService.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtEndian>

namespace kippet::apptest {

class XvfbScreen {
public:
    static QString binary() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    explicit XvfbScreen(const QString &folder)
        : m_folder(folder)
    {
    }
    ~XvfbScreen() { endTestProcess(m_process); }

    // Starts a server on a free display (it names it on its standard
    // output); false when it did not within 20 seconds.
    bool start()
    {
        QDir().mkpath(m_folder);
        m_process.start(binary(), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                   QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-fbdir"),
                                   m_folder, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_process.waitForStarted())
            return false;
        QByteArray out;
        while (m_process.state() == QProcess::Running && !out.contains('\n') && m_process.waitForReadyRead(20000))
            out += m_process.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }
    QString display() const { return m_display; }

    // The screen as it is now; a null image when the frame buffer can't be
    // read (only 32 bits a pixel, as Xvfb keeps a 24-bit screen).
    QImage screenshot() const
    {
        QFile file(m_folder + QStringLiteral("/Xvfb_screen0"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        constexpr int fields = 25;
        if (bytes.size() < fields * 4)
            return {};
        const auto field = [&bytes](int i) { return qFromBigEndian<quint32>(bytes.constData() + 4 * i); };
        const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                      bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
        const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
        if (bitsPerPixel != 32 || width == 0 || height == 0 || width > 8192 || height > 8192
            || bytesPerLine < width * 4 || offset + qint64(bytesPerLine) * height > bytes.size())
            return {};
        QImage image(int(width), int(height), QImage::Format_RGB32);
        for (quint32 y = 0; y < height; ++y) {
            const char *row = bytes.constData() + offset + qint64(y) * bytesPerLine;
            auto *target = reinterpret_cast<quint32 *>(image.scanLine(int(y)));
            for (quint32 x = 0; x < width; ++x) {
                const quint32 pixel = byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x)
                                                     : qFromBigEndian<quint32>(row + 4 * x);
                target[x] = 0xff000000u | (pixel & 0xffffffu);
            }
        }
        return image;
    }

    // How many colours a region shows: an empty screen has one.
    static int colours(const QImage &image, const QRect &region)
    {
        QSet<QRgb> seen;
        const QRect area = region.intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                seen.insert(image.pixel(x, y));
        return int(seen.size());
    }

private:
    QString m_folder;
    QString m_display;
    QProcess m_process;
};

} // namespace kippet::apptest
