/*
 * Builds a placeholder page from two nested vertical layouts. The inner column holds the symbol,
 * the title, the description and an actions layout that starts out empty, and the outer layout
 * keeps that column between two stretches. Callers add to the actions layout through its accessor,
 * while the setters change the existing labels and margins in place, so label pointers handed out
 * earlier stay valid.
 */
#include "kit/KippetContentUnavailable.h"

#include "kit/KippetSymbol.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kippet::kit {

KippetContentUnavailable::KippetContentUnavailable(const QString &title, const QString &symbol,
                                                   const QString &description, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new KippetSymbol(symbol, secondaryText, 44, this))
    , m_title(new QLabel(title, this))
    , m_description(new QLabel(description, this))
    , m_actions(new QVBoxLayout)
    , m_outer(new QVBoxLayout(this))
{
    m_title->setTextFormat(Qt::PlainText);
    setTextStyle(m_title, TextStyle::Title2, QFont::Bold);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    setTextStyle(m_description, TextStyle::Body);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    // An empty description is hidden, so the column gives it no row; setDescription() keeps the
    // same rule when the text changes later.
    m_description->setVisible(!description.isEmpty());
    m_description->setForegroundRole(QPalette::PlaceholderText);

    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addWidget(m_description);
    m_actions->setSpacing(10);
    column->addSpacing(6);
    column->addLayout(m_actions);

    m_outer->setContentsMargins(32, 32, 32, 32);
    // This stretch and the one after the column have the same factor, so they share the spare
    // height equally and keep the column in the middle.
    m_outer->addStretch(1);
    m_outer->addLayout(column);
    m_outer->addStretch(1);
    useKitPalette(this);
    setTextColor(m_description, secondaryText);
}

void KippetContentUnavailable::setTitle(const QString &title) { m_title->setText(title); }

void KippetContentUnavailable::setDescription(const QString &description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
}

void KippetContentUnavailable::setPadding(int padding) { m_outer->setContentsMargins(padding, padding, padding, padding); }

} // namespace kippet::kit

#include "moc_KippetContentUnavailable.cpp"
