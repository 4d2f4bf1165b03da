#include "views/generation/GenerateCodesSheet.h"

#include "appinfo/AppInfo.h"
#include "generation/WharfenCodeGenerationController.h"
#include "kit/AppleVerificationBadge.h"
#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetKeyedParts.h"
#include "kit/KippetMarks.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "library/offer/OfferDates.h"
#include "library/offer/PromoDetails.h"
#include "views/handout/HandoutParts.h"
#include "views/offermgmt/PromoDetailsSummary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet::generationview {

using kit::TextStyle;
using Style = kit::KippetActionButtonStyle;

namespace {

// An offer's details as the summary tells them, a little apart from the
// title above.
QWidget *offerDetailsSummary(const std::optional<WharfenPromoDetails> &details)
{
    auto *summary = new offermgmt::PromoDetailsSummary(details, QDateTime::currentDateTimeUtc());
    summary->setContentsMargins(0, 10, 0, 0);
    return summary;
}


QLabel *sheetText(const QString &text, TextStyle style, const appearance::DynamicColor &color, QWidget *parent,
                  QFont::Weight weight = QFont::Normal)
{
    QLabel *label = handout::styledLabel(text, kit::fontFor(style, weight), color, parent, Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}


using kit::KeyedParts;

QLabel *sheetCaption(KeyedParts *into, const QString &key, const QString &text,
                     const appearance::DynamicColor &color = kit::secondaryText);

// A label kept under `key`, its text updated in place.
QLabel *keyedText(KeyedParts *into, const QString &key, const QString &text, TextStyle style,
                  const appearance::DynamicColor &color, QFont::Weight weight = QFont::Normal)
{
    QLabel *label = into->part<QLabel>(key, [&] { return sheetText(text, style, color, nullptr, weight); });
    if (label->text() != text)
        label->setText(text);
    return label;
}

QLabel *sheetCaption(KeyedParts *into, const QString &key, const QString &text, const appearance::DynamicColor &color)
{
    return keyedText(into, key, text, TextStyle::Caption, color);
}

KeyedParts *partsOf(kit::KippetCard *card)
{
    return KeyedParts::of(card->contentLayout());
}

// A section: an optional header above a card, both kept under `key`.
kit::KippetCard *sheetSection(KeyedParts *into, const QString &key, const QString &header = {})
{
    if (!header.isEmpty()) {
        QLabel *title = keyedText(into, key + QStringLiteral("/title"), header, TextStyle::Caption,
                                  kit::secondaryText, QFont::DemiBold);
        title->setContentsMargins(12, 6, 0, 0);
    }
    return into->part<kit::KippetCard>(key, [] {
        auto *card = new kit::KippetCard(12);
        card->contentLayout()->setSpacing(8);
        return card;
    });
}

// A label and its value on one row.
QWidget *sheetValueRow(KeyedParts *into, const QString &key, const QString &title, const QString &value,
                       bool selectable = false)
{
    auto *row = into->part<QWidget>(key, [&] {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel *name = sheetText(title, TextStyle::Body, Color::kippetInk, row);
        QLabel *shown = sheetText(value, TextStyle::Body, kit::secondaryText, row);
        shown->setObjectName(QStringLiteral("value"));
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (selectable)
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        shown->setAccessibleName(title);
        layout->addWidget(name);
        layout->addWidget(shown, 1);
        return row;
    });
    if (auto *shown = row->findChild<QLabel *>(QStringLiteral("value")); shown && shown->text() != value)
        shown->setText(value);
    return row;
}

// A labelled control on one row, both made once; gives the control.
template <class Control, class Make>
Control *sheetControlRow(KeyedParts *into, const QString &key, const QString &title, Make &&make)
{
    Control *control = nullptr;
    auto *row = into->part<QWidget>(key, [&] {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        Control *made = make();
        QLabel *name = sheetText(title, TextStyle::Body, Color::kippetInk, row);
        name->setWordWrap(false);
        name->setBuddy(made);
        made->setParent(row);
        made->setAccessibleName(title);
        layout->addWidget(name, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        layout->addWidget(made, 0, Qt::AlignVCenter);
        row->setProperty("control", QVariant::fromValue<QObject *>(made));
        return row;
    });
    control = qobject_cast<Control *>(qvariant_cast<QObject *>(row->property("control")));
    return control;
}

// A menu picker whose rows carry keys; disabled rows cannot be chosen.
struct PickerRow {
    QString title;
    QString key;
    bool enabled = true;
};

// Brings a picker's rows and choice up to date in place, so that an open
// list stays open.
void updatePicker(QComboBox *box, const QList<PickerRow> &rows, const QString &selected)
{
    auto *model = static_cast<QStandardItemModel *>(box->model());
    int current = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const PickerRow &row = rows.at(i);
        QStandardItem *item = model->item(i);
        if (!item) {
            item = new QStandardItem;
            model->appendRow(item);
        }
        if (item->text() != row.title)
            item->setText(row.title);
        if (item->data(Qt::UserRole).toString() != row.key || !item->data(Qt::UserRole).isValid())
            item->setData(row.key, Qt::UserRole);
        const Qt::ItemFlags flags = row.enabled ? (item->flags() | Qt::ItemIsEnabled | Qt::ItemIsSelectable)
                                                : (item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        if (item->flags() != flags)
            item->setFlags(flags);
        if (row.key == selected)
            current = i;
    }
    if (model->rowCount() > rows.size())
        model->removeRows(int(rows.size()), model->rowCount() - int(rows.size()));
    if (box->currentIndex() != current)
        box->setCurrentIndex(current);
}

// `choose` runs only while `context` (the state it writes) lives.
QComboBox *sheetPicker(const QString &name, QObject *context, std::function<void(const QString &)> choose)
{
    auto *box = new kit::KippetPicker(Qt::ElideMiddle);
    box->setObjectName(name);
    box->setModel(new QStandardItemModel(box));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMaximumWidth(300);
    QObject::connect(box, &QComboBox::activated, context, [box, choose = std::move(choose)](int index) {
        choose(box->itemData(index, Qt::UserRole).toString());
    });
    return box;
}

// A picker on a labelled row, its rows and choice kept up to date.
QComboBox *sheetPickerRow(KeyedParts *into, const QString &name, const QString &title, const QList<PickerRow> &rows,
                          const QString &selected, QObject *context, std::function<void(const QString &)> choose)
{
    QComboBox *box = sheetControlRow<QComboBox>(into, name, title,
                                                [&] { return sheetPicker(name, context, std::move(choose)); });
    updatePicker(box, rows, selected);
    return box;
}

// Only what changed is set: a number being typed stays until it is committed.
void updateCountRow(kit::KippetCountRow *row, int value, int minimum, int maximum)
{
    const QPoint range(minimum, maximum);
    if (row->property("range").toPoint() != range) {
        row->setProperty("range", range);
        row->setRange(minimum, maximum);
    }
    if (row->value() != value)
        row->setValue(value);
}

// What an offer's details summary tells, to know when it must be made again.
QString detailsDigest(const std::optional<WharfenPromoDetails> &details)
{
    const auto content = offermgmt::DetailsSummaryContent::of(details, QDateTime::currentDateTimeUtc());
    return QStringList{content.headerTitle, content.expired ? QStringLiteral("expired") : QString(),
                       content.lines.join(QLatin1Char('\n')), content.territoryTitle.value_or(QString()),
                       content.territoryList}
        .join(QChar(0x1f));
}

// The summary of an offer's details, kept under `key` while it tells the
// same (its territory list is a group of its own, kept open across redraws).
QWidget *keyedDetails(KeyedParts *into, const QString &key, const std::optional<WharfenPromoDetails> &details)
{
    return into->part<offermgmt::PromoDetailsSummary>(key + QChar(0x1e) + detailsDigest(details), [&] {
        return new offermgmt::PromoDetailsSummary(details, QDateTime::currentDateTimeUtc());
    });
}

QWidget *sheetProgressRow(KeyedParts *into, const QString &key, const QString &text)
{
    auto *row = into->part<QWidget>(key, [&] {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(10);
        auto *spinner = new QProgressBar(row);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 8);
        spinner->setAccessibleName(QStringLiteral("In progress"));
        layout->addWidget(spinner, 0, Qt::AlignVCenter);
        QLabel *label = sheetText(text, TextStyle::Subheadline, kit::secondaryText, row);
        label->setObjectName(QStringLiteral("progressText"));
        layout->addWidget(label, 1);
        return row;
    });
    if (auto *label = row->findChild<QLabel *>(QStringLiteral("progressText")); label && label->text() != text)
        label->setText(text);
    return row;
}

kit::KippetActionButton *sheetButton(const QString &title, const QString &symbol, bool primary, QWidget *parent)
{
    auto *button = new kit::KippetActionButton(
        title, symbol, {primary ? Style::Kind::Primary : Style::Kind::Secondary, Color::kippetAccent}, parent);
    button->setAccessibleName(title);
    return button;
}

// A kit button kept under `key`; `wire` connects it once, when it is made.
template <class Wire>
kit::KippetActionButton *keyedButton(KeyedParts *into, const QString &key, const QString &title, const QString &symbol,
                                     bool primary, Wire &&wire)
{
    auto *button = into->part<kit::KippetActionButton>(key, [&] {
        auto *made = sheetButton(title, symbol, primary, nullptr);
        made->setObjectName(key);
        wire(made);
        return made;
    });
    if (button->text() != title) {
        button->setText(title);
        button->setAccessibleName(title);
    }
    return button;
}

QString setupTitle(WharfenGenerationSetupIssue issue)
{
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

kit::VerificationBadgeInputs badgeInputs(const std::optional<WharfenPromoProduct> &live, const WharfenGenerationJob &job,
                                         bool *any)
{
    kit::VerificationBadgeInputs inputs;
    *any = false;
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

void keyedBadge(KeyedParts *into, const std::optional<WharfenPromoProduct> &live, const WharfenGenerationJob &job)
{
    bool any = false;
    const auto inputs = badgeInputs(live, job, &any);
    if (!any)
        return;
    into->part<kit::AppleVerificationBadge>(QStringLiteral("badge"), [&] {
        return new kit::AppleVerificationBadge(inputs);
    })->setInputs(inputs);
}

} // namespace

// ---- the sheet ----

GenerateCodesSheet::GenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                       bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent)
    : kit::KippetSheet(parent),
      m_state(new GenerateCodesState(sync, product, canImportAppCodes, std::move(importAppCodes), this))
{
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
    m_content = new QWidget(m_page->column());
    m_holder = new QVBoxLayout(m_content);
    m_holder->setContentsMargins(0, 0, 0, 0);
    m_holder->setSpacing(8);
    m_page->addWidget(m_content);
    m_page->contentLayout()->addStretch(1);
    contentLayout()->addWidget(m_page, 1);

    m_bar = new kit::KippetActionBar(this);
    m_barContent = new QWidget(m_bar->column());
    m_barLayout = new QVBoxLayout(m_barContent);
    m_barLayout->setContentsMargins(0, 0, 0, 0);
    m_barLayout->setSpacing(8);
    m_bar->addWidget(m_barContent);
    contentLayout()->addWidget(m_bar);

    connect(m_state, &GenerateCodesState::changed, this, &GenerateCodesSheet::scheduleRender);
    connect(m_state, &GenerateCodesState::dismissRequested, this, &GenerateCodesSheet::accept);
    // Every way the sheet goes away ends its loads; what the user started
    // runs on.
    connect(this, &QDialog::finished, m_state, &GenerateCodesState::disappear);
    render();
}

GenerateCodesSheet::~GenerateCodesSheet()
{
    // The form goes before the state it writes to.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    delete m_content;
    delete m_barContent;
}

void GenerateCodesSheet::showEvent(QShowEvent *event)
{
    kit::KippetSheet::showEvent(event);
    m_state->appear();
}

void GenerateCodesSheet::scheduleRender()
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QTimer::singleShot(0, this, &GenerateCodesSheet::render);
}

void GenerateCodesSheet::renderNow()
{
    render();
}

void GenerateCodesSheet::render()
{
    m_renderQueued = false;
    // Every part is made once and updated in place from here on: whatever
    // the user is in (focus, an open list or calendar, typed text with its
    // undo, an open group, a press) survives the redraw.
    kit::KeyedPass pass(this);
    m_cancel->setVisible(m_state->showsCancelButton());
    if (m_cancel->text() != m_state->cancelTitle())
        m_cancel->setText(m_state->cancelTitle());
    m_cancel->setAccessibleName(m_state->cancelTitle());
    m_adminLink->setVisible(m_state->setupURL().has_value());
    renderContent(KeyedParts::of(m_holder));
    renderActionBar();
}

void GenerateCodesSheet::renderContent(KeyedParts *into)
{
    // 1. The main part.
    switch (m_state->mainPart()) {
    case GenerateMainPart::savedRequest:
        addSavedRequestPanel(into, *m_state->activeIntent());
        break;
    case GenerateMainPart::preparing:
        addPreparingSection(into);
        break;
    case GenerateMainPart::editableForm:
        addPurchaseSection(into);
        if (const auto options = m_state->selectedOptions()) {
            addOfferSection(into, *options);
            addPromoPageSection(into);
            addMoreOptionsSection(into, *options);
        }
        break;
    case GenerateMainPart::none:
        break;
    }
    // 2. The setup card.
    if (const auto issue = m_state->setupIssue())
        addSetupCard(into, *issue);
    // 3. Progress.
    if (const auto progress = m_state->progressText())
        sheetProgressRow(partsOf(sheetSection(into, QStringLiteral("progress"))), QStringLiteral("row"), *progress);
    // 4. Errors: the service's texts as plain text.
    if (const auto error = m_state->errorText()) {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("error")));
        auto *callout = card->part<kit::KippetCallout>(QStringLiteral("callout"), [&] {
            auto *made = new kit::KippetCallout(*error, QStringLiteral("exclamationmark.triangle.fill"),
                                                Color::kippetDanger);
            made->setObjectName(QStringLiteral("generateError"));
            return made;
        });
        if (callout->text() != *error)
            callout->setText(*error);
    }
    // 5. The device sync of finished codes.
    if (m_state->showsDeviceSyncWarning()) {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("deviceSync")));
        auto *callout = card->part<kit::KippetCallout>(QStringLiteral("callout"), [&] {
            return new kit::KippetCallout(m_state->deviceSyncWarningText(), QStringLiteral("arrow.triangle.2.circlepath"),
                                          Color::kippetWarning);
        });
        if (callout->text() != m_state->deviceSyncWarningText())
            callout->setText(m_state->deviceSyncWarningText());
    }
    // 6. Earlier requests.
    if (const auto others = m_state->otherOpenIntents(); !others.isEmpty())
        addEarlierRequests(into, others);
}

