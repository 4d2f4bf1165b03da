/*
 * Builds the label pieces that the hand-out screens put together. The two label builders set up
 * text handling and font, then pass through tint(), which hands the colours to the kit. The
 * details label takes its wording from detailsSummaryText(), so that text can also be had without
 * a widget.
 */
#include "views/handout/HandoutParts.h"

#include "kit/KippetContainers.h"
#include "kit/KippetTheme.h"

#include <QLabel>

namespace kippet::handout {

namespace {

// Without a background only the text colour is set. A background shows only if the label fills
// itself, so the caller must turn on autoFillBackground, as previewLabel() does.
void tint(QLabel *label, const appearance::DynamicColor &color, std::optional<appearance::DynamicColor> background)
{
    kit::setTextColor(label, color);
    if (background)
        kit::followAppearance(label, [label, background] {
            // Starts from the label's current palette so that only the Window role changes and the
            // text colour stays as set.
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, kit::resolve(*background, label));
            label->setPalette(palette);
        });
}

} // namespace

QLabel *styledLabel(const QString &text, const QFont &font, const appearance::DynamicColor &color, QWidget *parent,
                    Qt::Alignment alignment)
{
    auto *label = new kit::KippetWrappedLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    label->setFont(font);
    tint(label, color, std::nullopt);
    return label;
}

QLabel *previewLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("preview"));
    // Plain text keeps a message holding something like <b> from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = kit::fontFor(kit::TextStyle::Callout);
    font.setFamilies({QStringLiteral("monospace")});
    // The hint picks another fixed-width font where no family called monospace is found.
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    label->setMargin(12);
    label->setAutoFillBackground(true);
    tint(label, Color::kippetInk, Color::kippetCanvas);
    return label;
}

QString detailsSummaryText(const std::optional<WharfenPromoDetails> &details)
{
    const QString text = details ? details->summaryLines().join(QLatin1Char('\n')) : QString();
    // Missing details and details without summary lines both end as an empty string here, so both
    // get the note.
    return text.isEmpty() ? QStringLiteral("No offer details.") : text;
}

// The label has no parent yet; whoever calls this must place it in a widget or layout.
QWidget *detailsSummaryLabel(const std::optional<WharfenPromoDetails> &details)
{
    QLabel *label = styledLabel(detailsSummaryText(details), kit::fontFor(kit::TextStyle::Callout), kit::secondaryText,
                                nullptr, Qt::AlignLeft);
    label->setContentsMargins(0, 10, 0, 0);
    return label;
}

} // namespace kippet::handout
