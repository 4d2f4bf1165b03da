/*
 * Shows an offer that can be redeemed on this device, and the code and link once a redemption is
 * saved. All decisions and stored data live in RedeemState; the sheet passes clicks to it and
 * redraws when it reports a change. The constructor builds the widgets mostly empty, connects the
 * signals and then calls refresh for the first fill, so refresh needs every widget to exist
 * already.
 */
#include "views/offermgmt/RedeemSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "views/offermgmt/OfferMgmtParts.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

RedeemSheet::RedeemSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, const WharfenPromoPool &pool,
                         WharfenSyncController::UrlOpener open, QWidget *parent)
    : kit::KippetSheet(parent), m_state(new RedeemState(sync, product, pool, std::move(open), this))
{
    setMinimumSize(440, 520);
    setWindowTitle(QStringLiteral("Redeem on This Device"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    const SheetBar bar =
        addSheetBar(this, this, QStringLiteral("Redeem on This Device"), QString(), QStringLiteral("Done"));
    connect(bar.confirm, &QPushButton::clicked, this, &QDialog::accept);
    bar.confirm->setAutoDefault(false);
    // There is no cancellation button, so Done also takes the role of the sheet's close button.
    setCloseButton(bar.confirm);

    auto *page = new kit::KippetPage(480, 80, this);
    contentLayout()->addWidget(page, 1);
    QLabel *app = plainLabel(product.name, TextStyle::Subheadline, kit::secondaryText, page);
    QLabel *offer = plainLabel(pool.name, TextStyle::Title2, Color::kippetInk, page);
    offer->setFont(kit::fontFor(TextStyle::Title2, QFont::Bold));
    page->addWidget(app);
    page->addWidget(offer);
    page->addWidget(plainLabel(m_state->explanation(), TextStyle::Body, kit::secondaryText, page));

    m_card = new kit::KippetCard(14, page);
    m_code = plainLabel(QString(), TextStyle::Title3, Color::kippetInk, m_card);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font takes over the size of the Title3 style, which setting the font would
    // otherwise lose.
    mono.setPointSizeF(kit::fontFor(TextStyle::Title3).pointSizeF());
    m_code->setFont(mono);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_link = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, m_card);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_openedLine = plainLabel(QString(), TextStyle::Callout, Color::kippetInk, m_card);
    // This text never changes, so refresh only switches its visibility, whereas the line above
    // gets its text there.
    m_notOpenedLine = plainLabel(RedeemState::notOpenedLine, TextStyle::Callout, Color::kippetWarning, m_card);
    auto *copy = new kit::KippetActionButton(QStringLiteral("Copy Saved Link"), QStringLiteral("doc.on.doc"),
                                             {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent},
                                             m_card);
    m_card->addWidget(m_code);
    m_card->addWidget(m_link);
    m_card->addWidget(m_openedLine);
    m_card->addWidget(m_notOpenedLine);
    m_card->addWidget(copy);
    page->addWidget(m_card);

    m_blocker = new kit::KippetCallout(QString(), QStringLiteral("info.circle"), Color::kippetWarning, page);
    page->addWidget(m_blocker);
    m_redeem = new kit::KippetActionButton(QString(), QStringLiteral("arrow.up.right.square"), {}, page);
    markIrreversible(m_redeem); // it hands a code out
    page->addWidget(fullWidthButton(m_redeem, page));
    m_error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle"), Color::kippetDanger, page);
    page->addWidget(m_error);
    page->contentLayout()->addStretch();

    // The state is the context of both click handlers, so they are dropped with it and cannot call
    // into a destroyed object.
    connect(copy, &QAbstractButton::clicked, m_state, [this] { m_state->copySavedLink(); });
    connect(m_redeem, &QAbstractButton::clicked, m_state, [this] { m_state->redeem(); });
    connect(m_state, &RedeemState::dismissRequested, this, &QDialog::accept);
    connect(m_state, &RedeemState::changed, this, &RedeemSheet::refresh);
    refresh();
}

RedeemSheet::~RedeemSheet()
{
    // The state is a child of the sheet and is deleted only by the base class destructor, when
    // this class's own part is already gone. Cutting its signals here keeps a late change from
    // calling refresh on a half-destroyed sheet.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

// Redraws everything from the state and keeps nothing of its own, so it can run at any time and as
// often as needed.
void RedeemSheet::refresh()
{
    if (!m_state)
        return;
    const auto saved = m_state->redemption();
    // The card stays hidden until a redemption exists, so its empty labels are never seen.
    m_card->setVisible(saved.has_value());
    if (saved) {
        m_code->setText(saved->selected.code.code);
        // Full encoding shows the link in its transferable form, with a space as %20, so text
        // selected by hand works as a link.
        m_link->setText(saved->url.toString(QUrl::FullyEncoded));
        // Exactly one of the two lines shows: an opened link brings the status text, unless that
        // is empty, and an unopened one passes an empty string, which hides this line while the
        // warning appears.
        showLine(m_openedLine, saved->opened ? m_state->cardStatus() : QString());
        m_notOpenedLine->setVisible(!saved->opened);
    }
    showCallout(m_blocker, m_state->blocker());
    showCallout(m_error, m_state->errorMessage());
    m_redeem->setText(m_state->buttonTitle());
    // Whether the button works is asked separately from the blocker text, so the state has to keep
    // the two in agreement.
    m_redeem->setEnabled(m_state->canRedeem());
}

} // namespace kippet::offermgmt

#include "moc_RedeemSheet.cpp"