// ---- purchase and offer ----

void GenerateCodesSheet::addPurchaseSection(KeyedParts *into)
{
    kit::KippetCard *section = sheetSection(into, QStringLiteral("purchase"));
    KeyedParts *card = partsOf(section);
    GenerateCodesState *state = m_state;
    const auto *controller = state->controller();
    const QStringList keys = state->purchaseKeys();
    const auto selected = state->selectedPurchase();

    if (state->purchaseChoicesLoaded() && !keys.isEmpty()) {
        auto *row = card->part<QWidget>(QStringLiteral("purchaseRow"), [&] {
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *icon = new kit::KippetSymbol(GenerateCodesState::purchaseIcon(state->purchaseKey(), selected),
                                               kit::secondaryText, 16, row);
            icon->setObjectName(QStringLiteral("purchaseIcon"));
            layout->addWidget(icon);
            layout->addWidget(sheetText(QStringLiteral("Purchase"), TextStyle::Body, Color::kippetInk, row));
            layout->addStretch(1);
            return row;
        });
        if (auto *icon = row->findChild<kit::KippetSymbol *>(QStringLiteral("purchaseIcon"))) {
            const QString symbol = GenerateCodesState::purchaseIcon(state->purchaseKey(), selected);
            if (icon->symbol() != symbol)
                icon->setSymbol(symbol);
        }
        KeyedParts *trailing = KeyedParts::of(static_cast<QBoxLayout *>(row->layout()), 3);
        if (keys.size() > 1) {
            QList<PickerRow> rows{{QStringLiteral("Choose a purchase"), QString()}};
            if (state->hasPaidDownload())
                rows.append({QStringLiteral("Paid app download"), GenerateCodesState::appDownloadKey});
            for (const auto &purchase : controller->purchases())
                rows.append({purchase.name + (purchase.canGenerateProduction ? QString()
                                                                             : QStringLiteral(" \u00B7 Production unavailable")),
                             purchase.purchaseKey()});
            QComboBox *picker = trailing->part<QComboBox>(QStringLiteral("purchasePicker"), [&] {
                QComboBox *made = sheetPicker(QStringLiteral("purchasePicker"), state,
                                              [state](const QString &key) { state->setPurchaseKey(key); });
                made->setAccessibleName(QStringLiteral("Purchase"));
                return made;
            });
            updatePicker(picker, rows, state->purchaseKey());
        } else {
            const QString value = controller && !controller->purchases().isEmpty() ? controller->purchases().first().name
                                                                                    : QStringLiteral("Paid app download");
            keyedText(trailing, QStringLiteral("purchaseValue"), value, TextStyle::Body, kit::secondaryText)
                ->setAccessibleName(QStringLiteral("Purchase"));
        }
    }

    if (selected) {
        if (selected->unavailableReason)
            sheetCaption(card, QStringLiteral("unavailable"),
                         *selected->unavailableReason + QStringLiteral(" Sandbox test codes are in More options."),
                         Color::kippetWarning);
        if (!state->selectedOptions() && controller && !controller->isLoading() && controller->errorMessage())
            keyedButton(card, QStringLiteral("reloadOffers"), QStringLiteral("Reload Offers"),
                        QStringLiteral("arrow.clockwise"), false, [state](QPushButton *button) {
                            connect(button, &QPushButton::clicked, state, &GenerateCodesState::reloadOffers);
                        });
    }

    if (controller && !controller->setupIssue() && !state->loadingPurchaseChoices() && !state->refreshingChoices() &&
        !controller->isLoading() && (!state->purchaseChoicesLoaded() || keys.isEmpty())) {
        if (state->purchaseChoicesLoaded())
            keyedText(card, QStringLiteral("noPurchases"),
                      QStringLiteral("This app has no in-app purchases in App Store Connect."), TextStyle::Body,
                      kit::secondaryText);
        keyedButton(card, QStringLiteral("reloadPurchases"), QStringLiteral("Reload Purchases"),
                    QStringLiteral("arrow.clockwise"), false, [state](QPushButton *button) {
                        connect(button, &QPushButton::clicked, state, &GenerateCodesState::reloadPurchases);
                    });
    }

    if (state->purchaseKey() == GenerateCodesState::appDownloadKey || (state->purchaseChoicesLoaded() && keys.isEmpty())) {
        sheetCaption(card, QStringLiteral("appDownloadNote"),
                     QStringLiteral("Kippet generates offer codes for in-app purchases and "
                                    "subscriptions. For paid app downloads, request codes in App "
                                    "Store Connect (up to 100 per version), then import the file."));
        auto *row = card->part<QWidget>(QStringLiteral("importRow"), [&] {
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            layout->addStretch(1);
            auto *import = sheetButton(QStringLiteral("Import App Codes"), QStringLiteral("square.and.arrow.down"),
                                       true, row);
            import->setObjectName(QStringLiteral("importAppCodes"));
            connect(import, &QPushButton::clicked, state, &GenerateCodesState::importAppCodes);
            layout->addWidget(import);
            if (const auto link =
                    appinfo::appStoreConnectDistributionURL(state->product().appStoreId.value_or(QString()))) {
                auto *open = sheetButton(QStringLiteral("App Store Connect"), QStringLiteral("arrow.up.right.square"),
                                         false, row);
                connect(open, &QPushButton::clicked, open, [url = *link] { QDesktopServices::openUrl(url); });
                layout->addWidget(open);
            }
            layout->addStretch(1);
            return row;
        });
        if (auto *import = row->findChild<QPushButton *>(QStringLiteral("importAppCodes")))
            import->setEnabled(state->canImportAppCodes());
    }
    section->setVisible(card->placed() > 0);
}

