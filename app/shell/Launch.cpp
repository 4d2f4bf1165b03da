#include "app/shell/Launch.h"

#include "kit/KippetStyle.h"
#include "kit/KippetTheme.h"
#include "platform/BuildInfo.h"
#include "platform/instance/SingleInstance.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace kippet::app {

namespace {

// The try-it mode's sign-in page answers at once with a redirect to the
// callback URL; the application loads it itself and takes the callback as
// the desktop's URL-scheme handler would hand it over.
std::function<bool(const QUrl &)> tryModePageFollower(std::shared_ptr<QPointer<KippetApplication>> application)
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    return [manager, application](const QUrl &url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager->get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, application] {
            reply->deleteLater();
            const QByteArray location = reply->rawHeader("Location");
            if (!location.isEmpty() && *application)
                (*application)->handleArguments({QString::fromUtf8(location)});
        });
        return true;
    };
}

} // namespace

void setApplicationIdentity()
{
    QApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("Wharfen"));
    QApplication::setApplicationVersion(QStringLiteral(KIPPET_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("wharfen-kippet"));
}

LaunchOptions launchOptions()
{
    LaunchOptions launch;
    const QString anchor = qEnvironmentVariable(tryTrustAnchorVariable);
    if (anchor.isEmpty())
        return launch;
    QFile file(anchor);
    const QList<QSslCertificate> certificates =
        file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024 ? QSslCertificate::fromData(file.readAll())
                                                                     : QList<QSslCertificate>();
    if (certificates.isEmpty()) {
        launch.error = QStringLiteral("The try-it mode's certificate could not be read from %1.").arg(anchor);
        return launch;
    }
    // The local test service's certificate joins the system's, for this run.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(tls);
    auto application = std::make_shared<QPointer<KippetApplication>>();
    launch.options.composition.browserOpener = tryModePageFollower(application);
    launch.application = application;
    return launch;
}

std::unique_ptr<KippetApplication> launchApplication(LaunchOptions launch, instance::SingleInstance *instance,
                                                     const QStringList &arguments)
{
    // The plug-in, the library, the one window controller and the windows.
    auto application = std::make_unique<KippetApplication>(std::move(launch.options));
    if (launch.application)
        *launch.application = application.get();
    if (instance)
        QObject::connect(instance, &instance::SingleInstance::argumentsReceived, application.get(),
                         &KippetApplication::handleArguments);
    application->show();
    application->handleArguments(arguments);
    return application;
}

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    setApplicationIdentity();
    kit::useKitPaletteInStandardWindows();
    kit::useKippetStyle();

    // Started again by the desktop for a sign-in callback URL or files to
    // open: hand them to the running window and end.
    const QStringList arguments = QApplication::arguments().mid(1);
    instance::SingleInstance instance;
    switch (instance.start(arguments)) {
    case instance::SingleInstance::Role::handedOver:
        return 0;
    case instance::SingleInstance::Role::unreachable:
        QMessageBox::critical(nullptr, QStringLiteral(KIPPET_APP_NAME),
                              QStringLiteral("Wharfen Kippet is already running but did not answer. "
                                             "Quit the other window, then open Wharfen Kippet again."));
        return 1;
    case instance::SingleInstance::Role::unavailable:
        // Two windows on one account would overwrite each other's offline codes.
        QMessageBox::critical(nullptr, QStringLiteral(KIPPET_APP_NAME),
                              QStringLiteral("Wharfen Kippet could not check whether it is already running, so it "
                                             "did not open. It needs a private folder of your own for its lock: check "
                                             "your runtime and cache folders, then open Wharfen Kippet again."));
        return 1;
    case instance::SingleInstance::Role::primary:
        break;
    }

    LaunchOptions launch = launchOptions();
    if (!launch.error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral(KIPPET_APP_NAME), launch.error);
        return 1;
    }
    const std::unique_ptr<KippetApplication> application = launchApplication(std::move(launch), &instance, arguments);
    return app.exec();
}

} // namespace kippet::app
