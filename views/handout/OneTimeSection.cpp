#include "views/handout/OneTimeSection.h"

#include "kit/KippetButtons.h"
#include "kit/KippetMarks.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "views/handout/HandoutParts.h"
#include "views/library/OfferStatusMarks.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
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

QWidget *poolHeader(const QString &productName, const QString &poolName, const std::optional<WharfenPromoPool> &pool,
                    bool centered)
{
    const Qt::Alignment alignment = centered ? Qt::AlignHCenter : Qt::AlignLeft;
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(styledLabel(kit::outsideDisplayText(productName), kit::fontFor(TextStyle::Subheadline, QFont::Medium),
                                  kit::secondaryText, header, alignment));
    layout->addWidget(styledLabel(kit::outsideDisplayText(poolName), kit::fontFor(TextStyle::Title, QFont::Bold),
                                  Color::kippetInk, header, alignment));
    if (pool) {
        auto *line = new PoolStatusLine(*pool, header);
        line->setContentsMargins(0, 2, 0, 0);
        layout->addWidget(line, 0, alignment);
    }
    return header;
}

OneTimeSection::OneTimeSection(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                               QWidget *parent, Slots parts)
    : kit::KippetPage(760, 80, parent),
      m_state(new OneTimeSectionState(sync, std::move(product), std::move(pool), this)),
      m_slots(std::move(parts))
{
    connect(m_state, &OneTimeSectionState::changed, this, &OneTimeSection::scheduleRender);
    connect(m_state, &OneTimeSectionState::countChanged, this, &OneTimeSection::scheduleRender);
    connect(m_state, &OneTimeSectionState::showingHandoffChanged, this, &OneTimeSection::showingChanged);
    render();
}

void OneTimeSection::showEvent(QShowEvent *event)
{
    kit::KippetPage::showEvent(event);
    m_state->appeared();
}

void OneTimeSection::hideEvent(QHideEvent *event)
{
    kit::KippetPage::hideEvent(event);
    m_state->disappeared();
}

void OneTimeSection::scheduleRender()
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QTimer::singleShot(0, this, &OneTimeSection::render);
}

void OneTimeSection::render()
{
    m_renderQueued = false;
    setWindowTitle(m_state->title());
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(column());
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const WharfenPromoPool live = m_state->livePool();

    layout->addWidget(poolHeader(m_state->product().name, live.name, live, false));
    if (m_slots.quickActions) {
        if (QWidget *actions = m_slots.quickActions(live, m_state->sync()->isWorking(), m_manage))
            layout->addWidget(actions);
    }
    if (const auto rows = m_state->stockRows(); !rows.isEmpty()) {
        auto *card = new kit::KippetCard(14, m_content);
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        for (const auto &stock : rows) {
            auto *tile = new kit::StatTile(int(stock.value), stock.label, card);
            tile->setObjectName(stock.label);
            row->addWidget(tile, 0, Qt::AlignTop);
        }
        row->addStretch(1);
        card->contentLayout()->addLayout(row);
        layout->addWidget(card);
    }
    if (m_state->showsHandoutCard())
        layout->addWidget(handoutCard());
    else
        layout->addWidget(new kit::KippetCallout(OneTimeSectionState::noCodesText, QStringLiteral("ticket"),
                                                 kit::secondaryText, m_content));
    if (m_state->showsReturnCard())
        layout->addWidget(returnCard());
    if (m_state->showsPendingCard())
        layout->addWidget(pendingCard());
    layout->addWidget(new kit::KippetSectionTitle(QStringLiteral("Offer details")));
    auto *details = new kit::KippetCard(14, m_content);
    QWidget *summary = nullptr;
    if (m_slots.sheet.detailsSummary) {
        summary = m_slots.sheet.detailsSummary(live.details);
    } else {
        // The card's own padding is the space above it.
        summary = detailsSummaryLabel(live.details);
        summary->setContentsMargins(0, 0, 0, 0);
    }
    details->addWidget(summary);
    layout->addWidget(details);
    if (const auto notice = m_state->sync()->notice())
        layout->addWidget(
            new kit::KippetCallout(*notice, QStringLiteral("info.circle.fill"), Color::kippetAccent, m_content));
    if (const auto error = m_state->sync()->errorMessage())
        layout->addWidget(new kit::KippetCallout(*error, QStringLiteral("exclamationmark.triangle.fill"),
                                                 Color::kippetDanger, m_content));
    contentLayout()->insertWidget(0, m_content);
}

