/*
 * Runs the application's windows from start-up to exit. The constructor prepares the plug-in, the
 * library and the composition but no window; show() builds the main window on first use and
 * showSettings() the Settings window. Building the main window ends either in a failure view, when
 * the library reported an error, or in the root view, with standard screens filled in where the
 * options left gaps. Closing the main window only hides it, so a later show() brings the same one
 * back.
 */
#include "app/shell/KippetApplication.h"

#include "appinfo/AppInfo.h"
#include "kit/ActivationCountdownChip.h"
#include "kit/KippetContainers.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "kit/KippetWheelGuard.h"
#include "platform/BuildInfo.h"
#include "generation/PaidDownloadCheck.h"
#include "views/appscreen/AppScreen.h"
#include "views/generation/GenerateCodesSheet.h"
#include "views/offers/PublishSheetState.h"
#include "views/offers/PublishToWharfenView.h"
#include "views/offers/WharfenReserveSettings.h"
#include "views/offermgmt/OfferManagement.h"
#include "views/shell/AccountGateView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/SettingsView.h"
#include "views/settings/WhatsNewSheet.h"
#include "views/shell/PersistenceFailureView.h"
#include "views/library/PurchaseScanRow.h"
#include "views/sidebar/AppListView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace kippet::app {

namespace {

// A file handed to the application: an absolute path or a file URL. Relative
// paths are refused, since a second launch ran in another folder.
std::optional<QUrl> fileArgument(const QString &argument)
{
    // A plain path such as "/tmp/codes.csv" has no file scheme, so it fails the first test and is
    // caught by the second; "codes.csv" fails both and gives none.
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile())
        return url;
    if (QDir::isAbsolutePath(argument))
        return QUrl::fromLocalFile(argument);
    return std::nullopt;
}

} // namespace

KippetApplication::KippetApplication(ApplicationOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Scrolling a window never changes a picker or a spin box under it.
    kit::installWheelGuard();
    // The plug-in first, once; then the library.
    m_updateDriver = UpdateDriver::load(m_options.pluginsFolder.isEmpty() ? pluginsFolder() : m_options.pluginsFolder);
    const QString libraryPath = m_options.libraryPath.isEmpty() ? defaultLibraryPath() : m_options.libraryPath;
    m_library = openLibrary(libraryPath);
    // Derived from the path actually opened, so that the import queue goes with its library. It
    // must be filled in before the next step, because Composition takes its parts by value.
    if (m_options.composition.importSpoolFolder.isEmpty())
        m_options.composition.importSpoolFolder = importSpoolFolderFor(libraryPath);
    m_composition = std::make_unique<Composition>(m_options.composition);
    m_phase = m_options.scenePhase ? m_options.scenePhase() : std::make_unique<shell::ApplicationScenePhase>();
}

KippetApplication::~KippetApplication()
{
    saveMainWindowGeometry();
    // Stopped while the window, its parent, and the phase source it was given still exist.
    if (m_foreground)
        m_foreground->stop();
    // Neither window has a parent, so they are deleted by hand. It happens here, before the
    // members go, because their screens use the controllers, the phase source and the library's
    // context. Root state, commands and foreground tasks are children of the main window and go
    // with it.
    delete m_main;
    delete m_settings;
}

void KippetApplication::show()
{
    if (!m_main)
        buildMainWindow();
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (m_main->isMinimized())
        m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->show();
    m_main->raise();
    m_main->activateWindow();
}

