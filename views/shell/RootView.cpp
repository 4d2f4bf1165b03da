#include "views/shell/RootView.h"

#include "appinfo/AppInfo.h"
#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetMotion.h"
#include "kit/KippetNavigationStack.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "library/models/LibraryModels.h"
#include "sync/WharfenSyncController.h"
#include "views/shell/AccountGateView.h"
#include "views/shell/Overlays.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kippet::shell {

using namespace kippet::kit;

namespace {

// Until the real sidebar lands: the live apps by name, its selection the
// window controller's.
class PlainAppList : public QListWidget {
public:
    PlainAppList(KippetController *controller, QWidget *parent)
        : QListWidget(parent)
        , m_controller(controller)
    {
        setAccessibleName(QStringLiteral("Live apps"));
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(8, 8, 8, 8);
        setSpacing(3);
        setTextElideMode(Qt::ElideRight);
        connect(controller->wharfen(), &WharfenSyncController::productsChanged, this, &PlainAppList::refresh);
        connect(controller, &KippetController::selectedProductIDChanged, this, &PlainAppList::select);
        connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
            if (!m_refreshing && m_controller)
                m_controller->setSelectedProductID(item ? std::optional(item->data(Qt::UserRole).toString())
                                                        : std::nullopt);
        });
        refresh();
    }

private:
    void refresh()
    {
        m_refreshing = true;
        clear();
        for (const auto &product : m_controller->wharfen()->products()) {
            auto *item = new QListWidgetItem(kit::outsideDisplayText(product.name), this);
            item->setData(Qt::UserRole, product.id);
            item->setToolTip(kit::plainToolTip(product.name));
        }
        m_refreshing = false;
        select();
    }
    void select()
    {
        m_refreshing = true;
        const auto selected = m_controller->selectedProductID();
        setCurrentItem(nullptr);
        for (int i = 0; selected && i < count(); ++i)
            if (item(i)->data(Qt::UserRole).toString() == *selected)
                setCurrentRow(i);
        m_refreshing = false;
    }
    QPointer<KippetController> m_controller;
    bool m_refreshing = false;
};

