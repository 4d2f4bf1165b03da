#include "app/shell/MakeController.h"
#include "app/shell/PlaceholderWindow.h"
#include "app/shell/UpdateDriver.h"
#include "platform/BuildInfo.h"
#include "platform/instance/SingleInstance.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("Wharfen"));
    QApplication::setApplicationVersion(QStringLiteral(KIPPET_APP_VERSION));

    // Started again by the desktop for a sign-in callback URL or files to
    // open: hand them to the running window and end.
    kippet::instance::SingleInstance instance;
    switch (instance.start(QApplication::arguments().mid(1))) {
    case kippet::instance::SingleInstance::Role::handedOver:
        return 0;
    case kippet::instance::SingleInstance::Role::unreachable:
        QMessageBox::critical(nullptr, QStringLiteral(KIPPET_APP_NAME),
                              QStringLiteral("Wharfen Kippet is already running but did not answer. "
                                             "Quit the other window, then open Wharfen Kippet again."));
        return 1;
    case kippet::instance::SingleInstance::Role::unavailable:
        // Two windows on one account would overwrite each other's offline codes.
        QMessageBox::critical(nullptr, QStringLiteral(KIPPET_APP_NAME),
                              QStringLiteral("Wharfen Kippet could not check whether it is already running, so it "
                                             "did not open. It needs a private folder of your own for its lock: check "
                                             "your runtime and cache folders, then open Wharfen Kippet again."));
        return 1;
    case kippet::instance::SingleInstance::Role::primary:
        break;
    }

    // Loaded once, before anything else, and kept for the whole run.
    const auto updateDriver = kippet::app::UpdateDriver::load(kippet::app::UpdateDriver::defaultPluginsFolder());

    // The window controller lives for the whole run; the windows bind to it.
    const auto controller = kippet::app::makeController();

    kippet::app::PlaceholderWindow window(updateDriver.get());
    window.show();
    return app.exec();
}
