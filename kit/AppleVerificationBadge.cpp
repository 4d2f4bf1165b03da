/*
 * Turns verification inputs into one clickable badge. refresh() is the centre: it picks a
 * presentation for the current time into m_shown, fills either the dot or the countdown chip, then
 * shows that child and hides the other. The size, the tool tip, the accessible texts and the
 * details popover follow from that choice. New inputs, a new clock and the timeline's ticks lead
 * back to refresh(), because a presentation worked out from an offer, a batch or a timing depends
 * on the time.
 */
#include "kit/AppleVerificationBadge.h"

#include "kit/ActivationCountdownChip.h"
#include "kit/KippetMarks.h"
#include "kit/KippetSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kippet::kit {

AppleVerificationBadge::AppleVerificationBadge(VerificationBadgeInputs inputs, QWidget *parent)
    : QAbstractButton(parent), m_inputs(std::move(inputs)),
      m_timeline(new PeriodicTimeline(this, tickInterval, [this] { refresh(); })), m_layout(new QHBoxLayout(this)),
      m_dot(new StatusDot(QString(), Color::kippetTertiaryInk, this)),
      m_chip(new ActivationCountdownChip({}, {}, false, false, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->addWidget(m_dot);
    m_layout->addWidget(m_chip);
    // The dot and the chip are the label; the badge alone takes the input.
    for (QWidget *w : {static_cast<QWidget *>(m_dot), static_cast<QWidget *>(m_chip)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, &AppleVerificationBadge::showDetails);
    followAppearance(this, [this] { update(); });
    refresh();
}

void AppleVerificationBadge::setInputs(VerificationBadgeInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

void AppleVerificationBadge::setClock(Now now)
{
    // The chip runs its own timeline, so both need the same clock. The first call takes a copy;
    // moving it there would leave nothing for the chip.
    m_timeline->setClock(now);
    m_chip->setClock(std::move(now));
    refresh();
}

void AppleVerificationBadge::tick() { refresh(); }

bool AppleVerificationBadge::isTicking() const { return m_timeline->isTicking(); }

AppleVerificationPresentation AppleVerificationBadge::chosenPresentation(const VerificationBadgeInputs &inputs,
                                                                         const QDateTime &now)
{
    // The first input present wins, even if later ones are set too. Offer, batch and timing are
    // worked out anew for now, while a ready-made presentation is returned as it is.
    if (inputs.offer)
        return AppleVerificationPresentation::offerStatus(*inputs.offer, now);
    if (inputs.batch)
        return AppleVerificationPresentation::batchStatus(*inputs.batch, now);
    if (inputs.timing)
        return AppleVerificationPresentation::activationStatus(*inputs.timing, now);
    if (inputs.presentation)
        return *inputs.presentation;
    return AppleVerificationPresentation::notVerified();
}

DynamicColor AppleVerificationBadge::tint(const AppleVerificationPresentation &presentation)
{
    const QString &symbol = presentation.symbol;
    if (symbol == u"info.circle")
        return Color::kippetSuccess;
    if (symbol == u"clock" || symbol == u"arrow.clockwise.circle")
        return Color::kippetAccent;
    if (symbol == u"xmark.circle" || symbol == u"clock.badge.exclamationmark")
        return Color::kippetWarning;
    // Symbols not listed above, and an empty one, end up here.
    return Color::kippetTertiaryInk;
}

bool AppleVerificationBadge::showsCountdown(const AppleVerificationPresentation &presentation, const QDateTime &now)
{
    return presentation.activationWindow && presentation.activationWindow->end > now;
}

// Asks isHidden() and not isVisible(), since isVisible() is false as long as the badge itself is
// off screen, and sizeHint() needs the answer before the first show.
bool AppleVerificationBadge::isShowingCountdown() const { return !m_chip->isHidden(); }

bool AppleVerificationBadge::isShowingDetails() const { return m_popover && m_popover->isVisible(); }

void AppleVerificationBadge::refresh()
{
    const QDateTime now = m_timeline->now();
    m_shown = chosenPresentation(m_inputs, now);
    const bool countdown = showsCountdown(m_shown, now);
    if (countdown) {
        // The chip must get its window before its accessible name is read below. It also ticks on
        // its own every second, so its time stays current between the badge's slower refreshes.
        m_chip->setWindow(m_shown.activationWindow->start, m_shown.activationWindow->end);
        m_chip->setPartial(m_shown.partialActivation);
    } else {
        m_dot->setText(m_shown.title);
        m_dot->setTint(tint(m_shown));
    }
    m_chip->setVisible(countdown);
    m_dot->setVisible(!countdown);
    setToolTip(m_shown.detail);
    setAccessibleName(countdown ? m_chip->accessibleName() : m_shown.title);
    setAccessibleDescription(m_shown.detail);
    updateGeometry();
    update();
}

QSize AppleVerificationBadge::sizeHint() const
{
    const QSize inner = isShowingCountdown() ? m_chip->sizeHint() : m_dot->sizeHint();
    // The 4 extra pixels are the layout's margins, 2 on each side.
    return inner + QSize(4, 4);
}

void AppleVerificationBadge::showDetails()
{
    // The popover deletes itself on closing and m_popover is a QPointer, so it reads as null once
    // a dismissed popover is gone.
    if (m_popover)
        m_popover->close();
    auto *popover = new QWidget(this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    useKitPalette(popover);
    popover->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(popover);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const QFont headline = fontFor(TextStyle::Headline);
    // The popover takes its symbol and texts from m_shown at this moment; a refresh while it is
    // open does not change them.
    auto *symbol = new KippetSymbol(m_shown.symbol, tint(m_shown), symbolPixelSize(headline), popover);
    auto *title = new QLabel(m_shown.title, popover);
    setTextStyle(title, TextStyle::Headline);
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    auto *detail = new QLabel(m_shown.detail, popover);
    setTextStyle(detail, TextStyle::Callout);
    detail->setWordWrap(true);
    setTextColor(detail, secondaryText);
    column->addWidget(detail);
    for (QLabel *label : {title, detail}) {
        // Plain text keeps a title or detail that looks like HTML from being rendered as such.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    popover->setMinimumWidth(300);
    popover->setMaximumWidth(340);
    popover->adjustSize();
    popover->move(mapToGlobal(QPoint(0, height() + 4)));
    m_popover = popover;
    popover->show();
}

void AppleVerificationBadge::paintEvent(QPaintEvent *)
{
    // The child widgets paint the content, which leaves just the focus ring to draw here.
    if (!hasFocus())
        return;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 6, resolve(Color::kippetAccent, this),
                   resolve(Color::kippetSurface, this));
}

} // namespace kippet::kit

#include "moc_AppleVerificationBadge.cpp"
