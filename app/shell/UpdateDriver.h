#pragma once

// The update-driver plug-in as the application sees it: loaded once at
// start-up from the plug-ins folder next to the executable, kept for the
// whole run, and told to check for updates by the name of its action.
// Any failure to load leaves no driver and "Check for Updates…" disabled;
// nothing is shown.

#include <QPluginLoader>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QObject;

namespace kippet::app {

class UpdateDriver {
public:
    ~UpdateDriver();
    UpdateDriver(const UpdateDriver &) = delete;
    UpdateDriver &operator=(const UpdateDriver &) = delete;

    // The application's own plug-ins folder: "plugins" beside the executable.
    static QString defaultPluginsFolder();

    // Loads "Updrift.so" from the given folder (which must be an absolute
    // path; Qt's library paths, QT_PLUGIN_PATH and the working directory are
    // never searched). The folder and the file must be a real folder and a
    // regular file, not links, owned by root or this user and writable by no
    // one else, and the code loaded must be that file's. None when they are
    // not, the folder or file is missing, the file cannot be loaded, carries
    // another interface or lacks the action.
    static std::unique_ptr<UpdateDriver> load(const QString &pluginsFolder);

    // Sends the plug-in its action with no sender; nothing is read back.
    void checkForUpdates();

    QObject *object() const { return m_object; }

private:
    UpdateDriver() = default;
    std::unique_ptr<QPluginLoader> m_loader;
    QPointer<QObject> m_object;
};

// The "Check for Updates…" command: disabled while there is no driver.
QAction *makeCheckForUpdatesAction(UpdateDriver *driver, QObject *parent);

} // namespace kippet::app
