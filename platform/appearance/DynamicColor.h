#pragma once

// A colour with one value for the light and one for the dark appearance.
// The value is picked when the colour is drawn, so whatever paints with it
// follows the desktop's light or dark mode without being rebuilt.

#include "platform/appearance/Appearance.h"

#include <QColor>
#include <QtGlobal>

namespace kippet::appearance {

class DynamicColor {
public:
    // Two 0xRRGGBB values, fully opaque.
    constexpr DynamicColor(quint32 light, quint32 dark)
        : m_light(0xFF000000u | (light & 0xFFFFFFu))
        , m_dark(0xFF000000u | (dark & 0xFFFFFFu))
    {
    }
    // The same colour (alpha included) in both appearances.
    explicit DynamicColor(const QColor &fixed)
        : m_light(fixed.rgba())
        , m_dark(fixed.rgba())
    {
    }

    // The value for one appearance: the dark value for Scheme::Dark, the
    // light value otherwise.
    QColor resolve(Scheme scheme) const;
    // The value for the appearance in effect right now.
    QColor current() const { return resolve(Appearance::instance().scheme()); }
    // Painting code can hand the colour straight to Qt; it is resolved at
    // that moment.
    operator QColor() const { return current(); }

    constexpr QRgb lightRgba() const { return m_light; }
    constexpr QRgb darkRgba() const { return m_dark; }

    friend constexpr bool operator==(const DynamicColor &a, const DynamicColor &b)
    {
        return a.m_light == b.m_light && a.m_dark == b.m_dark;
    }

private:
    QRgb m_light;
    QRgb m_dark;
};

// Builds a palette colour from two 0xRRGGBB values; each component is its
// byte divided by 255.
constexpr DynamicColor dynamicKitColor(quint32 light, quint32 dark) { return DynamicColor(light, dark); }

} // namespace kippet::appearance