void GenerateCodesSheet::addOfferSection(KeyedParts *into, const WharfenAppleGenerationOptions &options)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("offer")));
    GenerateCodesState *state = m_state;

    QList<PickerRow> offers;
    for (const auto &offer : options.offers)
        offers.append({state->offerDisplayName(offer) + (offer.active ? QString() : QStringLiteral(" \u00B7 Inactive")),
                       offer.id, offer.active});
    offers.append({QStringLiteral("New free offer"), GenerateCodesState::newOfferKey});
    sheetPickerRow(card, QStringLiteral("offerPicker"), QStringLiteral("Offer"), offers, state->offerID(), state,
                   [state](const QString &key) { state->setOfferID(key); });
    const bool newOffer = state->offerID() == GenerateCodesState::newOfferKey;
    if (newOffer)
        sheetCaption(card, QStringLiteral("newOfferSummary"), state->newOfferSummary(options));

    auto *shownAs = sheetControlRow<QLineEdit>(card, QStringLiteral("publicNameRow"), QStringLiteral("Shown as"), [&] {
        auto *made = new QLineEdit(state->publicName());
        made->setObjectName(QStringLiteral("publicName"));
        made->setMinimumWidth(220);
        connect(made, &QLineEdit::textEdited, state, &GenerateCodesState::setPublicName);
        return made;
    });
    // Typing writes the state at once, so the text differs only when the
    // state changed it; the field keeps its cursor and undo otherwise.
    if (shownAs->text() != state->publicName())
        shownAs->setText(state->publicName());
    if (shownAs->placeholderText() != options.purchase.name)
        shownAs->setPlaceholderText(options.purchase.name);

    const auto range = state->countRange().value_or(WharfenAppleGenerationRange{1, 1});
    auto *count = card->part<kit::KippetCountRow>(QStringLiteral("countRow"), [&] {
        auto *made = new kit::KippetCountRow(QStringLiteral("Codes"), int(state->count()), int(range.min),
                                             int(range.max), true);
        made->setObjectName(QStringLiteral("countRow"));
        made->field()->setObjectName(QStringLiteral("countField"));
        made->setProperty("range", QPoint(int(range.min), int(range.max)));
        connect(made, &kit::KippetCountRow::valueChanged, state, [state](int value) { state->setCount(value); });
        return made;
    });
    updateCountRow(count, int(state->count()), int(range.min), int(range.max));

    // The expiry in Pacific time, from now on.
    const PacificDateFormatter formatter = pacificDateFormatter();
    const QDateTime now = state->now();
    const QDate earliest = now.toTimeZone(formatter.timeZone()).date();
    const auto day = formatter.date(state->expiresOn());
    const QDate shownDay = (day ? *day : now.addSecs(7776000)).toTimeZone(formatter.timeZone()).date();
    auto *expires = sheetControlRow<QDateEdit>(card, QStringLiteral("expiresRow"), QStringLiteral("Expires"), [&] {
        auto *made = new QDateEdit;
        made->setObjectName(QStringLiteral("expiresOn"));
        made->setCalendarPopup(true);
        made->setMinimumDate(earliest);
        made->setDate(shownDay);
        // Only the user's changes go to the state (the field tells every
        // change, its own setting included).
        connect(made, &QDateEdit::userDateChanged, state,
                [state](QDate date) { state->setExpiresOn(date.toString(QStringLiteral("yyyy-MM-dd"))); });
        return made;
    });
    {
        // Set only when the state holds another day: a field being typed in
        // keeps its section and what is typed so far.
        const QSignalBlocker quiet(expires);
        if (expires->minimumDate() != earliest)
            expires->setMinimumDate(earliest);
        if (expires->date() != shownDay)
            expires->setDate(shownDay);
    }
    sheetCaption(card, QStringLiteral("expiresNote"),
                 QStringLiteral("Codes stop working at the start of this date, Pacific Time, "
                                "everywhere: Kippet, Wharfen and the Promo Page. New codes take up to "
                                "an hour to activate."));

    if (newOffer && options.purchase.kind == QLatin1String("subscription")) {
        QList<PickerRow> periods{{QStringLiteral("Choose a period"), QString()}};
        for (const QString &code : options.newFreeOffer.durations)
            periods.append({GenerateCodesState::durationTitle(code), code});
        sheetPickerRow(card, QStringLiteral("durationPicker"), QStringLiteral("Free period"), periods,
                       state->duration(), state, [state](const QString &key) { state->setDuration(key); });
        auto *renews = card->part<QCheckBox>(QStringLiteral("autoRenew"), [&] {
            auto *made = new QCheckBox(QStringLiteral("Renews after the free period"));
            made->setObjectName(QStringLiteral("autoRenew"));
            made->setChecked(state->autoRenew());
            connect(made, &QCheckBox::toggled, state, &GenerateCodesState::setAutoRenew);
            return made;
        });
        if (renews->isChecked() != state->autoRenew())
            renews->setChecked(state->autoRenew());
        sheetCaption(card, QStringLiteral("renewNote"),
                     state->autoRenew() ? QStringLiteral("Renews at the regular App Store price unless canceled.")
                                        : QStringLiteral("One free period with no automatic renewal. Replaces an "
                                                         "introductory offer."));
    }
    if (state->environment() == QLatin1String("sandbox"))
        sheetCaption(card, QStringLiteral("sandboxNote"),
                     QStringLiteral("Sandbox codes are for testing. They stay private and have no App "
                                    "Store redeem link."),
                     Color::kippetWarning);
}

