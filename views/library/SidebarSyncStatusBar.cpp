/*
 * Shows the sync state as a bar with an icon, two lines of text and a button. The bar decides
 * nothing about syncing itself: the state object it owns gathers the facts and signals a change,
 * and refresh() then reads everything from it and sets the widgets anew. The same refresh runs
 * when the appearance or the size changes, because colours and line breaks are worked out there by
 * hand. A click on the button goes straight to the state.
 */
#include "views/library/SidebarSyncStatusBar.h"

#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"
#include "platform/symbols/Symbols.h"
#include "views/library/SyncStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet {

// ---- bar ----

SidebarSyncStatus::SidebarSyncStatus(WharfenSyncController *sync, bool compact, QWidget *parent)
    : SidebarSyncStatus(new SidebarSyncStatusState(sync), compact, parent)
{
}

SidebarSyncStatus::SidebarSyncStatus(SidebarSyncStatusState *state, bool compact, QWidget *parent)
    : QWidget(parent), m_state(state), m_compact(compact),
      m_spinner(new BusySpinner(this)), m_symbol(new kit::KippetSymbol(QString(), Color::kippetSuccess, 14, this)),
      m_status(new QLabel(this)), m_detail(new QLabel(this)), m_button(new QToolButton(this))
{
    // The bar becomes the owner and the state is deleted with it; the state must not be null.
    m_state->setParent(this);
    // As wide as the sidebar it closes, whatever its text needs.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, compact ? 6 : 10, 16, compact ? 6 : 10);
    row->setSpacing(10);

    auto *iconFrame = new QWidget(this);
    // The fixed width keeps the texts in place when spinner and symbol change over.
    iconFrame->setFixedWidth(18);
    auto *iconLayout = new QHBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    iconLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    row->addWidget(iconFrame);

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    m_status->setFont(kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold));
    m_detail->setFont(kit::fontFor(kit::TextStyle::Caption2));
    m_detail->setWordWrap(true);
    // Plain text, so that angle brackets in a service's error message show as they are and are not
    // read as markup.
    for (QLabel *label : {m_status, m_detail})
        label->setTextFormat(Qt::PlainText);
    column->addWidget(m_status);
    column->addWidget(m_detail);
    row->addLayout(column, 1);

    m_button->setAutoRaise(true);
    m_button->setToolTip(QStringLiteral("Sync Now"));
    m_button->setAccessibleName(QStringLiteral("Sync Now"));
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setIconSize(QSize(16, 16));
    row->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, m_state, &SidebarSyncStatusState::syncNow);

    connect(m_state, &SidebarSyncStatusState::changed, this, &SidebarSyncStatus::refresh);
    kit::followAppearance(this, [this] { refresh(); });
    // The state's own first refresh came before the connection above, so the widgets have to be
    // filled once by hand.
    refresh();
}

QString SidebarSyncStatus::shownStatus() const { return m_status->text(); }
// isHidden() tells what refresh() chose; isVisible() would also be false while the bar itself is
// not on screen yet.
QString SidebarSyncStatus::shownDetail() const { return m_detail->isHidden() ? QString() : m_detail->text(); }
QString SidebarSyncStatus::shownSymbol() const { return m_symbol->isHidden() ? QString() : m_symbol->symbol(); }

void SidebarSyncStatus::refresh()
{
    const SyncStatusIcon icon = m_state->icon();
    const bool busy = icon == SyncStatusIcon::busy;
    m_spinner->setVisible(busy);
    m_symbol->setVisible(!busy);
    if (!busy) {
        m_symbol->setSymbol(syncStatusSymbol(icon, m_compact));
        if (m_compact)
            m_symbol->setTint(kit::secondaryText);
        else
            m_symbol->setTint(icon == SyncStatusIcon::synced ? Color::kippetSuccess : Color::kippetWarning);
    }

    kit::setTextColor(m_status, m_compact ? kit::secondaryText : Color::kippetInk);
    kit::setTextColor(m_detail, kit::secondaryText);

    m_status->setText(m_state->statusText());
    // The width used for the breaks is at least 120, as the label may still be narrower before its
    // first layout.
    const std::optional<QString> detail = m_state->detailText();
    // Two lines at most: the error text comes from the service.
    m_detail->setText(detail ? kit::wrappedLines(*detail, m_detail->font(), std::max(120, m_detail->width()), 2)
                                   .join(u'\n')
                             : QString());
    m_detail->setVisible(!m_compact && detail.has_value());
    m_status->setAccessibleName(m_state->statusText());
    m_status->setAccessibleDescription(m_compact ? detail.value_or(QString()) : QString());

    m_button->setEnabled(m_state->canSyncNow());
    m_button->setIcon(symbols::icon(u"arrow.clockwise",
                                    kit::resolve(m_compact ? kit::secondaryText : Color::kippetAccent, this)));
}

void SidebarSyncStatus::resizeEvent(QResizeEvent *event)
{
    // A new width needs new line breaks in the second line, as these were set as fixed newlines
    // for the old one.
    QWidget::resizeEvent(event);
    refresh();
}

void SidebarSyncStatus::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The bar's material: the surface a little toward the canvas.
    painter.fillRect(rect(), kit::mixed(kit::resolve(Color::kippetSurface, this),
                                        kit::resolve(Color::kippetCanvas, this), 0.5));
    painter.setPen(QPen(kit::resolve(Color::kippetHairline, this), 1));
    // Half a pixel in, a pen of width 1 covers just the outermost row: in a compact bar 40 high, y
    // is 39.5 along the bottom; otherwise the line runs along the top.
    const qreal y = m_compact ? height() - 0.5 : 0.5;
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
}

} // namespace kippet

#include "moc_SidebarSyncStatusBar.cpp"
