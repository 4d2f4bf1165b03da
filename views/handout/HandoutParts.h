#pragma once

// Small pieces the hand-out screens share: a wrapping plain-text label in a
// kit colour that follows the appearance, the monospaced message preview,
// and a plain summary of an offer's details.

#include "library/offer/PromoDetails.h"
#include "platform/appearance/Palette.h"

#include <Qt>

#include <optional>

class QFont;
class QLabel;
class QString;
class QWidget;

namespace kippet::handout {

QLabel *styledLabel(const QString &text, const QFont &font, const appearance::DynamicColor &color, QWidget *parent,
                    Qt::Alignment alignment = Qt::AlignHCenter);
// Monospaced, selectable, on the canvas colour in a rounded box.
QLabel *previewLabel(const QString &text, QWidget *parent);
// The details' summary lines, or a note that there are none.
QString detailsSummaryText(const std::optional<WharfenPromoDetails> &details);
QWidget *detailsSummaryLabel(const std::optional<WharfenPromoDetails> &details);

} // namespace kippet::handout
