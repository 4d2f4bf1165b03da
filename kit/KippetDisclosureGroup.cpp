/*
 * Shows or hides one content widget below a clickable header. A click and a call from code both go
 * through setExpanded(), which stores the state, lets refresh() bring the arrow, the accessible
 * description and the content into line with it, and then announces a real change.
 */
#include "kit/KippetDisclosureGroup.h"

#include "kit/KippetTheme.h"

#include <QToolButton>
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
}

void KippetDisclosureGroup::setExpanded(bool expanded)
{
    // Compared before the member is overwritten, so setting the same state again refreshes the
    // widgets but emits nothing.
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
        // The group deletes the content it replaces. The deletion waits for the event loop, so
        // content may be replaced from one of its own signal handlers.
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_layout->addWidget(content);
    // New content takes on the current state at once: in a collapsed group it is hidden straight
    // away.
    refresh();
}

void KippetDisclosureGroup::refresh()
{
    m_header->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
    m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    if (m_content)
        m_content->setVisible(m_expanded);
}

} // namespace kippet::kit

#include "moc_KippetDisclosureGroup.cpp"
