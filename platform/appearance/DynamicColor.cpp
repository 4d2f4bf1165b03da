/*
 * Turns the stored value for the given scheme into a QColor, alpha included.
 */
#include "platform/appearance/DynamicColor.h"

namespace kippet::appearance {

QColor DynamicColor::resolve(Scheme scheme) const
{
    return QColor::fromRgba(scheme == Scheme::Dark ? m_dark : m_light);
}

} // namespace kippet::appearance
