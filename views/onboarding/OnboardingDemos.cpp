/*
 * Draws two mock-ups from ordinary widgets, with pictures in place of working action buttons. In
 * the first, showing or pressing the widget calls play() on its state, whose generatedChanged
 * signal turns a two-page stack and has the result chip built. In the second, a click on a segment
 * goes through setInPerson(), which selects the segment and its card together. Both fade in the
 * new page with an opacity effect whose duration is asked from KippetMotion.
 */
#include "views/onboarding/OnboardingDemos.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetMarks.h"
#include "kit/KippetMotion.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTickets.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kippet::onboarding {

using namespace kippet::kit;

namespace {

// Returns a separator one pixel high, without a parent; the caller places it. The colour is
// resolved inside the callback rather than once up front, so each run of it uses the line's
// appearance at that moment.
QWidget *hairline()
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    // A plain child widget does not fill itself with its Window colour unless asked to, so without
    // this the palette set below would not show.
    line->setAutoFillBackground(true);
    followAppearance(line, [line] {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, resolve(Color::kippetHairline, line));
        line->setPalette(palette);
    });
    return line;
}

// The picture of the "Generate 500 Codes" button.
class ButtonPicture : public QWidget {
public:
    // The content is only painted and gives the layout no size to work with, so the height is set
    // here; the width is left to the layout.
    ButtonPicture() { setMinimumHeight(36); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(resolve(Color::kippetAccent, this));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        // drawText() uses the pen, which was switched off for the borderless fill.
        painter.setPen(Qt::white);
        painter.setFont(fontFor(TextStyle::Subheadline, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Generate 500 Codes"));
    }
};

// A rounded bar of a message line.
class Capsule : public QWidget {
public:
    Capsule(int width, const DynamicColor &color, qreal opacity)
        : m_color(color)
        , m_opacity(opacity)
    {
        // The height of 7 goes with the corner radius of 3.5 used in painting: half the height, so
        // both ends are half circles.
        setFixedSize(width, 7);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor color = resolve(m_color, this);
        // The opacity scales the colour's own alpha instead of replacing it: a colour at alpha 0.5
        // drawn with opacity 0.35 ends at 0.175.
        color.setAlphaF(color.alphaF() * m_opacity);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(rect()), 3.5, 3.5);
    }

private:
    DynamicColor m_color;
    qreal m_opacity;
};

// One segment of the picker: the chosen one raised on the surface.
class Segment : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Sized from the text alone, without the native button's hint. The extra 28 and 12 leave 14
    // pixels on either side and 6 above and below the centred text, so a text of 60 by 16 asks for
    // 88 by 28.
    QSize sizeHint() const override
    {
        const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
        return {text.width() + 28, text.height() + 12};
    }

protected:
    // Replaces the native button painting completely, so the checked and focused looks exist only
    // as far as they are drawn here. The focus ring comes after the panel, which would otherwise
    // cover it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 2 leaves a rim of the groove visible around the chosen segment. The corner
        // radius shrinks by the same 2, which keeps the inner and outer curves parallel.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked())
            paintPanel(painter, box, cornerRadius - 2, resolve(Color::kippetSurface, this),
                       resolve(Color::kippetHairline, this));
        if (hasFocus())
            paintFocusRing(painter, box, cornerRadius - 2, resolve(Color::kippetAccent, this),
                           resolve(Color::kippetCanvas, this));
        painter.setPen(resolve(isChecked() ? Color::kippetInk : Color::kippetSecondaryInk, this));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The picker's groove behind the segments.
class SegmentGroove : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(resolve(Color::kippetHairline, this));
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
};

// Until the offer status marks provide their chip: "Activating", minutes left.
QWidget *plainChip(const QDateTime &, const QDateTime &end, QWidget *parent)
{
    // An end that has already passed counts as 0 seconds instead of giving a negative time.
    const qint64 seconds = std::max<qint64>(0, QDateTime::currentDateTime().secsTo(end));
    // Rounds up to whole minutes, so 1 second still reads as 1 minute. The window made in
    // showResult() has 3540 seconds left, or 3539 if a moment has passed by now, and both give 59.
    const qint64 minutes = (seconds + 59) / 60;
    auto *chip = new StatusDot(QStringLiteral("Activating \u00b7 about %1 min left").arg(minutes),
                               Color::kippetAccent, parent);
    return chip;
}

} // namespace

