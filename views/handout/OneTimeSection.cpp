/*
 * Draws the section from its state object and sends clicks back to it. A state change queues one
 * render, which runs once control is back in the event loop and reads the state anew. Cards are
 * looked up by key, so an existing card gets new texts and enabled flags instead of being rebuilt.
 * Inner labels and buttons are found by object name, which ties each name set in a maker to a
 * later lookup. The hand-out sheet and the return question open without blocking and answer
 * through signals.
 */
#include "views/handout/OneTimeSection.h"

#include "kit/KippetButtons.h"
#include "kit/KippetKeyedParts.h"
#include "kit/KippetLayout.h"
#include "kit/KippetMarks.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "views/handout/HandoutParts.h"
#include "views/library/OfferStatusMarks.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace kippet::handout {

using kit::TextStyle;

namespace {

const kit::KippetActionButtonStyle primary{kit::KippetActionButtonStyle::Kind::Primary, Color::kippetAccent};
const kit::KippetActionButtonStyle secondary{kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent};

QLabel *caption(const QString &text, QWidget *parent)
{
    return styledLabel(text, kit::fontFor(TextStyle::Caption), kit::secondaryText, parent, Qt::AlignLeft);
}

} // namespace

// The widget comes back without a parent, so the caller has to place it in a layout or own it.
// Without an offer there is no status line, and the header is the two names alone.
QWidget *poolHeader(const QString &productName, const QString &poolName, const std::optional<WharfenPromoPool> &pool,
                    bool centered)
{
    const Qt::Alignment alignment = centered ? Qt::AlignHCenter : Qt::AlignLeft;
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *product = styledLabel(kit::outsideDisplayText(productName), kit::fontFor(TextStyle::Subheadline, QFont::Medium),
                                  kit::secondaryText, header, alignment);
    product->setObjectName(QStringLiteral("productName"));
    layout->addWidget(product);
    QLabel *name = styledLabel(kit::outsideDisplayText(poolName), kit::fontFor(TextStyle::Title, QFont::Bold),
                               Color::kippetInk, header, alignment);
    // render finds this label and the status line by their object names. A name changed here alone
    // would leave the old text standing, since a lookup that finds nothing is passed over.
    name->setObjectName(QStringLiteral("poolName"));
    layout->addWidget(name);
    if (pool) {
        auto *line = new PoolStatusLine(*pool, header);
        line->setObjectName(QStringLiteral("poolStatus"));
        line->setLargerText(kit::isLargerText()); // the dots stack at the larger text sizes
        line->setContentsMargins(0, 2, 0, 0);
        layout->addWidget(line, 0, alignment);
    }
    return header;
}

// The state is a child of the section and goes with it. Both change signals lead to the same
// queued render, so an action that raises several costs one pass. The render at the end runs at
// once, so the cards exist before the widget is first shown.
OneTimeSection::OneTimeSection(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                               QWidget *parent, Slots parts)
    : kit::KippetPage(760, 80, parent),
      m_state(new OneTimeSectionState(sync, std::move(product), std::move(pool), this)),
      m_slots(std::move(parts))
{
    m_content = new QWidget(column());
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    contentLayout()->insertWidget(0, m_content);
    connect(m_state, &OneTimeSectionState::changed, this, &OneTimeSection::scheduleRender);
    connect(m_state, &OneTimeSectionState::countChanged, this, &OneTimeSection::scheduleRender);
    connect(m_state, &OneTimeSectionState::showingHandoffChanged, this, &OneTimeSection::showingChanged);
    render();
}

void OneTimeSection::showEvent(QShowEvent *event)
{
    kit::KippetPage::showEvent(event);
    // Once per appearance: a window restored from minimised shows again
    // without loading again.
    if (!event->spontaneous())
        m_state->appeared();
}

// Minimising the window sends a spontaneous hide, which is left out just as in showEvent. The two
// must match, or minimising would cancel the appearance and restoring would not start it again.
void OneTimeSection::hideEvent(QHideEvent *event)
{
    kit::KippetPage::hideEvent(event);
    if (!event->spontaneous())
        m_state->disappeared();
}

