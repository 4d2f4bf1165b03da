/*
 * Helpers that adjust box layouts for width and text size: one wraps a widget in a centring row,
 * one tells whether the body font is large, and one switches a row between side by side and
 * stacked.
 */
#include "kit/KippetLayout.h"

#include "kit/KippetTheme.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QWidget>

namespace kippet::kit {

QHBoxLayout *centredRow(QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // Wide as offered; a height that follows the width (wrapped text) stays so.
    QSizePolicy policy = widget->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    widget->setSizePolicy(policy);
    // The widget takes 1000 of 1002 parts of the width; once it reaches its maximum width, the two
    // equal stretches share the rest and centre it.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

bool isLargerText() { return QFontInfo(fontFor(TextStyle::Body)).pointSizeF() >= 18; }

void stackRow(QBoxLayout *row, bool stacked)
{
    const QBoxLayout::Direction direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Already laid out this way, so the items' alignments are left alone.
    if (row->direction() == direction)
        return;
    row->setDirection(direction);
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem *item = row->itemAt(i);
        if (QSpacerItem *spring = item->spacerItem()) {
            spring->changeSize(0, 0, stacked ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
            continue;
        }
        // Parts that do not fill the width keep to the leading edge.
        if (stacked && !(item->expandingDirections() & Qt::Horizontal))
            item->setAlignment(item->alignment() | Qt::AlignLeft);
        else if (!stacked)
            item->setAlignment(item->alignment() & ~Qt::AlignLeft);
    }
    // Changing a spacer's size does not tell the layout, so its cached sizes are dropped here.
    row->invalidate();
}

} // namespace kippet::kit
