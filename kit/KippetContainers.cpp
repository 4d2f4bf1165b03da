/*
 * Builds the containers a screen is assembled from: labels, panels, a scrolling page, callouts,
 * toasts, a button bar and a number row. Painted colours are resolved inside the paint events,
 * while palettes and style sheets that hold fixed colours are applied again through
 * followAppearance. Widgets with wrapping text work out their height from a width, and use the
 * same arithmetic again to place or paint the text. A toast has to be positioned by its owner
 * before appear(), which takes that position as its resting place. In the count row, typing and
 * the step buttons both end in setValue, which updates the field before it signals.
 */
#include "kit/KippetContainers.h"

#include "kit/KippetMotion.h"
#include "kit/OutsideText.h"

#include "kit/KippetButtons.h"
#include "kit/KippetSymbol.h"
#include "platform/symbols/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kippet::kit {

namespace {
constexpr qreal toastShadowRadius = 16;
constexpr int toastShadowDrop = 6;
} // namespace

// Adds the downward shift to the blur margin, so one figure also covers the bottom side, where the
// shadow reaches farthest.
int KippetToast::shadowRoom() { return shadowMargin(toastShadowRadius) + toastShadowDrop; }

// --- Elided label -------------------------------------------------------------

KippetElidedLabel::KippetElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QLabel(text, parent)
    , m_mode(mode)
{
    // Plain text keeps QLabel's size hints in step with paintEvent, which draws the characters as
    // they are and interprets no markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Remembers the wrapped height for each width asked, since a layout may ask for the same widths
// many times in one pass. The results hold only while everything in Measured stays the same.
int KippetWrappedLabel::heightForWidth(int width) const
{
    // Measured describes text alone, so a label showing a picture or a movie bypasses the kept
    // heights; otherwise a changed picture could get an old height.
    if (!pixmap().isNull() || movie())
        return QLabel::heightForWidth(width);
    Measured now{text(), font(), contentsMargins(), margin(), indent(), wordWrap(), textFormat(), alignment()};
    // A change of text, font, margins, wrapping or alignment makes all kept heights wrong at once,
    // so the whole table goes, not just the entry for this width.
    if (!(now == m_measured)) {
        m_measured = std::move(now);
        m_heights.clear();
    }
    const auto kept = m_heights.constFind(width);
    if (kept != m_heights.cend())
        return *kept;
    const int height = QLabel::heightForWidth(width);
    // Bounds the table while a window is dragged through many widths: with 32 heights kept, the
    // next new width empties it and becomes its first entry.
    if (m_heights.size() >= 32)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QString KippetElidedLabel::shownText() const
{
    // Elides to the present width at each call, so the result changes with a resize and nothing
    // has to be stored or refreshed.
    return QFontMetricsF(font()).elidedText(text(), m_mode, contentsRect().width());
}

// Lets a layout squeeze the label far below its text width, which is what makes eliding happen;
// QLabel's own minimum would hold an unwrapped text at full width.
QSize KippetElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void KippetElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Drawing by hand bypasses QLabel's painting, so the pen takes the palette colour of the
    // foreground role; a colour set through the palette still shows.
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

// --- Backdrop ---------------------------------------------------------------

KippetBackdrop::KippetBackdrop(QWidget *parent)
    : QWidget(parent)
{
    useKitPalette(this);
}

void KippetBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is looked up at each paint, so after a change of appearance a repaint is enough.
    painter.fillRect(rect(), resolve(Color::kippetCanvas, this));
}

// --- Divider ----------------------------------------------------------------

KippetDivider::KippetDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor KippetDivider::lineColor() const { return resolve(Color::kippetHairline, this); }

void KippetDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), lineColor());
}

// --- Card -------------------------------------------------------------------

KippetCard::KippetCard(qreal padding, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    // Layout margins are whole pixels, so a fractional padding is rounded: 12.5 becomes 13 on all
    // four sides.
    const int p = qRound(padding);
    m_layout->setContentsMargins(p, p, p, p);
    m_layout->setSpacing(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    useKitPalette(this);
}

void KippetCard::addWidget(QWidget *widget) { m_layout->addWidget(widget); }

void KippetCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintPanel(painter, rect(), cornerRadius, resolve(Color::kippetSurface, this), resolve(Color::kippetHairline, this));
}

