#include "kit/KippetDisclosureGroup.h"

#include "kit/KippetTheme.h"
#include "platform/symbols/Symbols.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QtMath>
#include <QVBoxLayout>

namespace kippet::kit {

KippetDisclosureGroup::KippetDisclosureGroup(const QString &title, QWidget *content, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_header(new QToolButton(this))
    , m_layout(new QVBoxLayout(this))
    , m_expanded(expanded)
{
    m_header->setText(title);
    m_header->setAccessibleName(title);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A flat header whose arrow tells the state: never drawn pressed in.
    m_header->setAutoRaise(true);
    setTextStyle(m_header, TextStyle::Headline);
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addWidget(m_header, 0, Qt::AlignLeft);
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    setContent(content);
    followAppearance(this, [this] {
        if (!m_symbol.isEmpty())
            refresh();
    });
}

void KippetDisclosureGroup::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    refresh();
}

void KippetDisclosureGroup::setExpanded(bool expanded)
{
    const bool changed = m_expanded != expanded;
    m_expanded = expanded;
    refresh();
    if (changed)
        Q_EMIT expandedChanged(expanded);
}

void KippetDisclosureGroup::setContent(QWidget *content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_layout->addWidget(content);
    refresh();
}

void KippetDisclosureGroup::refresh()
{
    if (m_symbol.isEmpty()) {
        m_header->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
    } else {
        // The chevron and the symbol drawn side by side as the one icon.
        m_header->setArrowType(Qt::NoArrow);
        const qreal side = symbolPixelSize(m_header->font());
        const qreal gap = 4;
        const qreal ratio = devicePixelRatioF();
        QPixmap picture(QSize(qCeil((2 * side + gap) * ratio), qCeil(side * ratio)));
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        symbols::paint(painter, QRectF(0, 0, side, side), m_expanded ? u"chevron.down" : u"chevron.right",
                       resolve(secondaryText, this));
        symbols::paint(painter, QRectF(side + gap, 0, side, side), m_symbol, resolve(Color::kippetInk, this));
        painter.end();
        m_header->setIconSize(QSize(qCeil(2 * side + gap), qCeil(side)));
        m_header->setIcon(QIcon(picture));
    }
    m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    if (m_content)
        m_content->setVisible(m_expanded);
}

} // namespace kippet::kit

#include "moc_KippetDisclosureGroup.cpp"
