/*
 * Draws and runs the kit's buttons, a number stepper and a combo box that shortens its text.
 * KippetButtonLabelStyle measures and paints symbol and title for both the plain label and the
 * action button. KippetButtonBase keeps the press, hover and focus state, from which its
 * subclasses take opacity, fill and focus ring when they paint. In KippetStepper m_value is the
 * source of truth: the arrows and typed text go through setValue(), and refresh() writes the
 * result back to the field and the arrows. QuantityControl puts a caption under a large stepper.
 */
#include "kit/KippetButtons.h"
#include "kit/KippetMotion.h"
#include "kit/KippetSpinner.h"

#include "kit/KippetSymbol.h"
#include "platform/symbols/Symbols.h"

#include <QEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLocale>
#include <QMenu>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QTimerEvent>
#include <QVariantAnimation>

#include <cmath>

#include <limits>

namespace kippet::kit {

namespace {

qreal labelSymbolSize(const QFont &font) { return symbolPixelSize(font, 0.8); }

} // namespace

// --- Label style ------------------------------------------------------------

QSizeF KippetButtonLabelStyle::size(const QFont &font, const QString &symbol, const QString &title)
{
    // An empty title still gets the font's line height, and the gap counts only between a symbol
    // and a title. A symbol alone is therefore as wide as its side.
    const QFontMetricsF metrics(font);
    qreal width = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    qreal height = metrics.height();
    if (!symbol.isEmpty()) {
        const qreal side = labelSymbolSize(font);
        width += side + (title.isEmpty() ? 0 : spacing);
        height = std::max(height, side);
    }
    return {width, height};
}

void KippetButtonLabelStyle::paint(QPainter &painter, const QRectF &rect, const QFont &font, const QColor &color,
                                   const QString &symbol, const QString &title, const SymbolReplace *replace)
{
    const QSizeF natural = size(font, symbol, title);
    QFont drawFont = font;
    QString text = title;
    // Shrinks the text down to 0.8 of its size before it is cut.
    if (natural.width() > rect.width() && !title.isEmpty()) {
        // The symbol and its gap keep their room; the title alone gives way. A title 100 wide with
        // room for 90 is drawn at factor 0.9 and fits. With room for 60 the factor stops at 0.8,
        // and the text, now about 80 wide, is cut to 60 with an ellipsis.
        const qreal symbolPart = natural.width() - QFontMetricsF(font).horizontalAdvance(title);
        const qreal room = std::max<qreal>(0, rect.width() - symbolPart);
        const qreal factor = std::max(0.8, room / QFontMetricsF(font).horizontalAdvance(title));
        drawFont = shrunkFont(font, factor);
        text = QFontMetricsF(drawFont).elidedText(title, Qt::ElideRight, room);
    }
    const QSizeF used = size(drawFont, symbol, text);
    // Content wider than the rect starts at its left edge instead of spilling out on both sides.
    qreal x = rect.center().x() - std::min(used.width(), rect.width()) / 2;
    const qreal cy = rect.center().y();
    painter.save();
    if (!symbol.isEmpty()) {
        const qreal side = labelSymbolSize(font);
        const QRectF symbolRect(x, cy - side / 2, side, side);
        const qreal weight = font.weight() >= QFont::DemiBold ? symbols::semiboldWeight : symbols::regularWeight;
        if (replace)
            replace->paint(painter, symbolRect, color, weight);
        else
            symbols::paint(painter, symbolRect, symbol, color, weight);
        x += side + (text.isEmpty() ? 0 : spacing);
    }
    if (!text.isEmpty()) {
        painter.setFont(drawFont);
        painter.setPen(color);
        const QFontMetricsF metrics(drawFont);
        painter.drawText(QPointF(x, cy + (metrics.ascent() - metrics.descent()) / 2), text);
    }
    painter.restore();
}

KippetButtonLabel::KippetButtonLabel(const QString &title, const QString &symbol, const QFont &font,
                                     const DynamicColor &color, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_symbol(symbol)
    , m_font(font)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(title);
    followAppearance(this, [this] { update(); });
}

// toSize() rounds to the nearest pixel and can lose up to half of one. The added pixel keeps
// paint() from shrinking a title that was given its full hint.
QSize KippetButtonLabel::sizeHint() const { return KippetButtonLabelStyle::size(m_font, m_symbol, m_title).toSize() + QSize(1, 1); }

QSize KippetButtonLabel::minimumSizeHint() const
{
    // The shortest label is the first character and an ellipsis. For a one-letter or empty title
    // that is wider than the full text, hence the min with sizeHint() below.
    const QString least = m_title.left(1) + QChar(0x2026);
    return {std::min(sizeHint().width(), KippetButtonLabelStyle::size(m_font, m_symbol, least).toSize().width() + 1),
            sizeHint().height()};
}

void KippetButtonLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    KippetButtonLabelStyle::paint(painter, rect(), m_font, resolve(m_color, this), m_symbol, m_title);
}