// --- Page -------------------------------------------------------------------

namespace {
// The page's scrolled content. The scroll area takes a content's least
// height as the least it may be; for wrapped texts that is their height at
// their narrowest, far taller than at the page's width, so the least height
// here is the height at the width the page shows.
class PageCanvas final : public QWidget {
public:
    QSize minimumSizeHint() const override
    {
        // Starts from the layout's ordinary minimum and only ever lowers its height. If that
        // minimum is 200 by 900 and the viewport is 600 wide, where the layout needs 320, the
        // result is 200 by 320.
        QSize hint = QWidget::minimumSizeHint();
        if (layout() && layout()->hasHeightForWidth()) {
            // Inside a scroll area the parent is the viewport, whose width is already current when
            // the canvas itself has not been resized yet. Without a parent the canvas falls back
            // on its own width.
            const int shown = parentWidget() ? parentWidget()->width() : width();
            // The width asked about is never below the minimum width, because the canvas cannot be
            // laid out narrower than that.
            hint.setHeight(std::min(hint.height(), layout()->totalHeightForWidth(std::max(shown, hint.width()))));
        }
        return hint;
    }
};
} // namespace

// Wraps content in a canvas without margins so that it gets the same least-height rule as a page.
// The canvas becomes the parent of content but has no parent itself, so the caller must hand it to
// a scroll area or otherwise own it.
QWidget *fittingScrollContent(QWidget *content)
{
    auto *canvas = new PageCanvas;
    auto *layout = new QVBoxLayout(canvas);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return canvas;
}

KippetPage::KippetPage(qreal maxWidth, qreal headerHeight, QWidget *parent)
    : QScrollArea(parent)
    , m_headerHeight(headerHeight)
{
    setFrameShape(QFrame::NoFrame);
    // The canvas follows the viewport's width, which lets wrapped texts reflow; with the
    // horizontal bar off, content that cannot get narrow enough is cut at the side.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useKitPalette(this);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);

    auto *canvas = new PageCanvas;
    canvas->setBackgroundRole(QPalette::Window);
    canvas->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(canvas);
    // These margins belong to the canvas, so they scroll away with the content and do not stay as
    // a fixed frame.
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(0);
    m_column = new QWidget(canvas);
    m_column->setMaximumWidth(qRound(maxWidth));
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    m_layout->setAlignment(Qt::AlignTop);
    // The two empty stretches centre the column once it reaches its maximum width. With a viewport
    // of 1000 and a maximum of 600, 968 remain inside the margins and each side takes 184; in a
    // narrow viewport the column gets all of the width.
    row->addStretch(0);
    row->addWidget(m_column, 1, Qt::AlignTop);
    row->addStretch(0);
    // The scroll area takes ownership here. The canvas needs its layout before this call, or Qt
    // would not size and show the content properly.
    setWidget(canvas);

    // A thin flat bar in the kit's colours: no arrow buttons, no groove.
    const auto styleScrollBar = [this] {
        // A style sheet holds literal colour values and does not follow the palette, so the sheet
        // has to be built again with fresh names at each change of appearance.
        const QString handle = resolve(secondaryText, this).name();
        const QString active = resolve(Color::kippetInk, this).name();
        // The first arg fills %1 with the width and the second fills %2 and %3 with the colours.
        // Qt replaces the lowest markers first, so the order of the calls matters.
        verticalScrollBar()->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }"
            "QScrollBar::handle:vertical { background: %2; min-height: 32px; margin: 2px; border-radius: 3px; }"
            "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %3; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                                                 .arg(scrollBarWidth)
                                                 .arg(handle, active));
    };
    styleScrollBar();
    followAppearance(this, styleScrollBar);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &KippetPage::scrolled);
}

void KippetPage::addWidget(QWidget *widget) { m_layout->addWidget(widget); }