QLabel *textLabel(const QString &text, const QFont &font, const DynamicColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // By default a QLabel guesses the format, and text that looks like markup would be drawn as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// ---- GenerateDemoState ----

GenerateDemoState::GenerateDemoState(std::function<bool()> reduceMotion, QObject *parent)
    : QObject(parent)
    , m_reduceMotion(std::move(reduceMotion))
{
    // Calling an empty std::function throws, so play() relies on a function being present from
    // here on.
    if (!m_reduceMotion)
        m_reduceMotion = [] { return KippetMotion::instance().reduceMotion(); };
}

void GenerateDemoState::setGenerated(bool generated)
{
    // An unchanged value sends no signal, which keeps overlapping plays quiet. With plays at 0 and
    // 1000 ms, the second reset does nothing, the first delay shows the result at 1400 ms, and the
    // second finds it already shown at 2400 ms.
    if (m_generated == generated)
        return;
    m_generated = generated;
    Q_EMIT generatedChanged();
}

void GenerateDemoState::play()
{
    // The result is not reset first here, so playing again while it is shown changes nothing and
    // causes no flicker.
    if (m_reduceMotion()) {
        setGenerated(true);
        return;
    }
    setGenerated(false);
    // Tied to this object: a demo that is gone ends its delays with it.
    QTimer::singleShot(delay, this, [this] { setGenerated(true); });
}

// ---- GenerateDemo ----

GenerateDemo::GenerateDemo(ChipFactory chip, QWidget *parent)
    : QWidget(parent)
    , m_state(new GenerateDemoState({}, this))
    , m_chip(chip ? std::move(chip) : ChipFactory(plainChip))
{
    setAccessibleName(accessibleLabel);
    setCursor(Qt::PointingHandCursor);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new KippetCard(0, this);
    card->setFixedWidth(290);
    card->contentLayout()->setSpacing(0);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    const QFont font = fontFor(TextStyle::Subheadline);
    const QList<std::pair<QString, QString>> rows{{QStringLiteral("Offer"), QStringLiteral("Free month")},
                                                  {QStringLiteral("Codes"), QStringLiteral("500")},
                                                  {QStringLiteral("Expires"), QStringLiteral("Feb 12, 2027")}};
    for (const auto &[label, value] : rows) {
        auto *row = new QWidget(card);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->addWidget(textLabel(label, font, Color::kippetSecondaryInk));
        layout->addStretch(1);
        layout->addWidget(textLabel(value, font, Color::kippetInk));
        card->addWidget(row);
        card->addWidget(hairline());
    }
    m_action = new QStackedWidget(card);
    auto *buttonArea = new QWidget;
    auto *buttonLayout = new QVBoxLayout(buttonArea);
    buttonLayout->setContentsMargins(12, 12, 12, 12);
    buttonLayout->addWidget(new ButtonPicture);
    // The order of the two addWidget() calls sets the page numbers: 0 is the button, 1 the result.
    // The generatedChanged handler below selects pages by these numbers.
    m_action->addWidget(buttonArea);
    m_result = new QWidget;
    auto *resultLayout = new QVBoxLayout(m_result);
    resultLayout->setContentsMargins(12, 12, 12, 12);
    resultLayout->setSpacing(6);
    resultLayout->addWidget(new StatusDot(QStringLiteral("Codes saved"), Color::kippetSuccess), 0, Qt::AlignLeft);
    m_action->addWidget(m_result);
    card->addWidget(m_action);
    // Children are not spoken: the demo is one element with its label.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(m_state, &GenerateDemoState::generatedChanged, this, [this] {
        // The chip is built before the page turns, so the result page is complete when its fade
        // begins.
        if (m_state->generated())
            showResult();
        m_action->setCurrentIndex(m_state->generated() ? 1 : 0);
        // A short fade to the new face, unless motion is reduced.
        const auto fade = KippetMotion::instance().duration(std::chrono::milliseconds(350));
        if (fade.count() > 0) {
            // The current widget is read after the page has turned, so the new face is the one
            // that fades. A widget owns its graphics effect and deletes it when another is set.
            // The animation is a child of the effect, so a fade that is cut short goes away with
            // it.
            auto *effect = new QGraphicsOpacityEffect(m_action->currentWidget());
            m_action->currentWidget()->setGraphicsEffect(effect);
            auto *animation = new QPropertyAnimation(effect, "opacity", effect);
            animation->setDuration(int(fade.count()));
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    });
}