// --- Button base ------------------------------------------------------------

KippetButtonBase::KippetButtonBase(qreal pressedOpacity, QWidget *parent)
    : QPushButton(parent)
    , m_pressedOpacity(pressedOpacity)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::pressed, this, &KippetButtonBase::animatePressed);
    connect(this, &QAbstractButton::released, this, &KippetButtonBase::animatePressed);
    followAppearance(this, [this] { update(); });
}

// A disabled button is drawn at 0.4, whatever the press animation has reached.
qreal KippetButtonBase::drawOpacity() const { return isEnabled() ? m_pressOpacity : 0.4; }

void KippetButtonBase::animatePressed()
{
    // Qt clears the down state before it emits released, so one slot can serve both signals.
    const qreal target = isDown() ? m_pressedOpacity : 1.0;
    if (!m_press) {
        m_press = new QVariantAnimation(this);
        m_press->setDuration(150);
        m_press->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_pressOpacity = v.toReal();
            update();
        });
    }
    // Stopped before anything is set, so a running animation cannot overwrite the opacity that the
    // branch below sets at once.
    m_press->stop();
    if (KippetMotion::instance().reduceMotion() || !isVisible()) {
        m_pressOpacity = target;
        update();
        return;
    }
    // Starts from the opacity reached so far: a release at 0.85 goes from there back to 1.0
    // without a jump.
    m_press->setStartValue(m_pressOpacity);
    m_press->setEndValue(target);
    m_press->start();
}

void KippetButtonBase::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void KippetButtonBase::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    m_hovered = true;
    update();
}

void KippetButtonBase::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void KippetButtonBase::focusInEvent(QFocusEvent *event)
{
    // Window activation hands back the focus the button had before.
    const Qt::FocusReason reason = event->reason();
    // The flag remembers focus that came by Tab, Backtab or a shortcut. Other reasons, such as a
    // mouse click, clear it, and window activation leaves it as it was.
    if (reason != Qt::ActiveWindowFocusReason)
        m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QPushButton::focusInEvent(event);
    update();
}

void KippetButtonBase::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    update();
}

QColor KippetButtonBase::hoverFill(const QColor &fill, const QColor &content, bool surface) const
{
    if (!m_hovered || !isEnabled())
        return fill;
    // A surface takes a trace of its content. A coloured fill turns lighter
    // under dark content and darker under light content, so the content
    // reads at least as well as at rest.
    if (surface) {
        // A trace, but never so much that the content stops reading.
        qreal amount = 0.07;
        // Steps down from 0.07 by 0.01 until the contrast reaches 4.5. It stops at about 0.02 even
        // if the contrast is still lower, so a trace of hover remains.
        while (amount > 0.025 && contrastRatio(content, mixed(fill, content, amount)) < 4.5)
            amount -= 0.01;
        return mixed(fill, content, amount);
    }
    const bool darkContent = content.lightnessF() < fill.lightnessF();
    return mixed(fill, darkContent ? QColor(Qt::white) : QColor(Qt::black), 0.12);
}

void KippetButtonBase::paintFocus(QPainter &painter, qreal radius) const
{
    if (showsFocusRing())
        paintFocusRing(painter, rect(), radius, resolve(Color::kippetAccent, this), resolve(Color::kippetSurface, this));
}

// --- Action button ----------------------------------------------------------

KippetActionButton::KippetActionButton(const QString &title, const QString &symbol, KippetActionButtonStyle style,
                                       QWidget *parent)
    : KippetButtonBase(0.75, parent)
    , m_style(style)
    , m_symbol(new SymbolReplace(this, symbol))
{
    setText(title);
    environmentChanged();
}

void KippetActionButton::setButtonStyle(const KippetActionButtonStyle &style)
{
    m_style = style;
    update();
}