// Turns a stream of scroll offsets into one signal per crossing. With a header height of 44,
// moving through 43, 44, 45 and 46 signals true once, at 45; returning to 44 signals false.
void KippetPage::scrolled(int offset)
{
    // The top inset of the content is part of the layout, so the offset
    // alone measures how far the content has moved.
    const bool past = offset > m_headerHeight;
    if (past == m_scrolledPastHeader)
        return;
    // Stored before the signal, so a slot that reads the state sees the new value and a nested
    // scroll compares against it.
    m_scrolledPastHeader = past;
    Q_EMIT scrolledPastHeaderChanged(past);
}

// --- Section title ----------------------------------------------------------

KippetSectionTitle::KippetSectionTitle(const QString &title, const std::optional<QString> &symbol,
                                       const std::optional<QString> &trailing, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_trailing(new QLabel(this))
    , m_symbol(symbol)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    m_title->setTextFormat(Qt::PlainText);
    setTextStyle(m_title, TextStyle::Headline);
    m_title->setAccessibleName(title);
    m_trailing->setTextFormat(Qt::PlainText);
    setTextStyle(m_trailing, TextStyle::Subheadline);
    row->addWidget(m_title, 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(m_trailing, 0, Qt::AlignBottom);
    setTextColor(m_title, Color::kippetInk);
    setTextColor(m_trailing, secondaryText);
    // Goes through the setter so that a missing trailing text hides its label from the start.
    setTrailing(trailing);
    // Has to come after both setTextStyle calls, because the margins are computed from the
    // descents of the final fonts.
    alignBaselines();
    connect(&KippetMotion::instance(), &KippetMotion::textScaleChanged, this, &KippetSectionTitle::alignBaselines);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString KippetSectionTitle::title() const { return m_title->text(); }

void KippetSectionTitle::setTrailing(const std::optional<QString> &trailing)
{
    // No value hides the label, while an empty string leaves it visible but blank; the two are not
    // the same to this method.
    m_trailingText = trailing;
    m_trailing->setText(trailing.value_or(QString()));
    m_trailing->setVisible(trailing.has_value());
}

void KippetSectionTitle::alignBaselines()
{
    // Both texts sit on the row's bottom; lifting the one with the smaller
    // descent puts them on one baseline.
    const int titleDescent = QFontMetrics(m_title->font()).descent();
    const int trailingDescent = QFontMetrics(m_trailing->font()).descent();
    // At most one of the two margins is above zero. With descents of 5 for the title and 4 for the
    // trailing text, the trailing label gets 1 pixel below it and the title none.
    m_title->setContentsMargins(0, 0, 0, std::max(0, trailingDescent - titleDescent));
    m_trailing->setContentsMargins(0, 0, 0, std::max(0, titleDescent - trailingDescent));
}

// --- Callout ----------------------------------------------------------------

namespace {
constexpr int calloutInset = 4;
constexpr int calloutSpacing = 6;
} // namespace

KippetCallout::KippetCallout(const QString &text, const QString &symbol, const DynamicColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(text, this))
{
    // The symbol's size follows the callout font, so it matches the text beside it; the handler
    // below repeats this when the text scale changes.
    m_symbol = new KippetSymbol(symbol, tint, symbolPixelSize(fontFor(TextStyle::Callout)), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    setTextStyle(m_label, TextStyle::Callout);
    connect(&KippetMotion::instance(), &KippetMotion::textScaleChanged, this, [this] {
        m_symbol->setPixelSize(symbolPixelSize(m_label->font()));
        // A new symbol size changes the height for a given width, and the parent layout asks again
        // only when told.
        updateGeometry();
    });
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(m_label, Color::kippetInk);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a parent layout would not call heightForWidth, and a text wrapped at a
    // narrow width would be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void KippetCallout::setText(const QString &text)
{
    m_label->setText(text);
    updateGeometry();
    // Placed directly, since a new text that leaves the widget's size as it was brings no resize
    // event, yet the label may need another height.
    placeChildren();
}

QString KippetCallout::text() const { return m_label->text(); }

// Computes the positions and the total height together, so the height reported to a layout and the
// geometry set on the children cannot disagree.
KippetCallout::Placement KippetCallout::place(int width) const
{
    const int side = m_symbol->sizeHint().height();
    const int textX = side + calloutSpacing;
    // Keeps the wrap width positive when the callout is narrower than its symbol and gap.
    const int textWidth = std::max(1, width - textX);
    // The symbol's centre sits on the middle of the first line's capitals.
    const QFontMetricsF metrics(m_label->font());
    // With an ascent of 15 and a capital height of 12 the middle lies 9 below the text's top. A
    // symbol of side 20 then gets an offset of -1, one of side 14 an offset of 2.
    const qreal firstLineMiddle = metrics.ascent() - metrics.capHeight() / 2;
    const int symbolOffset = qRound(firstLineMiddle - side / 2.0); // from the text's top
    // A symbol reaching above the text pushes the text down, so neither enters the inset: an
    // offset of -1 gives a label top of 5 and a symbol top of 4, an offset of 2 gives 4 and 6.
    const int labelTop = calloutInset + std::max(0, -symbolOffset);
    const int symbolTop = labelTop + symbolOffset;
    const int labelHeight = m_label->heightForWidth(textWidth);
    // Whichever reaches lower, text or symbol, sets the bottom, so a single short line beside a
    // tall symbol still leaves room for the symbol.
    const int height = std::max(labelTop + labelHeight, symbolTop + side) + calloutInset;
    return {QRect(0, symbolTop, side, side), QRect(textX, labelTop, textWidth, labelHeight), height};
}

QSize KippetCallout::sizeHint() const
{
    const int side = m_symbol->sizeHint().width();
    // The preferred text width stops at 360, so a long message asks for more lines and not for a
    // very wide row.
    const int width = side + calloutSpacing + std::min(m_label->sizeHint().width(), 360);
    return {width, heightForWidth(width)};
}

QSize KippetCallout::minimumSizeHint() const
{
    // Leaves 60 pixels for text at the narrowest; the height returned is the one needed at that
    // width, so it can be much taller than the usual one.
    const int width = m_symbol->sizeHint().width() + calloutSpacing + 60;
    return {width, heightForWidth(width)};
}

int KippetCallout::heightForWidth(int width) const { return place(width).height; }

void KippetCallout::resizeEvent(QResizeEvent *) { placeChildren(); }

void KippetCallout::placeChildren()
{
    const Placement placement = place(width());
    m_symbol->setGeometry(placement.symbol);
    m_label->setGeometry(placement.label);
}

// --- Toast ------------------------------------------------------------------

namespace {
constexpr int toastInsetX = 16;
constexpr int toastInsetY = 11;
constexpr int toastSpacing = 6;
QFont toastFont() { return fontFor(TextStyle::Callout, QFont::DemiBold); }
qreal toastSymbolSide() { return symbolPixelSize(toastFont()); }
} // namespace

KippetToast::KippetToast(const QString &text, const QString &symbol, const DynamicColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_text(outsideDisplayText(text, 1000))
    , m_symbol(symbol)
    , m_tint(tint)
    , m_effect(new SoftShadowEffect(QColor(0, 0, 0, 46), toastShadowRadius, QPointF(0, toastShadowDrop), this))
{
    // The panel is a capsule, so the corners of the widget's rectangle must stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setGraphicsEffect(m_effect);
    setAccessibleName(m_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    followAppearance(this, [this] { update(); });
}

void KippetToast::setText(const QString &text)
{
    // Messages quote names from outside: bounded and kept plain.
    m_text = outsideDisplayText(text, 1000);
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

QStringList KippetToast::shownLines() const
{
    // Takes the same width sum and wrapping arguments as heightForWidth; if one changes, the other
    // must too, or the painted lines would not fit the height. A toast 300 wide with a symbol of
    // 18 leaves 244 for text.
    const qreal textWidth = width() - 2 * toastInsetX - toastSymbolSide() - toastSpacing;
    return wrappedLines(m_text, toastFont(), textWidth, 2);
}

QSize KippetToast::sizeHint() const
{
    const QFontMetricsF metrics(toastFont());
    const qreal natural = metrics.horizontalAdvance(m_text) + toastSymbolSide() + toastSpacing + 2 * toastInsetX;
    // Rounds up and adds a spare pixel so that rounding does not wrap a text that just fits: 240.2
    // gives 242. Beyond 520 the text has to wrap.
    const int w = std::min(qCeil(natural) + 1, 520);
    return {w, heightForWidth(w)};
}

int KippetToast::heightForWidth(int width) const
{
    const qreal textWidth = width - 2 * toastInsetX - toastSymbolSide() - toastSpacing;
    // An empty message counts as one line, so the toast keeps a usable height. Two lines with a
    // spacing of 18.5 and a symbol of 18 give 37 plus 22, which is 59.
    const int lines = std::max<qsizetype>(1, wrappedLines(m_text, toastFont(), textWidth, 2).size());
    const qreal textHeight = lines * QFontMetricsF(toastFont()).lineSpacing();
    return qCeil(std::max(textHeight, toastSymbolSide())) + 2 * toastInsetY;
}

void KippetToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The desktop offers no glass material; a slightly translucent surface
    // in a capsule stands in for it.
    QColor glass = resolve(Color::kippetSurface, this);
    glass.setAlphaF(0.94f);
    // Half the height as the corner radius gives fully round ends, whether the toast holds one
    // line or more.
    paintPanel(painter, r, r.height() / 2, glass, resolve(Color::kippetHairline, this));

    const QFont f = toastFont();
    const QFontMetricsF metrics(f);
    const QStringList lines = shownLines();
    const qreal textHeight = lines.size() * metrics.lineSpacing();
    const qreal side = toastSymbolSide();
    const qreal x = toastInsetX;
    // The text block is centred as a whole, and the symbol is then centred on its first line, not
    // on the block. In a height of 60, two lines of 18 start at 12 and the symbol's middle is at
    // 21.
    const qreal top = r.center().y() - textHeight / 2;
    QRectF glyph(x, 0, side, side);
    glyph.moveCenter(QPointF(x + side / 2, top + metrics.lineSpacing() / 2));
    symbols::paint(painter, glyph, m_symbol, resolve(m_tint, this), symbols::semiboldWeight);
    painter.setFont(f);
    painter.setPen(resolve(Color::kippetInk, this));
    // drawText at a point places the baseline, so the ascent is added to each line's top.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(x + side + toastSpacing, top + i * metrics.lineSpacing() + metrics.ascent()), lines[i]);
}

void KippetToast::appear() { animate(true); }
void KippetToast::disappear() { animate(false); }

// Runs both directions through one animation group. Calling it during a motion stops that motion
// first and starts the new one from state read here.
void KippetToast::animate(bool in)
{
    // Read before stop(), after which the group would no longer count as running.
    const bool wasMoving = m_motion && m_motion->state() == QAbstractAnimation::Running;
    if (m_motion)
        m_motion->stop();
    // Under reduced motion the toast is just shown or hidden; the opacity is put back to 1 because
    // an earlier fade may have left it lower.
    if (KippetMotion::instance().reduceMotion()) {
        m_effect->setOpacity(1);
        setVisible(in);
        return;
    }
    // The toast rests where its screen put it; it travels from above the
    // top edge of its parent.
    if (!m_restPos || (in && !wasMoving))
        m_restPos = pos();
    // Appearing from standstill takes the current position as the resting place. During a motion
    // pos() is a point on the way, so the place kept from before is used instead.
    const QPoint rest = *m_restPos;
    // One full height above the parent's top edge: a toast 44 high resting at (40, 12) travels
    // from or to (40, -44).
    const QPoint above(rest.x(), -height());
    if (!m_motion)
        m_motion = new QParallelAnimationGroup(this);
    // Deletes the two animations of the previous run; otherwise they would play along with the new
    // pair.
    m_motion->clear();
    auto *move = new QPropertyAnimation(this, "pos", m_motion);
    move->setDuration(250);
    move->setEasingCurve(QEasingCurve::OutCubic);
    // Leaving starts from the present position, and below from the present opacity, so a toast
    // dismissed while still arriving turns back without a jump.
    move->setStartValue(in ? above : pos());
    move->setEndValue(in ? rest : above);
    auto *fade = new QPropertyAnimation(m_effect, "opacity", m_motion);
    fade->setDuration(250);
    fade->setStartValue(in ? 0.0 : m_effect->opacity());
    fade->setEndValue(in ? 1.0 : 0.0);
    m_motion->addAnimation(move);
    m_motion->addAnimation(fade);
    // Drops the handler of an earlier disappear(); left connected, it would hide the toast at the
    // end of the next appear().
    disconnect(m_motion, &QAbstractAnimation::finished, this, nullptr);
    if (!in) {
        connect(m_motion, &QAbstractAnimation::finished, this, [this, rest] {
            hide();
            // Returned to its resting place while hidden, because the next appear() reads pos() as
            // the place to rest. The class name is needed since the local variable move hides the
            // method.
            QWidget::move(rest);
        });
    }
    show();
    m_motion->start();
}

// --- Action bar -------------------------------------------------------------

KippetActionBar::KippetActionBar(QWidget *parent)
    : QWidget(parent)
{
    useKitPalette(this);
    // Set on the bar itself, where buttons inside it look up whether to take the whole width.
    setFullWidthButtons(this, true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(0);
    m_column = new QWidget(this);
    m_column->setMaximumWidth(520);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    row->addStretch(0);
    row->addWidget(m_column, 1);
    row->addStretch(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KippetActionBar::addWidget(QWidget *widget)
{
    m_layout->addWidget(widget, 0, Qt::AlignHCenter);
    // The widget has to learn about its new surroundings before its size policy is read below,
    // since a button may change that policy in response. An item with a horizontal alignment keeps
    // its natural width, so the alignment is cleared for those that expand.
    notifyEnvironmentChanged(widget);
    // A full-width button fills the column; anything else stays centred.
    if (widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)
        m_layout->setAlignment(widget, Qt::Alignment());
}

void KippetActionBar::addLayout(QBoxLayout *layout)
{
    m_layout->addLayout(layout);
    // The layout's widgets become children of the column, so the notice goes there. Widgets put
    // into the layout after this call get no notice from here.
    notifyEnvironmentChanged(m_column);
}

void KippetActionBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), resolve(Color::kippetCanvas, this));
}

// --- Count row --------------------------------------------------------------

namespace {
constexpr int countControlHeight = 30;

// A kit panel (surface, hairline, corner radius) behind its children; the
// border turns accent while something inside has the keyboard focus.
class CountPanel final : public QWidget {
public:
    explicit CountPanel(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedHeight(countControlHeight);
        // Focus moves between child widgets without any event reaching the panel, so it listens to
        // the application and repaints; passing this as context ends the connection with the
        // panel.
        connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QWidget *focus = QApplication::focusWidget();
        const bool focused = focus && isAncestorOf(focus);
        paintPanel(painter, rect(), cornerRadius, resolve(Color::kippetSurface, this),
                   resolve(focused ? Color::kippetAccent : Color::kippetHairline, this));
    }
};
} // namespace

// Raises a maximum below the minimum to the minimum, so 5 to 3 becomes 5 to 5, but takes the
// starting value as given even when it lies outside.
KippetCountRow::KippetCountRow(const QString &title, int value, int minimum, int maximum, bool showsStepper,
                               QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_minimum(minimum)
    , m_maximum(std::max(minimum, maximum))
    , m_label(new QLabel(title, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label);
    row->addStretch(1);
    auto *controls = new QHBoxLayout;
    controls->setSpacing(10);

    auto *fieldPanel = new CountPanel(this);
    fieldPanel->setFixedWidth(64);
    auto *fieldRow = new QHBoxLayout(fieldPanel);
    fieldRow->setContentsMargins(6, 0, 8, 0);
    m_field = new QLineEdit(fieldPanel);
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_field->setAccessibleName(title);
    fieldRow->addWidget(m_field);
    m_label->setBuddy(m_field);
    controls->addWidget(fieldPanel);

    if (showsStepper) {
        auto *stepperPanel = new CountPanel(this);
        auto *buttons = new QHBoxLayout(stepperPanel);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        m_minus = new KippetStepperButton(QStringLiteral("minus"), QSize(28, countControlHeight), stepperPanel);
        m_plus = new KippetStepperButton(QStringLiteral("plus"), QSize(28, countControlHeight), stepperPanel);
        m_minus->setAccessibleName(QStringLiteral("Decrement ") + title);
        m_plus->setAccessibleName(QStringLiteral("Increment ") + title);
        buttons->addWidget(m_minus);
        buttons->addWidget(m_plus);
        controls->addWidget(stepperPanel);
        // A value outside the range moves one step at a time, not straight to a bound: in a range
        // of 0 to 10, plus takes -5 to -4 and does nothing at 15, while minus takes 15 to 14. The
        // comparison also keeps the addition from overflowing.
        connect(m_plus, &QAbstractButton::clicked, this, [this] {
            if (m_value < m_maximum)
                setValue(std::min(m_value + 1, m_maximum));
        });
        connect(m_minus, &QAbstractButton::clicked, this, [this] {
            if (m_value > m_minimum)
                setValue(std::max(m_minimum, m_value - 1));
        });
    }
    row->addLayout(controls);
    // Finishing can be reported on Return and again when the focus leaves; the second commit
    // stores the same value, so it sends no further valueChanged.
    connect(m_field, &QLineEdit::editingFinished, this, [this] { commitText(m_field->text()); });

    // Kit colours whatever holds the row.
    setTextColor(m_label, Color::kippetInk);
    followAppearance(this, [this] {
        m_field->setPalette(kitFieldPalette(schemeFor(this)));
        update();
    });
    // Comes last because it fills the field and enables the buttons, which must exist by then.
    refresh();
}

KippetCountRow::~KippetCountRow()
{
    // The field reports finished editing when a closing window takes its
    // focus; this row is half destroyed by then.
    m_field->disconnect(this);
}

// Stores the value without limiting it to the range. The field is refreshed even when nothing
// changed, while the signal is sent only for a real change and after the field shows it.
void KippetCountRow::setValue(int value)
{
    const bool changed = value != m_value;
    m_value = value;
    refresh();
    if (changed)
        Q_EMIT valueChanged(m_value);
}

// Leaves the value alone and sends no signal: with a value of 8 and a new range of 0 to 5, the
// value stays 8, plus is disabled and minus stays enabled.
void KippetCountRow::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    // Only the buttons follow the range: a number being typed stays.
    if (m_plus) {
        m_plus->setEnabled(m_value < m_maximum);
        m_minus->setEnabled(m_value > m_minimum);
    }
}

void KippetCountRow::commitText(const QString &text)
{
    // Parsed with the same locale that refresh() formats with, so a number shown with group
    // separators can be read back.
    const auto number = parseTypedInteger(text, locale());
    // Stored as typed; only a number beyond what the value can hold is
    // limited to the nearest it can.
    if (number)
        setValue(int(std::clamp<qint64>(*number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    // For text that is not a number this puts the current value back into the field, since
    // setValue was not called.
    refresh();
}

void KippetCountRow::refresh()
{
    const QString shown = locale().toString(m_value);
    // Setting the text would move the cursor and clear the selection and undo history, so it is
    // skipped when the field already shows the right number.
    if (m_field->text() != shown)
        m_field->setText(shown);
    // Both buttons are created together, so testing one covers both; a row without a stepper has
    // neither.
    if (m_plus) {
        m_plus->setEnabled(m_value < m_maximum);
        m_minus->setEnabled(m_value > m_minimum);
    }
}

void KippetCountRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The digits and separators depend on the locale, so 1200 may have to change from 1,200 to
    // 1.200; a number still being typed is replaced by the stored value.
    if (event->type() == QEvent::LocaleChange)
        refresh();
}

} // namespace kippet::kit

#include "moc_KippetContainers.cpp"