// Of three changes in one event handler, the first queues the timer and the other two return
// early. render clears the flag first, so a change raised while it runs queues another pass. The
// section is the timer's context, so nothing fires after it is destroyed.
void OneTimeSection::scheduleRender()
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QTimer::singleShot(0, this, &OneTimeSection::render);
}

namespace {

// What a made part offers the user: the texts of its buttons, in order. A
// part from another screen's factory is made again only when these change.
QStringList buttonTexts(QWidget *part)
{
    QStringList texts;
    if (part) {
        // The accessible name tells apart buttons that show only an icon: two with empty texts
        // give |Copy and |Share. Without it a change from one to the other would go unseen.
        for (QAbstractButton *button : part->findChildren<QAbstractButton *>())
            texts.append(button->text() + QLatin1Char('|') + button->accessibleName());
    }
    return texts;
}

QLabel *keyedCaption(kit::KeyedParts *into, const QString &key, const QString &text)
{
    QLabel *label = into->part<QLabel>(key, [&] { return caption(text, nullptr); });
    if (label->text() != text)
        label->setText(text);
    return label;
}

// Both values are compared first, because a render can follow a change that has nothing to do with
// this button, and setting them regardless would cost a repaint or a new layout.
void updateButton(kit::KippetActionButton *button, const QString &title, const QString &symbol)
{
    if (button->text() != title)
        button->setText(title);
    if (button->symbol() != symbol)
        button->setSymbol(symbol);
}

} // namespace