void GenerateCodesSheet::addPromoPageSection(KeyedParts *into)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("promoPage"), QStringLiteral("Promo Page")));
    GenerateCodesState *state = m_state;
    auto *share = card->part<QCheckBox>(QStringLiteral("website"), [&] {
        auto *made = new QCheckBox(QStringLiteral("Share on Promo Page"));
        made->setObjectName(QStringLiteral("website"));
        made->setChecked(state->website());
        connect(made, &QCheckBox::toggled, state, &GenerateCodesState::setWebsite);
        return made;
    });
    if (share->isChecked() != state->website())
        share->setChecked(state->website());
    share->setEnabled(state->environment() != QLatin1String("sandbox"));
    if (state->website() && state->environment() == QLatin1String("production")) {
        const int maximum = int(std::max<qint64>(state->count(), 1));
        auto *count = card->part<kit::KippetCountRow>(QStringLiteral("webCount"), [&] {
            auto *made = new kit::KippetCountRow(QStringLiteral("Codes on Promo Page"), int(state->webCount()), 1,
                                                 maximum, false);
            made->field()->setObjectName(QStringLiteral("webCountField"));
            made->setProperty("range", QPoint(1, maximum));
            connect(made, &kit::KippetCountRow::valueChanged, state, [state](int value) { state->setWebCount(value); });
            return made;
        });
        updateCountRow(count, int(state->webCount()), 1, maximum);
        sheetCaption(card, QStringLiteral("shareNote"), state->privateShareText());
    } else {
        sheetCaption(card, QStringLiteral("privateNote"), QStringLiteral("All codes stay private for you to hand out."));
    }
}