QWidget *OneTimeSection::handoutCard()
{
    auto *card = new kit::KippetCard(14, m_content);
    card->setObjectName(QStringLiteral("handoutCard"));
    kit::setFullWidthButtons(card, true);
    card->addWidget(styledLabel(QStringLiteral("Hand out"), kit::fontFor(TextStyle::Headline), Color::kippetInk, card,
                                Qt::AlignLeft));
    if (const auto batch = m_state->prepared()) {
        auto *button = new kit::KippetActionButton(m_state->preparedTitle(), m_state->preparedSymbol(), primary, card);
        button->setObjectName(QStringLiteral("openPrepared"));
        button->setEnabled(m_state->preparedEnabled());
        connect(button, &QPushButton::clicked, m_state, &OneTimeSectionState::openPrepared);
        card->addWidget(button);
        card->addWidget(caption(m_state->preparedCaption(), card));
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *stepper = new kit::KippetStepper(int(m_state->count()), 1, int(OneTimeSectionState::maximumCount),
                                               QStringLiteral("codes"), false, card);
        connect(stepper, &kit::KippetStepper::valueChanged, m_state, [this](int value) { m_state->setCount(value); });
        auto *button = new kit::KippetActionButton(m_state->handOutTitle(), m_state->handOutSymbol(), primary, card);
        button->setObjectName(QStringLiteral("handOut"));
        button->setEnabled(m_state->handOutEnabled());
        connect(button, &QPushButton::clicked, m_state, &OneTimeSectionState::handOut);
        row->addWidget(stepper, 0, Qt::AlignVCenter);
        row->addWidget(button, 1);
        card->contentLayout()->addLayout(row);
        card->addWidget(caption(m_state->handOutCaption(), card));
    }
    if (const auto note = m_state->pausedNote())
        card->addWidget(caption(*note, card));
    return card;
}

QWidget *OneTimeSection::returnCard()
{
    auto *card = new kit::KippetCard(14, m_content);
    kit::setFullWidthButtons(card, true);
    card->contentLayout()->setSpacing(3);
    card->addWidget(styledLabel(m_state->deviceHeadline(), kit::fontFor(TextStyle::Headline), Color::kippetInk, card,
                                Qt::AlignLeft));
    card->addWidget(caption(QStringLiteral("Kept here, even offline, until you mark them handed out or return them."),
                            card));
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
    give->setEnabled(m_state->returnEnabled());
    connect(give, &QPushButton::clicked, this, &OneTimeSection::confirmReturn);
    row->addWidget(open, 1);
    row->addWidget(give, 1);
    card->contentLayout()->addLayout(row);
    return card;
}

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

QWidget *OneTimeSection::pendingCard()
{
    auto *card = new kit::KippetCard(14, m_content);
    for (const QString &line : m_state->pendingLines())
        card->addWidget(new kit::StatusDot(line, Color::kippetWarning, card));
    card->addWidget(caption(QStringLiteral("These codes are already removed from your available supply on this device."),
                            card));
    auto *sync = new kit::KippetActionButton(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise"), secondary,
                                             card);
    sync->setEnabled(m_state->syncNowEnabled());
    connect(sync, &QPushButton::clicked, m_state, &OneTimeSectionState::syncNow);
    card->contentLayout()->addWidget(sync, 0, Qt::AlignLeft);
    return card;
}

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
    connect(m_sheet, &QDialog::finished, this, [state] {
        if (state)
            state->sheetClosed();
    });
    m_sheet->open();
}

} // namespace kippet::handout

#include "moc_OneTimeSection.cpp"
