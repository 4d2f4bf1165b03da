/*
 * Draws the dialog in which codes are requested, reviewed and generated, as a plain view of
 * GenerateCodesState. Edits and clicks go to the state, whose changed signal queues a render;
 * render discards the old form and button bar and builds both again from the state. The toolbar,
 * the scrolling page and the bar's frame are made once and stay. Since the widgets are
 * short-lived, what must survive a redraw is kept elsewhere: values in the state, two expansion
 * flags on the sheet, and focus by object name. Handlers therefore use the state as their context
 * and capture copies of ids, not references into the data being drawn.
 */
#include "views/generation/GenerateCodesSheet.h"

#include "appinfo/AppInfo.h"
#include "generation/WharfenCodeGenerationController.h"
#include "kit/AppleVerificationBadge.h"
#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetMarks.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "library/offer/OfferDates.h"
#include "library/offer/PromoDetails.h"
#include "views/handout/HandoutParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet::generationview {

using kit::TextStyle;
using Style = kit::KippetActionButtonStyle;

namespace {

QLabel *sheetText(const QString &text, TextStyle style, const appearance::DynamicColor &color, QWidget *parent,
                  QFont::Weight weight = QFont::Normal)
{
    // Text interaction is switched off for all sheet labels; sheetValueRow turns selection on
    // again for a value worth copying.
    QLabel *label = handout::styledLabel(text, kit::fontFor(style, weight), color, parent, Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QLabel *sheetCaption(const QString &text, QWidget *parent,
                     const appearance::DynamicColor &color = kit::secondaryText)
{
    return sheetText(text, TextStyle::Caption, color, parent);
}

// A section: an optional header above a card.
kit::KippetCard *sheetSection(QVBoxLayout *into, const QString &header = {})
{
    // The layout must already belong to a widget, because that widget becomes the parent of both
    // header and card. The card is returned empty for the caller to fill, and it takes up space
    // even when nothing is added.
    QWidget *parent = into->parentWidget();
    if (!header.isEmpty()) {
        QLabel *title = sheetText(header, TextStyle::Caption, kit::secondaryText, parent, QFont::DemiBold);
        title->setContentsMargins(12, 6, 0, 0);
        into->addWidget(title);
    }
    auto *card = new kit::KippetCard(12, parent);
    card->contentLayout()->setSpacing(8);
    into->addWidget(card);
    return card;
}

// A label and its value on one row.
QWidget *sheetValueRow(const QString &title, const QString &value, QWidget *parent, bool selectable = false)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *name = sheetText(title, TextStyle::Body, Color::kippetInk, row);
    QLabel *shown = sheetText(value, TextStyle::Body, kit::secondaryText, row);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (selectable)
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setAccessibleName(title);
    layout->addWidget(name);
    // The value takes all the spare width, so its right alignment puts it at the row's far edge.
    layout->addWidget(shown, 1);
    return row;
}

// A labelled control on one row.
QWidget *sheetControlRow(const QString &title, QWidget *control, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *name = sheetText(title, TextStyle::Body, Color::kippetInk, row);
    name->setWordWrap(false);
    name->setBuddy(control);
    // Controls may arrive without a parent, as those from sheetPicker do; from here on the row
    // owns them and deletes them with itself.
    control->setParent(row);
    control->setAccessibleName(title);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// A menu picker whose rows carry keys; disabled rows cannot be chosen.
struct PickerRow {
    QString title;
    // Handed to the picker's callback when the row is chosen. Placeholder rows such as "Choose a
    // period" carry an empty key, so choosing one passes the empty key on to the state like any
    // other choice.
    QString key;
    bool enabled = true;
};

// `choose` runs only while `context` (the state it writes) lives.
QComboBox *sheetPicker(const QString &name, const QList<PickerRow> &rows, const QString &selected, QObject *context,
                       std::function<void(const QString &)> choose)
{
    // Made without a parent: the caller has to place it in a row, which then owns it.
    auto *box = new kit::KippetPicker(Qt::ElideMiddle);
    box->setObjectName(name);
    auto *model = new QStandardItemModel(box);
    // Stays -1 when no row carries the selected key, which leaves the box without a current row.
    // If two rows shared a key, the later one would be shown.
    int current = -1;
    for (const PickerRow &row : rows) {
        auto *item = new QStandardItem(row.title);
        item->setData(row.key, Qt::UserRole);
        if (!row.enabled)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        model->appendRow(item);
        if (row.key == selected)
            current = model->rowCount() - 1;
    }
    // The order matters: setModel makes the first enabled row current by itself, so the wanted
    // index, or -1 for none, has to be set after it.
    box->setModel(model);
    box->setCurrentIndex(current);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMaximumWidth(300);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // rebuilding the picker during a render never writes back to the state. The callback gets the
    // row's key, not its title, so titles can be reworded freely.
    QObject::connect(box, &QComboBox::activated, context, [box, choose = std::move(choose)](int index) {
        choose(box->itemData(index, Qt::UserRole).toString());
    });
    return box;
}

QWidget *sheetProgressRow(const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    auto *spinner = new QProgressBar(row);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 8);
    spinner->setAccessibleName(QStringLiteral("In progress"));
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    layout->addWidget(sheetText(text, TextStyle::Subheadline, kit::secondaryText, row), 1);
    return row;
}

kit::KippetActionButton *sheetButton(const QString &title, const QString &symbol, bool primary, QWidget *parent)
{
    // The symbol may be empty, as it is for the buttons of the bottom bar, and the title doubles
    // as the accessible name.
    auto *button = new kit::KippetActionButton(
        title, symbol, {primary ? Style::Kind::Primary : Style::Kind::Secondary, Color::kippetAccent}, parent);
    button->setAccessibleName(title);
    return button;
}

QString setupTitle(WharfenGenerationSetupIssue issue)
{
    // There is no default case, so a compiler can point out an issue added to the enum without a
    // title here. The empty string after the switch is reached only by a value outside the listed
    // ones.
    switch (issue) {
    case WharfenGenerationSetupIssue::connectionMissing:
        return QStringLiteral("Connect App Store Connect");
    case WharfenGenerationSetupIssue::appIdentityMissing:
        return QStringLiteral("Link this App Store app");
    case WharfenGenerationSetupIssue::credentialsInvalid:
        return QStringLiteral("Update the Apple connection");
    case WharfenGenerationSetupIssue::accessDenied:
        return QStringLiteral("Check Apple permissions");
    case WharfenGenerationSetupIssue::appUnavailable:
        return QStringLiteral("Check this app\u2019s Apple account");
    }
    return QString();
}

// Picks what the verification badge shows, and sets any to tell the caller whether there is
// something to show. Apple's verification of the offer wins; the job's activation timing is used
// when there is none. The two are never filled together, because the first returns at once.
kit::VerificationBadgeInputs badgeInputs(const std::optional<WharfenPromoProduct> &live, const WharfenGenerationJob &job,
                                         bool *any)
{
    kit::VerificationBadgeInputs inputs;
    *any = false;
    // The offer is looked up among the live product's offers by the id in the job's result. The
    // search ends at the first match: if that offer has no verification, the break leads on to the
    // timing below.
    if (job.result && live) {
        for (const auto &pool : live->offers) {
            if (pool.id != job.result->offerId)
                continue;
            if (pool.appleVerification) {
                inputs.offer = pool.appleVerification;
                *any = true;
                return inputs;
            }
            break;
        }
    }
    if (job.activation) {
        inputs.timing = job.activation;
        *any = true;
    }
    return inputs;
}

} // namespace

// ---- the sheet ----

GenerateCodesSheet::GenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                       bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent)
    : kit::KippetSheet(parent),
      m_state(new GenerateCodesState(sync, product, canImportAppCodes, std::move(importAppCodes), this))
{
    // The state was created in the initializer list as a child of this sheet, so it exists before
    // any widget that connects to it.
    setMinimumSize(500, 560);
    resize(560, 680);
    setWindowTitle(QStringLiteral("Generate Codes"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    // The toolbar: Cancel or Close and the admin link, then the title and
    // the app centred below them.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 12, 16, 0);
    m_cancel = makeHeaderButton(QStringLiteral("Cancel"), this);
    // Without this, Return pressed in a text field could trigger Cancel, since dialog buttons are
    // auto-default unless told otherwise.
    m_cancel->setAutoDefault(false);
    // Only the button cancels a prepared request on the service; Escape and
    // the window's close just close the sheet and keep it.
    connect(m_cancel, &QPushButton::clicked, m_state, &GenerateCodesState::cancelOrClose);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    QLabel *title = sheetText(QStringLiteral("Generate Codes"), TextStyle::Headline, Color::kippetInk, this, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    m_subtitle = sheetText(product.name, TextStyle::Caption, kit::secondaryText, this);
    m_subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    m_adminLink = new QPushButton(QStringLiteral("Apple Connection in Wharfen Admin"), this);
    m_adminLink->setFlat(true);
    kit::setTextColor(m_adminLink, Color::kippetAccent); // reads as a link, not a label
    m_adminLink->setToolTip(QStringLiteral("Opens Wharfen Admin in your browser"));
    connect(m_adminLink, &QPushButton::clicked, m_state, &GenerateCodesState::openSetupURL);
    // Cancel keeps its space while hidden, so the toolbar does not change height or shift when
    // render shows or hides it.
    QSizePolicy keepPlace = m_cancel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_cancel->setSizePolicy(keepPlace);
    toolbar->addWidget(m_cancel);
    toolbar->addStretch(1);
    toolbar->addWidget(m_adminLink);
    titles->setContentsMargins(16, 0, 16, 6);
    contentLayout()->addLayout(toolbar);
    contentLayout()->addLayout(titles);

    m_page = new kit::KippetPage(520, 0, this);
    m_page->contentLayout()->setSpacing(12);
    // A fixed holder for the changing form: render swaps the one widget inside it, while the page,
    // its scroll bar and the stretch below stay the same.
    auto *holder = new QWidget(m_page->column());
    m_holder = new QVBoxLayout(holder);
    m_holder->setContentsMargins(0, 0, 0, 0);
    m_page->addWidget(holder);
    // The stretch takes the spare height, so a short form sits at the top of the page and is not
    // spread over it.
    m_page->contentLayout()->addStretch(1);
    contentLayout()->addWidget(m_page, 1);

    m_bar = new kit::KippetActionBar(this);
    contentLayout()->addWidget(m_bar);

    // Changes are drawn through the queue, not directly, because they often start in a signal of a
    // widget that the redraw will remove.
    connect(m_state, &GenerateCodesState::changed, this, &GenerateCodesSheet::scheduleRender);
    // Accepting ends in QDialog's finished signal, so a dismissal asked for by the state also
    // passes through disappear below.
    connect(m_state, &GenerateCodesState::dismissRequested, this, &GenerateCodesSheet::accept);
    // Every way the sheet goes away ends its loads; what the user started
    // runs on.
    connect(this, &QDialog::finished, m_state, &GenerateCodesState::disappear);
    // The first render is direct, so the sheet has its content before it is shown. It must come
    // last, since it uses the page, the holder and the bar made above.
    render();
}

GenerateCodesSheet::~GenerateCodesSheet()
{
    // The form goes before the state it writes to.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    // Qt deletes child objects in the order they were added, and the state was added before these
    // widgets. Left to the base class, the state would go first while the form was still connected
    // to it; deleting both parts by hand reverses that.
    delete m_content;
    delete m_barContent;
}

void GenerateCodesSheet::showEvent(QShowEvent *event)
{
    // The counterpart of disappear, which is tied to finished. Qt sends a show event each time the
    // window is shown, so appear can be called more than once for one sheet.
    kit::KippetSheet::showEvent(event);
    m_state->appear();
}

void GenerateCodesSheet::scheduleRender()
{
    // Several changes within one turn of the event loop give one redraw: if setting a purchase
    // raised changed three times, the first would start the timer and the other two would return
    // here.
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    // A delay of 0 runs render once control is back in the event loop, after the signal handler
    // that caused the change has finished. With the sheet as context the call is dropped if the
    // sheet is destroyed first.
    QTimer::singleShot(0, this, &GenerateCodesSheet::render);
}

void GenerateCodesSheet::renderNow()
{
    // Draws without waiting for the event loop. A timer that was already queued is not stopped, so
    // it will draw once more; that costs time but changes nothing, as each render starts from the
    // state.
    render();
}

void GenerateCodesSheet::render()
{
    // Cleared before the work starts, so that a change raised during the build queues another pass
    // and is not swallowed by the flag.
    m_renderQueued = false;
    // Keep the focused control (by name) and its cursor across the redraw.
    QString focusName;
    // Remains -1 when the focused control is not a line edit; the cursor is then left alone after
    // the redraw.
    int cursor = -1;
    // Only focus inside this sheet is remembered. A control without an object name gives an empty
    // name and loses its focus in the redraw, so a new control that should keep it needs a name
    // that is unique in the sheet and the same on each build.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focusName = focused->objectName();
        if (auto *edit = qobject_cast<QLineEdit *>(focused))
            cursor = edit->cursorPosition();
    }
    // Read before the old form is taken out, because the shrinking page would pull the scroll bar
    // towards zero.
    const int scroll = m_page->verticalScrollBar()->value();

    m_cancel->setVisible(m_state->showsCancelButton());
    m_cancel->setText(m_state->cancelTitle());
    m_cancel->setAccessibleName(m_state->cancelTitle());
    m_adminLink->setVisible(m_state->setupURL().has_value());

    // The old content goes on the next turn; taken out of the sheet now,
    // so that nothing finds it meanwhile.
    if (m_content) {
        // Deletion is put off rather than done here, so a widget whose signal is still being
        // handled further up the call stack is not destroyed under it. Dropping the parent also
        // takes the widget out of the holder's layout and keeps the findChild below from returning
        // an old control with the same name.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The new form has no parent until it is added to the holder, which then owns it.
    m_content = buildContent();
    m_holder->addWidget(m_content);
    m_content->show(); // at once, not on the layout's next turn

    renderActionBar();

    // If the new form is shorter, the scroll bar limits the old value to its own range.
    m_page->verticalScrollBar()->setValue(scroll);
    if (!focusName.isEmpty()) {
        // Finds the new control that has the old one's name. One that is now disabled, for example
        // during a request, cannot take focus and is skipped.
        if (auto *again = findChild<QWidget *>(focusName); again && again->isEnabled()) {
            // This focus reason does not select a line edit's text, as a Tab reason would.
            // Otherwise the next key typed after a redraw would replace the whole field.
            again->setFocus(Qt::OtherFocusReason);
            if (auto *edit = qobject_cast<QLineEdit *>(again); edit && cursor >= 0)
                edit->setCursorPosition(cursor);
        }
    }
}

QWidget *GenerateCodesSheet::buildContent()
{
    // The parts below are added in a fixed order, and each is left out when the state has nothing
    // for it. The main part is one of four; the setup card, progress, error, sync warning and
    // earlier requests can appear together with it or with one another.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const auto *controller = m_state->controller();

    // 1. The main part.
    switch (m_state->mainPart()) {
    // The active intent is read without a check, so the state may report savedRequest only while
    // it has one.
    case GenerateMainPart::savedRequest:
        addSavedRequestPanel(layout, *m_state->activeIntent());
        break;
    case GenerateMainPart::preparing:
        addPreparingSection(layout);
        break;
    case GenerateMainPart::editableForm:
        addPurchaseSection(layout);
        // The offer, Promo Page and More options sections need the chosen purchase's options.
        // Until those are there, the form consists of the purchase section alone. The options are
        // a local copy for this build, which is why handlers made in these sections must not keep
        // references into them.
        if (const auto options = m_state->selectedOptions()) {
            addOfferSection(layout, *options);
            addPromoPageSection(layout);
            addMoreOptionsSection(layout, *options);
        }
        break;
    case GenerateMainPart::none:
        break;
    }
    // 2. The setup card.
    if (const auto issue = m_state->setupIssue())
        addSetupCard(layout, *issue);
    // 3. Progress.
    if (const auto progress = m_state->progressText())
        sheetSection(layout)->addWidget(sheetProgressRow(*progress, content));
    // 4. Errors: the service's texts as plain text.
    if (const auto error = m_state->errorText()) {
        auto *callout = new kit::KippetCallout(*error, QStringLiteral("exclamationmark.triangle.fill"),
                                               Color::kippetDanger, content);
        callout->setObjectName(QStringLiteral("generateError"));
        sheetSection(layout)->addWidget(callout);
    }
    // 5. The device sync of finished codes.
    if (m_state->showsDeviceSyncWarning())
        sheetSection(layout)->addWidget(new kit::KippetCallout(m_state->deviceSyncWarningText(),
                                                               QStringLiteral("arrow.triangle.2.circlepath"),
                                                               Color::kippetWarning, content));
    // 6. Earlier requests.
    if (const auto others = m_state->otherOpenIntents(); !others.isEmpty())
        addEarlierRequests(layout, others);
    Q_UNUSED(controller);
    return content;
}

// ---- purchase and offer ----

void GenerateCodesSheet::addPurchaseSection(QVBoxLayout *into)
{
    // Fills one card from four independent blocks: the choice of purchase, notes on the chosen
    // one, a reload after a failed or empty load, and the way out for paid app downloads. Several
    // can apply at once.
    kit::KippetCard *card = sheetSection(into);
    QWidget *parent = card;
    GenerateCodesState *state = m_state;
    const auto *controller = state->controller();
    const QStringList keys = state->purchaseKeys();
    const auto selected = state->selectedPurchase();

    if (state->purchaseChoicesLoaded() && !keys.isEmpty()) {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new kit::KippetSymbol(GenerateCodesState::purchaseIcon(state->purchaseKey(), selected),
                                                kit::secondaryText, 16, row));
        layout->addWidget(sheetText(QStringLiteral("Purchase"), TextStyle::Body, Color::kippetInk, row));
        layout->addStretch(1);
        // A picker appears only when there is something to choose between; a single key is shown
        // as plain text.
        if (keys.size() > 1) {
            // The placeholder comes first, then the paid download if the app has one, then the
            // purchases. An app with a paid download and two purchases gets four rows.
            QList<PickerRow> rows{{QStringLiteral("Choose a purchase"), QString()}};
            if (state->hasPaidDownload())
                rows.append({QStringLiteral("Paid app download"), GenerateCodesState::appDownloadKey});
            // Purchases that cannot generate for production are marked but stay enabled, because
            // sandbox codes can still be requested for them under More options.
            for (const auto &purchase : controller->purchases())
                rows.append({purchase.name + (purchase.canGenerateProduction ? QString()
                                                                             : QStringLiteral(" \u00B7 Production unavailable")),
                             purchase.purchaseKey()});
            QComboBox *picker = sheetPicker(QStringLiteral("purchasePicker"), rows, state->purchaseKey(), state,
                                            [state](const QString &key) { state->setPurchaseKey(key); });
            picker->setAccessibleName(QStringLiteral("Purchase"));
            picker->setParent(row);
            layout->addWidget(picker);
        } else {
            // With one key, the purchase list decides what it stands for: its first entry if it
            // has one, otherwise the paid download.
            const QString value = controller && !controller->purchases().isEmpty() ? controller->purchases().first().name
                                                                                    : QStringLiteral("Paid app download");
            QLabel *shown = sheetText(value, TextStyle::Body, kit::secondaryText, row);
            shown->setAccessibleName(QStringLiteral("Purchase"));
            layout->addWidget(shown);
        }
        card->addWidget(row);
    }

    if (selected) {
        if (selected->unavailableReason)
            card->addWidget(sheetCaption(*selected->unavailableReason +
                                             QStringLiteral(" Sandbox test codes are in More options."),
                                         parent, Color::kippetWarning));
        // The button needs all of this: a purchase is chosen, its options are missing, no load is
        // running and the last one left an error. Without the loading test it would show up during
        // a normal load.
        if (!state->selectedOptions() && controller && !controller->isLoading() && controller->errorMessage()) {
            auto *reload = sheetButton(QStringLiteral("Reload Offers"), QStringLiteral("arrow.clockwise"), false, parent);
            reload->setObjectName(QStringLiteral("reloadOffers"));
            connect(reload, &QPushButton::clicked, state, &GenerateCodesState::reloadOffers);
            card->addWidget(reload);
        }
    }

    // Offered when the list is missing or empty and nothing is under way. A setup issue suppresses
    // it, because the setup card has its own button for checking again.
    if (controller && !controller->setupIssue() && !state->loadingPurchaseChoices() && !state->refreshingChoices() &&
        !controller->isLoading() && (!state->purchaseChoicesLoaded() || keys.isEmpty())) {
        // Loaded but empty is an answer from App Store Connect and gets a sentence saying so; a
        // list that was never loaded gets just the button.
        if (state->purchaseChoicesLoaded())
            card->addWidget(sheetText(QStringLiteral("This app has no in-app purchases in App Store Connect."),
                                      TextStyle::Body, kit::secondaryText, parent));
        auto *reload = sheetButton(QStringLiteral("Reload Purchases"), QStringLiteral("arrow.clockwise"), false, parent);
        reload->setObjectName(QStringLiteral("reloadPurchases"));
        connect(reload, &QPushButton::clicked, state, &GenerateCodesState::reloadPurchases);
        card->addWidget(reload);
    }

    // Shown when the paid download is picked, and also when a finished load found nothing else to
    // pick.
    if (state->purchaseKey() == GenerateCodesState::appDownloadKey || (state->purchaseChoicesLoaded() && keys.isEmpty())) {
        card->addWidget(sheetCaption(QStringLiteral("Kippet generates offer codes for in-app purchases and "
                                                    "subscriptions. For paid app downloads, request codes in App "
                                                    "Store Connect (up to 100 per version), then import the file."),
                                     parent));
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        auto *import = sheetButton(QStringLiteral("Import App Codes"), QStringLiteral("square.and.arrow.down"), true, parent);
        import->setObjectName(QStringLiteral("importAppCodes"));
        import->setEnabled(state->canImportAppCodes());
        connect(import, &QPushButton::clicked, state, &GenerateCodesState::importAppCodes);
        row->addWidget(import);
        // The second button exists only if an address can be formed for this product's App Store
        // id.
        if (const auto link = appinfo::appStoreConnectDistributionURL(state->product().appStoreId.value_or(QString()))) {
            auto *open = sheetButton(QStringLiteral("App Store Connect"), QStringLiteral("arrow.up.right.square"),
                                     false, parent);
            // The button is its own context here, since the handler touches no state. It carries a
            // copy of the address, as the link variable ends with this block.
            connect(open, &QPushButton::clicked, open, [url = *link] { QDesktopServices::openUrl(url); });
            row->addWidget(open);
        }
        row->addStretch(1);
        card->contentLayout()->addLayout(row);
    }
    // No block applied, for instance while the purchases load and nothing is chosen yet. Hiding
    // the card avoids an empty frame.
    if (card->contentLayout()->count() == 0)
        card->hide();
}

void GenerateCodesSheet::addOfferSection(QVBoxLayout *into, const WharfenAppleGenerationOptions &options)
{
    kit::KippetCard *card = sheetSection(into);
    QWidget *parent = card;
    GenerateCodesState *state = m_state;

    QList<PickerRow> offers;
    // An inactive offer stays in the list, so that its absence puzzles nobody, but its row is
    // disabled and cannot be picked.
    for (const auto &offer : options.offers)
        offers.append({state->offerDisplayName(offer) + (offer.active ? QString() : QStringLiteral(" \u00B7 Inactive")),
                       offer.id, offer.active});
    // This row's key is no offer id; it is the value the rest of the form compares with to decide
    // whether to show the fields of a new offer or the facts of an existing one.
    offers.append({QStringLiteral("New free offer"), GenerateCodesState::newOfferKey});
    card->addWidget(sheetControlRow(QStringLiteral("Offer"),
                                    sheetPicker(QStringLiteral("offerPicker"), offers, state->offerID(), state,
                                                [state](const QString &key) { state->setOfferID(key); }),
                                    parent));
    const bool newOffer = state->offerID() == GenerateCodesState::newOfferKey;
    if (newOffer)
        card->addWidget(sheetCaption(state->newOfferSummary(options), parent));

    // Holds the name as typed, with the purchase's own name as a placeholder while it is empty.
    // The textEdited signal is sent for the user's edits and not for text set by code, so filling
    // the field on a redraw does not report back to the state.
    auto *shownAs = new QLineEdit(state->publicName());
    shownAs->setObjectName(QStringLiteral("publicName"));
    shownAs->setPlaceholderText(options.purchase.name);
    shownAs->setMinimumWidth(220);
    connect(shownAs, &QLineEdit::textEdited, state, &GenerateCodesState::setPublicName);
    card->addWidget(sheetControlRow(QStringLiteral("Shown as"), shownAs, parent));

    // Without a known range the row is limited to 1 to 1, so no count can be entered that has not
    // been allowed.
    const auto range = state->countRange().value_or(WharfenAppleGenerationRange{1, 1});
    auto *count = new kit::KippetCountRow(QStringLiteral("Codes"), int(state->count()), int(range.min), int(range.max),
                                          true, parent);
    count->setObjectName(QStringLiteral("countRow"));
    // The inner field gets its own name because it, not the row, holds the keyboard focus that
    // render restores.
    count->field()->setObjectName(QStringLiteral("countField"));
    connect(count, &kit::KippetCountRow::valueChanged, state, [state](int value) { state->setCount(value); });
    card->addWidget(count);

    // The expiry in Pacific time, from now on.
    const PacificDateFormatter formatter = pacificDateFormatter();
    auto *expires = new QDateEdit;
    expires->setObjectName(QStringLiteral("expiresOn"));
    expires->setCalendarPopup(true);
    // Taken once, so that the earliest date and the fallback below are reckoned from the same
    // moment.
    const QDateTime now = state->now();
    // The earliest day is today in Pacific time, not on the user's clock: at 06:00 UTC in winter
    // it is still 22:00 of the day before there, so that day can still be picked.
    expires->setMinimumDate(now.toTimeZone(formatter.timeZone()).date());
    const auto day = formatter.date(state->expiresOn());
    // When the stored text does not give a date, the field shows one 90 days ahead: 90 × 86400
    // seconds = 7776000.
    const QDateTime shownDay = day ? *day : now.addSecs(7776000);
    // Set before the signal is connected, so showing a date, the fallback included, does not write
    // it to the state. The field raises a day before the minimum to the minimum.
    expires->setDate(shownDay.toTimeZone(formatter.timeZone()).date());
    // The state keeps the day as plain text such as 2030-01-31, without time or zone, in the form
    // the formatter above reads back.
    connect(expires, &QDateEdit::userDateChanged, state,
            [state](QDate date) { state->setExpiresOn(date.toString(QStringLiteral("yyyy-MM-dd"))); });
    card->addWidget(sheetControlRow(QStringLiteral("Expires"), expires, parent));
    card->addWidget(sheetCaption(QStringLiteral("Codes stop working at the start of this date, Pacific Time, "
                                                "everywhere: Kippet, Wharfen and the Promo Page. New codes take up to "
                                                "an hour to activate."),
                                 parent));

    // The free period and its renewal exist only for a new offer on a subscription; an existing
    // offer has these settled already.
    if (newOffer && options.purchase.kind == QLatin1String("subscription")) {
        QList<PickerRow> periods{{QStringLiteral("Choose a period"), QString()}};
        for (const QString &code : options.newFreeOffer.durations)
            periods.append({GenerateCodesState::durationTitle(code), code});
        card->addWidget(sheetControlRow(QStringLiteral("Free period"),
                                        sheetPicker(QStringLiteral("durationPicker"), periods, state->duration(), state,
                                                    [state](const QString &key) { state->setDuration(key); }),
                                        parent));
        auto *renews = new QCheckBox(QStringLiteral("Renews after the free period"), parent);
        renews->setObjectName(QStringLiteral("autoRenew"));
        // Checked before connecting, because toggled is also sent for changes made by code. The
        // same order is used for the other check boxes of the sheet; turned round, drawing the
        // form could count as an edit and queue yet another redraw.
        renews->setChecked(state->autoRenew());
        connect(renews, &QCheckBox::toggled, state, &GenerateCodesState::setAutoRenew);
        card->addWidget(renews);
        card->addWidget(sheetCaption(state->autoRenew()
                                         ? QStringLiteral("Renews at the regular App Store price unless canceled.")
                                         : QStringLiteral("One free period with no automatic renewal. Replaces an "
                                                          "introductory offer."),
                                     parent));
    }
    if (state->environment() == QLatin1String("sandbox"))
        card->addWidget(sheetCaption(QStringLiteral("Sandbox codes are for testing. They stay private and have no App "
                                                    "Store redeem link."),
                                     parent, Color::kippetWarning));
}

void GenerateCodesSheet::addPromoPageSection(QVBoxLayout *into)
{
    // Used in two places: the editable form, and a saved request whose codes are to be saved again
    // with new sharing settings. Both edit the same website and count values in the state.
    kit::KippetCard *card = sheetSection(into, QStringLiteral("Promo Page"));
    QWidget *parent = card;
    GenerateCodesState *state = m_state;
    auto *share = new QCheckBox(QStringLiteral("Share on Promo Page"), parent);
    share->setObjectName(QStringLiteral("website"));
    share->setChecked(state->website());
    // Sandbox codes stay private, so the box is locked for them. It still shows the stored choice,
    // and the count below also asks for production, so a stored tick does not bring the count up
    // in sandbox.
    share->setEnabled(state->environment() != QLatin1String("sandbox"));
    connect(share, &QCheckBox::toggled, state, &GenerateCodesState::setWebsite);
    card->addWidget(share);
    if (state->website() && state->environment() == QLatin1String("production")) {
        // The upper limit is the number of codes requested, but at least 1 so that the range stays
        // valid: 50 requested gives 1 to 50, and 0 gives 1 to 1.
        auto *count = new kit::KippetCountRow(QStringLiteral("Codes on Promo Page"), int(state->webCount()), 1,
                                              int(std::max<qint64>(state->count(), 1)), false, parent);
        count->field()->setObjectName(QStringLiteral("webCountField"));
        connect(count, &kit::KippetCountRow::valueChanged, state, [state](int value) { state->setWebCount(value); });
        card->addWidget(count);
        card->addWidget(sheetCaption(state->privateShareText(), parent));
    } else {
        card->addWidget(sheetCaption(QStringLiteral("All codes stay private for you to hand out."), parent));
    }
}

void GenerateCodesSheet::addMoreOptionsSection(QVBoxLayout *into, const WharfenAppleGenerationOptions &options)
{
    kit::KippetCard *card = sheetSection(into);
    GenerateCodesState *state = m_state;
    // Built without a parent and handed to the disclosure group at the end, which shows or folds
    // it as a whole.
    auto *inner = new QWidget;
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(8);

    // The one selectable value row in the sheet, so that the product id can be copied.
    layout->addWidget(sheetValueRow(QStringLiteral("Product ID"), options.purchase.productId, inner, true));
    layout->addWidget(sheetControlRow(
        QStringLiteral("Environment"),
        sheetPicker(QStringLiteral("environmentPicker"),
                    {{QStringLiteral("Production"), QStringLiteral("production")},
                     {QStringLiteral("Sandbox (testing)"), QStringLiteral("sandbox")}},
                    state->environment(), state,
                    [state](const QString &key) { state->setEnvironment(key); }),
        inner));

    // A new offer gets editable fields for what Apple needs to create it: reference name,
    // customers, combination with introductory offers, regions. For an existing offer those are
    // fixed, and the other branch shows its counts and details.
    if (state->offerID() == GenerateCodesState::newOfferKey) {
        auto *reference = new QLineEdit(state->referenceName());
        reference->setObjectName(QStringLiteral("referenceName"));
        reference->setMinimumWidth(220);
        connect(reference, &QLineEdit::textEdited, state, &GenerateCodesState::setReferenceName);
        layout->addWidget(sheetControlRow(QStringLiteral("Apple reference name"), reference, inner));
        layout->addWidget(sheetCaption(QStringLiteral("Apple keeps this reference name for good. The name shown to "
                                                      "people can change later."),
                                       inner));
        for (const QString &code : options.newFreeOffer.customerEligibility) {
            auto *toggle = new QCheckBox(customerEligibilityLabel(code), inner);
            // The name is built from the code, so focus returns to the same box after a toggle has
            // caused a redraw.
            toggle->setObjectName(QStringLiteral("customer-") + code);
            toggle->setChecked(state->customers().contains(code));
            // The code is captured by value: the list it comes from is gone once the form is
            // built, while the box lives until the next render.
            connect(toggle, &QCheckBox::toggled, state, [state, code](bool on) { state->setCustomer(code, on); });
            layout->addWidget(toggle);
        }
        if (options.purchase.kind == QLatin1String("subscription")) {
            QList<PickerRow> modes{{QStringLiteral("Choose how they combine"), QString()}};
            for (const QString &code : options.newFreeOffer.offerEligibility) {
                // Stacking with introductory offers can be picked only while automatic renewal is
                // on. With it off, that row stays visible but disabled; other rows are always
                // enabled.
                const bool stack = code == QLatin1String("stackWithIntroOffers");
                modes.append({stack ? QStringLiteral("Combine with introductory offers")
                                    : QStringLiteral("Replace introductory offer"),
                              code, !stack || state->autoRenew()});
            }
            layout->addWidget(sheetControlRow(QStringLiteral("Introductory offers"),
                                              sheetPicker(QStringLiteral("introPicker"), modes,
                                                          state->introEligibility(), state,
                                                          [state](const QString &key) {
                                                              state->setIntroEligibility(key);
                                                          }),
                                              inner));
        }
        auto *regions = new QWidget;
        auto *regionLayout = new QVBoxLayout(regions);
        regionLayout->setContentsMargins(0, 0, 0, 0);
        auto *buttons = new QHBoxLayout;
        auto *all = new QPushButton(QStringLiteral("Select All"), regions);
        all->setObjectName(QStringLiteral("selectAllRegions"));
        connect(all, &QPushButton::clicked, state, &GenerateCodesState::selectAllTerritories);
        auto *clear = new QPushButton(QStringLiteral("Clear"), regions);
        clear->setObjectName(QStringLiteral("clearRegions"));
        // An empty set clears the choice in one call, so the state sees one change and not one for
        // each region.
        connect(clear, &QPushButton::clicked, state, [state] { state->setTerritories({}); });
        buttons->addWidget(all);
        buttons->addStretch(1);
        buttons->addWidget(clear);
        regionLayout->addLayout(buttons);
        for (const auto &territory : options.territories) {
            auto *toggle = new QCheckBox(territory.name, regions);
            toggle->setObjectName(QStringLiteral("region-") + territory.id);
            toggle->setChecked(state->territories().contains(territory.id));
            // The id is copied into the handler for the same reason as the customer codes above; a
            // reference to the territory would dangle after the build.
            connect(toggle, &QCheckBox::toggled, state,
                    [state, id = territory.id](bool on) { state->setTerritory(id, on); });
            regionLayout->addWidget(toggle);
        }
        // The number in the title is read from the state during the build, so it follows the check
        // boxes through the redraw they cause and stays visible while the list is folded.
        auto *group = new kit::KippetDisclosureGroup(
            QStringLiteral("Regions \u00B7 %1 selected").arg(state->territories().size()), regions, m_regionsExpanded,
            inner);
        group->header()->setObjectName(QStringLiteral("regionsHeader"));
        // The group is made anew on each render, so the sheet remembers whether it was open.
        // Without this, ticking a region would fold the list under the user's hand. Storing the
        // flag needs no redraw, as the group has already changed itself.
        connect(group, &kit::KippetDisclosureGroup::expandedChanged, this,
                [this](bool expanded) { m_regionsExpanded = expanded; });
        layout->addWidget(group);
    } else {
        // Looks up the chosen offer by id and stops at the first match. If no offer has that id,
        // no rows are added and the panel holds just the product id and environment.
        for (const auto &offer : options.offers) {
            if (offer.id != state->offerID())
                continue;
            // A count that was not reported is shown as "Unknown", so that it cannot be taken for
            // zero codes.
            const auto number = [](const std::optional<qint64> &value) {
                return value ? QString::number(*value) : QStringLiteral("Unknown");
            };
            layout->addWidget(sheetValueRow(QStringLiteral("Production codes created"),
                                            number(offer.productionCodeCount), inner));
            layout->addWidget(sheetValueRow(QStringLiteral("Sandbox codes created"), number(offer.sandboxCodeCount),
                                            inner));
            layout->addWidget(handout::detailsSummaryLabel(offer.details));
            break;
        }
    }

    // The title names the sandbox because this group is often folded, and the environment picker
    // is inside it.
    auto *group = new kit::KippetDisclosureGroup(state->environment() == QLatin1String("sandbox")
                                                     ? QStringLiteral("More options \u00B7 Sandbox")
                                                     : QStringLiteral("More options"),
                                                 inner, state->moreOptionsExpanded(), card);
    group->header()->setObjectName(QStringLiteral("moreOptions"));
    // This expansion flag is kept in the state, unlike the one for the regions, which the sheet
    // keeps itself.
    connect(group, &kit::KippetDisclosureGroup::expandedChanged, state, &GenerateCodesState::setMoreOptionsExpanded);
    card->addWidget(group);
}

// ---- saved request ----

void GenerateCodesSheet::addSavedRequestPanel(QVBoxLayout *into, const WharfenGenerationIntent &intent)
{
    const auto *controller = m_state->controller();
    // Result, preparing and a request without a job are drawn completely in their case and return.
    // Only review goes on to the code after the switch.
    switch (m_state->savedRequestCase(intent)) {
    case SavedRequestCase::result:
        // The job is read unchecked here and again after the switch, so savedRequestCase may
        // answer result or review only for an intent that has one.
        addResultCard(into, *intent.job);
        return;
    case SavedRequestCase::preparing:
        addPreparingSection(into);
        return;
    case SavedRequestCase::noJob: {
        kit::KippetCard *card = sheetSection(into);
        // The two texts tell apart a request that is known to have produced nothing, whose choices
        // can be refreshed, and one whose outcome must be checked first.
        card->addWidget(sheetText(generation::isSet(intent.canRefreshReview)
                                      ? QStringLiteral("No codes were generated. Refresh your choices to continue.")
                                      : QStringLiteral("Your choices are saved. Check this request before generating codes."),
                                  TextStyle::Body, Color::kippetWarning, card));
        return;
    }
    case SavedRequestCase::review:
        break;
    }
    const WharfenGenerationJob &job = *intent.job;
    addReviewSection(into, job);
    // The job's next action decides which extra input is asked for below its review: a batch to
    // match, sharing settings for a repeated import, or nothing.
    if (job.nextAction == QLatin1String("chooseBatch")) {
        kit::KippetCard *card = sheetSection(into, QStringLiteral("Choose the batch"));
        card->addWidget(sheetCaption(QStringLiteral("Apple didn't confirm the new batch. Pick the matching one below. "
                                                    "This doesn't generate another batch."),
                                     card));
        // Candidates that do not match the reviewed request are listed for comparison but
        // disabled, so codes of a different batch cannot be attached to it.
        QList<PickerRow> rows{{QStringLiteral("Choose a batch"), QString()}};
        for (const auto &candidate : job.candidates)
            rows.append({GenerateCodesState::candidateSummary(candidate), candidate.batchId,
                         candidate.matchesReview(job.review)});
        GenerateCodesState *state = m_state;
        QComboBox *picker = sheetPicker(QStringLiteral("batchPicker"), rows, state->candidateID(), state,
                                        [state](const QString &key) { state->setCandidateID(key); });
        // Replaces the limit of 300 pixels set by sheetPicker, giving the batch summaries more
        // room.
        picker->setMaximumWidth(460);
        card->addWidget(sheetControlRow(QStringLiteral("Existing batch"), picker, card));
    }
    if (job.nextAction == QLatin1String("reviewImport")) {
        kit::KippetCard *card = sheetSection(into);
        card->addWidget(sheetCaption(QStringLiteral("The offer changed in Wharfen after these codes were generated. "
                                                    "Save them with the current settings. No new codes will be "
                                                    "generated."),
                                     card, Color::kippetInk));
        // An import that was already sent with readable choices is described by a note and cannot
        // be edited here. Otherwise the Promo Page section lets the user choose. The readsAsObject
        // test has to come first, as the note reads the stored JSON without a check.
        if (intent.action == QStringLiteral("import") && GenerateCodesState::readsAsObject(intent.actionJSON)) {
            kit::KippetCard *note = sheetSection(into);
            note->addWidget(sheetCaption(GenerateCodesState::importRetryNote(*intent.actionJSON), note));
        } else {
            addPromoPageSection(into);
        }
    }
    // The advice to check the status is held back while the controller is working, since the
    // outcome may be about to settle. A missing controller counts as not working.
    if (intent.outcomeUncertain && !(controller && controller->isWorking())) {
        kit::KippetCard *card = sheetSection(into);
        card->addWidget(sheetText(QStringLiteral("This request is saved. Check its status before doing anything else. "
                                                 "Checking never generates another batch."),
                                  TextStyle::Body, Color::kippetWarning, card));
    }
}

void GenerateCodesSheet::addReviewSection(QVBoxLayout *into, const WharfenGenerationJob &job)
{
    kit::KippetCard *card = sheetSection(into, job.statusText());
    QWidget *parent = card;
    // These rows come from the review stored with the job, not from the form, so they show what
    // was requested even if the form's values have changed since.
    const auto &review = job.review;
    const QLocale locale;
    card->addWidget(sheetValueRow(QStringLiteral("Purchase"), review.purchase.name, parent));
    card->addWidget(sheetValueRow(QStringLiteral("Apple reference"), review.appleReferenceName, parent));
    card->addWidget(sheetValueRow(QStringLiteral("Shown as"), review.publicName, parent));
    card->addWidget(sheetValueRow(QStringLiteral("Codes"), locale.toString(review.count), parent));
    card->addWidget(sheetValueRow(QStringLiteral("Expires"), expirationDisplayText(review.expiresOn), parent));
    if (review.environment == QLatin1String("sandbox"))
        card->addWidget(sheetValueRow(QStringLiteral("Environment"), QStringLiteral("Sandbox (testing)"), parent));
    // Zero shared codes is worded as "All private" in place of "0 codes".
    card->addWidget(sheetValueRow(QStringLiteral("Promo Page"),
                                  review.webCodeCount == 0 ? QStringLiteral("All private")
                                                           : locale.toString(review.webCodeCount) + QStringLiteral(" codes"),
                                  parent));
    if (review.createsAppleOffer)
        card->addWidget(sheetCaption(QStringLiteral("Creates a new free offer in App Store Connect. Apple keeps its "
                                                    "reference name for good."),
                                     parent));
    if (job.message && !job.message->isEmpty())
        card->addWidget(sheetText(*job.message, TextStyle::Callout, Color::kippetInk, parent));
    auto *details = new kit::KippetDisclosureGroup(QStringLiteral("Offer details"),
                                                   handout::detailsSummaryLabel(review.details),
                                                   m_offerDetailsExpanded, parent);
    details->header()->setObjectName(QStringLiteral("offerDetails"));
    // As with the regions, the sheet keeps the open state, because this group is replaced on each
    // render.
    connect(details, &kit::KippetDisclosureGroup::expandedChanged, this,
            [this](bool expanded) { m_offerDetailsExpanded = expanded; });
    card->addWidget(details);
    if (job.result)
        card->addWidget(sheetText(locale.toString(job.result->imported) + QStringLiteral(" saved"), TextStyle::Callout,
                                  Color::kippetInk, parent));
    bool badge = false;
    // The flag, not the inputs, decides whether a badge is added; without verification or timing
    // the card has none.
    const auto inputs = badgeInputs(m_state->liveProduct(), job, &badge);
    if (badge)
        card->addWidget(new kit::AppleVerificationBadge(inputs, parent));
}

void GenerateCodesSheet::addResultCard(QVBoxLayout *into, const WharfenGenerationJob &job)
{
    kit::KippetCard *card = sheetSection(into);
    QWidget *parent = card;
    card->contentLayout()->setSpacing(6);
    const auto *controller = m_state->controller();
    // Work can still be going on when there is already a result to show, and then its progress
    // takes the place of the green status line.
    if (controller && controller->isWorking()) {
        card->addWidget(sheetProgressRow(controller->progress().value_or(QStringLiteral("Working\u2026")), parent));
    } else {
        card->addWidget(new kit::StatusDot(job.statusText(), Color::kippetSuccess, parent));
    }
    // Once there is a result, its number of saved codes counts; before that the requested number
    // stands in. If 100 were requested and 97 saved, the headline says 97.
    const qint64 number = job.result ? job.result->imported : job.review.count;
    QLabel *headline = sheetText(QLocale().toString(number) + QStringLiteral(" codes in ") + job.review.publicName,
                                 TextStyle::Title3, Color::kippetInk, parent, QFont::DemiBold);
    headline->setObjectName(QStringLiteral("resultHeadline"));
    card->addWidget(headline);
    card->addWidget(sheetText(GenerateCodesState::resultDetailText(job), TextStyle::Callout, kit::secondaryText, parent));
    bool badge = false;
    const auto inputs = badgeInputs(m_state->liveProduct(), job, &badge);
    if (badge)
        card->addWidget(new kit::AppleVerificationBadge(inputs, parent));
    // One skipped code of either kind is enough: 3 already known and 0 handed out adds the note, 0
    // and 0 does not. The note goes into a card of its own below the result.
    if (job.result && job.result->skipped + job.result->usedSkipped >= 1) {
        kit::KippetCard *skipped = sheetSection(into);
        skipped->addWidget(sheetCaption(QString::number(job.result->skipped) +
                                            QStringLiteral(" were already in Wharfen and ") +
                                            QString::number(job.result->usedSkipped) +
                                            QStringLiteral(" were already handed out, so they weren't added again."),
                                        skipped));
    }
}

void GenerateCodesSheet::addPreparingSection(QVBoxLayout *into)
{
    // Serves both a request that has just been started from the form and a saved one that is still
    // being prepared.
    kit::KippetCard *card = sheetSection(into);
    QWidget *parent = card;
    card->contentLayout()->setSpacing(6);
    const auto *controller = m_state->controller();
    card->addWidget(sheetProgressRow(controller && controller->progress() ? *controller->progress()
                                                                         : QStringLiteral("Starting\u2026"),
                                     parent));
    // The count and the name come from the state, because a request at this stage may have no job
    // to read them from.
    card->addWidget(sheetText(QLocale().toString(m_state->count()) + QStringLiteral(" codes in ") +
                                  m_state->requestTargetName(),
                              TextStyle::Title3, Color::kippetInk, parent, QFont::DemiBold));
    card->addWidget(sheetText(m_state->preparingDetailText(), TextStyle::Callout, kit::secondaryText, parent));
}

void GenerateCodesSheet::addSetupCard(QVBoxLayout *into, WharfenGenerationSetupIssue issue)
{
    kit::KippetCard *card = sheetSection(into);
    QWidget *parent = card;
    GenerateCodesState *state = m_state;
    // The workspace owner can repair the setup and is told what to do; another member is told whom
    // to ask, and gets a link worded for viewing.
    const bool owner = state->isOwner();
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new kit::KippetSymbol(QStringLiteral("key.fill"), Color::kippetInk, 16, parent));
    titleRow->addWidget(sheetText(setupTitle(issue), TextStyle::Headline, Color::kippetInk, parent, QFont::Bold), 1);
    card->contentLayout()->addLayout(titleRow);
    card->addWidget(sheetText(setupIssueMessage(owner, issue), TextStyle::Body, Color::kippetInk, parent));
    // A missing App Store link is settled in the app's own setup. The remaining issues all concern
    // the Apple connection, so they share one set of instructions about the API key.
    if (issue == WharfenGenerationSetupIssue::appIdentityMissing) {
        card->addWidget(sheetText(owner ? QStringLiteral("Open this app\u2019s setup in Wharfen Admin and choose its "
                                                         "correct App Store listing.")
                                        : QStringLiteral("Ask your workspace owner to open this app\u2019s setup in "
                                                         "Wharfen Admin and choose its correct App Store listing."),
                                  TextStyle::Callout, kit::secondaryText, parent));
    } else {
        card->addWidget(sheetText(QStringLiteral("In Wharfen Admin, open Connections \u2192 Apple and choose Apps and "
                                                 "offer codes. The workspace owner saves a Team API key\u2019s Key ID, "
                                                 "Issuer ID and .p8 file for the Apple account that owns this app. Use "
                                                 "a key with permission to manage offer codes. Individual API keys are "
                                                 "not supported."),
                                  TextStyle::Callout, kit::secondaryText, parent));
        card->addWidget(sheetCaption(QStringLiteral("An Apple Account Holder or Admin creates the Team API key in App "
                                                    "Store Connect. App Manager access is recommended for this "
                                                    "workflow."),
                                     parent));
    }
    if (state->setupURL()) {
        auto *link = sheetButton(owner ? QStringLiteral("Open Wharfen Admin") : QStringLiteral("View in Wharfen Admin"),
                                 QStringLiteral("arrow.up.right.square"), true, parent);
        link->setObjectName(QStringLiteral("setupLink"));
        connect(link, &QPushButton::clicked, state, &GenerateCodesState::openSetupURL);
        card->addWidget(link);
    }
    // Read once, so the button's title and its enabled state cannot disagree. While a check runs
    // the button is disabled, which keeps a second click from starting another.
    const bool checking = state->isCheckingSetup();
    auto *again = sheetButton(checking ? QStringLiteral("Checking Apple Setup\u2026") : QStringLiteral("Check Setup Again"),
                              QStringLiteral("arrow.clockwise"), false, parent);
    again->setObjectName(QStringLiteral("checkSetupAgain"));
    again->setEnabled(!checking);
    connect(again, &QPushButton::clicked, state, &GenerateCodesState::checkSetupAgain);
    card->addWidget(again);
    // With a saved request open, the note makes clear that checking the setup touches neither that
    // request nor its codes.
    if (state->activeIntent())
        card->addWidget(sheetCaption(QStringLiteral("Your saved request stays here. Checking setup does not generate "
                                                    "or retry any Apple codes."),
                                     parent));
    card->addWidget(sheetCaption(QStringLiteral("You can keep browsing, importing existing codes and handing out saved "
                                                "codes while Apple setup is being completed."),
                                 parent));
}

void GenerateCodesSheet::addEarlierRequests(QVBoxLayout *into, const QList<WharfenGenerationIntent> &intents)
{
    kit::KippetCard *card = sheetSection(into, QStringLiteral("Earlier requests"));
    GenerateCodesState *state = m_state;
    for (const auto &intent : intents) {
        // A request without a job has no name or status of its own yet, so fixed texts stand in
        // for both.
        const QString title = intent.job ? intent.job->review.publicName : QStringLiteral("Saved request");
        const QString status = intent.job ? intent.job->statusText() : QStringLiteral("Needs a status check");
        auto *row = new QToolButton(card);
        row->setObjectName(QStringLiteral("earlier-") + intent.id);
        // Name and status are two lines of one button; the accessible name joins them with a comma
        // instead of the line break.
        row->setText(title + QLatin1Char('\n') + status);
        row->setToolButtonStyle(Qt::ToolButtonTextOnly);
        row->setAutoRaise(true);
        kit::setTextColor(row, Color::kippetAccent); // reads as a link, not a label
        row->setAccessibleName(title + QStringLiteral(", ") + status);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The id is copied because the list of intents is local to buildContent and ends with it.
        connect(row, &QToolButton::clicked, state, [state, id = intent.id] { state->chooseEarlierRequest(id); });
        card->addWidget(row);
    }
}

// ---- the bottom bar ----

void GenerateCodesSheet::renderActionBar()
{
    // The old buttons are taken out the same way as the old form, before the mode is looked at, so
    // the modes without buttons leave nothing behind.
    if (m_barContent) {
        m_barContent->hide();
        m_barContent->setParent(nullptr);
        m_barContent->deleteLater();
    }
    const ActionBarMode mode = m_state->actionBarMode();
    m_bar->setVisible(mode != ActionBarMode::absent);
    // Clears the dialog's default before new buttons arrive. Return must not stay bound to a
    // button of the previous state, and the defaultButton test in the loop below needs to start
    // from none.
    setDefaultButton(nullptr);
    if (mode != ActionBarMode::buttons) {
        // An empty bar keeps a height of 56, so that the page above does not jump when the buttons
        // come and go; an absent bar is hidden and needs none.
        m_bar->setMinimumHeight(mode == ActionBarMode::empty ? 56 : 0);
        return;
    }
    m_bar->setMinimumHeight(0);
    auto *content = new QWidget(m_bar->column());
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (const auto line = m_state->validationLine()) {
        QLabel *label = sheetCaption(*line, content);
        label->setObjectName(QStringLiteral("validationLine"));
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    const bool enabled = m_state->actionBarEnabled();
    GenerateCodesState *state = m_state;
    // The state decides which buttons there are, their order and their titles; this loop just
    // draws them.
    for (const GenerateButton &button : m_state->buttons()) {
        auto *widget = sheetButton(button.title, QString(), button.primary, content);
        // Named by the number of its kind, so a button with the focus gets it back after a redraw
        // even if its title has changed.
        widget->setObjectName(QStringLiteral("action-%1").arg(int(button.kind)));
        // Both must agree: the bar's flag can switch off all buttons at once, and each button also
        // has its own condition.
        widget->setEnabled(enabled && button.enabled);
        // Only the kind is captured, by value, since the list of buttons does not outlive the
        // loop.
        connect(widget, &QPushButton::clicked, state, [state, kind = button.kind] { state->press(kind); });
        layout->addWidget(widget);
        // Generating and continuing a job spend codes; only Done is a
        // default, the rest take Return only while focused.
        if (button.kind == GenerateButton::Kind::generate || button.kind == GenerateButton::Kind::continueJob)
            markIrreversible(widget);
        else if (button.kind == GenerateButton::Kind::done && !defaultButton())
            setDefaultButton(widget);
    }
    m_bar->addWidget(content);
    content->show();
    // Remembered so that the next render, or the destructor, can remove exactly this set of
    // buttons while the bar itself stays.
    m_barContent = content;
}

QDialog *makeGenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent)
{
    // Returned without being shown, so the caller decides how to open it. The sheet deletes itself
    // when it closes, so the caller must neither delete it afterwards nor use the pointer again.
    auto *sheet = new GenerateCodesSheet(sync, product, canImportAppCodes, std::move(importAppCodes), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
}

} // namespace kippet::generationview

#include "moc_GenerateCodesSheet.cpp"