void GenerateCodesSheet::addMoreOptionsSection(KeyedParts *into, const WharfenAppleGenerationOptions &options)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("moreOptions")));
    GenerateCodesState *state = m_state;
    auto *group = card->part<kit::KippetDisclosureGroup>(QStringLiteral("moreOptions"), [&] {
        auto *inner = new QWidget;
        auto *layout = new QVBoxLayout(inner);
        layout->setContentsMargins(0, 6, 0, 0);
        layout->setSpacing(8);
        auto *made = new kit::KippetDisclosureGroup(QStringLiteral("More options"), inner, state->moreOptionsExpanded());
        made->header()->setObjectName(QStringLiteral("moreOptions"));
        connect(made, &kit::KippetDisclosureGroup::expandedChanged, state, &GenerateCodesState::setMoreOptionsExpanded);
        return made;
    });
    const QString groupTitle = state->environment() == QLatin1String("sandbox")
                                   ? QStringLiteral("More options \u00B7 Sandbox")
                                   : QStringLiteral("More options");
    if (group->header()->text() != groupTitle)
        group->header()->setText(groupTitle);
    if (group->isExpanded() != state->moreOptionsExpanded())
        group->setExpanded(state->moreOptionsExpanded());
    KeyedParts *inner = KeyedParts::of(static_cast<QBoxLayout *>(group->content()->layout()));

    sheetValueRow(inner, QStringLiteral("productId"), QStringLiteral("Product ID"), options.purchase.productId, true);
    sheetPickerRow(inner, QStringLiteral("environmentPicker"), QStringLiteral("Environment"),
                   {{QStringLiteral("Production"), QStringLiteral("production")},
                    {QStringLiteral("Sandbox (testing)"), QStringLiteral("sandbox")}},
                   state->environment(), state, [state](const QString &key) { state->setEnvironment(key); });

    if (state->offerID() == GenerateCodesState::newOfferKey) {
        auto *reference = sheetControlRow<QLineEdit>(inner, QStringLiteral("referenceNameRow"),
                                                     QStringLiteral("Apple reference name"), [&] {
                                                         auto *made = new QLineEdit(state->referenceName());
                                                         made->setObjectName(QStringLiteral("referenceName"));
                                                         made->setMinimumWidth(220);
                                                         connect(made, &QLineEdit::textEdited, state,
                                                                 &GenerateCodesState::setReferenceName);
                                                         return made;
                                                     });
        if (reference->text() != state->referenceName())
            reference->setText(state->referenceName());
        sheetCaption(inner, QStringLiteral("referenceNote"),
                     QStringLiteral("Apple keeps this reference name for good. The name shown to "
                                    "people can change later."));
        for (const QString &code : options.newFreeOffer.customerEligibility) {
            auto *toggle = inner->part<QCheckBox>(QStringLiteral("customer-") + code, [&] {
                auto *made = new QCheckBox(customerEligibilityLabel(code));
                made->setObjectName(QStringLiteral("customer-") + code);
                made->setChecked(state->customers().contains(code));
                connect(made, &QCheckBox::toggled, state, [state, code](bool on) { state->setCustomer(code, on); });
                return made;
            });
            if (toggle->isChecked() != state->customers().contains(code))
                toggle->setChecked(state->customers().contains(code));
        }
        if (options.purchase.kind == QLatin1String("subscription")) {
            QList<PickerRow> modes{{QStringLiteral("Choose how they combine"), QString()}};
            for (const QString &code : options.newFreeOffer.offerEligibility) {
                const bool stack = code == QLatin1String("stackWithIntroOffers");
                modes.append({stack ? QStringLiteral("Combine with introductory offers")
                                    : QStringLiteral("Replace introductory offer"),
                              code, !stack || state->autoRenew()});
            }
            sheetPickerRow(inner, QStringLiteral("introPicker"), QStringLiteral("Introductory offers"), modes,
                           state->introEligibility(), state,
                           [state](const QString &key) { state->setIntroEligibility(key); });
        }
        auto *regions = inner->part<kit::KippetDisclosureGroup>(QStringLiteral("regions"), [&] {
            auto *content = new QWidget;
            auto *regionLayout = new QVBoxLayout(content);
            regionLayout->setContentsMargins(0, 0, 0, 0);
            auto *buttons = new QHBoxLayout;
            auto *all = new QPushButton(QStringLiteral("Select All"), content);
            all->setObjectName(QStringLiteral("selectAllRegions"));
            connect(all, &QPushButton::clicked, state, &GenerateCodesState::selectAllTerritories);
            auto *clear = new QPushButton(QStringLiteral("Clear"), content);
            clear->setObjectName(QStringLiteral("clearRegions"));
            connect(clear, &QPushButton::clicked, state, [state] { state->setTerritories({}); });
            buttons->addWidget(all);
            buttons->addStretch(1);
            buttons->addWidget(clear);
            regionLayout->addLayout(buttons);
            auto *made = new kit::KippetDisclosureGroup(QString(), content, false);
            made->header()->setObjectName(QStringLiteral("regionsHeader"));
            return made;
        });
        const QString regionsTitle = QStringLiteral("Regions \u00B7 %1 selected").arg(state->territories().size());
        if (regions->header()->text() != regionsTitle)
            regions->header()->setText(regionsTitle);
        KeyedParts *territories = KeyedParts::of(static_cast<QBoxLayout *>(regions->content()->layout()), 1);
        for (const auto &territory : options.territories) {
            auto *toggle = territories->part<QCheckBox>(QStringLiteral("region-") + territory.id, [&] {
                auto *made = new QCheckBox(territory.name);
                made->setObjectName(QStringLiteral("region-") + territory.id);
                made->setChecked(state->territories().contains(territory.id));
                connect(made, &QCheckBox::toggled, state,
                        [state, id = territory.id](bool on) { state->setTerritory(id, on); });
                return made;
            });
            if (toggle->text() != territory.name)
                toggle->setText(territory.name);
            if (toggle->isChecked() != state->territories().contains(territory.id))
                toggle->setChecked(state->territories().contains(territory.id));
        }
    } else {
        for (const auto &offer : options.offers) {
            if (offer.id != state->offerID())
                continue;
            const auto number = [](const std::optional<qint64> &value) {
                return value ? QString::number(*value) : QStringLiteral("Unknown");
            };
            sheetValueRow(inner, QStringLiteral("productionCount"), QStringLiteral("Production codes created"),
                          number(offer.productionCodeCount));
            sheetValueRow(inner, QStringLiteral("sandboxCount"), QStringLiteral("Sandbox codes created"),
                          number(offer.sandboxCodeCount));
            keyedDetails(inner, QStringLiteral("offerDetailsSummary"), offer.details);
            break;
        }
    }
}

