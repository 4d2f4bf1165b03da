#pragma once

// Updrift: the update driver that ships beside Wharfen Kippet.
//
// On a Linux desktop, Wharfen Kippet is updated by the system's package
// manager, not by the application. The plug-in's updater controller is
// therefore a stand-in that answers a user-initiated check by telling the
// user where updates come from; it never downloads or installs anything.

#include "plugin/UpdateDriverInterface.h"

#include <QObject>
#include <QPointer>
#include <QtPlugin>

#include <memory>

namespace kippet::updatedriver {

// The updater controller: what a user-initiated update check does.
class PackageManagerUpdater {
public:
    virtual ~PackageManagerUpdater() = default;
    // Shows the user how Wharfen Kippet is updated (a dialog; on a display
    // only, so nothing blocks without one).
    virtual void checkForUpdates(QObject *sender);

    static QString messageTitle();
    static QString messageText();
};

class WharfenUpdrift : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KIPPET_UPDATE_DRIVER_IID)
public:
    WharfenUpdrift();
    ~WharfenUpdrift() override;

public Q_SLOTS:
    // The "Check for Updates…" command: one user-initiated check of the
    // controller per call, with the sender passed on unchanged.
    void checkForUpdates(QObject *sender);

private:
    std::unique_ptr<PackageManagerUpdater> m_controller;
};

} // namespace kippet::updatedriver
