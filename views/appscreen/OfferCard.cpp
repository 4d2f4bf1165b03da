/*
 * Builds one offer's card a single time and then keeps it current in place. The constructor lays
 * out the widgets and wires the controls to OfferCardState; the state answers clicks and stepper
 * changes with changed(), and render() copies its texts, figures and enabled flags back into the
 * widgets. Showing a QR takes a longer way round: the state prepares a code and emits qrRequested,
 * on which openSheet() puts up the sheet. Page requests and menu picks leave the card through
 * openPageRequested and m_manage. render() reaches into the child widgets without null checks, so
 * it may run only once they exist.
 */
#include "views/appscreen/OfferCard.h"

#include "kit/AppleVerificationBadge.h"
#include "kit/KippetButtons.h"
#include "kit/KippetLayout.h"
#include "kit/KippetMotion.h"
#include "kit/KippetSpinner.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "platform/symbols/Symbols.h"
#include "views/handout/HandoutParts.h"
#include "views/library/OfferStatusMarks.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet::appscreen {

using kit::TextStyle;

namespace {

const kit::KippetActionButtonStyle offerCardPrimary{kit::KippetActionButtonStyle::Kind::Primary, Color::kippetAccent};

} // namespace

QLabel *appScreenLabel(const QString &text, TextStyle style, const kit::DynamicColor &color, QWidget *parent,
                       std::optional<QFont::Weight> weight)
{
    const QFont font = weight ? kit::fontFor(style, *weight) : kit::fontFor(style);
    QLabel *label = handout::styledLabel(text, font, color, parent, Qt::AlignLeft);
    // QLabel otherwise guesses the format and would treat text that looks like markup as rich
    // text. Offer names reach this label, so they are shown character for character.
    label->setTextFormat(Qt::PlainText);
    return label;
}

StatusCircle::StatusCircle(const kit::DynamicColor &color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(7, 7);
}

void StatusCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is resolved at paint time against this widget, so a repaint picks up the
    // appearance then in effect.
    painter.setBrush(kit::resolve(m_color, this));
    painter.drawEllipse(rect());
}

OfferCardLink::OfferCardLink(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The size comes from the layout holding the button's face. Without a layout the result is an
// invalid QSize, which Qt reads as no recommendation.
QSize OfferCardLink::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

QSize OfferCardLink::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

// The child widgets paint the face themselves, so without the keyboard focus there is nothing to
// draw here.
void OfferCardLink::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kit::resolve(Color::kippetAccent, this), 2);
    painter.setPen(pen);
    // A pen 2 wide reaches 1 to either side of its path. Insetting the rectangle by 1 keeps the
    // whole ring inside the widget: at a width of 100 the path runs from 1 to 99 and the stroke
    // covers 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

