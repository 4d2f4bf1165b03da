#include "kit/KippetLayout.h"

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
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

} // namespace kippet::kit