// Until the introduction lands: one page that ends it.
QWidget *plainOnboarding(std::function<void()> finished, QWidget *parent)
{
    auto *backdrop = new KippetBackdrop(parent);
    auto *page = new KippetContentUnavailable(QStringLiteral("Welcome to Wharfen Kippet"), QStringLiteral("ticket"),
                                              QStringLiteral("Hand out your App Store promo codes, online or offline."),
                                              backdrop);
    auto *next = new KippetActionButton(QStringLiteral("Continue"));
    QObject::connect(next, &QPushButton::clicked, backdrop, std::move(finished));
    page->actionsLayout()->addWidget(next, 0, Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(backdrop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return backdrop;
}

} // namespace

RootView::RootView(RootState *state, RootSlots parts, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_parts(std::move(parts))
    , m_gateState(new AccountGateState(state->sync(), m_parts.gate, this))
    , m_screens(new QStackedWidget(this))
    , m_gate(new AccountGateView(m_gateState))
    , m_library(new QWidget)
    , m_split(new QSplitter(Qt::Horizontal, m_library))
    , m_detail(new KippetNavigationStack)
    , m_detailColumn(new QWidget)
    , m_backBar(new QWidget(m_detailColumn))
    , m_back(new KippetActionButton(QStringLiteral("Live Apps"), QStringLiteral("chevron.left"),
                                    {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, m_backBar))
    , m_goBack(new QAction(QStringLiteral("Back"), this))
{
    setAcceptDrops(true);
    // Small enough for a 1440 by 900 screen at 2x (720 by 450 points, less
    // the desktop's bars and the window frame); the screens scroll.
    setMinimumSize(360, 320);
    useKitPalette(this);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screens);

    // The split view: sidebar and detail pane.
    m_sidebar = makeSidebar();
    m_sidebar->setMinimumWidth(RootState::sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(RootState::sidebarMaximumWidth);
    // In one column the detail pane has a way back to the sidebar above it.
    setControlSize(m_backBar, ControlSize::Small);
    useKitPalette(m_backBar);
    m_backBar->setAutoFillBackground(true);
    auto *backRow = new QHBoxLayout(m_backBar);
    backRow->setContentsMargins(12, 8, 12, 8);
    backRow->addWidget(m_back);
    backRow->addStretch(1);
    m_backBar->hide();
    connect(m_back, &QPushButton::clicked, this, &RootView::goBack);
    // Back works from anywhere in the window, not only inside the detail
    // pane; the pane's own shortcut would make the keys ambiguous there.
    m_goBack->setShortcuts({QKeySequence::Back, QKeySequence(Qt::Key_Back)});
    m_goBack->setShortcutContext(Qt::WindowShortcut);
    m_goBack->setEnabled(false);
    addAction(m_goBack);
    connect(m_goBack, &QAction::triggered, this, &RootView::goBack);
    m_detail->backAction()->setShortcuts({});
    connect(m_detail, &KippetNavigationStack::depthChanged, this, &RootView::showColumns);
    // The mouse's back button, files dragged over any part of the library
    // and the shown page's title are watched application-wide.
    qApp->installEventFilter(this);
    auto *detailLayout = new QVBoxLayout(m_detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(m_backBar);
    detailLayout->addWidget(m_detail, 1);
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detailColumn);
    m_split->setCollapsible(0, false);
    m_split->setCollapsible(1, false);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    // The sidebar opens at the width the user last dragged it to, else at
    // the ideal width for the apps' names; a drag is kept (saved once the
    // divider rests).
    m_sidebarWidth = state->chosenSidebarWidth();
    m_saveSidebarWidth = new QTimer(this);
    m_saveSidebarWidth->setSingleShot(true);
    m_saveSidebarWidth->setInterval(400);
    connect(m_saveSidebarWidth, &QTimer::timeout, this, [this] {
        if (m_sidebarWidth)
            m_state->sidebarResized(*m_sidebarWidth);
    });
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        if (m_compact || m_split->sizes().isEmpty())
            return;
        m_sidebarWidth = m_split->sizes().first();
        m_saveSidebarWidth->start();
    });
    if (WharfenSyncController *sync = state->sync())
        connect(sync, &WharfenSyncController::productsChanged, this, [this] {
            measureIdealSidebarWidth();
            placeSidebar();
        });
    measureIdealSidebarWidth();
    placeSidebar();
    auto *libraryLayout = new QVBoxLayout(m_library);
    libraryLayout->setContentsMargins(0, 0, 0, 0);
    libraryLayout->addWidget(m_split);
    m_screens->addWidget(m_gate);
    m_screens->addWidget(m_library);

    // Over everything: banners, the drop overlay, the progress card.
    // The banners' column is placed by placeOverlays(): 8 below the top
    // edge, 16 in from each side, 8 between the rows.
    m_banners = new QWidget(this);
    m_banners->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_copied = makeCopiedBanner(QString(), m_banners);
    m_notice = new KippetToast(QString(), QStringLiteral("info.circle.fill"), Color::kippetAccent, m_banners);
    m_copied->hide();
    m_notice->hide();
    m_dropOverlay = new DropTargetOverlay(this);
    m_dropOverlay->hide();
    m_dropOverlay->setAccessibleName(QStringLiteral("Drop to import codes"));
    m_progress = new ImportProgressCard(this);
    m_progress->hide();

    // A timer, not a posted call: timers and input due meanwhile go first.
    m_enterLibrary = new QTimer(this);
    m_enterLibrary->setSingleShot(true);
    m_enterLibrary->setInterval(0);
    connect(m_enterLibrary, &QTimer::timeout, this, [this] {
        if (m_state->screen() == RootState::Screen::library && m_screens->currentWidget() != m_library)
            showScreen();
    });
    connect(state, &RootState::screenChanged, this, [this] {
        // The library shown in a window already on screen is built and laid
        // out on the next turn of the event loop, not in the reaction to
        // what opened it (the first app list, with its sync's work): the
        // window stays responsive between the two.
        if (isVisible() && m_state->screen() == RootState::Screen::library && m_screens->currentWidget() != m_library) {
            m_enterLibrary->start();
            return;
        }
        showScreen();
    });
    connect(state, &RootState::detailChanged, this, &RootView::showDetail);
    connect(state, &RootState::bannersChanged, this, &RootView::showBanners);
    connect(state, &RootState::overlaysChanged, this, &RootView::showOverlays);
    connect(state, &RootState::alertChanged, this, &RootView::showAlert);
    connect(state, &RootState::importerRequested, this, &RootView::presentImporter);
    connect(state, &RootState::publishRequested, this, &RootView::presentPublishSheet);
    connect(state, &RootState::whatsNewRequested, this, &RootView::presentWhatsNew);
    connect(state, &RootState::appScreenRequested, m_detail, &KippetNavigationStack::popToRoot);
    connect(state, &RootState::settingsRequested, this, [this] {
        if (m_parts.showSettings)
            m_parts.showSettings();
        m_state->controller()->setSettingsPresented(false);
    });
    showScreen();
    showDetail();
    showBanners();
    showOverlays();
}

RootView::~RootView() = default;

void RootView::hideEvent(QHideEvent *event)
{
    // A width dragged just before the window closes is kept too.
    if (m_saveSidebarWidth->isActive()) {
        m_saveSidebarWidth->stop();
        if (m_sidebarWidth)
            m_state->sidebarResized(*m_sidebarWidth);
    }
    QWidget::hideEvent(event);
}

void RootView::measureIdealSidebarWidth()
{
    // Measured once per change of the list, on the names as the rows show
    // them (a name from the service may be very long).
    m_idealSidebarWidth = RootState::sidebarMinimumWidth;
    if (!m_parts.idealSidebarWidth || !m_state->sync())
        return;
    QStringList names;
    for (const WharfenPromoProduct &product : m_state->sync()->products())
        names.append(outsideDisplayText(product.name));
    m_idealSidebarWidth = m_parts.idealSidebarWidth(names);
}

void RootView::placeSidebar()
{
    if (m_compact)
        return;
    const int width = std::clamp(m_sidebarWidth.value_or(m_idealSidebarWidth), RootState::sidebarMinimumWidth,
                                 RootState::sidebarMaximumWidth);
    const QList<int> sizes = m_split->sizes();
    if (sizes.size() == 2 && sizes.first() == width)
        return;
    const int total = m_split->isVisible() && m_split->width() > 0 ? m_split->width() - m_split->handleWidth()
                      : sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1]
                                                                     : width + 900;
    m_split->setSizes({width, std::max(1, total - width)});
}

