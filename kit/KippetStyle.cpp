#include "kit/KippetStyle.h"

#include "kit/KippetTheme.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace kippet::kit {

namespace {
QStyle *currentStyleCopy()
{
    // The proxy takes its base: a fresh instance of the style in use.
    return QStyleFactory::create(QApplication::style()->name());
}
} // namespace

KippetStyle::KippetStyle(QStyle *base)
    : QProxyStyle(base ? base : currentStyleCopy())
    , m_fusion(baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
{
}

void KippetStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    // Focused, Fusion draws the edge in the accent: kept.
    const bool focused = element == PE_IndicatorCheckBox
                             ? (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)
                             : bool(option->state & State_HasFocus);
    if (!m_fusion || focused) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QColor edge = widget ? resolve(Color::kippetTertiaryInk, widget)
                               : Color::kippetTertiaryInk.resolve(appearance::Appearance::instance().scheme());
    switch (element) {
    case PE_FrameLineEdit: {
        // The field's edge alone, where Fusion would draw its own.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool enabled = option->state & State_Enabled;
        painter->setPen(QPen(enabled ? edge : mixed(option->palette.base().color(), edge, 0.5), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The box keeps an edge that reads on its ground, empty or not.
        painter->save();
        painter->setPen(QPen(edge, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void useKippetStyle()
{
    if (qobject_cast<KippetStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new KippetStyle);
}

} // namespace kippet::kit

#include "moc_KippetStyle.cpp"