void KippetApplication::buildMainWindow()
{
    auto *window = new QMainWindow;
    // The window has to survive being closed: the plain member pointers to its children would
    // dangle otherwise.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(appinfo::appDisplayName());
    // Set before the filter is installed, since eventFilter() compares against it and
    // placeMainWindow() works on it.
    m_main = window;
    window->installEventFilter(this);
    // The first read builds the whole controller chain. The menus need it, so this happens even
    // when the library could not be opened.
    KippetController *controller = this->controller();

    m_commands = new MenuCommands(controller, m_updateDriver.get(),
                                  {{}, {}, [this] { showSettings(); }}, window);
    m_actions = m_commands->addMenus(window->menuBar());
    // Without a mail program, Help > Contact Support says where to write.
    connect(m_commands, &MenuCommands::supportMailUnopened, window, [window](const QString &message) {
        // The notice belongs over the window in use, which may be Settings rather than the main
        // window.
        QWidget *over = QApplication::activeWindow() ? QApplication::activeWindow() : window;
        kit::openNotice(over, QStringLiteral("Contact Support"), message);
    });

    // On this path m_rootState, m_rootView and m_foreground stay null, so code outside this method
    // has to test them before use.
    if (m_library.persistenceError) {
        // The failure for the whole run; no library screens, no syncing.
        window->setCentralWidget(new shell::PersistenceFailureView(*m_library.persistenceError));
        placeMainWindow();
        return;
    }

    shell::RootEnvironment environment;
    environment.context = m_library.container->mainContext();
    environment.timer = m_options.timer;
    environment.defaults = m_options.defaults;
    m_rootState = new shell::RootState(controller, std::move(environment), window);

    // Works on a copy and fills only the empty slots, so a screen supplied in the options wins
    // over the standard one.
    shell::RootSlots screens = m_options.screens;
    if (!screens.whatsNewSheet)
        screens.whatsNewSheet = [](QWidget *parent) -> QDialog * {
            return settings::WhatsNewSheet::forRunningVersion(parent);
        };
    if (!screens.onboarding)
        screens.onboarding = [](KippetController *controller, std::function<void()> finished, QWidget *parent) {
            auto *state = new onboarding::OnboardingState(controller->wharfen(), std::move(finished));
            // The generate demo ends on the same countdown chip the app shows.
            auto chip = [](const QDateTime &start, const QDateTime &end, QWidget *chipParent) -> QWidget * {
                return new kit::ActivationCountdownChip(start, end, false, false, chipParent);
            };
            auto *view = new onboarding::OnboardingView(state, std::move(chip), parent);
            // The view needs its state at construction, so the state gets its parent only
            // afterwards; from then on it is deleted with the view.
            state->setParent(view);
            return static_cast<QWidget *>(view);
        };
    if (!screens.appScreen) {
        // Captured as a plain pointer: the container owns the context and outlives the window,
        // which the destructor deletes first.
        store::ModelContext *context = m_library.container->mainContext();
        screens.appScreen = [context](KippetController *controller, const QString &productID,
                                      QWidget *parent) -> QWidget * {
            // Made anew for each product, because the slots are moved into the screen.
            appscreen::AppScreenSlots parts;
            parts.offers = offermgmt::offerManagementSlots();
            parts.generateCodes = &generationview::makeGenerateCodesSheet;
            parts.paidDownload = paidDownloadCheck();
            return appscreen::AppScreen::forProduct(controller, productID, context, std::move(parts), parent);
        };
    }
    if (!screens.showSettings)
        screens.showSettings = [this] { showSettings(); };
    if (!screens.idealSidebarWidth)
        screens.idealSidebarWidth = [](const QStringList &names) { return idealSidebarWidth(names); };
    if (!screens.publishSheet)
        screens.publishSheet = [](KippetController *controller, PromoOffer *offer, QWidget *parent) -> QDialog * {
            return offers::makePublishSheet(controller, offer, parent);
        };
    if (!screens.sidebar) {
        // The sidebar over the library of this window, with offer
        // management's menu and sheets.
        store::ModelContext *context = m_library.container->mainContext();
        screens.sidebar = [context](KippetController *controller, QWidget *parent) -> QWidget * {
            sidebar::SidebarSlots parts;
            parts.offers = offermgmt::offerManagementSlots();
            // A staged import's publish sheet: no suggested app and no
            // app-download target, the import's own review when it is open.
            parts.publishSheet = [](KippetController *owner, PromoOffer *offer, QWidget *sheetParent) -> QDialog * {
                offers::PublishSheetInputs inputs;
                inputs.sync = owner->wharfen();
                inputs.offer = offer;
                inputs.importReview = owner->draftForOffer(offer);
                return new offers::PublishToWharfenView(new offers::PublishSheetState(std::move(inputs)), sheetParent);
            };
            return sidebar::makeAppListView(controller, context, std::move(parts), parent);
        };
    }
    RestartableSignIn *signIn = m_composition->signIn();
    // The two hooks are replaced as a pair, judged by the first alone. Options that supply
    // isSignInWaiting must therefore supply cancelWaitingSignIn as well.
    if (!screens.gate.isSignInWaiting) {
        screens.gate.isSignInWaiting = [signIn] { return signIn->isWaiting(); };
        screens.gate.cancelWaitingSignIn = [signIn] { signIn->cancelWaiting(); };
    }
    m_rootView = new shell::RootView(m_rootState, std::move(screens));
    // The gate's hook only answers when asked; this passes on the moment at which the answer has
    // changed.
    connect(signIn, &RestartableSignIn::waitingChanged, m_rootView->gate()->state(), &shell::AccountGateState::changed);
    window->setCentralWidget(m_rootView);
    // The action comes from the root view, so the Go menu can be added only now and is absent when
    // the failure view is shown.
    m_actions.back = m_rootView->backAction();
    MenuCommands::addGoMenu(window->menuBar(), m_actions.back);
    placeMainWindow();

    m_foreground = new shell::ForegroundTasks(
        shell::ForegroundActions::of(controller->wharfen()), m_phase.get(),
        m_options.networkMonitors ? m_options.networkMonitors
                                  : shell::NetworkPathMonitorFactory([] {
                                        return std::make_unique<shell::SystemNetworkPathMonitor>();
                                    }),
        m_options.timer, window);
    m_foreground->start();
    // The root state is the connection's context object: the phase source outlives the window, and
    // the connection must end when the root state is deleted.
    connect(m_phase.get(), &shell::ScenePhaseSource::phaseChanged, m_rootState, [this](shell::ScenePhase phase) {
        if (phase == shell::ScenePhase::active)
            m_rootState->becameActive();
    });
}

