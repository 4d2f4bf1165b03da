#pragma once

// The menu commands as state: what each one may do now and what it does.
// The main window turns them into actions with their shortcuts; their
// enabled states follow the controllers by themselves.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenuBar;

namespace kippet {
class KippetController;
}

namespace kippet::app {

class UpdateDriver;

class MenuCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates CONSTANT)
    Q_PROPERTY(bool canImport READ canImport NOTIFY changed)
    Q_PROPERTY(bool canSync READ canSync NOTIFY changed)
public:
    struct Hooks {
        // Opens the support mail; none: QDesktopServices.
        std::function<bool(const QUrl &)> openURL;
        // None: the application's support mail link.
        std::function<std::optional<QUrl>()> supportMailURL;
        // Shows the Settings window.
        std::function<void()> showSettings;
    };

    // `controller` is read through `controllerOf` on each use, so that the
    // window controller is made only when a command needs it.
    MenuCommands(KippetController *controller, UpdateDriver *updateDriver, Hooks hooks = {}, QObject *parent = nullptr);

    bool canCheckForUpdates() const;
    bool canImport() const;
    bool canSync() const;

    void checkForUpdates();
    void importCodes();
    void syncNow();
    void showWhatsNew();
    void contactSupport();
    void showSettings();

    // The menus of the main window, in the menu bar given.
    struct Actions {
        QAction *checkForUpdates;
        QAction *importCodes;
        QAction *syncNow;
        QAction *settings;
        QAction *quit;
        QAction *whatsNew;
        QAction *contactSupport;
        // Go ▸ Back: the window's own back action, once the window has one.
        QAction *back = nullptr;
    };
    Actions addMenus(QMenuBar *bar);
    // The Go menu, before Help, holding the window's back action.
    static void addGoMenu(QMenuBar *bar, QAction *back);
    // Draws the menu bar and its menus in the kit palette of the current
    // appearance, light or dark, and keeps them in step when it changes.
    static void followAppearance(QMenuBar *bar);

Q_SIGNALS:
    void changed();
    // No mail program took the support mail; the message says where to write.
    void supportMailUnopened(const QString &message);

private:
    QPointer<KippetController> m_controller;
    UpdateDriver *m_updateDriver;
    Hooks m_hooks;
};

} // namespace kippet::app