void OneTimeSection::render()
{
    m_renderQueued = false;
    setWindowTitle(m_state->title());
    // Every card is made once and updated in place: the focus, a number
    // being typed, an open group and a press survive every change.
    kit::KeyedPass pass(this);
    auto *into = kit::KeyedParts::of(static_cast<QBoxLayout *>(m_content->layout()));
    const WharfenPromoPool live = m_state->livePool();

    QWidget *header = into->part<QWidget>(QStringLiteral("header"), [&] {
        return poolHeader(m_state->product().name, live.name, live, false);
    });
    if (auto *name = header->findChild<QLabel *>(QStringLiteral("poolName"));
        name && name->text() != kit::outsideDisplayText(live.name))
        name->setText(kit::outsideDisplayText(live.name));
    if (auto *line = header->findChild<PoolStatusLine *>(QStringLiteral("poolStatus"))) {
        // Compared with what was last shown, so m_shownPool may be replaced only after this test;
        // set earlier, the two would be equal and the status line would keep its old state. It
        // starts empty, so the first pass sets the line once more.
        if (m_shownPool != live)
            line->setPool(live);
        line->setLargerText(kit::isLargerText());
    }
    m_shownPool = live;

    if (m_slots.quickActions) {
        // Made again only when the actions it offers change.
        QWidget *made = m_slots.quickActions(live, false, m_manage);
        // The factory runs on each pass, since only its result tells which buttons the offer has
        // now. With the same texts the new widget is deleted at once and the kept one stays, along
        // with its focus. When the factory gives nothing, the kept one stays as well.
        QWidget *kept = into->find(QStringLiteral("quickActions"));
        if (made && kept && buttonTexts(made) == buttonTexts(kept)) {
            delete made;
            made = nullptr;
        }
        if (made || kept) {
            // A replacement gets a key of its own, quickActions/1 and then quickActions/2, because
            // asking under the old key would hand back the old widget and leave the new one
            // unplaced. A kept widget is asked for under the key it has.
            QWidget *actions = into->part<QWidget>(made ? QStringLiteral("quickActions/") + QString::number(++m_quickActionsMade)
                                                        : into->keyOf(kept),
                                                   [&] { return made; });
            // The factory is told false on each pass and the working flag is applied here, so a
            // sync that starts or ends changes the buttons without making them again.
            actions->setEnabled(!m_state->sync()->isWorking());
        }
    }
    // stockRows leaves out zero values, so a count that drops to nothing is no longer asked for
    // below, and with no rows the whole card is passed over.
    if (const auto rows = m_state->stockRows(); !rows.isEmpty()) {
        auto *card = into->part<kit::KippetCard>(QStringLiteral("stock"), [] {
            auto *card = new kit::KippetCard(14);
            auto *row = new QWidget(card);
            row->setObjectName(QStringLiteral("tiles"));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(16);
            layout->addStretch(1);
            card->addWidget(row);
            return card;
        });
        auto *tiles = kit::KeyedParts::of(
            static_cast<QBoxLayout *>(card->findChild<QWidget *>(QStringLiteral("tiles"))->layout()));
        for (const auto &stock : rows) {
            // The label is the key, so two rows may not share one. The value is cast because the
            // tile holds an int.
            auto *tile = tiles->part<kit::StatTile>(stock.label, [&] {
                auto *made = new kit::StatTile(int(stock.value), stock.label);
                made->setObjectName(stock.label);
                return made;
            });
            if (tile->value() != int(stock.value))
                tile->setValue(int(stock.value));
        }
    }
    if (m_state->showsHandoutCard()) {
        renderHandoutCard(into);
    } else {
        into->part<kit::KippetCallout>(QStringLiteral("noCodes"), [] {
            return new kit::KippetCallout(OneTimeSectionState::noCodesText, QStringLiteral("ticket"), kit::secondaryText);
        });
    }
    if (m_state->showsReturnCard())
        renderReturnCard(into);
    if (m_state->showsPendingCard())
        renderPendingCard(into);
    into->part<kit::KippetSectionTitle>(QStringLiteral("detailsTitle"),
                                        [] { return new kit::KippetSectionTitle(QStringLiteral("Offer details")); });
    auto *details = into->part<kit::KippetCard>(QStringLiteral("details"), [] { return new kit::KippetCard(14); });
    // The summary follows a change of the details only; otherwise it stays
    // as it is, an open list of territories included.
    if (!m_shownDetails || *m_shownDetails != live.details) {
        // The outer optional is empty until the first pass, the inner one for an offer without
        // details. With a single level, an offer without details would look already shown on the
        // first pass and get no summary.
        m_shownDetails = live.details;
        // takeAt gives back the layout item alone, and deleting that item leaves its widget alive.
        // The widget is deleted later, from the event loop, so it is hidden now; otherwise it
        // would stay on screen beside its successor until then. An empty layout gives a null item.
        QLayoutItem *old = details->contentLayout()->takeAt(0);
        if (old && old->widget()) {
            old->widget()->hide();
            old->widget()->deleteLater();
        }
        delete old;
        QWidget *summary = nullptr;
        if (m_slots.sheet.detailsSummary) {
            summary = m_slots.sheet.detailsSummary(live.details);
        } else {
            // The card's own padding is the space above it.
            summary = detailsSummaryLabel(live.details);
            summary->setContentsMargins(0, 0, 0, 0);
        }
        details->addWidget(summary);
        summary->show();
    }
    if (const auto notice = m_state->sync()->notice()) {
        auto *callout = into->part<kit::KippetCallout>(QStringLiteral("notice"), [&] {
            return new kit::KippetCallout(*notice, QStringLiteral("info.circle.fill"), Color::kippetAccent);
        });
        if (callout->text() != *notice)
            callout->setText(*notice);
    }
    if (const auto error = m_state->sync()->errorMessage()) {
        auto *callout = into->part<kit::KippetCallout>(QStringLiteral("error"), [&] {
            return new kit::KippetCallout(*error, QStringLiteral("exclamationmark.triangle.fill"), Color::kippetDanger);
        });
        if (callout->text() != *error)
            callout->setText(*error);
    }
}