// ---- saved request ----

void GenerateCodesSheet::addSavedRequestPanel(KeyedParts *into, const WharfenGenerationIntent &intent)
{
    const auto *controller = m_state->controller();
    switch (m_state->savedRequestCase(intent)) {
    case SavedRequestCase::result:
        addResultCard(into, *intent.job);
        return;
    case SavedRequestCase::preparing:
        addPreparingSection(into);
        return;
    case SavedRequestCase::noJob: {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("noJob")));
        keyedText(card, QStringLiteral("text"),
                  generation::isSet(intent.canRefreshReview)
                      ? QStringLiteral("No codes were generated. Refresh your choices to continue.")
                      : QStringLiteral("Your choices are saved. Check this request before generating codes."),
                  TextStyle::Body, Color::kippetWarning);
        return;
    }
    case SavedRequestCase::review:
        break;
    }
    const WharfenGenerationJob &job = *intent.job;
    addReviewSection(into, job);
    if (job.nextAction == QLatin1String("chooseBatch")) {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("chooseBatch"), QStringLiteral("Choose the batch")));
        sheetCaption(card, QStringLiteral("note"),
                     QStringLiteral("Apple didn't confirm the new batch. Pick the matching one below. "
                                    "This doesn't generate another batch."));
        QList<PickerRow> rows{{QStringLiteral("Choose a batch"), QString()}};
        for (const auto &candidate : job.candidates)
            rows.append({GenerateCodesState::candidateSummary(candidate), candidate.batchId,
                         candidate.matchesReview(job.review)});
        GenerateCodesState *state = m_state;
        QComboBox *picker = sheetPickerRow(card, QStringLiteral("batchPicker"), QStringLiteral("Existing batch"), rows,
                                           state->candidateID(), state,
                                           [state](const QString &key) { state->setCandidateID(key); });
        picker->setMaximumWidth(460);
    }
    if (job.nextAction == QLatin1String("reviewImport")) {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("reviewImport")));
        sheetCaption(card, QStringLiteral("note"),
                     QStringLiteral("The offer changed in Wharfen after these codes were generated. "
                                    "Save them with the current settings. No new codes will be "
                                    "generated."),
                     Color::kippetInk);
        if (intent.action == QStringLiteral("import") && GenerateCodesState::readsAsObject(intent.actionJSON)) {
            KeyedParts *note = partsOf(sheetSection(into, QStringLiteral("importRetry")));
            sheetCaption(note, QStringLiteral("note"), GenerateCodesState::importRetryNote(*intent.actionJSON));
        } else {
            addPromoPageSection(into);
        }
    }
    if (intent.outcomeUncertain && !(controller && controller->isWorking())) {
        KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("uncertain")));
        keyedText(card, QStringLiteral("text"),
                  QStringLiteral("This request is saved. Check its status before doing anything else. "
                                 "Checking never generates another batch."),
                  TextStyle::Body, Color::kippetWarning);
    }
}

