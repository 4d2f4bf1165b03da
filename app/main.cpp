#include "app/shell/KippetApplication.h"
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
    QGuiApplication::setDesktopFileName(QStringLiteral("wharfen-kippet"));

    // Started again by the desktop for a sign-in callback URL or files to
    // open: hand them to the running window and end.
    const QStringList arguments = QApplication::arguments().mid(1);
    kippet::instance::SingleInstance instance;
    switch (instance.start(arguments)) {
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

    // The plug-in, the library, the one window controller and the windows.
    kippet::app::KippetApplication application;
    QObject::connect(&instance, &kippet::instance::SingleInstance::argumentsReceived, &application,
                     &kippet::app::KippetApplication::handleArguments);
    application.show();
    application.handleArguments(arguments);
    return app.exec();
}
