#include "kit/KippetMotion.h"

#include "platform/appearance/Appearance.h"

#include <QFont>
#include <QSettings>

#include <algorithm>

namespace kippet::kit {

KippetMotion &KippetMotion::instance()
{
    static KippetMotion *motion = new KippetMotion;
    return *motion;
}

KippetMotion::KippetMotion()
{
    reload();
    connect(&appearance::Appearance::instance(), &appearance::Appearance::reduceMotionChanged, this,
            &KippetMotion::changed);
}

bool KippetMotion::reduceMotion() const
{
    return m_reduceMotion.value_or(appearance::Appearance::instance().reduceMotion());
}

double KippetMotion::textScale() const { return m_textScale; }

std::chrono::milliseconds KippetMotion::duration(std::chrono::milliseconds wanted) const
{
    return reduceMotion() ? std::chrono::milliseconds(0) : wanted;
}

QFont KippetMotion::scaled(const QFont &font) const
{
    QFont result = font;
    if (font.pointSizeF() > 0)
        result.setPointSizeF(font.pointSizeF() * m_textScale);
    else if (font.pixelSize() > 0)
        result.setPixelSize(std::max(1, int(font.pixelSize() * m_textScale + 0.5)));
    return result;
}

void KippetMotion::reload()
{
    QSettings settings;
    const QVariant reduce = settings.value(QLatin1String(reduceMotionKey));
    m_reduceMotion = reduce.isValid() ? std::optional<bool>(reduce.toBool()) : std::nullopt;
    bool ok = false;
    const double scale = settings.value(QLatin1String(textScaleKey), 1.0).toDouble(&ok);
    m_textScale = ok ? std::clamp(scale, minimumTextScale, maximumTextScale) : 1.0;
    Q_EMIT changed();
}

void KippetMotion::setReduceMotion(std::optional<bool> reduce)
{
    QSettings settings;
    if (reduce)
        settings.setValue(QLatin1String(reduceMotionKey), *reduce);
    else
        settings.remove(QLatin1String(reduceMotionKey));
    reload();
}

void KippetMotion::setTextScale(double scale)
{
    QSettings().setValue(QLatin1String(textScaleKey), std::clamp(scale, minimumTextScale, maximumTextScale));
    reload();
}

} // namespace kippet::kit