void GenerateCodesSheet::addReviewSection(KeyedParts *into, const WharfenGenerationJob &job)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("review"), job.statusText()));
    const auto &review = job.review;
    const QLocale locale;
    sheetValueRow(card, QStringLiteral("purchase"), QStringLiteral("Purchase"), review.purchase.name);
    sheetValueRow(card, QStringLiteral("reference"), QStringLiteral("Apple reference"), review.appleReferenceName);
    sheetValueRow(card, QStringLiteral("publicName"), QStringLiteral("Shown as"), review.publicName);
    sheetValueRow(card, QStringLiteral("count"), QStringLiteral("Codes"), locale.toString(review.count));
    sheetValueRow(card, QStringLiteral("expires"), QStringLiteral("Expires"), expirationDisplayText(review.expiresOn));
    if (review.environment == QLatin1String("sandbox"))
        sheetValueRow(card, QStringLiteral("environment"), QStringLiteral("Environment"),
                      QStringLiteral("Sandbox (testing)"));
    sheetValueRow(card, QStringLiteral("promoPage"), QStringLiteral("Promo Page"),
                  review.webCodeCount == 0 ? QStringLiteral("All private")
                                           : locale.toString(review.webCodeCount) + QStringLiteral(" codes"));
    if (review.createsAppleOffer)
        sheetCaption(card, QStringLiteral("createsOffer"),
                     QStringLiteral("Creates a new free offer in App Store Connect. Apple keeps its "
                                    "reference name for good."));
    if (job.message && !job.message->isEmpty())
        keyedText(card, QStringLiteral("message"), *job.message, TextStyle::Callout, Color::kippetInk);
    auto *details = card->part<kit::KippetDisclosureGroup>(QStringLiteral("offerDetails"), [&] {
        auto *made = new kit::KippetDisclosureGroup(QStringLiteral("Offer details"), nullptr, false);
        made->header()->setObjectName(QStringLiteral("offerDetails"));
        return made;
    });
    const QString told = detailsDigest(review.details);
    if (!details->content() || details->property("kippetDetailsDigest").toString() != told) {
        details->setContent(offerDetailsSummary(review.details));
        details->setProperty("kippetDetailsDigest", told);
    }
    if (job.result)
        keyedText(card, QStringLiteral("saved"), locale.toString(job.result->imported) + QStringLiteral(" saved"),
                  TextStyle::Callout, Color::kippetInk);
    keyedBadge(card, m_state->liveProduct(), job);
}

void GenerateCodesSheet::addResultCard(KeyedParts *into, const WharfenGenerationJob &job)
{
    kit::KippetCard *section = sheetSection(into, QStringLiteral("result"));
    section->contentLayout()->setSpacing(6);
    KeyedParts *card = partsOf(section);
    const auto *controller = m_state->controller();
    if (controller && controller->isWorking()) {
        sheetProgressRow(card, QStringLiteral("progress"),
                         controller->progress().value_or(QStringLiteral("Working\u2026")));
    } else {
        auto *dot = card->part<kit::StatusDot>(QStringLiteral("status"), [&] {
            return new kit::StatusDot(job.statusText(), Color::kippetSuccess);
        });
        dot->setText(job.statusText());
    }
    const qint64 number = job.result ? job.result->imported : job.review.count;
    keyedText(card, QStringLiteral("resultHeadline"),
              QLocale().toString(number) + QStringLiteral(" codes in ") + job.review.publicName, TextStyle::Title3,
              Color::kippetInk, QFont::DemiBold)
        ->setObjectName(QStringLiteral("resultHeadline"));
    keyedText(card, QStringLiteral("detail"), GenerateCodesState::resultDetailText(job), TextStyle::Callout,
              kit::secondaryText);
    keyedBadge(card, m_state->liveProduct(), job);
    if (job.result && job.result->skipped + job.result->usedSkipped >= 1) {
        KeyedParts *skipped = partsOf(sheetSection(into, QStringLiteral("skipped")));
        sheetCaption(skipped, QStringLiteral("note"),
                     QString::number(job.result->skipped) + QStringLiteral(" were already in Wharfen and ") +
                         QString::number(job.result->usedSkipped) +
                         QStringLiteral(" were already handed out, so they weren't added again."));
    }
}

void GenerateCodesSheet::addPreparingSection(KeyedParts *into)
{
    kit::KippetCard *section = sheetSection(into, QStringLiteral("preparing"));
    section->contentLayout()->setSpacing(6);
    KeyedParts *card = partsOf(section);
    const auto *controller = m_state->controller();
    sheetProgressRow(card, QStringLiteral("progress"),
                     controller && controller->progress() ? *controller->progress() : QStringLiteral("Starting\u2026"));
    keyedText(card, QStringLiteral("headline"),
              QLocale().toString(m_state->count()) + QStringLiteral(" codes in ") + m_state->requestTargetName(),
              TextStyle::Title3, Color::kippetInk, QFont::DemiBold);
    keyedText(card, QStringLiteral("detail"), m_state->preparingDetailText(), TextStyle::Callout, kit::secondaryText);
}

