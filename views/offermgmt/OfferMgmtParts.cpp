/*
 * Builds the small widgets shared by the offer management sheets, so that labels, bars, footers
 * and rows look and behave alike. The helpers create their widgets under the given parent and
 * return the parts a sheet must fill or connect later. Texts that change go through showLine and
 * showCallout, which tie visibility to content. Most other labels start from plainLabel, which
 * keeps their text from being read as markup.
 */
#include "views/offermgmt/OfferMgmtParts.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetSheet.h"
#include "views/offers/OfferFormParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

QLabel *plainLabel(const QString &text, kit::TextStyle style, const kit::DynamicColor &tint, QWidget *parent)
{
    QLabel *label = offers::formLabel(text, style, tint, parent);
    // QLabel guesses the format by default, so a name such as "<b>Sale</b>" would turn into bold
    // text. Plain format shows it exactly as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void showLine(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void showCallout(kit::KippetCallout *callout, const std::optional<QString> &text)
{
    callout->setText(text.value_or(QString()));
    // A missing text and an empty one count the same: both hide the callout, so no blank box is
    // left behind.
    callout->setVisible(text.has_value() && !text->isEmpty());
}

QWidget *fullWidthButton(QAbstractButton *button, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    kit::setFullWidthButtons(row, true);
    // The button now belongs to the new row. Callers must lay out the returned row rather than the
    // button, as adding the button elsewhere would pull it out again.
    button->setParent(row);
    layout->addWidget(button);
    return row;
}

QPushButton *secondaryButton(const QString &title, QWidget *parent)
{
    QPushButton *button = kit::KippetSheet::makeHeaderButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

QWidget *progressRow(const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *spinner = new QProgressBar(row);
    // Equal limits of zero put QProgressBar into its busy mode, an animation without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(40);
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    layout->addWidget(plainLabel(text, kit::TextStyle::Body, kit::secondaryText, row), 1, Qt::AlignVCenter);
    return row;
}

QComboBox *addFlagPicker(QWidget *card, const QString &title, const std::pair<QString, bool> &first,
                         const std::pair<QString, bool> &second)
{
    auto *row = new QWidget(card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *picker = new QComboBox(row);
    // The first item added becomes the current one, so the picker starts on the first pair. The
    // flag is stored as item data, to be read with currentData().toBool() instead of relying on
    // position or title.
    picker->addItem(first.first, first.second);
    picker->addItem(second.first, second.second);
    picker->setAccessibleName(title);
    layout->addWidget(plainLabel(title, kit::TextStyle::Body, Color::kippetInk, row), 1);
    layout->addWidget(picker);
    // Only a KippetCard takes the row into its layout here. For another widget the row is merely a
    // child, and the caller has to place it.
    if (auto *kitCard = qobject_cast<kit::KippetCard *>(card))
        kitCard->addWidget(row);
    return picker;
}

DeletionFooter addDeletionFooter(kit::KippetPage *page, const QString &pendingText)
{
    DeletionFooter footer;
    footer.pending =
        new kit::KippetCallout(pendingText, QStringLiteral("arrow.triangle.2.circlepath"), Color::kippetWarning, page);
    page->addWidget(footer.pending);
    // The error text and the reload title start empty and no visibility is set here, which leaves
    // both to the caller.
    footer.error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"),
                                          Color::kippetDanger, page);
    page->addWidget(footer.error);
    footer.reload = new kit::KippetActionButton(QString(), QStringLiteral("arrow.clockwise"),
                                                {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent},
                                                page);
    footer.reload->setAutoDefault(false);
    page->addWidget(footer.reload);
    // The stretch takes up the rest of the page, so the footer must be added last: a widget added
    // afterwards would end up at the bottom, below the gap.
    page->contentLayout()->addStretch();
    return footer;
}

kit::KippetActionButton *addDestructiveButton(kit::KippetCard *card)
{
    auto *button = new kit::KippetActionButton(
        QString(), QStringLiteral("trash"), {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, card);
    button->setDestructive(true);
    kit::KippetSheet::markIrreversible(button);
    // The page sees only the full-width row, while the caller gets the button itself and must
    // still give it a title.
    card->addWidget(fullWidthButton(button, card));
    return button;
}

SheetBar addSheetBar(kit::KippetSheet *sheet, QWidget *host, const QString &title, const QString &cancelTitle,
                     const QString &confirmTitle)
{
    SheetBar bar;
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 8);
    bar.title = new QLabel(title, host);
    bar.title->setTextFormat(Qt::PlainText);
    bar.title->setFont(kit::fontFor(kit::TextStyle::Headline));
    bar.title->setAlignment(Qt::AlignCenter);
    // Both side containers exist even when their button does not. With the stretch factors 1, 2
    // and 1 used below, they balance each other and keep the title near the middle of a bar that
    // has only one button.
    QWidget *leading = new QWidget(host);
    QWidget *trailing = new QWidget(host);
    auto *leadingLayout = new QHBoxLayout(leading);
    auto *trailingLayout = new QHBoxLayout(trailing);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    // An empty title means no button, and the matching pointer in the result stays null.
    if (!cancelTitle.isEmpty()) {
        bar.cancel = kit::KippetSheet::makeHeaderButton(cancelTitle, leading);
        bar.cancel->setAutoDefault(false);
        leadingLayout->addWidget(bar.cancel);
        if (sheet) {
            // Cancellation is fully wired when a sheet is given. Confirmation is only made the
            // default button below, so each caller connects its click to the work it stands for.
            QObject::connect(bar.cancel, &QPushButton::clicked, sheet, &kit::KippetSheet::cancel);
            sheet->setCloseButton(bar.cancel);
        }
    }
    leadingLayout->addStretch();
    trailingLayout->addStretch();
    if (!confirmTitle.isEmpty()) {
        bar.confirm = kit::KippetSheet::makeHeaderDefaultButton(confirmTitle, trailing);
        trailingLayout->addWidget(bar.confirm);
        if (sheet)
            sheet->setDefaultButton(bar.confirm);
    }
    row->addWidget(leading, 1);
    row->addWidget(bar.title, 2);
    row->addWidget(trailing, 1);
    // The bar joins the end of the layout, so this has to run before other content is added. A
    // host other than the sheet needs a QVBoxLayout in place beforehand.
    if (sheet && host == sheet)
        sheet->contentLayout()->addLayout(row);
    else if (auto *layout = qobject_cast<QVBoxLayout *>(host->layout()))
        layout->addLayout(row);
    return bar;
}

InventoryCountRow::InventoryCountRow(const QString &title, const QString &value, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_title = plainLabel(title, kit::TextStyle::Body, Color::kippetInk, this);
    m_value = plainLabel(value, kit::TextStyle::Body, kit::secondaryText, this);
    // The value stays on one line at its natural width, and a long title wraps in the space that
    // remains.
    m_value->setWordWrap(false);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(m_title, 1, Qt::AlignTop);
    row->addSpacing(8);
    row->addWidget(m_value, 0, Qt::AlignTop);
    setAccessibleName(title + QStringLiteral(", ") + value);
}

void InventoryCountRow::setValue(const QString &value)
{
    m_value->setText(value);
    // The accessible name holds a copy of both texts, such as "Unused, 12", so it must be rebuilt
    // with each new value or a screen reader would announce the old count.
    setAccessibleName(m_title->text() + QStringLiteral(", ") + value);
}

// The font goes to the value as well, so that both sides of the row keep the same size and
// baseline.
void InventoryCountRow::setTitleFont(const QFont &font)
{
    m_title->setFont(font);
    m_value->setFont(font);
}

} // namespace kippet::offermgmt

#include "moc_OfferMgmtParts.cpp"