QString KippetActionButton::symbol() const { return m_symbol->symbol(); }

void KippetActionButton::setSymbol(const QString &symbol)
{
    // Must be worked out before the symbol is replaced. The symbol's side comes from the font, so
    // the size changes when a symbol appears or goes, not when one is swapped for another.
    const bool sizeChanges = symbol.isEmpty() != m_symbol->symbol().isEmpty();
    m_symbol->setSymbol(symbol);
    if (sizeChanges)
        updateGeometry();
}

void KippetActionButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    update();
}

namespace {
// Room between the busy spinner and the title.
constexpr qreal actionSpinnerSpacing = 8;
} // namespace

void KippetActionButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    turnSpinner();
    updateGeometry();
    update();
}

qreal KippetActionButton::spinnerSide() const { return std::round(QFontMetricsF(labelFont()).height()); }

void KippetActionButton::turnSpinner()
{
    // The timer runs just while there is motion to see. Its id doubles as the running flag, with 0
    // for none, so a repeated call does not start a second timer. With reduced motion a busy
    // button keeps its spinner, standing still.
    const bool turning = m_busy && isVisible() && !KippetMotion::instance().reduceMotion();
    if (turning && !m_spinnerTimer)
        m_spinnerTimer = startTimer(50);
    else if (!turning && m_spinnerTimer) {
        killTimer(m_spinnerTimer);
        m_spinnerTimer = 0;
    }
}

void KippetActionButton::timerEvent(QTimerEvent *event)
{
    // Timers of the Qt base classes arrive here too and must be passed on.
    if (event->timerId() != m_spinnerTimer) {
        KippetButtonBase::timerEvent(event);
        return;
    }
    // Twelve steps of 30 degrees, 50 ms apart, make one turn in about 0.6 s.
    m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    update();
}

QFont KippetActionButton::labelFont() const
{
    return fontFor(isCompact() ? TextStyle::Footnote : TextStyle::Subheadline, QFont::DemiBold);
}

QColor KippetActionButton::labelColor() const
{
    // A primary label stays white even when the button is destructive; there the fill takes the
    // danger colour instead.
    if (m_style.kind == KippetActionButtonStyle::Kind::Primary)
        return Qt::white;
    return resolve(m_destructive ? Color::kippetDanger : Color::kippetInk, this);
}

QColor KippetActionButton::fillColor() const
{
    if (m_style.kind == KippetActionButtonStyle::Kind::Secondary)
        return resolve(Color::kippetSurface, this);
    // The fill goes through fillUnderWhiteText() because labelColor() returns white for this kind.
    return fillUnderWhiteText(resolve(m_destructive ? Color::kippetDanger : m_style.tint, this));
}

QSize KippetActionButton::sizeHint() const
{
    const QSizeF label = KippetButtonLabelStyle::size(labelFont(), symbol(), text());
    const int inset = isCompact() ? 10 : 14;
    const int minHeight = isCompact() ? 30 : 40;
    const qreal busy = m_busy ? spinnerSide() + actionSpinnerSpacing : 0;
    // A regular button with a label 60.3 wide comes to 61 + 28 = 89 pixels and is at least 40
    // high. While busy it also makes room for the spinner and its gap, which is why setBusy()
    // calls updateGeometry().
    return {qCeil(label.width() + busy) + 2 * inset, std::max(minHeight, qCeil(label.height()) + 8)};
}

QSize KippetActionButton::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // Room for the text at 80 % before it is cut.
    return {std::min(hint.width(), qCeil(hint.width() * 0.8)), hint.height()};
}

void KippetActionButton::environmentChanged()
{
    // Only the kind of policy changes: a place kept while hidden stays kept.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    if (isFullWidth()) {
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        // Lifts a maximum width set earlier, which would stop the button from filling its row.
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        policy.setHorizontalPolicy(QSizePolicy::Fixed);
    }
    setSizePolicy(policy);
    updateGeometry();
    update();
}

bool KippetActionButton::event(QEvent *event)
{
    // Whether the button is compact or full width may differ under a new parent or after an
    // environment change, so policy and size are worked out again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish
        || event->type() == environmentChangeEventType())
        environmentChanged();
    const bool result = KippetButtonBase::event(event);
    // isVisible() already gives the new state when these events arrive, so turnSpinner() starts
    // the timer on show and ends it on hide.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        turnSpinner();
    return result;
}

void KippetActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawOpacity());
    const QRectF r = rect();
    const QColor label = labelColor();
    const QColor fill = hoverFill(fillColor(), label, m_style.kind == KippetActionButtonStyle::Kind::Secondary);
    if (m_style.kind == KippetActionButtonStyle::Kind::Primary) {
        QPainterPath body;
        body.addRoundedRect(r, cornerRadius, cornerRadius);
        painter.fillPath(body, fill);
    } else {
        paintPanel(painter, r, cornerRadius, fill, resolve(Color::kippetHairline, this));
    }
    const int inset = isCompact() ? 10 : 14;
    QRectF labelRect = r.adjusted(inset, 0, -inset, 0);
    if (m_busy) {
        // The spinner and the title, centred together.
        const qreal side = spinnerSide();
        const qreal titleWidth = KippetButtonLabelStyle::size(labelFont(), symbol(), text()).width();
        // In a label area 172 wide, a spinner of 17 and a title of 60 make a group of 17 + 8 + 60
        // = 85, starting 42.5 left of the centre. If the title is too long the group stops at the
        // area's width, and KippetButtonLabelStyle::paint() shrinks or cuts the title.
        const qreal group = std::min(labelRect.width(), side + actionSpinnerSpacing + titleWidth);
        const qreal left = labelRect.center().x() - group / 2;
        QColor track = label;
        track.setAlphaF(0.3f);
        paintSpinner(painter, QRectF(left, r.center().y() - side / 2, side, side), m_spinnerAngle, track, label);
        labelRect.setLeft(left + side + actionSpinnerSpacing);
        // setLeft() keeps the right edge where it was, so the width is set afterwards to make the
        // label end with the group.
        labelRect.setWidth(group - side - actionSpinnerSpacing);
    }
    KippetButtonLabelStyle::paint(painter, labelRect, labelFont(), label, symbol(), text(), m_symbol);
    paintFocus(painter, cornerRadius);
}

// --- Icon button ------------------------------------------------------------

KippetIconButton::KippetIconButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
    : KippetButtonBase(0.7, parent)
    , m_symbol(symbol)
{
    // The button shows no text, so this name is what a screen reader has to go by, and the tool
    // tip gives it to everyone else.
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setFixedSize(40, 40);
}

void KippetIconButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void KippetIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawOpacity());
    const QColor ink = resolve(Color::kippetInk, this);
    paintPanel(painter, rect(), cornerRadius, hoverFill(resolve(Color::kippetSurface, this), ink, true),
               resolve(Color::kippetHairline, this));
    const qreal side = symbolPixelSize(fontFor(TextStyle::Callout, QFont::DemiBold));
    QRectF glyph(0, 0, side, side);
    glyph.moveCenter(QRectF(rect()).center());
    symbols::paint(painter, glyph, m_symbol, ink, symbols::semiboldWeight);
    paintFocus(painter, cornerRadius);
}

// --- Stepper ----------------------------------------------------------------

KippetStepperButton::KippetStepperButton(const QString &symbol, const QSize &size, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setFixedSize(size);
    // Without a focus policy of its own, a clicked arrow leaves the keyboard focus in the number
    // field.
    setFocusPolicy(Qt::NoFocus);
}

void KippetStepperButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void KippetStepperButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

QColor KippetStepperButton::glyphColor() const
{
    return resolve(isEnabled() ? Color::kippetAccent : Color::kippetTertiaryInk, this);
}

void KippetStepperButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered && isEnabled()) {
        QPainterPath shade;
        shade.addRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 5, 5);
        painter.fillPath(shade, resolve(Color::kippetHairline, this));
    }
    // Set after the shade is drawn, so a press fades the glyph alone.
    if (isDown())
        painter.setOpacity(0.6);
    const qreal side = symbolPixelSize(fontFor(TextStyle::Footnote, QFont::Bold), 1.2);
    QRectF glyph(0, 0, side, side);
    glyph.moveCenter(QRectF(rect()).center());
    symbols::paint(painter, glyph, m_symbol, glyphColor(), symbols::boldWeight);
}