void GenerateCodesSheet::addSetupCard(KeyedParts *into, WharfenGenerationSetupIssue issue)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("setup")));
    GenerateCodesState *state = m_state;
    const bool owner = state->isOwner();
    auto *titleRow = card->part<QWidget>(QStringLiteral("titleRow"), [&] {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new kit::KippetSymbol(QStringLiteral("key.fill"), Color::kippetInk, 16, row));
        QLabel *title = sheetText(setupTitle(issue), TextStyle::Headline, Color::kippetInk, row, QFont::Bold);
        title->setObjectName(QStringLiteral("setupTitle"));
        layout->addWidget(title, 1);
        return row;
    });
    if (auto *title = titleRow->findChild<QLabel *>(QStringLiteral("setupTitle")); title && title->text() != setupTitle(issue))
        title->setText(setupTitle(issue));
    keyedText(card, QStringLiteral("message"), setupIssueMessage(owner, issue), TextStyle::Body, Color::kippetInk);
    if (issue == WharfenGenerationSetupIssue::appIdentityMissing) {
        keyedText(card, QStringLiteral("identityHelp"),
                  owner ? QStringLiteral("Open this app\u2019s setup in Wharfen Admin and choose its "
                                         "correct App Store listing.")
                        : QStringLiteral("Ask your workspace owner to open this app\u2019s setup in "
                                         "Wharfen Admin and choose its correct App Store listing."),
                  TextStyle::Callout, kit::secondaryText);
    } else {
        keyedText(card, QStringLiteral("connectionHelp"),
                  QStringLiteral("In Wharfen Admin, open Connections \u2192 Apple and choose Apps and "
                                 "offer codes. The workspace owner saves a Team API key\u2019s Key ID, "
                                 "Issuer ID and .p8 file for the Apple account that owns this app. Use "
                                 "a key with permission to manage offer codes. Individual API keys are "
                                 "not supported."),
                  TextStyle::Callout, kit::secondaryText);
        sheetCaption(card, QStringLiteral("connectionNote"),
                     QStringLiteral("An Apple Account Holder or Admin creates the Team API key in App "
                                    "Store Connect. App Manager access is recommended for this "
                                    "workflow."));
    }
    if (state->setupURL())
        keyedButton(card, QStringLiteral("setupLink"),
                    owner ? QStringLiteral("Open Wharfen Admin") : QStringLiteral("View in Wharfen Admin"),
                    QStringLiteral("arrow.up.right.square"), true, [state](QPushButton *button) {
                        connect(button, &QPushButton::clicked, state, &GenerateCodesState::openSetupURL);
                    });
    const bool checking = state->isCheckingSetup();
    auto *again = keyedButton(card, QStringLiteral("checkSetupAgain"),
                              checking ? QStringLiteral("Checking Apple Setup\u2026")
                                       : QStringLiteral("Check Setup Again"),
                              QStringLiteral("arrow.clockwise"), false, [state](QPushButton *button) {
                                  connect(button, &QPushButton::clicked, state, &GenerateCodesState::checkSetupAgain);
                              });
    again->setEnabled(!checking);
    if (state->activeIntent())
        sheetCaption(card, QStringLiteral("savedNote"),
                     QStringLiteral("Your saved request stays here. Checking setup does not generate "
                                    "or retry any Apple codes."));
    sheetCaption(card, QStringLiteral("browseNote"),
                 QStringLiteral("You can keep browsing, importing existing codes and handing out saved "
                                "codes while Apple setup is being completed."));
}

void GenerateCodesSheet::addEarlierRequests(KeyedParts *into, const QList<WharfenGenerationIntent> &intents)
{
    KeyedParts *card = partsOf(sheetSection(into, QStringLiteral("earlier"), QStringLiteral("Earlier requests")));
    GenerateCodesState *state = m_state;
    // A row per request, kept while its request stays.
    for (const auto &intent : intents) {
        const QString title = intent.job ? intent.job->review.publicName : QStringLiteral("Saved request");
        const QString status = intent.job ? intent.job->statusText() : QStringLiteral("Needs a status check");
        auto *row = card->part<QToolButton>(QStringLiteral("earlier-") + intent.id, [&] {
            auto *made = new QToolButton;
            made->setObjectName(QStringLiteral("earlier-") + intent.id);
            made->setToolButtonStyle(Qt::ToolButtonTextOnly);
            made->setAutoRaise(true);
            kit::setTextColor(made, Color::kippetAccent); // reads as a link, not a label
            made->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            connect(made, &QToolButton::clicked, state, [state, id = intent.id] { state->chooseEarlierRequest(id); });
            return made;
        });
        const QString text = title + QLatin1Char('\n') + status;
        if (row->text() != text) {
            row->setText(text);
            row->setAccessibleName(title + QStringLiteral(", ") + status);
        }
    }
}

// ---- the bottom bar ----

void GenerateCodesSheet::renderActionBar()
{
    const ActionBarMode mode = m_state->actionBarMode();
    m_bar->setVisible(mode != ActionBarMode::absent);
    KeyedParts *into = KeyedParts::of(m_barLayout);
    if (mode != ActionBarMode::buttons) {
        setDefaultButton(nullptr);
        m_barContent->hide();
        m_bar->setMinimumHeight(mode == ActionBarMode::empty ? 56 : 0);
        return;
    }
    m_bar->setMinimumHeight(0);
    m_barContent->show();
    if (const auto line = m_state->validationLine()) {
        QLabel *label = sheetCaption(into, QStringLiteral("validationLine"), *line);
        label->setObjectName(QStringLiteral("validationLine"));
        label->setAlignment(Qt::AlignHCenter);
    }
    const bool enabled = m_state->actionBarEnabled();
    GenerateCodesState *state = m_state;
    // The buttons stay while their kind stays: a press that started before
    // a change still lands on its button.
    QPushButton *done = nullptr;
    for (const GenerateButton &button : m_state->buttons()) {
        const QString name = QStringLiteral("action-%1").arg(int(button.kind));
        auto *widget = keyedButton(into, name + (button.primary ? QStringLiteral("/primary") : QString()), button.title,
                                   QString(), button.primary, [state, kind = button.kind](QPushButton *made) {
                                       connect(made, &QPushButton::clicked, state, [state, kind] { state->press(kind); });
                                   });
        widget->setObjectName(name);
        widget->setEnabled(enabled && button.enabled);
        // Generating and continuing a job spend codes; only Done is a
        // default, the rest take Return only while focused.
        if (button.kind == GenerateButton::Kind::generate || button.kind == GenerateButton::Kind::continueJob)
            markIrreversible(widget);
        else if (button.kind == GenerateButton::Kind::done && !done)
            done = widget;
    }
    if (defaultButton() != done)
        setDefaultButton(done);
}

QDialog *makeGenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent)
{
    auto *sheet = new GenerateCodesSheet(sync, product, canImportAppCodes, std::move(importAppCodes), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
}

} // namespace kippet::generationview

#include "moc_GenerateCodesSheet.cpp"
