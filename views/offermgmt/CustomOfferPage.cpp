/*
 * Shows one custom-code offer and updates the page in place as CustomOfferState changes. Each
 * changed() runs refresh(), which first calls render() to find or create the parts, then writes
 * the quickly changing values, such as enabled flags, button texts and the error, into them. Parts
 * are identified by keys: the code column and quick actions have keys made from their content, so
 * they are replaced when that content differs, while the page, details card and error callout have
 * fixed keys. Buttons inside replaceable parts are held by QPointer because they can vanish
 * between two refreshes.
 */
#include "views/offermgmt/CustomOfferPage.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetKeyedParts.h"
#include "kit/KippetShareMenu.h"
#include "kit/KippetSymbol.h"
#include "library/qr/PromoQRCodeView.h"
#include "views/offermgmt/OfferManagement.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offermgmt/PromoDetailsSummary.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

namespace {

// An upper limit rather than a fixed width: the column may become narrower on a small page.
constexpr int customCodeColumnWidth = 340;

// Ink on the page at a given opacity of black, as the code's notes are.
QLabel *customCodeNote(const QString &text, TextStyle style, QWidget *parent)
{
    QLabel *label = plainLabel(text, style, kit::secondaryText, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

CustomOfferPage::CustomOfferPage(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                 const WharfenPromoPool &pool, OfferManagementSlots::Select manage, QWidget *parent)
    : QWidget(parent), m_state(new CustomOfferState(sync, product, pool, this)), m_manage(std::move(manage))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(m_state, &CustomOfferState::changed, this, &CustomOfferPage::refresh);
    // The first pass runs here because the state has sent no signal yet; without it the page would
    // stay empty until the first change.
    refresh();
}

CustomOfferPage::~CustomOfferPage()
{
    // The state is a child and dies in the base destructor, after this class's members. Without
    // the disconnect, a signal sent that late would call refresh() on a page that is already
    // partly destroyed.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

namespace {

// What the code column shows; it is made again only when this changes.
QString codeColumnKey(const CustomOfferState &state, const WharfenPromoPool &live)
{
    // Everything codeColumn() bakes into its widgets has to be part of this key, or the column
    // would keep showing old content. Copy and Share texts are left out because refresh() updates
    // them in place. For example, the code SPRING with no link, not sandbox but expired, gives
    // "code/SPRING", an empty line, "0" and "1". The prefix keeps these keys apart from those of
    // the quick actions, which share the same parent layout.
    QStringList parts{live.customCode ? live.customCode->code : QStringLiteral("-")};
    parts.append(state.redemptionURL() ? state.redemptionURL()->toString() : QString());
    parts.append(QString::number(state.isSandbox()));
    parts.append(QString::number(state.isExpired()));
    return QStringLiteral("code/") + parts.join(QLatin1Char('\n'));
}

// What the quick actions offer; they are made again only when this changes.
QString quickActionsKey(const WharfenPromoPool &live)
{
    // Each action contributes every field listed here, so a new title or a changed destructive
    // flag produces new buttons. Whether the controller is working is not included: refresh() only
    // toggles the enabled state for that, and the buttons survive a sync.
    QStringList parts;
    for (const OfferQuickAction &action : offerQuickActions(live))
        parts.append(action.title + QLatin1Char('|') + action.symbol + QLatin1Char('|') + action.help + QLatin1Char('|')
                     + QString::number(int(action.action)) + QLatin1Char('|') + QString::number(action.destructive));
    return QStringLiteral("quick/") + parts.join(QLatin1Char('\n'));
}

} // namespace

// Requires live.customCode to be set, since the code label reads it unchecked; render() calls this
// only in that case. Returns a holder without a parent, which the parts layout takes over, and
// points m_copy, m_share and m_shareMenu at the new widgets.
QWidget *CustomOfferPage::codeColumn(const WharfenPromoPool &live)
{
    auto *column = new QWidget;
    column->setMaximumWidth(customCodeColumnWidth);
    auto *code = new QVBoxLayout(column);
    code->setContentsMargins(0, 0, 0, 0);
    code->setSpacing(18);
    auto *visual = new QVBoxLayout;
    visual->setSpacing(12);
    const auto link = m_state->redemptionURL();
    // The order of the cases decides which visual appears. Sandbox comes first, so such a code
    // never gets a QR code even if a link exists; the expired note is reached only when there is
    // no link, and the last case covers a code that is neither.
    if (m_state->isSandbox()) {
        visual->addWidget(new kit::KippetSymbol(QStringLiteral("testtube.2"), Color::kippetWarning, 40, column), 0,
                          Qt::AlignHCenter);
        visual->addWidget(customCodeNote(QStringLiteral("Use this code with your Sandbox Apple Account in Settings. It "
                                                        "does not redeem in the production App Store."),
                                         TextStyle::Callout, column));
    } else if (link) {
        auto *qr = new PromoQRCodeView(*link, false, column);
        qr->setFixedSize(230, 230);
        visual->addWidget(qr, 0, Qt::AlignHCenter);
        QLabel *caption = customCodeNote(QStringLiteral("Scan to open Apple's redemption page. Apple handles download, "
                                                        "sign-in, and confirmation when required."),
                                         TextStyle::Caption, column);
        caption->setFont(kit::fontFor(TextStyle::Caption, QFont::Medium));
        visual->addWidget(caption);
    } else if (m_state->isExpired()) {
        visual->addWidget(new kit::KippetSymbol(QStringLiteral("clock.badge.exclamationmark"),
                                                Color::kippetWarning, 40, column),
                          0, Qt::AlignHCenter);
        QLabel *expired = plainLabel(QStringLiteral("Expired custom code"), TextStyle::Headline, Color::kippetInk, column);
        expired->setAlignment(Qt::AlignHCenter);
        visual->addWidget(expired);
    } else {
        visual->addWidget(new kit::KippetSymbol(QStringLiteral("link.badge.plus"), kit::secondaryText, 40, column), 0,
                          Qt::AlignHCenter);
        visual->addWidget(customCodeNote(QStringLiteral("No Apple redemption link is set for this code. Add the "
                                                        "verified purchase type or import Apple's link to show a QR."),
                                         TextStyle::Callout, column));
    }
    code->addLayout(visual);
    auto *codeText = new QVBoxLayout;
    codeText->setSpacing(4);
    QLabel *badge = customCodeNote(m_state->isSandbox() ? QStringLiteral("SANDBOX CODE") : QStringLiteral("REUSABLE CODE"),
                                   TextStyle::Caption2, column);
    QFont badgeFont = kit::fontFor(TextStyle::Caption2, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    badge->setFont(badgeFont);
    codeText->addWidget(badge);
    QLabel *codeLabel = plainLabel(live.customCode->code, TextStyle::Title2, Color::kippetInk, column);
    // The family comes from the system's fixed-width font, but the size is taken from Title2 so
    // that the code matches the other headings.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(kit::fontFor(TextStyle::Title2).pointSizeF());
    mono.setBold(true);
    codeLabel->setFont(mono);
    codeLabel->setAlignment(Qt::AlignHCenter);
    // Lets the code be selected by hand with mouse or keyboard, independently of the Copy button.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeText->addWidget(codeLabel);
    code->addLayout(codeText);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // These are the initial values only; refresh() runs straight after render() and sets the text,
    // symbol and enabled state again.
    m_copy = new kit::KippetActionButton(m_state->copyTitle(), QStringLiteral("doc.on.doc"), {}, column);
    m_share = new kit::KippetActionButton(QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"),
                                          {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent},
                                          column);
    // The pointer set below aliases an empty shared_ptr: it refers to the controller's pasteboard
    // but owns nothing, so dropping the hooks does not delete the pasteboard.
    kit::KippetShareMenu::Hooks hooks;
    // The controller's clipboard; the page never outlives the controller.
    hooks.pasteboard = std::shared_ptr<Pasteboard>(std::shared_ptr<Pasteboard>(), &m_state->sync()->pasteboard());
    m_shareMenu = new kit::KippetShareMenu(m_state->shareText(), QString(), m_share, hooks);
    m_share->setMenu(m_shareMenu);
    // The handlers capture a guarded pointer instead of the page's member, and test it before use,
    // as the state can be gone when one of them runs.
    QPointer<CustomOfferState> state = m_state;
    connect(m_shareMenu, &kit::KippetShareMenu::failed, this, [state](const QString &message) {
        if (state && state->sync())
            state->sync()->setErrorMessage(message);
    });
    connect(m_copy, &QAbstractButton::clicked, m_state, [state] {
        if (state)
            state->copyCode();
    });
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_share);
    buttons->addStretch(1);
    code->addLayout(buttons);
    code->addWidget(customCodeNote(QStringLiteral("This code is reusable and available offline after sync. Share it "
                                                  "again without reserving stock or marking it used."),
                                   TextStyle::Caption, column));
    auto *holder = new QWidget;
    // The column has stretch 10 against 0 for the spacers, so it grows first, up to its maximum of
    // 340. The spacers then share what is left: at a width of 500 that is about 80 on each side,
    // which centres the column.
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch();
    centre->addWidget(column, 10);
    centre->addStretch();
    return holder;
}

void CustomOfferPage::render()
{
    // Every part is made once and updated in place: the focus, an open
    // group or menu and the scroll position survive a sync.
    kit::KeyedPass pass(this);
    kit::KeyedParts *top = kit::KeyedParts::of(m_layout);
    const auto live = m_state->livePool();
    setWindowTitle(m_state->title());
    // The offer can disappear while its page is open. This branch returns before anything reads
    // the live pool, and refresh() copes with it because it checks each widget pointer.
    if (!live) {
        m_content = top->part<kit::KippetContentUnavailable>(QStringLiteral("gone"), [] {
            return new kit::KippetContentUnavailable(
                QStringLiteral("Offer no longer available"), QStringLiteral("ticket"),
                QStringLiteral("This offer was removed or is no longer in the live app list."));
        });
        return;
    }
    auto *page = top->part<kit::KippetPage>(QStringLiteral("page"), [this] {
        auto *page = new kit::KippetPage(560, 80);
        // The stretch goes in first and the two labels are then inserted at 0 and 1, giving app
        // name, offer name, stretch.
        page->contentLayout()->addStretch();
        QLabel *app = plainLabel(m_state->product().name, TextStyle::Subheadline, kit::secondaryText, page);
        app->setAlignment(Qt::AlignHCenter);
        // Created without text and found again by its object name, so that a renamed offer changes
        // this label on a later pass without rebuilding the page.
        QLabel *name = plainLabel(QString(), TextStyle::Title2, Color::kippetInk, page);
        name->setObjectName(QStringLiteral("offerName"));
        name->setFont(kit::fontFor(TextStyle::Title2, QFont::Bold));
        name->setAlignment(Qt::AlignHCenter);
        page->contentLayout()->insertWidget(0, app);
        page->contentLayout()->insertWidget(1, name);
        return page;
    });
    m_content = page;
    if (auto *name = page->findChild<QLabel *>(QStringLiteral("offerName")); name && name->text() != live->name)
        name->setText(live->name);
    // The 2 matches the two header labels at indexes 0 and 1, which are not keyed parts
    // themselves.
    kit::KeyedParts *parts = kit::KeyedParts::of(page->contentLayout(), 2);
    auto *quick = parts->part<OfferQuickActions>(quickActionsKey(*live), [&] {
        return new OfferQuickActions(*live, m_state->isWorking(), m_manage);
    });
    // Replaces the list on every pass, so that refresh() enables or disables the current buttons
    // and not ones from an earlier key.
    m_quickActions = {quick};

    if (live->customCode) {
        parts->part<QWidget>(codeColumnKey(*m_state, *live), [&] { return codeColumn(*live); });
    } else {
        parts->part<kit::KippetCallout>(QStringLiteral("noCode"), [] {
            return new kit::KippetCallout(CustomOfferState::noCodeCallout, QStringLiteral("ticket"), kit::secondaryText);
        });
    }

    auto *card = parts->part<kit::KippetCard>(QStringLiteral("details"), [] {
        auto *card = new kit::KippetCard(14);
        auto *details = new kit::KippetDisclosureGroup(QStringLiteral("Offer Details"), nullptr, false, card);
        details->setFont(kit::fontFor(TextStyle::Subheadline, QFont::DemiBold));
        details->setSymbol(QStringLiteral("info.circle"));
        card->addWidget(details);
        return card;
    });
    // The summary follows a change of the details only; the group stays as
    // open as it was.
    const WharfenPromoDetails details = m_state->details();
    // m_shownDetails is empty on the first pass, so the summary is built then; afterwards equal
    // details leave the existing summary alone. The new value is stored before building so the
    // next pass compares against what is on display.
    if (!m_shownDetails || *m_shownDetails != details) {
        m_shownDetails = details;
        auto *summary = new PromoDetailsSummary(details, m_state->sync()->clock().now(), nullptr);
        summary->setContentsMargins(0, 10, 0, 0);
        // The factory above keeps no pointer to the group, so it is looked up by type inside the
        // card. Only its content is exchanged, which leaves the group itself in place.
        card->findChild<kit::KippetDisclosureGroup *>()->setContent(summary);
    }
    // Starts with no text; refresh() passes the current error to showCallout().
    m_errorCallout = parts->part<kit::KippetCallout>(QStringLiteral("error"), [] {
        return new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetWarning);
    });
}

void CustomOfferPage::refresh()
{
    if (!m_state)
        return;
    // Has to come first: it may replace the code column, and the buttons set below must be the new
    // ones.
    render();
    for (const QPointer<QWidget> &quick : m_quickActions) {
        if (quick)
            quick->setEnabled(!m_state->isWorking());
    }
    // These pointers are null as long as no code column has been made, for instance for an offer
    // without a custom code.
    if (m_copy) {
        m_copy->setText(m_state->copyTitle());
        m_copy->setSymbol(m_state->copied() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        // An expired code can be neither copied nor shared from here, though its text remains
        // visible and selectable.
        m_copy->setEnabled(!m_state->isExpired());
    }
    if (m_share)
        m_share->setEnabled(!m_state->isExpired());
    if (m_shareMenu)
        m_shareMenu->setText(m_state->shareText());
    // The member is stored as a plain QWidget, hence the cast; it yields null for a callout that
    // does not exist, and the error is then skipped.
    if (auto *error = qobject_cast<kit::KippetCallout *>(m_errorCallout.data()))
        showCallout(error, m_state->errorMessage());
}

} // namespace kippet::offermgmt

#include "moc_CustomOfferPage.cpp"