// The two forms exclude each other: with a prepared batch the card offers to open it, otherwise it
// offers the stepper and the hand-out button. The makers read the state only for first values; the
// lines after each maker bring an existing part up to date.
void OneTimeSection::renderHandoutCard(kit::KeyedParts *into)
{
    auto *card = into->part<kit::KippetCard>(QStringLiteral("handoutCard"), [] {
        auto *card = new kit::KippetCard(14);
        card->setObjectName(QStringLiteral("handoutCard"));
        kit::setFullWidthButtons(card, true);
        return card;
    });
    auto *parts = kit::KeyedParts::of(card->contentLayout());
    parts->part<QLabel>(QStringLiteral("title"), [] {
        return styledLabel(QStringLiteral("Hand out"), kit::fontFor(TextStyle::Headline), Color::kippetInk, nullptr,
                           Qt::AlignLeft);
    });
    if (m_state->prepared()) {
        auto *button = parts->part<kit::KippetActionButton>(QStringLiteral("openPrepared"), [this] {
            auto *made =
                new kit::KippetActionButton(m_state->preparedTitle(), m_state->preparedSymbol(), primary);
            made->setObjectName(QStringLiteral("openPrepared"));
            connect(made, &QPushButton::clicked, m_state, &OneTimeSectionState::openPrepared);
            return made;
        });
        updateButton(button, m_state->preparedTitle(), m_state->preparedSymbol());
        button->setEnabled(m_state->preparedEnabled());
        keyedCaption(parts, QStringLiteral("preparedCaption"), m_state->preparedCaption());
    } else {
        auto *row = parts->part<QWidget>(QStringLiteral("handOutRow"), [this] {
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto *stepper = new kit::KippetStepper(int(m_state->count()), 1, int(OneTimeSectionState::maximumCount),
                                                   QStringLiteral("codes"), false, row);
            stepper->setObjectName(QStringLiteral("count"));
            // The state clamps the value and signals only a real change. That signal leads to a
            // render, where the comparison below finds the stepper already at the value, so typing
            // 5 ends after one round instead of echoing between the two.
            connect(stepper, &kit::KippetStepper::valueChanged, m_state,
                    [state = m_state](int value) { state->setCount(value); });
            auto *button = new kit::KippetActionButton(m_state->handOutTitle(), m_state->handOutSymbol(), primary, row);
            button->setObjectName(QStringLiteral("handOut"));
            connect(button, &QPushButton::clicked, m_state, &OneTimeSectionState::handOut);
            layout->addWidget(stepper, 0, Qt::AlignVCenter);
            layout->addWidget(button, 1);
            return row;
        });
        if (auto *stepper = row->findChild<kit::KippetStepper *>(QStringLiteral("count"));
            stepper && stepper->value() != int(m_state->count()))
            stepper->setValue(int(m_state->count()));
        if (auto *button = row->findChild<kit::KippetActionButton *>(QStringLiteral("handOut"))) {
            updateButton(button, m_state->handOutTitle(), m_state->handOutSymbol());
            button->setEnabled(m_state->handOutEnabled());
        }
        keyedCaption(parts, QStringLiteral("handOutCaption"), m_state->handOutCaption());
    }
    if (const auto note = m_state->pausedNote())
        keyedCaption(parts, QStringLiteral("pausedNote"), *note);
}

// Only the headline and the return button's enabled flag follow the state; the rest of the card is
// fixed once made.
void OneTimeSection::renderReturnCard(kit::KeyedParts *into)
{
    auto *card = into->part<kit::KippetCard>(QStringLiteral("returnCard"), [this] {
        auto *card = new kit::KippetCard(14);
        kit::setFullWidthButtons(card, true);
        card->contentLayout()->setSpacing(3);
        QLabel *headline = styledLabel(m_state->deviceHeadline(), kit::fontFor(TextStyle::Headline), Color::kippetInk,
                                       card, Qt::AlignLeft);
        headline->setObjectName(QStringLiteral("deviceHeadline"));
        card->addWidget(headline);
        card->addWidget(caption(QStringLiteral("Kept here, even offline, until you mark them handed out or return them."),
                                card));
        // Comes on top of the layout's spacing of 3, which makes 12 between the caption and the
        // buttons.
        card->contentLayout()->addSpacing(9);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *open = new kit::KippetActionButton(QStringLiteral("Open Codes"), QStringLiteral("ticket"), secondary, card);
        open->setObjectName(QStringLiteral("openCodes"));
        connect(open, &QPushButton::clicked, m_state, &OneTimeSectionState::openCodes);
        auto *give = new kit::KippetActionButton(QStringLiteral("Return to Wharfen"),
                                                 QStringLiteral("arrow.uturn.backward"), secondary, card);
        give->setDestructive(true);
        give->setObjectName(QStringLiteral("returnToWharfen"));
        connect(give, &QPushButton::clicked, this, &OneTimeSection::confirmReturn);
        row->addWidget(open, 1);
        row->addWidget(give, 1);
        card->contentLayout()->addLayout(row);
        return card;
    });
    if (auto *headline = card->findChild<QLabel *>(QStringLiteral("deviceHeadline"));
        headline && headline->text() != m_state->deviceHeadline())
        headline->setText(m_state->deviceHeadline());
    if (auto *give = card->findChild<QPushButton *>(QStringLiteral("returnToWharfen")))
        give->setEnabled(m_state->returnEnabled());
}