// Runs each time the state turns to generated. Deleting the previous chip also takes it out of the
// layout, so chips do not pile up over repeated plays; on the first run the pointer is null and
// the delete does nothing.
void GenerateDemo::showResult()
{
    // The chip's window is taken when the result is drawn.
    delete m_resultChip;
    // One reading of the clock serves both ends: the window opened 60 seconds ago and closes in
    // 3540, so it is exactly one hour long.
    const QDateTime now = QDateTime::currentDateTime();
    m_resultChip = m_chip(now.addSecs(-60), now.addSecs(3540), m_result);
    // The constructor's pass over the children ran before this chip existed, so it is made
    // transparent to the mouse here. Otherwise it could keep a press from replaying the demo.
    m_resultChip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_result->layout()->addWidget(m_resultChip);
    // setAlignment() looks the widget up in the layout, so the chip has to be added first. Without
    // the alignment the layout could stretch it across the row.
    static_cast<QVBoxLayout *>(m_result->layout())->setAlignment(m_resultChip, Qt::AlignLeft);
}

// Plays on every show event, including the one that arrives when a minimised window is restored.
void GenerateDemo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state->play();
}

// Presses on the card and its rows arrive here too, because the children let mouse events through.
// Only the left button replays; the base class sees the event in either case.
void GenerateDemo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_state->play();
    QWidget::mousePressEvent(event);
}

// ---- HandOutDemo ----

