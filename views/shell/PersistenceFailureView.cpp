/*
 * Builds one fixed page in the constructor and changes nothing afterwards. The view holds a
 * backdrop, the backdrop holds the page, and the message panel sits in the page's actions area,
 * where buttons would otherwise go. The panel is a label that paints its own background before its
 * text.
 */
#include "views/shell/PersistenceFailureView.h"

#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetLayout.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kippet::shell {

using namespace kippet::kit;

namespace {
// The message on a faint rounded panel.
class MessagePanel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tint is taken from the text colour, so panel and text keep to the same theme.
        QColor fill = resolve(secondaryText, this);
        fill.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        // The base class opens its own painter on this widget, and only one may be active at a
        // time, so this one has to end first.
        painter.end();
        QLabel::paintEvent(event);
    }
};
} // namespace

// The panel starts without a parent and gets one when its row joins the page's layout at the end.
PersistenceFailureView::PersistenceFailureView(const QString &message, QWidget *parent)
    : QWidget(parent)
    , m_message(new MessagePanel(message))
{
    auto *backdrop = new KippetBackdrop(this);
    auto *page = new KippetContentUnavailable(title, QStringLiteral("externaldrive.badge.exclamationmark"), description,
                                              backdrop);
    page->symbolView()->setTint(Color::kippetWarning);
    page->setPadding(36);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Set after the interaction flags, because QLabel changes the focus policy along with them.
    // Strong focus lets the Tab key reach the text.
    m_message->setFocusPolicy(Qt::StrongFocus);
    m_message->setAccessibleName(QStringLiteral("Error message"));
    m_message->setWordWrap(true);
    m_message->setMargin(12);
    // With the margin of 12 on both sides the text gets at most 536 of these 560.
    m_message->setMaximumWidth(560);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width family comes from the system, the size from the kit's caption style.
    mono.setPointSizeF(fontFor(TextStyle::Caption).pointSizeF());
    m_message->setFont(mono);
    // Its height follows from its width, so the panel keeps an even 12
    // points around the text instead of the height of a narrower layout.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    m_message->setSizePolicy(policy);
    page->actionsLayout()->addLayout(centredRow(m_message));
    auto *inner = new QVBoxLayout(backdrop);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(page);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);
}

} // namespace kippet::shell

#include "moc_PersistenceFailureView.cpp"
