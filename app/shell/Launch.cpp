/*
 * Takes the program from its command line to a running event loop, a hand-over to a window already
 * open, or an error box. runApplication() checks for a running instance first, and only the
 * primary one goes on to launchOptions() and launchApplication(). In the try-it mode the page
 * follower is made before the application it reports to, so the two share a slot that
 * launchOptions() creates empty and launchApplication() fills. A failure travels as text in
 * LaunchOptions::error.
 */
#include "app/shell/Launch.h"

#include "kit/KippetStyle.h"
#include "kit/KippetTheme.h"
#include "platform/BuildInfo.h"
#include "platform/Endpoints.h"
#include "platform/async/HttpExchange.h"
#include "platform/instance/SingleInstance.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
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
// the desktop's URL-scheme handler would hand it over. Only pages of the
// try-it service are loaded, trusting its certificate there alone.
std::function<bool(const QUrl &)> tryModePageFollower(std::shared_ptr<QPointer<KippetApplication>> application,
                                                      const QUrl &service, const QList<QSslCertificate> &anchors)
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    return [manager, application, service, anchors](const QUrl &url) {
        // port(443) fills in the https default, so a URL without a port and one with :443 count as
        // the same place, while another port is refused. False means no request was started.
        if (url.scheme() != service.scheme() || url.host() != service.host() || url.port(443) != service.port(443))
            return false;
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(anchors);
        request.setSslConfiguration(tls);
        // With automatic redirects the manager would act on the redirect itself; handled manually,
        // the reply finishes with the Location header still to be read below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager->get(request);
        // finished also comes after a network error; without a Location header the URL is empty,
        // its scheme does not match and nothing is handed on.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, application] {
            reply->deleteLater();
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::StrictMode);
            // Only the application's own callback is taken.
            if (location.scheme() == QLatin1String("wharfen-kippet") && *application)
                (*application)->handleArguments({location.toString(QUrl::FullyEncoded)});
        });
        return true;
    };
}

bool isLoopback(const QString &host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

// Has to come before the first use of QSettings or QStandardPaths, which build their locations
// from these names.
void setApplicationIdentity()
{
    QApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("Wharfen"));
    QApplication::setApplicationVersion(QStringLiteral(KIPPET_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("wharfen-kippet"));
}

LaunchOptions launchOptions(bool tryIt)
{
    LaunchOptions launch;
    if (!tryIt)
        return launch;
    const QString anchor = qEnvironmentVariable(tryTrustAnchorVariable);
    QFile file(anchor);
    // Checked from left to right: an empty name opens no file, and a file of 1048576 bytes or more
    // is refused before it is read. A file without a PEM certificate also gives an empty list, and
    // so the error below.
    const QList<QSslCertificate> certificates =
        !anchor.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024
            ? QSslCertificate::fromData(file.readAll())
            : QList<QSslCertificate>();
    if (certificates.isEmpty()) {
        launch.error = QStringLiteral("The try-it mode's certificate could not be read from \"%1\".").arg(anchor);
        return launch;
    }
    const QUrl service(endpoints::serviceOrigin());
    if (service.scheme() != QLatin1String("https") || !isLoopback(service.host()) || service.port() <= 0) {
        launch.error = QStringLiteral("The try-it mode works only with the try-it service on this computer, not with "
                                      "\"%1\". Start it with scripts/try.sh.")
                           .arg(endpoints::serviceOrigin());
        return launch;
    }
    // The try-it service's certificate is trusted on its own address only.
    trustOnlyForOrigin(service.host(), service.port(), certificates);
    auto application = std::make_shared<QPointer<KippetApplication>>();
    launch.options.composition.browserOpener = tryModePageFollower(application, service, certificates);
    launch.application = application;
    return launch;
}

// For --try-it followed by codes.txt the result is codes.txt alone, with *tryIt true; repeated
// switches all go. tryIt must not be null.
QStringList withoutTryItSwitch(const QStringList &arguments, bool *tryIt)
{
    QStringList rest = arguments;
    *tryIt = rest.removeAll(QString::fromLatin1(tryItSwitch)) > 0;
    return rest;
}

std::unique_ptr<QMessageBox> launchErrorBox(const QString &text)
{
    // The text is left empty here and set after the format, so it never goes through the automatic
    // rich-text detection.
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral(KIPPET_APP_NAME), QString(),
                                             QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    // Nothing in it opens a link, whatever the text holds.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setOpenExternalLinks(false);
    return box;
}

std::unique_ptr<KippetApplication> launchApplication(LaunchOptions launch, instance::SingleInstance *instance,
                                                     const QStringList &arguments)
{
    // The plug-in, the library, the one window controller and the windows.
    auto application = std::make_unique<KippetApplication>(std::move(launch.options));
    // The options have been moved from, but this pointer is a separate member and still valid; it
    // is null in a normal run. The QPointer clears itself when the application is destroyed, so a
    // late reply finds null.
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
    bool tryIt = false;
    // mid(1) drops the program's own name. The switch is taken out before the hand-over, so this
    // launch's mode is not passed to the running window.
    const QStringList arguments = withoutTryItSwitch(QApplication::arguments().mid(1), &tryIt);
    instance::SingleInstance instance;
    switch (instance.start(arguments)) {
    case instance::SingleInstance::Role::handedOver:
        return 0;
    case instance::SingleInstance::Role::unreachable:
        launchErrorBox(QStringLiteral("Wharfen Kippet is already running but did not answer. "
                                      "Quit the other window, then open Wharfen Kippet again."))
            ->exec();
        return 1;
    case instance::SingleInstance::Role::unavailable:
        // Two windows on one account would overwrite each other's offline codes.
        launchErrorBox(QStringLiteral("Wharfen Kippet could not check whether it is already running, so it "
                                      "did not open. It needs a private folder of your own for its lock: check "
                                      "your runtime and cache folders, then open Wharfen Kippet again."))
            ->exec();
        return 1;
    case instance::SingleInstance::Role::primary:
        break;
    }

    LaunchOptions launch = launchOptions(tryIt);
    if (!launch.error.isEmpty()) {
        launchErrorBox(launch.error)->exec();
        return 1;
    }
    // Declared after app and instance and so destroyed before both, while Qt and the instance are
    // still there.
    const std::unique_ptr<KippetApplication> application = launchApplication(std::move(launch), &instance, arguments);
    return app.exec();
}

} // namespace kippet::app