QWidget *RootView::makeSidebar()
{
    if (m_parts.sidebar)
        return m_parts.sidebar(m_state->controller(), nullptr);
    auto *list = new PlainAppList(m_state->controller(), nullptr);
    useKitPalette(list);
    return list;
}

void RootView::showScreen()
{
    if (m_screens->currentWidget() == m_library && m_state->screen() != RootState::Screen::library)
        closeAccountSheets();
    switch (m_state->screen()) {
    case RootState::Screen::onboarding:
        if (!m_onboarding) {
            auto finished = [state = QPointer<RootState>(m_state)] {
                if (state)
                    state->finishOnboarding();
            };
            m_onboarding = m_parts.onboarding ? m_parts.onboarding(m_state->controller(), finished, nullptr)
                                              : plainOnboarding(finished, nullptr);
            m_screens->addWidget(m_onboarding);
        }
        m_screens->setCurrentWidget(m_onboarding);
        break;
    case RootState::Screen::library:
        m_screens->setCurrentWidget(m_library);
        break;
    case RootState::Screen::gate:
        m_screens->setCurrentWidget(m_gate);
        break;
    }
    if (m_onboarding && m_state->screen() != RootState::Screen::onboarding) {
        // The introduction is over for good.
        m_screens->removeWidget(m_onboarding);
        m_onboarding->deleteLater();
        m_onboarding = nullptr;
    }
    showOverlays();
    showAlert();
    showBack();
}