// Each call gives a fresh object that the caller owns. QSettings writes pending changes when it is
// destroyed, so a value set on the temporary is stored at the end of that statement.
std::unique_ptr<QSettings> KippetApplication::defaults() const
{
    return m_options.defaults ? m_options.defaults() : std::make_unique<QSettings>();
}

void KippetApplication::placeMainWindow()
{
    const QByteArray saved = defaults()->value(windowGeometryKey).toByteArray();
    // A first run has nothing saved, and restoreGeometry() refuses data it cannot read; both fall
    // back to the default size.
    if (saved.isEmpty() || !m_main->restoreGeometry(saved))
        m_main->resize(mainWindowSize);
    // Never larger than the screen's available area, frame included.
    QScreen *screen = m_main->screen() ? m_main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // On a screen with 1366 by 728 available, the room is 1350 by 688, and the default 1180 by 760
    // shrinks to 1180 by 688. The lower bound of 1 by 1 keeps the size positive on a tiny screen.
    const QSize room = (available.size() - windowFrameAllowance).expandedTo(QSize(1, 1));
    // The minimum size hint is itself cut to the room, so where the two conflict the screen wins
    // over the content.
    const QSize fitted = m_main->size().boundedTo(room).expandedTo(m_main->minimumSizeHint().boundedTo(room));
    if (fitted != m_main->size())
        m_main->resize(fitted);
    QRect frame(m_main->pos(), m_main->size() + windowFrameAllowance);
    if (!available.contains(frame)) {
        // Right and bottom are pulled in first, left and top last, so a frame too large for the
        // screen still shows its top left corner. With 1920 pixels available from 0, a frame 1196
        // wide at 1000 has its right edge at 2195; moved to 1919, it starts at 724.
        frame.moveRight(std::min(frame.right(), available.right()));
        frame.moveBottom(std::min(frame.bottom(), available.bottom()));
        frame.moveLeft(std::max(frame.left(), available.left()));
        frame.moveTop(std::max(frame.top(), available.top()));
        m_main->move(frame.topLeft());
    }
}

void KippetApplication::saveMainWindowGeometry() const
{
    // Reached from the close event and from the destructor; the pointer is null when the main
    // window was never built.
    if (m_main)
        defaults()->setValue(windowGeometryKey, m_main->saveGeometry());
}

bool KippetApplication::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a window on its way out is no main window any more.
    if (event->type() == QEvent::Close && watched == m_main)
        saveMainWindowGeometry();
    // The event is only observed, not consumed, so the close goes ahead.
    return QObject::eventFilter(watched, event);
}

void KippetApplication::showSettings()
{
    // Built once and then reused. The guarded pointer turns null if the window is ever destroyed,
    // and the next call builds a new one.
    if (!m_settings) {
        // The form over the shared controller; the library may be missing
        // when it could not be opened.
        settings::SettingsHooks hooks;
        hooks.defaults = m_options.defaults;
        auto *state = new settings::SettingsState(controller(), std::move(hooks));
        settings::SettingsSlots parts = m_options.settingsScreens;
        if (!parts.reserveSettings)
            parts.reserveSettings = [](WharfenSyncController *sync, QWidget *parent) -> QWidget * {
                return new offers::WharfenReserveSettings(sync, parent);
            };
        if (!parts.unlistedBanksSheet)
            parts.unlistedBanksSheet = &offermgmt::unlistedBanksSheet;
        // Created without a parent, so it is a window of its own that can stay open after the main
        // window is closed.
        auto *window = new settings::SettingsView(
            state, m_library.container ? m_library.container->mainContext() : nullptr, std::move(parts));
        state->setParent(window);
        window->resize(settingsWindowSize);
        m_settings = window;
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void KippetApplication::handleArguments(const QStringList &arguments)
{
    QList<QUrl> files;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // Callbacks are sorted out before the file test and never reach the import. The answer is
        // ignored: a callback that no sign-in takes is dropped, though the main window still comes
        // forward.
        if (url.isValid() && url.scheme().compare(QStringLiteral("wharfen-kippet"), Qt::CaseInsensitive) == 0) {
            m_composition->handleCallbackURL(url);
            continue;
        }
        // Anything else, such as an option or a relative path, is passed over silently.
        if (const auto file = fileArgument(argument))
            files.append(*file);
    }
    // The files go over in one call, in the order given. The root state exists only after show()
    // has built the library screens, so files arriving before that, or while the failure view is
    // up, are not imported.
    if (!files.isEmpty() && m_rootState)
        m_rootState->openURLs(files);
    // Whatever it carries, a second start brings the main window back: shown
    // again after it was closed (Settings may have kept the process running),
    // restored when minimised, raised.
    show();
}

} // namespace kippet::app

#include "moc_KippetApplication.cpp"
