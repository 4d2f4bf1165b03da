/*
 * Turns menu choices into calls on the window controller, its sync controller and the update
 * driver. The checks that enable the import and sync actions are asked again when their commands
 * run, so a call from elsewhere meets the same conditions. The controllers' signals are gathered
 * into one changed signal, which refreshes those two actions. Quit has a second path, an event
 * filter on the whole application, for windows its menu shortcut does not reach.
 */
#include "app/shell/MenuCommands.h"

#include "app/shell/UpdateDriver.h"
#include "appinfo/AppInfo.h"
#include "kit/KippetTheme.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace kippet::app {

namespace {
// The menu bar's shortcuts stop while a window-modal sheet covers the main
// window; Quit still answers its key there, and in every other window.
class QuitKey : public QObject {
public:
    // A child of the action it serves, so the filter goes when the action goes and m_quit stays
    // valid.
    explicit QuitKey(QAction *quit) : QObject(quit), m_quit(quit) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A key press that gets here found no shortcut on its way.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() && m_quit->isEnabled()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Joins key and modifiers, so Q pressed with Ctrl equals the sequence Ctrl+Q; a
            // shortcut of several chords never matches here.
            const QKeySequence pressed(key->keyCombination());
            for (const QKeySequence &shortcut : m_quit->shortcuts()) {
                if (shortcut == pressed) {
                    m_quit->trigger();
                    // True stops the press here, so it does not travel on to parent widgets and
                    // trigger Quit again.
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAction *m_quit;
};
} // namespace

// controller is used at once for the connections and must not be null. The null checks in the
// other methods are for its later destruction, which the QPointer member notices; updateDriver is
// a plain pointer and has to outlive this object.
MenuCommands::MenuCommands(KippetController *controller, UpdateDriver *updateDriver, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_updateDriver(updateDriver)
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.openURL)
        m_hooks.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_hooks.supportMailURL)
        m_hooks.supportMailURL = [] { return appinfo::supportMailURL(); };
    connect(controller, &KippetController::canImportChanged, this, &MenuCommands::changed);
    // canSync() depends on both states; one loop can connect the two signals because they have the
    // same signature.
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::isWorkingChanged})
        connect(controller->wharfen(), signal, this, &MenuCommands::changed);
}

bool MenuCommands::canCheckForUpdates() const { return m_updateDriver && m_updateDriver->object(); }

bool MenuCommands::canImport() const { return m_controller && m_controller->canImport(); }

bool MenuCommands::canSync() const
{
    return m_controller && m_controller->wharfen()->isSignedIn() && !m_controller->wharfen()->isWorking();
}

void MenuCommands::checkForUpdates()
{
    if (canCheckForUpdates())
        m_updateDriver->checkForUpdates();
}

void MenuCommands::importCodes()
{
    if (!m_controller)
        return;
    if (!m_controller->canImport()) {
        m_controller->setImportError(KippetController::notReadyMessage);
        return;
    }
    // The menu's import is never one app's download codes.
    m_controller->setAppDownloadImportProductID(std::nullopt);
    m_controller->setIsImporterPresented(true);
}

void MenuCommands::syncNow()
{
    if (canSync())
        m_controller->wharfen()->syncNow(); // followed through the controller's state
}

void MenuCommands::showWhatsNew()
{
    if (m_controller)
        m_controller->setWhatsNewPresented(true);
}

void MenuCommands::contactSupport()
{
    // The signal goes out only when there is a URL and opening it returned false; with no URL
    // nothing happens.
    if (const auto url = m_hooks.supportMailURL(); url && !m_hooks.openURL(*url))
        Q_EMIT supportMailUnopened(appinfo::supportMailUnopenedMessage(*url));
}

void MenuCommands::showSettings()
{
    if (m_hooks.showSettings)
        m_hooks.showSettings();
}

MenuCommands::Actions MenuCommands::addMenus(QMenuBar *bar)
{
    Actions actions{};
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    actions.importCodes = file->addAction(QStringLiteral("Import Codes\u2026"), this, &MenuCommands::importCodes);
    actions.importCodes->setShortcut(QKeySequence::Open);
    actions.syncNow = file->addAction(QStringLiteral("Sync Now"), this, &MenuCommands::syncNow);
    actions.syncNow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    file->addSeparator();
    actions.settings = file->addAction(QStringLiteral("Settings\u2026"), this, &MenuCommands::showSettings);
    actions.settings->setShortcut(QKeySequence::Preferences);
    // Some platforms define no standard key for Preferences, which leaves the shortcut empty;
    // Ctrl+comma is used then.
    if (actions.settings->shortcut().isEmpty())
        actions.settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    actions.settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    actions.quit = file->addAction(QStringLiteral("Quit"), qApp, &QApplication::closeAllWindows);
    actions.quit->setShortcut(QKeySequence::Quit);
    if (actions.quit->shortcut().isEmpty())
        actions.quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    actions.quit->setMenuRole(QAction::QuitRole);
    actions.quit->setShortcutContext(Qt::ApplicationShortcut);
    qApp->installEventFilter(new QuitKey(actions.quit));

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    actions.whatsNew = help->addAction(QStringLiteral("What's New in Wharfen Kippet"), this, &MenuCommands::showWhatsNew);
    actions.contactSupport = help->addAction(QStringLiteral("Contact Support"), this, &MenuCommands::contactSupport);
    help->addSeparator();
    actions.checkForUpdates = makeCheckForUpdatesAction(m_updateDriver, help);
    help->addAction(actions.checkForUpdates);

    const auto refresh = [this, actions] {
        actions.importCodes->setEnabled(canImport());
        actions.syncNow->setEnabled(canSync());
    };
    // The import action is the connection's context, so refresh no longer runs once that action is
    // destroyed.
    connect(this, &MenuCommands::changed, actions.importCodes, refresh);
    // changed reports only later changes, so the first states are set here.
    refresh();
    followAppearance(bar);
    return actions;
}

void MenuCommands::addGoMenu(QMenuBar *bar, QAction *back)
{
    // Stays null when no Help menu is found, and insertMenu() then appends Go at the end. The text
    // compared must stay the same as the title given in addMenus().
    QAction *help = nullptr;
    for (QAction *action : bar->actions()) {
        if (action->menu() && action->text() == QStringLiteral("&Help"))
            help = action;
    }
    auto *go = new QMenu(QStringLiteral("&Go"), bar);
    go->addAction(back);
    bar->insertMenu(help, go);
    kit::useKitPalette(go);
}

void MenuCommands::followAppearance(QMenuBar *bar)
{
    // The menus are windows of their own: a palette given to the bar does
    // not reach them, so each gets the kit palette itself.
    kit::useKitPalette(bar);
    // The search is recursive, so submenus are reached too; a menu added later needs its own call,
    // as addGoMenu() makes.
    const auto menus = bar->findChildren<QMenu *>();
    for (QMenu *menu : menus)
        kit::useKitPalette(menu);
}

} // namespace kippet::app

#include "moc_MenuCommands.cpp"