// Hands the new menu back through the reference for the caller to fill. The button is the menu's
// parent and deletes it, so the pointer must not be used after the button is gone.
KippetActionButton *makeMenuButton(const QString &title, const QString &symbol, QMenu *&menu, QWidget *parent)
{
    auto *button =
        new KippetActionButton(title, symbol, {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, parent);
    setControlSize(button, ControlSize::Small);
    // In a dialog, Return would otherwise be able to trigger this button as an automatic default.
    button->setAutoDefault(false);
    button->setAccessibleName(title);
    menu = new QMenu(button);
    useKitPalette(menu);
    button->setMenu(menu);
    return button;
}

int clampToRange(qint64 number, int minimum, int maximum)
{
    // Limits the number in 64 bits before narrowing it, so 5,000,000,000 with a maximum of 100
    // gives 100 and does not wrap. If minimum exceeds maximum, maximum wins.
    return int(std::min<qint64>(std::max<qint64>(minimum, number), maximum));
}

std::optional<qint64> parseTypedInteger(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The given locale is tried first, so its own digits and group separators are understood; the
    // C locale then takes plain digits that the first may refuse. Blank text, text that is no
    // whole number and numbers beyond 64 bits yield nullopt.
    qint64 number = locale.toLongLong(trimmed, &ok);
    if (ok)
        return number;
    number = QLocale::c().toLongLong(trimmed, &ok);
    if (ok)
        return number;
    return std::nullopt;
}

namespace {

// The number field: sized to its text between a minimum and a maximum.
class StepperField final : public QLineEdit {
public:
    StepperField(bool large, QWidget *parent)
        : QLineEdit(parent)
        , m_min(large ? 64 : 28)
        , m_max(large ? 120 : 48)
    {
        setFrame(false);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_MacShowFocusRect, false);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The width follows the text, so the layout has to ask for the size hint again after a
        // change.
        connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override
    {
        // In the small field, text 12 wide needs 20 and is raised to 28, while text 60 wide needs
        // 68 and is held at 48.
        const int textWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 8;
        return {std::clamp(textWidth, m_min, m_max), QLineEdit::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_min;
    int m_max;
};

} // namespace

// The value is stored as given, even outside the range; the limits apply to the arrows and to
// typed numbers. A maximum below the minimum is raised to the minimum.
KippetStepper::KippetStepper(int value, int minimum, int maximum, const QString &accessibilityName, bool large,
                             QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_minimum(minimum)
    , m_maximum(std::max(minimum, maximum))
    , m_large(large)
    , m_accessibilityName(accessibilityName)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QSize arrowSize = large ? QSize(48, 48) : QSize(34, 40);
    m_minus = new KippetStepperButton(QStringLiteral("minus"), arrowSize, this);
    m_field = new StepperField(large, this);
    m_plus = new KippetStepperButton(QStringLiteral("plus"), arrowSize, this);
    row->addWidget(m_minus, 0, Qt::AlignVCenter);
    row->addWidget(m_field, 0, Qt::AlignVCenter);
    row->addWidget(m_plus, 0, Qt::AlignVCenter);

    m_minus->setAccessibleName(QStringLiteral("Fewer ") + accessibilityName);
    m_plus->setAccessibleName(QStringLiteral("More ") + accessibilityName);
    m_field->setAccessibleName(QStringLiteral("Number of ") + accessibilityName);
    m_field->setPlaceholderText(QStringLiteral("Quantity"));
    setTextStyle(m_field, large ? TextStyle::Title2 : TextStyle::Subheadline, QFont::DemiBold);

    connect(m_minus, &QAbstractButton::clicked, this, &KippetStepper::stepDown);
    connect(m_plus, &QAbstractButton::clicked, this, &KippetStepper::stepUp);
    // Return or a loss of focus commits the typed text. Until then m_value keeps the old number,
    // and the arrows step from that.
    connect(m_field, &QLineEdit::editingFinished, this, [this] { commitText(m_field->text()); });

    setFixedHeight(large ? 48 : 40);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const auto applyPalette = [this] {
        m_field->setPalette(kitFieldPalette(schemeFor(this)));
        update();
    };
    applyPalette();
    followAppearance(this, applyPalette);
    refresh();
}

KippetStepper::~KippetStepper()
{
    // Closing a window takes the focus from the field, which then reports
    // that editing finished; by then this stepper is half destroyed and
    // has nothing left to store the text in.
    m_field->disconnect(this);
}

void KippetStepper::setValue(int value)
{
    // An unchanged value sends no signals, but the field may still need correcting: with the value
    // at its maximum of 100, a typed 250 is limited to 100 and has to be replaced on screen.
    if (value == m_value) {
        refresh();
        return;
    }
    m_value = value;
    refresh();
    // Emitted after m_value and the field are up to date, so a slot that asks the stepper finds
    // the new state.
    Q_EMIT valueChanged(m_value);
    Q_EMIT selectionFeedback();
}

void KippetStepper::setRange(int minimum, int maximum)
{
    // m_value stays as it is and no signal is sent, even if it now lies outside the range.
    // refresh() adjusts the arrows, so a value above the maximum can be stepped down but not up.
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    refresh();
}

void KippetStepper::stepDown()
{
    if (m_value <= m_minimum)
        return;
    setValue(std::max(m_minimum, m_value - 1));
}

void KippetStepper::stepUp()
{
    if (m_value >= m_maximum)
        return;
    setValue(std::min(m_value + 1, m_maximum));
}

void KippetStepper::commitText(const QString &text)
{
    // With a range of 1 to 100 and a value of 5, typing 250 stores 100, while abc is no number and
    // leaves 5.
    if (const auto number = parseTypedInteger(text, locale()))
        setValue(clampToRange(*number, m_minimum, m_maximum));
    // Needed for text that could not be read: it puts the current number back in the field.
    refresh();
}

void KippetStepper::refresh()
{
    m_minus->setEnabled(m_minimum < m_value);
    m_plus->setEnabled(m_value < m_maximum);
    const QString shown = locale().toString(m_value);
    // Writing the same text again would move the cursor to the end. setText() does not emit
    // editingFinished, so this cannot lead back into commitText().
    if (m_field->text() != shown)
        m_field->setText(shown);
    m_minus->update();
    m_plus->update();
}

QSize KippetStepper::sizeHint() const
{
    // A small stepper with a short number comes to 34 + 28 + 34 = 96 by 40.
    return {m_minus->width() + m_field->sizeHint().width() + m_plus->width(), m_large ? 48 : 40};
}

void KippetStepper::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintPanel(painter, rect(), cornerRadius, resolve(Color::kippetSurface, this), resolve(Color::kippetHairline, this));
}

void KippetStepper::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The digits and separators of the shown number depend on the locale, so it has to be written
    // again.
    if (event->type() == QEvent::LocaleChange)
        refresh();
}

// --- Quantity control -------------------------------------------------------

QuantityControl::QuantityControl(int value, int minimum, int maximum, const std::optional<QString> &caption,
                                 QWidget *parent)
    : QWidget(parent)
    , m_stepper(new KippetStepper(value, minimum, maximum, QStringLiteral("codes"), true, this))
    , m_caption(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(m_stepper, 0, Qt::AlignHCenter);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);
    m_caption->setTextFormat(Qt::PlainText);
    setTextStyle(m_caption, TextStyle::Caption);
    m_caption->setAlignment(Qt::AlignHCenter);
    setTextColor(m_caption, secondaryText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCaption(caption);
    connect(m_stepper, &KippetStepper::valueChanged, this, &QuantityControl::valueChanged);
}

int QuantityControl::value() const { return m_stepper->value(); }
void QuantityControl::setValue(int value) { m_stepper->setValue(value); }
void QuantityControl::setRange(int minimum, int maximum) { m_stepper->setRange(minimum, maximum); }

void QuantityControl::setCaption(const std::optional<QString> &caption)
{
    m_caption->setText(caption.value_or(QString()));
    // Without a caption the label is hidden and takes no room in the column. An empty string still
    // counts as a caption and keeps the label visible.
    m_caption->setVisible(caption.has_value());
}

// --- Picker ---------------------------------------------------------------------

KippetPicker::KippetPicker(Qt::TextElideMode mode, QWidget *parent)
    : QComboBox(parent)
    , m_mode(mode)
{
}

QString KippetPicker::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width();
    // The icon and a gap of 4 share the field with the text: a field 120 wide with an icon of 16
    // leaves 100. In a very narrow picker the rest can fall below zero, hence the max below.
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    return fontMetrics().elidedText(option.currentText, m_mode, std::max(0, room));
}

void KippetPicker::paintEvent(QPaintEvent *event)
{
    // An editable combo box shows its text in a line edit, so there is no label to shorten here.
    if (isEditable()) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The shortened text goes into this local option alone, so the item keeps its full text. The
    // label is drawn after the frame so that it lies on top.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace kippet::kit

#include "moc_KippetButtons.cpp"