OfferCard::OfferCard(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool, Slots parts,
                     QWidget *parent)
    : QWidget(parent), m_state(new OfferCardState(sync, std::move(product), std::move(pool), this)),
      m_slots(std::move(parts))
{
    setObjectName(QStringLiteral("offerCard"));
    // The marks read the time on the sync controller's clock while it lasts.
    const std::function<QDateTime()> cardClock = [guard = QPointer<WharfenSyncController>(&sync)] {
        // The marks keep this function and may call it after the controller is gone. The QPointer
        // is null by then, and the current UTC time stands in.
        return guard ? guard->clock().now() : QDateTime::currentDateTimeUtc();
    };
    // Read back from the state because the constructor's own pool argument has been moved into it.
    const WharfenPromoPool &offer = m_state->pool();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    // Header: the link to the offer page and the offer menu.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_link = new OfferCardLink(this);
    auto *titleBlock = new QVBoxLayout(m_link);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(3);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    m_name = appScreenLabel(offer.name, TextStyle::Headline, Color::kippetInk, m_link);
    m_name->setWordWrap(true);
    nameRow->addWidget(m_name, 0, Qt::AlignVCenter);
    auto *chevron = new kit::KippetSymbol(QStringLiteral("chevron.right"), Color::kippetTertiaryInk, 11, m_link);
    nameRow->addWidget(chevron, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    titleBlock->addLayout(nameRow);
    // This label and the others created with an empty text are filled by render() at the end of
    // the constructor.
    m_inventory = appScreenLabel(QString(), TextStyle::Subheadline, kit::secondaryText, m_link);
    m_inventory->setObjectName(QStringLiteral("inventory"));
    titleBlock->addWidget(m_inventory);
    m_expiry = appScreenLabel(QString(), TextStyle::Subheadline, kit::secondaryText, m_link);
    titleBlock->addWidget(m_expiry);
    m_meter = new OfferStockMeter(offer, m_link);
    m_meter->setClock(cardClock);
    titleBlock->addSpacing(6);
    titleBlock->addWidget(m_meter);
    // The labels, chevron and meter cover the button's face. Making them transparent to the mouse
    // lets presses and hovering reach m_link itself. The loop covers just the children that exist
    // now, so a widget added to the title block has to be created above it.
    for (QWidget *child : m_link->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The pool is read from the state at the click, so the signal carries the offer's current
    // counts and not those the card was built with.
    connect(m_link, &QAbstractButton::clicked, this, [this] { Q_EMIT openPageRequested(m_state->pool()); });
    header->addWidget(m_link, 1, Qt::AlignTop);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("offerMenu"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(30, 30);
    // The menu opens under the button, which shows no menu arrow.
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // Created on the first click and kept for later ones. The entries are filled in on
        // aboutToShow, so each opening shows the offer as it stands at that moment.
        if (!m_menu) {
            m_menu = new QMenu(this);
            kit::useKitPalette(m_menu);
            connect(m_menu, &QMenu::aboutToShow, this, [this] { fillMenu(m_menu); });
        }
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    // Decided once here; render() does not touch the button's visibility.
    m_menuButton->setVisible(bool(m_slots.offerMenu));
    header->addWidget(m_menuButton, 0, Qt::AlignTop);
    layout->addLayout(header);

    // Status row.
    auto *status = new QHBoxLayout;
    m_statusRow = status;
    status->setSpacing(6);
    m_status = new PoolStatusLine(offer, this);
    m_status->setClock(cardClock);
    status->addWidget(m_status);
    auto *apple = new QHBoxLayout;
    apple->setSpacing(6);
    m_badge = new kit::AppleVerificationBadge({std::nullopt, offer.appleVerification, std::nullopt, std::nullopt}, this);
    m_badge->setClock(cardClock);
    apple->addWidget(m_badge);
    m_recheck = new QToolButton(this);
    m_recheck->setObjectName(QStringLiteral("appleRecheck"));
    m_recheck->setAutoRaise(true);
    m_recheck->setToolTip(QStringLiteral("Check Apple batch status again"));
    connect(m_recheck, &QToolButton::clicked, m_state, &OfferCardState::recheckApple);
    // While the check runs a small spinner takes the symbol's place.
    auto *recheckFace = new QHBoxLayout(m_recheck);
    // The spinner lies in a layout inside the button, centred where the symbol is drawn. render()
    // and refreshIcons() blank the icon during a check so that the two don't overlap.
    recheckFace->setContentsMargins(0, 0, 0, 0);
    m_recheckSpinner = new kit::KippetSpinner(m_recheck, 10);
    recheckFace->addWidget(m_recheckSpinner, 0, Qt::AlignCenter);
    m_recheckSpinner->hide();
    apple->addWidget(m_recheck);
    status->addLayout(apple);
    status->addStretch(1);
    layout->addLayout(status);

    // Body.
    m_expired = appScreenLabel(QString(), TextStyle::Body, Color::kippetInk, this);
    m_expired->setWordWrap(true);
    layout->addWidget(m_expired);
    m_empty = appScreenLabel(OfferCardState::emptyBodyText, TextStyle::Body, kit::secondaryText, this);
    m_empty->setWordWrap(true);
    layout->addWidget(m_empty);

    m_actions = new QWidget(this);
    auto *actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    auto *row = new QHBoxLayout;
    m_actionsRow = row;
    row->setSpacing(8);
    // The range 1 to 1 is a placeholder until render() sets the real limit. A change by the user
    // goes to setQuantity(), which clamps it and emits changed(), and that brings the accepted
    // value back through render().
    m_stepper = new kit::KippetStepper(1, 1, 1, QStringLiteral("codes for ") + offer.name, false, m_actions);
    connect(m_stepper, &kit::KippetStepper::valueChanged, m_state,
            [state = m_state](int value) { state->setQuantity(value); });
    row->addWidget(m_stepper, 0, Qt::AlignVCenter);
    m_copy = new kit::KippetActionButton(QString(), QStringLiteral("doc.on.doc"), offerCardPrimary, m_actions);
    m_copy->setObjectName(QStringLiteral("copy"));
    kit::setFullWidthButtons(m_copy, true);
    connect(m_copy, &QPushButton::clicked, m_state, &OfferCardState::copy);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_copy, 1);
    m_qr = new kit::KippetIconButton(QStringLiteral("qrcode"), QStringLiteral("Show QR"), m_actions);
    m_qr->setObjectName(QStringLiteral("showQR"));
    connect(m_qr, &QPushButton::clicked, this, [this] {
        // On the first path the page opens and no code is prepared. On the other, showQR()
        // prepares one asynchronously, and the sheet opens later through qrRequested.
        if (m_state->qrOpensPage())
            Q_EMIT openPageRequested(m_state->pool());
        else
            m_state->showQR();
    });
    buttons->addWidget(m_qr);
    row->addLayout(buttons, 1);
    actions->addLayout(row);

    m_preparedRow = new QWidget(m_actions);
    m_preparedRow->setObjectName(QStringLiteral("preparedRow"));
    auto *prepared = new QHBoxLayout(m_preparedRow);
    prepared->setContentsMargins(0, 2, 0, 0);
    prepared->setSpacing(10);
    prepared->addWidget(new StatusCircle(Color::kippetAccent, m_preparedRow), 0, Qt::AlignVCenter);
    m_preparedText = appScreenLabel(QString(), TextStyle::Caption, kit::secondaryText, m_preparedRow);
    m_preparedText->setWordWrap(true);
    m_preparedText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter); // on the controls' centre line
    prepared->addWidget(m_preparedText, 1);
    prepared->addSpacing(4);
    m_mark = new kit::KippetActionButton(QStringLiteral("Mark Handed Out"), QString(), offerCardPrimary, m_preparedRow);
    m_mark->setObjectName(QStringLiteral("markHandedOut"));
    kit::setControlSize(m_mark, kit::ControlSize::Small);
    connect(m_mark, &QPushButton::clicked, m_state, &OfferCardState::markHandedOut);
    prepared->addWidget(m_mark);
    m_discard = new QToolButton(m_preparedRow);
    m_discard->setObjectName(QStringLiteral("notSent"));
    m_discard->setAutoRaise(true);
    m_discard->setToolTip(QStringLiteral("Not sent. Keep these codes available."));
    m_discard->setAccessibleName(QStringLiteral("Not sent. Keep these codes available"));
    connect(m_discard, &QToolButton::clicked, m_state, &OfferCardState::discard);
    prepared->addWidget(m_discard);
    actions->addWidget(m_preparedRow);

    m_feedbackRow = new QWidget(m_actions);
    auto *feedback = new QHBoxLayout(m_feedbackRow);
    feedback->setContentsMargins(0, 2, 0, 0);
    feedback->setSpacing(4);
    feedback->addWidget(new kit::KippetSymbol(QStringLiteral("checkmark"), kit::secondaryText, 11, m_feedbackRow));
    m_feedback = appScreenLabel(QString(), TextStyle::Caption, kit::secondaryText, m_feedbackRow);
    m_feedback->setObjectName(QStringLiteral("feedback"));
    feedback->addWidget(m_feedback, 1);
    actions->addWidget(m_feedbackRow);
    layout->addWidget(m_actions);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (!m_slots.offerMenu)
            return;
        // Unlike the header's menu, this one is built afresh for each request and filled before it
        // pops up. Qt deletes it on closing, so no pointer to it is kept.
        auto *menu = new QMenu(this);
        kit::useKitPalette(menu);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillMenu(menu);
        menu->popup(mapToGlobal(at));
    });

    // The state already emitted changed() in its own constructor, before this connection existed.
    // The explicit render() below is therefore what draws the first contents.
    connect(m_state, &OfferCardState::changed, this, &OfferCard::render);
    connect(&kit::KippetMotion::instance(), &kit::KippetMotion::textScaleChanged, this, &OfferCard::render);
    connect(m_state, &OfferCardState::qrRequested, this, &OfferCard::openSheet);
    refreshIcons();
    kit::followAppearance(this, [this] { refreshIcons(); });
    render();
}

