/*
 * Builds the small widgets shown over or inside the main window, and the texts they carry. The
 * free text functions hold the wording, so constructors and setters produce the same sentences for
 * the same input. The three widget classes create and lay out their children in the constructor
 * and then paint only their own background, since Qt draws the children on top afterwards. After
 * construction the content changes through setAppCount and setProgress alone. The paint code
 * resolves its colours on each paint instead of storing them.
 */
#include "views/shell/Overlays.h"

#include "kit/KippetContainers.h"
#include "kit/KippetLayout.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/KippetTickets.h"
#include "kit/OutsideText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kippet::shell {

using namespace kippet::kit;

QString copiedBannerText(const QString &text) { return QStringLiteral("Copied ") + text; }

QString detailPlaceholderMessage(int appCount)
{
    if (appCount == 0)
        return QStringLiteral("Your Wharfen live apps appear in the sidebar.");
    // Only a count of exactly 1 takes the singular; 3 gives "Pick one of your 3 live apps to
    // reserve...".
    return QStringLiteral("Pick one of your ") + QString::number(appCount) + QStringLiteral(" live ")
           + (appCount == 1 ? QStringLiteral("app") : QStringLiteral("apps"))
           + QStringLiteral(" to reserve, show, or share its promo codes. You can also drop a CSV, text file, or ZIP "
                            "from App Store Connect here.");
}

QString importProgressLabel(const std::optional<QString> &status)
{
    // Only a missing status gets the fallback: a status that is present but empty is returned as
    // it is and leaves the label blank.
    return status ? *status : QStringLiteral("Reading CSV\u2026");
}

std::optional<QString> importQueuedText(int queued)
{
    // Zero and negative counts give no text, which setProgress takes as the sign to hide the line.
    if (queued < 1)
        return std::nullopt;
    return QString::number(queued) + QStringLiteral(" more imports queued");
}

KippetToast *makeCopiedBanner(const QString &text, QWidget *parent)
{
    return new KippetToast(copiedBannerText(text), QStringLiteral("checkmark.circle.fill"), Color::kippetSuccess,
                           parent);
}

namespace {
QLabel *plainLabel(const QString &text, TextStyle style, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Names from outside can end up in these labels. Without this, QLabel guesses the format and
    // could render a text with tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(style, weight));
    label->setAlignment(Qt::AlignCenter);
    // Wrapping is the default here; a label whose card should be as wide as its text has to switch
    // it off again.
    label->setWordWrap(true);
    return label;
}

void useSecondary(QLabel *label)
{
    setTextColor(label, secondaryText);
}

// The regular glass material: the surface colour, slightly translucent,
// with a hairline.
void paintGlass(QPainter &painter, const QWidget *widget, const QRectF &rect, qreal radius)
{
    // Callers turn on antialiasing before they call this, otherwise the rounded corners come out
    // jagged.
    QColor fill = resolve(Color::kippetSurface, widget);
    fill.setAlphaF(0.94);
    paintPanel(painter, rect, radius, fill, resolve(Color::kippetHairline, widget));
}

// A widget of its own, so that the glass lies behind the symbol and labels that are its children.
// It adds no signals or slots and so needs no Q_OBJECT.
class GlassCard : public QWidget {
public:
    GlassCard(qreal radius, QWidget *parent)
        : QWidget(parent)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlass(painter, this, QRectF(rect()), m_radius);
    }

private:
    qreal m_radius;
};
} // namespace

DetailPlaceholder::DetailPlaceholder(int appCount, QWidget *parent)
    : QWidget(parent)
    , m_appCount(appCount)
    , m_stack(new TicketStack(0.8, this))
    , m_title(plainLabel(QStringLiteral("Choose a live app"), TextStyle::Title2, QFont::Bold, this))
    , m_message(plainLabel(detailPlaceholderMessage(appCount), TextStyle::Callout, QFont::Normal, this))
{
    // The cap makes the long message wrap into a narrow column; the centred row then keeps that
    // column in the middle of a wide pane.
    m_message->setMaximumWidth(380);
    useSecondary(m_message);
    auto *text = new QVBoxLayout;
    text->setSpacing(8);
    text->addLayout(centredRow(m_title));
    text->addLayout(centredRow(m_message));
    // Installed on the widget at once, whereas the text layout above has no parent until addLayout
    // below hands it to this column.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(22);
    // Equal stretches at both ends keep the tickets and the text vertically centred at any height.
    column->addStretch(1);
    column->addWidget(m_stack, 0, Qt::AlignHCenter);
    column->addLayout(text);
    column->addStretch(1);
    useKitPalette(this);
}

