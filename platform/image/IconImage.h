#pragma once

// The check that every app icon must pass before it is shown or cached.

#include <QByteArray>

namespace kippet {

// Largest icon file that is accepted, and the largest side of its first
// image in pixels.
inline constexpr qsizetype maximumIconBytes = 2'000'000;
inline constexpr int maximumIconPixelSide = 4096;

// True only when the bytes (1 to 2,000,000 of them) are a complete image in
// one of the accepted formats (PNG, JPEG, GIF, WebP, ICO), its first image is
// 1 to 4096 pixels wide and high, and that image actually decodes (into a
// thumbnail of at most 1024 pixels a side). A truncated file fails even when
// its header reads. No side effects; never throws.
bool isValidIconData(const QByteArray &bytes) noexcept;

} // namespace kippet