// An icon is made in a fixed colour, so it has to be made again when the appearance changes. All
// three buttons must exist before the first call.
void OfferCard::refreshIcons()
{
    const QColor secondary = kit::resolve(kit::secondaryText, this);
    m_menuButton->setIcon(symbols::icon(u"ellipsis", secondary));
    m_recheck->setIcon(m_state->isCheckingApple() ? QIcon() : symbols::icon(u"arrow.clockwise", secondary));
    m_discard->setIcon(symbols::icon(u"xmark", secondary));
}

void OfferCard::fillMenu(QMenu *menu)
{
    // The header's menu is filled again on each opening; without clearing, its entries would pile
    // up.
    menu->clear();
    if (!m_slots.offerMenu)
        return;
    // The callback handed to the menu filler may outlive the card, hence the QPointer. m_manage is
    // looked up at the pick and not copied here, so setManage() also takes effect for menus
    // already filled.
    QPointer<OfferCard> self(this);
    m_slots.offerMenu(menu, m_state->pool(), m_state->personalRedemptionReason(), [self](WharfenOfferAction action) {
        if (self && self->m_manage)
            self->m_manage(action);
    });
}

void OfferCard::setSeparatorVisible(bool visible)
{
    if (m_separator == visible)
        return;
    m_separator = visible;
    update();
}