void RootView::closeAccountSheets()
{
    // Every sheet and dialog over the library belongs to the account that
    // just left (signed out, its app list or storage lost): none stays over
    // the gate. Innermost first, each closed as by Cancel; the import alert
    // follows its own message, and What's New belongs to no account. Some
    // screens hang their sheets on the window itself, so all of it is seen.
    const QList<QDialog *> dialogs = window()->findChildren<QDialog *>();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        QPointer<QDialog> dialog = *it;
        if (dialog && dialog != m_alert && dialog != m_whatsNew && dialog->isVisible())
            dialog->reject();
    }
}

void RootView::showDetail()
{
    const auto product = m_state->detailProductID();
    if (m_detailBuilt && product == m_detailShown) {
        if (!product)
            if (auto *placeholder = qobject_cast<DetailPlaceholder *>(m_detail->root()))
                placeholder->setAppCount(m_state->appCount());
        showColumns();
        return;
    }
    // A new selection starts the pane afresh: its pages and state go.
    m_detailBuilt = true;
    m_detailShown = product;
    QWidget *page = nullptr;
    if (product && m_parts.appScreen)
        page = m_parts.appScreen(m_state->controller(), *product, nullptr);
    if (!page)
        page = new DetailPlaceholder(m_state->appCount());
    m_detail->setRoot(page);
    showColumns();
}