// Opens the question and returns at once; the answer comes through buttonClicked. The state is
// told first that a question is open. Confirming calls returnToWharfen, which clears that flag
// itself, and Cancel clears it in the other branch.
void OneTimeSection::confirmReturn()
{
    m_state->setConfirmingReturn(true);
    auto *box = new QMessageBox(QMessageBox::Warning, m_state->returnTitle(), m_state->returnTitle(),
                                QMessageBox::Cancel, this);
    box->setInformativeText(OneTimeSectionState::returnMessage);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *confirm = box->addButton(QStringLiteral("Return to Wharfen"), QMessageBox::DestructiveRole);
    kit::guardConfirmation(box);
    QPointer<OneTimeSectionState> state(m_state);
    connect(box, &QMessageBox::buttonClicked, this, [state, confirm](QAbstractButton *clicked) {
        if (!state)
            return;
        if (clicked == confirm)
            state->returnToWharfen();
        else
            state->setConfirmingReturn(false);
    });
    box->open();
}

void OneTimeSection::renderPendingCard(kit::KeyedParts *into)
{
    auto *card = into->part<kit::KippetCard>(QStringLiteral("pendingCard"), [] { return new kit::KippetCard(14); });
    auto *parts = kit::KeyedParts::of(card->contentLayout());
    // A line per pending change, kept while it stays.
    QHash<QString, int> seen;
    // The key joins a running number and the text, so two equal lines start with line/0/ and
    // line/1/ and each has its own dot. The text is added after arg has run, so a percent sign in
    // it is not taken for a placeholder. A new count makes a new text and so a new dot.
    for (const QString &line : m_state->pendingLines())
        parts->part<kit::StatusDot>(QStringLiteral("line/%1/").arg(seen[line]++) + line,
                                    [&] { return new kit::StatusDot(line, Color::kippetWarning); });
    parts->part<QLabel>(QStringLiteral("note"), [] {
        return caption(QStringLiteral("These codes are already removed from your available supply on this device."),
                       nullptr);
    });
    auto *sync = parts->part<QWidget>(QStringLiteral("syncNow"), [this] {
        // The button keeps to its size at the leading edge.
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *button = new kit::KippetActionButton(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise"),
                                                   secondary, row);
        button->setObjectName(QStringLiteral("syncNow"));
        connect(button, &QPushButton::clicked, m_state, &OneTimeSectionState::syncNow);
        layout->addWidget(button, 0, Qt::AlignLeft);
        return row;
    });
    if (auto *button = sync->findChild<QPushButton *>(QStringLiteral("syncNow")))
        button->setEnabled(m_state->syncNowEnabled());
}

// Opens the sheet for the hand-out the state names. The state also signals when it clears that
// hand-out on closing, and the first test ends that call. While a sheet is up, another hand-out
// opens no second one; the pointer empties by itself once the closed sheet is deleted.
void OneTimeSection::showingChanged()
{
    const auto &handoff = m_state->showingHandoff();
    if (!handoff || m_sheet)
        return;
    const WharfenPromoPool live = m_state->livePool();
    m_sheet = new HandoutSheet(*m_state->sync(),
                               {*handoff, m_state->product().name, live.name, live.details}, window(), m_slots.sheet);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<OneTimeSectionState> state(m_state);
    // The sheet's parent is the window, so the sheet can outlive the section. With the section as
    // context the connection ends with it, and no sheetClosed follows.
    connect(m_sheet, &QDialog::finished, this, [state] {
        if (state)
            state->sheetClosed();
    });
    m_sheet->open();
}

// Focus is given up here because the child widgets still exist at this point; the base classes
// delete them only after this body, when the section's own members are already gone.
OneTimeSection::~OneTimeSection()
{
    kit::releaseFocusWithin(this);
}

} // namespace kippet::handout

#include "moc_OneTimeSection.cpp"