HandOutDemo::HandOutDemo(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto *segments = new SegmentGroove(this);
    segments->setAccessibleName(QStringLiteral("Hand out"));
    segments->setMaximumWidth(280);
    auto *segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    m_picker = new QButtonGroup(this);
    m_picker->setExclusive(true);
    // The ids follow the order of the titles and must match the page order in m_cards: 0 for the
    // ticket, 1 for the message. setInPerson() uses the same number for both.
    int id = 0;
    for (const QString &title : {QStringLiteral("In person"), QStringLiteral("Email or text")}) {
        auto *segment = new Segment(title, segments);
        segment->setCheckable(true);
        segment->setAccessibleName(title);
        segment->setFont(fontFor(TextStyle::Subheadline));
        m_picker->addButton(segment, id++);
        segmentLayout->addWidget(segment);
    }
    // Only marks the segment. The stack needs no call, since a QStackedWidget makes the first page
    // added its current one.
    m_picker->button(0)->setChecked(true);
    layout->addWidget(segments, 0, Qt::AlignHCenter);

    m_cards = new QStackedWidget(this);
    m_cards->setFixedHeight(210);
    // In person: the QR on a ticket.
    auto *qrTop = new QWidget;
    auto *qrTopLayout = new QVBoxLayout(qrTop);
    // A literal black instead of a kit colour: alpha 217 of 255 is about 85 % opaque. The caption
    // below uses 140, about 55 %.
    auto *qr = new KippetSymbol(QStringLiteral("qrcode"), DynamicColor(QColor(0, 0, 0, 217)), 110);
    qr->setFixedSize(110, 110);
    qrTopLayout->addWidget(qr, 0, Qt::AlignHCenter);
    auto *scan = textLabel(QStringLiteral("Scan with Camera"), fontFor(TextStyle::Caption, QFont::DemiBold),
                           DynamicColor(QColor(0, 0, 0, 140)));
    scan->setAlignment(Qt::AlignCenter);
    auto *ticket = new TicketFrame(qrTop, scan);
    ticket->setFixedWidth(220);
    // The stack stretches its page over the whole area. The holder takes that size, so the ticket
    // can stay 220 wide in the middle; the message card gets a holder for the same reason.
    auto *ticketHolder = new QWidget;
    auto *ticketLayout = new QVBoxLayout(ticketHolder);
    ticketLayout->setContentsMargins(0, 0, 0, 0);
    ticketLayout->addWidget(ticket, 0, Qt::AlignCenter);
    m_cards->addWidget(ticketHolder);
    // By message: a card of three message lines and two actions.
    auto *message = new KippetCard(14);
    message->setFixedWidth(260);
    message->addWidget(textLabel(QStringLiteral("3 codes ready to send"), fontFor(TextStyle::Headline), Color::kippetInk));
    for (int line = 0; line < 3; ++line) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(new Capsule(90, Color::kippetHairline, 1.0));
        rowLayout->addWidget(new Capsule(110, Color::kippetAccent, 0.35));
        // Takes up the spare width, so the fixed-size bars stay together on the left.
        rowLayout->addStretch(1);
        message->addWidget(row);
    }
    auto *actions = new QWidget;
    auto *actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(8);
    const QFont caption = fontFor(TextStyle::Caption, QFont::DemiBold);
    // Nothing is connected to these two labels; they show the actions without performing them.
    actionsLayout->addWidget(new KippetButtonLabel(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), caption));
    actionsLayout->addWidget(
        new KippetButtonLabel(QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"), caption));
    actionsLayout->addStretch(1);
    message->addWidget(actions);
    auto *messageHolder = new QWidget;
    auto *messageLayout = new QVBoxLayout(messageHolder);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->addWidget(message, 0, Qt::AlignCenter);
    m_cards->addWidget(messageHolder);
    layout->addWidget(m_cards);
    // idClicked answers clicks and not setChecked(), so the setChecked() call inside setInPerson()
    // does not lead back here.
    connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { setInPerson(id == 0); });

    // The three steps.
    auto *strip = new QWidget(this);
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(14);
    const QList<std::pair<QString, QString>> steps{{QStringLiteral("laptopcomputer"), QStringLiteral("On this device")},
                                                   {QStringLiteral("hand.raised"), QStringLiteral("Hand out")},
                                                   {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Sync")}};
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Chevrons stand only between steps, so three steps get two.
        if (i > 0)
            stripLayout->addWidget(new KippetSymbol(QStringLiteral("chevron.right"), Color::kippetSecondaryInk,
                                                    symbolPixelSize(fontFor(TextStyle::Caption)) * 0.8));
        auto *step = new QWidget;
        auto *stepLayout = new QVBoxLayout(step);
        stepLayout->setContentsMargins(0, 0, 0, 0);
        stepLayout->setSpacing(5);
        auto *symbol = new KippetSymbol(steps[i].first, Color::kippetAccent, symbolPixelSize(fontFor(TextStyle::Title3)));
        // One height for all the symbols keeps the labels below them level.
        symbol->setFixedHeight(26);
        stepLayout->addWidget(symbol, 0, Qt::AlignHCenter);
        auto *label = textLabel(steps[i].second, fontFor(TextStyle::Caption2, QFont::Medium), Color::kippetSecondaryInk);
        stepLayout->addWidget(label, 0, Qt::AlignHCenter);
        stripLayout->addWidget(step);
    }
    layout->addWidget(strip, 0, Qt::AlignHCenter);
}

// Read from the stack itself, so there is no separate flag that could disagree with the card on
// screen.
bool HandOutDemo::inPerson() const { return m_cards->currentIndex() == 0; }

// Selects segment and card together, whether called from code or by a click. An unchanged choice
// is not filtered out, so choosing the current segment again repeats the fade.
void HandOutDemo::setInPerson(bool inPerson)
{
    // The group is exclusive, so checking one segment unchecks the other.
    m_picker->button(inPerson ? 0 : 1)->setChecked(true);
    m_cards->setCurrentIndex(inPerson ? 0 : 1);
    const auto fade = KippetMotion::instance().duration(std::chrono::milliseconds(250));
    if (fade.count() > 0) {
        // Setting a new effect deletes the one from the last switch along with its animation, so
        // quick switching leaves no old fade running on that card.
        auto *effect = new QGraphicsOpacityEffect(m_cards->currentWidget());
        m_cards->currentWidget()->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setDuration(int(fade.count()));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

} // namespace kippet::onboarding

#include "moc_OnboardingDemos.cpp"