void RootView::showColumns()
{
    m_compact = width() < RootState::compactWidth;
    const bool detail = m_state->compactShowsDetail();
    m_sidebar->setVisible(!m_compact || !detail);
    m_detailColumn->setVisible(!m_compact || detail);
    // One column takes the whole width; two keep the sidebar's bounds.
    m_sidebar->setMinimumWidth(m_compact ? 0 : RootState::sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(m_compact ? QWIDGETSIZE_MAX : RootState::sidebarMaximumWidth);
    showBack();
}

void RootView::showBack()
{
    // Over a page of the app the control leads back to the app's screen;
    // at the app's screen in one column, to the sidebar.
    const bool page = m_detail->depth() > 0;
    const QString title = page ? QStringLiteral("Back") : QStringLiteral("Live Apps");
    const QString spoken = page ? QStringLiteral("Back") : QStringLiteral("Back to Live Apps");
    if (m_back->text() != title)
        m_back->setText(title);
    m_back->setAccessibleName(spoken);
    m_back->setToolTip(spoken + QStringLiteral(" (") + m_goBack->shortcut().toString(QKeySequence::NativeText)
                       + QLatin1Char(')'));
    m_backBar->setVisible(page || (m_compact && m_state->compactShowsDetail()));
    m_goBack->setEnabled(canGoBack());
    showTitle();
}

bool RootView::canGoBack() const
{
    if (m_state->screen() != RootState::Screen::library)
        return false;
    return m_detail->depth() > 0 || (m_compact && m_state->compactShowsDetail());
}

void RootView::goBack()
{
    if (!canGoBack())
        return;
    if (m_detail->depth() > 0)
        m_detail->pop();
    else
        m_state->backToSidebar();
}

void RootView::showTitle()
{
    // The window is named after the page it shows: the app, or the offer.
    const QWidget *page = m_state->screen() == RootState::Screen::library ? m_detail->top() : nullptr;
    // A name from the service is shown bounded and cannot reorder the title.
    const QString title = page && !page->windowTitle().isEmpty() ? outsideDisplayText(page->windowTitle())
                                                                  : appinfo::appDisplayName();
    if (window()->windowTitle() != title)
        window()->setWindowTitle(title);
}

bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: the type decides first.
    const auto inside = [this, watched] {
        return watched != this && watched->isWidgetType() && isAncestorOf(static_cast<QWidget *>(watched));
    };
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        if (watched == m_detail->top())
            showTitle();
        break;
    case QEvent::ParentChange:
        if (watched == this)
            showTitle();
        break;
    // Files dragged anywhere over the library go to the import, also over
    // a text field that would take the drag's text (a file's address).
    case QEvent::DragEnter:
        if (static_cast<QDragEnterEvent *>(event)->mimeData()->hasUrls() && inside()) {
            dragEnterEvent(static_cast<QDragEnterEvent *>(event));
            return true;
        }
        break;
    case QEvent::DragMove:
        if (static_cast<QDragMoveEvent *>(event)->mimeData()->hasUrls() && inside()) {
            dragMoveEvent(static_cast<QDragMoveEvent *>(event));
            return true;
        }
        break;
    case QEvent::Drop:
        if (static_cast<QDropEvent *>(event)->mimeData()->hasUrls() && inside()) {
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        }
        break;
    case QEvent::DragLeave:
        if (m_state->dropOverlayShown() && inside())
            m_state->dragHovered(false);
        break;
    // The mouse's back button, wherever it is pressed in this window.
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::BackButton && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == window() && canGoBack()) {
            goBack();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::showBanners()
{
    const auto copied = m_state->copiedText();
    const auto notice = m_state->noticeText();
    if (copied)
        m_copied->setText(copiedBannerText(*copied));
    if (notice)
        m_notice->setText(*notice);
    m_copiedShown = copied.has_value();
    m_noticeShown = notice.has_value();
    placeOverlays();
    for (auto [toast, shown] : {std::pair{m_copied, m_copiedShown}, std::pair{m_notice, m_noticeShown}}) {
        if (shown && toast->isHidden())
            toast->appear();
        else if (!shown && !toast->isHidden())
            toast->disappear();
    }
}

void RootView::showOverlays()
{
    const bool library = m_state->screen() == RootState::Screen::library;
    m_banners->setVisible(library);
    fadeVisible(m_dropOverlay, m_state->dropOverlayShown(), RootState::dropOverlayFade);
    m_progress->setVisible(m_state->progressShown());
    if (m_state->progressShown())
        m_progress->setProgress(m_state->progressStatus(), m_state->queuedImports());
    placeOverlays();
    m_banners->raise();
    m_dropOverlay->raise();
    m_progress->raise();
}

void RootView::placeOverlays()
{
    int y = 8;
    const int available = std::max(0, width() - 32);
    // The banners' layer reaches below the lowest banner by its shadow, and
    // keeps a leaving banner inside until it has gone (it lets clicks through).
    int bottom = y;
    for (auto [toast, shown] : {std::pair{m_copied, m_copiedShown}, std::pair{m_notice, m_noticeShown}}) {
        if (!shown) {
            if (!toast->isHidden())
                bottom = std::max(bottom, toast->geometry().bottom() + 1 + KippetToast::shadowRoom());
            continue;
        }
        const int w = std::min(available, toast->sizeHint().width());
        const int h = toast->heightForWidth(w);
        toast->setGeometry((width() - w) / 2, y, w, h);
        y += h + 8;
        bottom = std::max(bottom, y - 8 + KippetToast::shadowRoom());
    }
    m_banners->setGeometry(0, 0, width(), bottom);
    m_dropOverlay->setGeometry(rect());
    const QSize card(m_progress->width(), m_progress->heightForWidth(m_progress->width()) > 0
                                              ? m_progress->heightForWidth(m_progress->width())
                                              : m_progress->sizeHint().height());
    m_progress->setGeometry(QRect(QPoint((width() - card.width()) / 2, (height() - card.height()) / 2), card));
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((width() < RootState::compactWidth) != m_compact)
        showColumns();
    // The sidebar keeps its width; the detail pane takes the change.
    placeSidebar();
    placeOverlays();
}

void RootView::showAlert()
{
    const auto message = m_state->alertMessage();
    if (m_alert && message && m_alert->property("offersFileChoice").toBool() != m_state->alertOffersFileChoice()) {
        // The buttons changed: the alert is built again.
        QMessageBox *old = m_alert;
        m_alert = nullptr;
        old->close();
        old->deleteLater();
    }
    if (!message) {
        if (m_alert) {
            // A cleared message closes the alert.
            QMessageBox *alert = m_alert;
            m_alert = nullptr;
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (m_alert) {
        m_alert->setInformativeText(*message);
        return;
    }
    // The title is said in the alert itself too: desktops that show no title
    // bar on a window-modal dialog would leave only the message.
    auto *alert = new QMessageBox(QMessageBox::Warning, RootState::alertTitle, RootState::alertTitle,
                                  QMessageBox::NoButton, this);
    alert->setWindowModality(Qt::WindowModal);
    alert->setInformativeText(*message);
    alert->setTextFormat(Qt::PlainText);
    if (auto *informative = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    alert->setProperty("offersFileChoice", m_state->alertOffersFileChoice());
    QAbstractButton *choose = nullptr;
    QAbstractButton *skip = nullptr;
    if (m_state->alertOffersFileChoice()) {
        choose = alert->addButton(QStringLiteral("Choose File\u2026"), QMessageBox::AcceptRole);
        skip = alert->addButton(QStringLiteral("Skip File"), QMessageBox::RejectRole);
        alert->setDefaultButton(qobject_cast<QPushButton *>(choose));
    } else {
        skip = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        alert->setDefaultButton(qobject_cast<QPushButton *>(skip));
    }
    alert->setEscapeButton(skip);
    const bool offersChoice = choose != nullptr;
    connect(alert, &QMessageBox::finished, this, [this, alert, choose, offersChoice] {
        if (m_alert != alert)
            return; // closed because the message was cleared
        m_alert = nullptr;
        alert->deleteLater();
        const QAbstractButton *clicked = alert->clickedButton();
        using Choice = RootState::AlertChoice;
        m_state->alertClosed(clicked && clicked == choose ? Choice::chooseFile
                             : clicked                    ? (offersChoice ? Choice::skipFile : Choice::ok)
                                                          : Choice::dismissed);
    });
    m_alert = alert;
    alert->open();
}

void RootView::presentImporter()
{
    if (m_importer)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Import Codes"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(KippetController::importableNameFilters());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        m_importer = nullptr;
        m_state->importerFinished(result == QDialog::Accepted ? KippetImporterResult::files(dialog->selectedUrls())
                                                              : KippetImporterResult::cancel());
    });
    m_importer = dialog;
    dialog->open();
}

void RootView::presentPublishSheet(PromoOffer *offer)
{
    if (m_publishSheet)
        return;
    QDialog *sheet = m_parts.publishSheet ? m_parts.publishSheet(m_state->controller(), offer, this) : nullptr;
    if (!sheet) {
        // Until the publish sheet lands: the offer's name and a way on.
        auto *plain = new KippetSheet(this);
        plain->setWindowTitle(QStringLiteral("Publish to Wharfen"));
        auto *name = new QLabel(offer ? kit::outsideDisplayText(offer->name()) : QString(), plain);
        name->setTextFormat(Qt::PlainText);
        name->setFont(fontFor(TextStyle::Headline));
        auto *done = new KippetActionButton(QStringLiteral("Done"));
        connect(done, &QPushButton::clicked, plain, &QDialog::accept);
        plain->contentLayout()->addWidget(name);
        plain->contentLayout()->addWidget(done);
        plain->setDefaultButton(done);
        sheet = plain;
    }
    sheet->setWindowModality(Qt::WindowModal);
    // However it closes, the review ends and the queue goes on.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_publishSheet == sheet)
            m_publishSheet = nullptr;
        sheet->deleteLater();
        m_state->publishSheetClosed();
    });
    m_publishSheet = sheet;
    sheet->open();
}

void RootView::presentWhatsNew()
{
    if (m_whatsNew)
        return;
    QDialog *sheet = m_parts.whatsNewSheet ? m_parts.whatsNewSheet(this) : nullptr;
    if (!sheet) {
        m_state->whatsNewClosed(false);
        return;
    }
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        m_whatsNew = nullptr;
        sheet->deleteLater();
        m_state->whatsNewClosed(result == QDialog::Accepted);
    });
    m_whatsNew = sheet;
    sheet->open();
}

void RootView::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_state->screen() != RootState::Screen::library || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    m_state->dragHovered(true);
    event->acceptProposedAction();
}

void RootView::dragMoveEvent(QDragMoveEvent *event)
{
    if (m_state->screen() == RootState::Screen::library && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void RootView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_state->dragHovered(false);
    event->accept();
}

void RootView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (m_state->dropURLs(urls))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace kippet::shell

#include "moc_RootView.cpp"