void OfferCard::paintEvent(QPaintEvent *)
{
    if (!m_separator)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), kit::resolve(Color::kippetHairline, this));
}

void OfferCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once per appearance the quantity follows the prepared hand-out.
    if (!event->spontaneous())
        m_state->appeared();
}

// Copies the whole state into the widgets. It runs on changed(), on a new text scale and from
// setLargerText(), so it has to be repeatable and must not call back into the state.
void OfferCard::render()
{
    const OfferCardState &s = *m_state;
    const WharfenPromoPool &offer = s.pool();
    const QString name = kit::outsideDisplayText(offer.name);
    m_name->setText(name);
    m_link->setAccessibleName(name);
    m_menuButton->setAccessibleName(QStringLiteral("Manage ") + name);
    m_inventory->setText(s.inventoryText());
    const auto expiry = s.expiryCaption();
    m_expiry->setText(expiry.value_or(QString()));
    m_expiry->setVisible(expiry.has_value());
    m_meter->setPool(offer);
    m_meter->setVisible(s.showsStockMeter());
    m_status->setPool(offer);
    m_badge->setInputs({std::nullopt, offer.appleVerification, std::nullopt, std::nullopt});
    m_badge->setVisible(s.showsAppleBadge());
    m_recheck->setVisible(s.showsAppleRecheck());
    m_recheck->setEnabled(!s.isCheckingApple());
    m_recheckSpinner->setVisible(s.isCheckingApple());
    m_recheck->setIcon(s.isCheckingApple() ? QIcon()
                                            : symbols::icon(u"arrow.clockwise", kit::resolve(kit::secondaryText, this)));
    // At the larger text sizes the status row and the actions row stack.
    const bool larger = m_largerText.value_or(kit::isLargerText());
    m_status->setLargerText(larger);
    kit::stackRow(m_statusRow, larger);
    kit::stackRow(m_actionsRow, larger);
    m_recheck->setAccessibleName(QStringLiteral("Check Apple status for ") + offer.name);

    const OfferCardState::Body body = s.body();
    m_expired->setVisible(body == OfferCardState::Body::expired);
    if (body == OfferCardState::Body::expired)
        m_expired->setText(s.expiredMessage());
    m_empty->setVisible(body == OfferCardState::Body::empty);
    m_actions->setVisible(body == OfferCardState::Body::actions);
    // The rest fills the actions area, which is hidden now. Its widgets keep their last values
    // until the body is actions again.
    if (body != OfferCardState::Body::actions)
        return;

    m_stepper->setVisible(s.showsStepper());
    m_stepper->setAccessibilityName(QStringLiteral("codes for ") + offer.name);
    // The range is set before the value so that the value lies inside it. When the limit goes from
    // 1 to 5 and the quantity to 3, the stepper already spans 1 to 5 when it receives the 3.
    const int limit = int(s.quantityLimit());
    if (m_stepper->minimum() != 1 || m_stepper->maximum() != limit)
        m_stepper->setRange(1, limit);
    if (m_stepper->value() != int(s.quantity())) {
        // Keeps this change from coming back through valueChanged as if the user had made it.
        // setQuantity() clears the feedback even when the quantity is equal, so a "Copied" message
        // would vanish and render() would be entered again.
        const QSignalBlocker quiet(m_stepper);
        m_stepper->setValue(int(s.quantity()));
    }
    // A control disabled while its operation runs would pass the focus on
    // to the next card; the card keeps it meanwhile and gives it back.
    QWidget *focused = QApplication::focusWidget();
    // True when the control is about to be disabled while it, or a widget inside it such as a part
    // of the stepper, has the focus.
    const auto disabling = [focused](QWidget *control, bool enabled) {
        return !enabled && focused && (focused == control || control->isAncestorOf(focused));
    };
    // This must come before the setEnabled() calls, because Qt moves the focus on as soon as a
    // focused widget is disabled. A later render() during the same operation finds the focus on
    // the card itself, so m_returnFocus keeps the original control.
    if (disabling(m_stepper, s.stepperEnabled()) || disabling(m_copy, s.copyEnabled())
        || disabling(m_qr, s.qrEnabled()) || disabling(m_mark, s.preparedActionsEnabled())
        || disabling(m_discard, s.preparedActionsEnabled())) {
        m_returnFocus = focused;
        setFocus(Qt::OtherFocusReason);
    }
    m_stepper->setEnabled(s.stepperEnabled());
    m_copy->setText(s.copyTitle());
    m_copy->setEnabled(s.copyEnabled());
    m_qr->setEnabled(s.qrEnabled());
    m_qr->setToolTip(s.qrHelp());

    const auto prepared = s.preparedText();
    m_preparedRow->setVisible(prepared.has_value());
    if (prepared)
        m_preparedText->setText(*prepared);
    m_mark->setEnabled(s.preparedActionsEnabled());
    m_discard->setEnabled(s.preparedActionsEnabled());
    // The prepared row takes precedence: while copied codes await marking, the feedback text stays
    // stored in the state but hidden.
    const bool showsFeedback = !prepared && s.feedback();
    m_feedbackRow->setVisible(showsFeedback);
    if (showsFeedback)
        m_feedback->setText(*s.feedback());
    // Runs after the enabled flags and row visibility are set, since it reads both. If the card no
    // longer has the focus, or the control's row was hidden, the memory is dropped. If the control
    // is enabled again it gets the focus back. While it is still disabled neither branch applies
    // and the card goes on waiting.
    if (m_returnFocus && (!hasFocus() || !m_returnFocus->isVisibleTo(this))) {
        m_returnFocus = nullptr; // the user moved on, or the control went (a marked batch)
    } else if (m_returnFocus && m_returnFocus->isEnabled()) {
        m_returnFocus->setFocus(Qt::OtherFocusReason);
        m_returnFocus = nullptr;
    }
}

void OfferCard::openSheet(const WharfenHandoff &handoff)
{
    // One sheet at a time: a request that arrives while one is open is dropped. m_sheet is a
    // QPointer, so it becomes null when the closed sheet is deleted, and the next request can open
    // a new one.
    if (m_sheet || !m_state->sync())
        return;
    const WharfenPromoPool &offer = m_state->pool();
    m_sheet = new handout::HandoutSheet(*m_state->sync(), {handoff, m_state->product().name, offer.name, offer.details},
                                        window(), m_slots.sheet);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

} // namespace kippet::appscreen

#include "moc_OfferCard.cpp"
