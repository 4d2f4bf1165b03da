#pragma once

// The check that every app icon must pass before it is shown or cached.

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace kippet {

// Largest icon file that is accepted, and the largest side of its first
// image in pixels.
inline constexpr qsizetype maximumIconBytes = 2'000'000;
inline constexpr int maximumIconPixelSide = 4096;

// Most start-of-scan markers a JPEG icon may hold. Encoders write one scan,
// or about ten for a progressive image; each scan of a large progressive
// image costs a pass over all of its coefficients, so a file that repeats
// scans could keep the decoder busy for minutes.
inline constexpr int maximumJpegScans = 64;

// What the image reader may allocate for one image, in MiB: a 4096 by 4096
// image at 16 bits per channel and four channels (the widest pixel format the
// accepted decoders use).
inline constexpr int iconAllocationLimitMiB = 4096 * 4096 * 8 / (1024 * 1024);

// True only when the bytes (1 to 2,000,000 of them) are a complete image in
// one of the accepted formats (PNG, JPEG, GIF, WebP, ICO), its first image
// (and a GIF's logical screen) is 1 to 4096 pixels wide and high, a JPEG has
// at most maximumJpegScans scans, and that image actually decodes (into a
// thumbnail of at most 1024 pixels a side). A truncated file fails even when
// its header reads. Never throws. Decoding can take a while: callers on the
// main thread use checkIconDataOnWorker.
//
// The first call lowers the process-wide image allocation limit
// (QImageReader::setAllocationLimit) to iconAllocationLimitMiB when it is
// higher; nothing else is changed.
bool isValidIconData(const QByteArray &bytes) noexcept;

// isValidIconData run on a thread of the global thread pool.
QCoro::Task<bool> checkIconDataOnWorker(QByteArray bytes);

} // namespace kippet