void DetailPlaceholder::setAppCount(int appCount)
{
    // Only the message depends on the count; the title stays. QLabel schedules its own repaint and
    // relayout, so no update call is needed.
    m_appCount = appCount;
    m_message->setText(detailPlaceholderMessage(appCount));
}

void DetailPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), resolve(Color::kippetCanvas, this));
}

// The symbol is created as a child of the card, so m_card has to stay declared before m_symbol in
// the class: members are initialised in declaration order.
DropTargetOverlay::DropTargetOverlay(QWidget *parent)
    : QWidget(parent)
    , m_card(new GlassCard(24, this))
    , m_symbol(new KippetSymbol(QStringLiteral("square.and.arrow.down.fill"), Color::kippetAccent, 38, m_card))
{
    // Never a target of input: clicks and the drop go to the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAcceptDrops(false);
    setFocusPolicy(Qt::NoFocus);
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_symbol->setBouncing(true);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(10);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    auto *title = plainLabel(QStringLiteral("Drop to import codes"), TextStyle::Title3, QFont::DemiBold, m_card);
    auto *subtitle =
        plainLabel(QStringLiteral("App Store Connect offer-code exports"), TextStyle::Callout, QFont::Normal, m_card);
    // Short fixed texts: the card is as wide as they are.
    title->setWordWrap(false);
    subtitle->setWordWrap(false);
    column->addWidget(title);
    useSecondary(subtitle);
    column->addWidget(subtitle);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(m_card, 0, Qt::AlignCenter);
    outer->addStretch(1);
    useKitPalette(this);
}

void DropTargetOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = resolve(Color::kippetAccent, this);
    // At 8 percent the accent only tints the window, whose content stays readable beneath.
    wash.setAlphaF(0.08);
    painter.fillRect(rect(), wash);
    // Dashed outline 14 in from every edge, drawn inside the shape.
    QPen pen(resolve(Color::kippetAccent, this), 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // With the 3 wide pen this gives dashes of 10 and gaps of 8. The flat cap adds nothing to a
    // dash; a wider pen would need new divisors to keep these lengths.
    pen.setDashPattern({10.0 / 3, 8.0 / 3}); // in units of the pen's width
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so half the pen, 1.5, is added to the inset of 14. In a 400
    // by 300 overlay the path is 369 by 269, and the outer edge of the line lies exactly 14 from
    // the border.
    const QRectF outline = QRectF(rect()).adjusted(14 + 1.5, 14 + 1.5, -14 - 1.5, -14 - 1.5);
    // The path's radius is smaller by the same 1.5, which gives the outer edge of the line a
    // radius of 28.
    painter.drawRoundedRect(outline, 28 - 1.5, 28 - 1.5);
}

ImportProgressCard::ImportProgressCard(QWidget *parent)
    : QWidget(parent)
    , m_indicator(new QProgressBar(this))
    , m_status(plainLabel(importProgressLabel(std::nullopt), TextStyle::Body, QFont::Normal, this))
    , m_queued(plainLabel(QString(), TextStyle::Caption, QFont::Normal, this))
{
    m_indicator->setRange(0, 0); // indeterminate
    m_indicator->setTextVisible(false);
    m_indicator->setFixedHeight(8);
    // The bar shows no text of its own, so a screen reader gets the status as its name.
    // setProgress has to renew it with each new status.
    m_indicator->setAccessibleName(m_status->text());
    useSecondary(m_queued);
    // The layout leaves out a hidden label, so the card shows no gap until something is queued.
    m_queued->hide();
    setFixedWidth(320);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(10);
    column->addWidget(m_indicator);
    column->addWidget(m_status);
    column->addWidget(m_queued);
    useKitPalette(this);
}

void ImportProgressCard::setProgress(const std::optional<QString> &status, int queued)
{
    // The status quotes the file's name.
    m_status->setText(kit::outsideDisplayText(importProgressLabel(status)));
    // Read back from the label, so the spoken name matches the text on screen and not the raw
    // status.
    m_indicator->setAccessibleName(m_status->text());
    const auto queuedText = importQueuedText(queued);
    m_queued->setText(queuedText.value_or(QString()));
    m_queued->setVisible(queuedText.has_value());
    // The width is fixed at 320, so this changes only the height, as the status wraps or the queue
    // line comes and goes.
    adjustSize();
}

void ImportProgressCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlass(painter, this, QRectF(rect()), 22);
}

} // namespace kippet::shell

#include "moc_Overlays.cpp"
