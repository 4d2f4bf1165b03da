#pragma once

// The application's style: the desktop's own style with the edges of text
// fields and of check boxes drawn in a kit colour that stands out
// from both the canvas and the surface in either appearance. Qt's Fusion
// style derives these edges from the window colour, darker still, which all
// but vanishes on a dark canvas; other styles are left as they draw.

#include <QProxyStyle>

namespace kippet::kit {

class KippetStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Wraps `base` (the application's current style when null); takes it.
    explicit KippetStyle(QStyle *base = nullptr);
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    bool m_fusion;
};

// Puts KippetStyle over the application's style, once.
void useKippetStyle();

} // namespace kippet::kit
