#pragma once

// The application's palette. Every screen draws with these colours instead
// of the desktop's own, so the look is the same everywhere; each follows the
// light or dark appearance when it is drawn.

#include "platform/appearance/DynamicColor.h"

namespace kippet::Color {

using appearance::DynamicColor;
using appearance::dynamicKitColor;

// Window backdrop, scrolling pages, the bottom action bar and sheets.
inline constexpr DynamicColor kippetCanvas = dynamicKitColor(0xF7F8FA, 0x0E131B);
// Cards, secondary and icon buttons, the stepper's body.
inline constexpr DynamicColor kippetSurface = dynamicKitColor(0xFFFFFF, 0x151B25);
// 1-point borders; the inventory bar's track.
inline constexpr DynamicColor kippetHairline = dynamicKitColor(0xE5E8EE, 0x232C39);
// Text of secondary buttons and glyphs of icon buttons.
inline constexpr DynamicColor kippetInk = dynamicKitColor(0x111827, 0xE6EAF1);
// Muted symbols of settings and code-generation rows.
inline constexpr DynamicColor kippetSecondaryInk = dynamicKitColor(0x6B7280, 0x8E99AA);
// A stepper arrow at its bound; muted status marks.
inline constexpr DynamicColor kippetTertiaryInk = dynamicKitColor(0x9AA3B2, 0x677385);
// Tint of primary buttons, live stepper arrows, accents.
inline constexpr DynamicColor kippetAccent = dynamicKitColor(0x2486FD, 0x4C9DFF);
// Positive status marks.
inline constexpr DynamicColor kippetSuccess = dynamicKitColor(0x16A34A, 0x34D399);
// Warning and waiting marks.
inline constexpr DynamicColor kippetWarning = dynamicKitColor(0xC77700, 0xFBBF24);
// Error marks and destructive buttons.
inline constexpr DynamicColor kippetDanger = dynamicKitColor(0xDC2626, 0xF87171);
// The star of starred apps and the What's New mark: the warning colour
// itself, not a copy of it.
inline constexpr const DynamicColor &kippetStar = kippetWarning;

// Fixed colours of the ticket artwork, the same in both appearances.
inline constexpr DynamicColor kippetTicketBlue = dynamicKitColor(0x1649DF, 0x1649DF);
inline constexpr DynamicColor kippetTicketMint = dynamicKitColor(0x3AEDDB, 0x3AEDDB);

} // namespace kippet::Color
