/*
 * Turns one release entry into a finished sheet, entirely inside the constructor; nothing is
 * refreshed later. The sheet holds a backdrop, and the backdrop stacks a scroll area over an
 * action bar, so long notes scroll while the button stays in place. The lookup for the running
 * version is a separate step in front, because the constructor itself needs an entry to show.
 */
#include "views/settings/WhatsNewSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetSymbol.h"
#include "views/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kippet::settings {

using namespace kippet::kit;

QString WhatsNewSheet::titleFor(const appinfo::WhatsNewEntry &entry)
{
    return QStringLiteral("What's New in ") + entry.version;
}

WhatsNewSheet *WhatsNewSheet::forRunningVersion(QWidget *parent)
{
    // The constructor only reads the entry while it runs and keeps no reference, so the lookup
    // result need not outlive this call.
    const auto entry = appinfo::whatsNewEntry(appinfo::currentShortVersion());
    return entry ? new WhatsNewSheet(*entry, parent) : nullptr;
}

WhatsNewSheet::WhatsNewSheet(const appinfo::WhatsNewEntry &entry, QWidget *parent)
    : KippetSheet(parent)
{
    setWindowTitle(titleFor(entry));
    setMinimumSize(minimumSheetSize);
    useKitPalette(this);
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    auto *backdrop = new KippetBackdrop(this);
    auto *backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    backdropLayout->setSpacing(0);

    m_scroll = new QScrollArea(backdrop);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);

    // Made without a parent, since setWidget() below takes ownership.
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(content);
    column->setMaximumWidth(560);
    auto *items = new QVBoxLayout(column);
    items->setContentsMargins(28, 28, 28, 28);
    items->setSpacing(26);
    outer->addStretch(1);
    // Stretch 100 against 1 on either side gives the column nearly the full width until its
    // maximum stops it. In an 800 wide viewport it ends at 560 and the sides share the other 240,
    // 120 each.
    outer->addWidget(column, 100);
    outer->addStretch(1);

    auto *header = new QVBoxLayout;
    header->setSpacing(10);
    auto *sparkles = new KippetSymbol(QStringLiteral("sparkles"), Color::kippetAccent, 30, column);
    header->addWidget(sparkles, 0, Qt::AlignLeft);
    QLabel *title = noteLabel(titleFor(entry), TextStyle::LargeTitle, Color::kippetInk);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("whatsNewTitle"));
    header->addWidget(title);
    header->addWidget(noteLabel(entry.summary, TextStyle::Body, Color::kippetSecondaryInk));
    // The labels were made without a parent; adding this layout to the column's layout hands them
    // to the column.
    items->addLayout(header);

    for (const appinfo::WhatsNewItem &item : entry.items) {
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        auto *symbol = new KippetSymbol(item.symbol, Color::kippetAccent, symbolPixelSize(fontFor(TextStyle::Title3)),
                                        column);
        // One width for the symbols keeps the texts of the rows aligned, however wide a glyph is.
        symbol->setFixedWidth(32);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(noteLabel(item.title, TextStyle::Headline, Color::kippetInk));
        text->addWidget(noteLabel(item.detail, TextStyle::Body, Color::kippetSecondaryInk));
        row->addLayout(text, 1);
        items->addLayout(row);
    }
    // Takes up spare height, so a short list stays at the top instead of spreading out.
    items->addStretch(1);
    m_scroll->setWidget(content);
    backdropLayout->addWidget(m_scroll, 1);

    auto *bar = new KippetActionBar(backdrop);
    auto *button = new KippetActionButton(QStringLiteral("Continue"), {},
                                          {KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, bar);
    button->setAccessibleName(QStringLiteral("Continue"));
    bar->addWidget(button);
    backdropLayout->addWidget(bar);
    m_continue = button;
    setDefaultButton(button);
    // The sheet's one action has the focus, so Return continues.
    button->setFocus();
    connect(button, &QPushButton::clicked, this, &QDialog::accept);

    contentLayout()->addWidget(backdrop);
}

} // namespace kippet::settings

#include "moc_WhatsNewSheet.cpp"
