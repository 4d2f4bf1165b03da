// One start of the application for the start-up benchmark, in a process of
// its own. "floor" shows an empty window with a bare QApplication; "app
// <folder>" starts Wharfen Kippet as main() does, on the library, settings
// and offline snapshot prepared in the folder, signed in from a stored
// session whose service refuses every connection (nothing leaves the
// machine). Prints the CLOCK_MONOTONIC time, in nanoseconds, at which the
// window was shown and answered its first event ("shown <ns>") and, for the
// application, at which the snapshot's live app list was read ("catalog
// <ns>") and the sidebar held the live apps ("sidebar <ns>").

#include "app/shell/KippetApplication.h"
#include "bench/StoredSignIn.h"
#include "platform/BuildInfo.h"
#include "platform/instance/SingleInstance.h"
#include "sync/WharfenOfflineStore.h"
#include "tests/support/TestSession.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

using namespace kippet;

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

void report(const char *what)
{
    std::printf("%s %lld\n", what, monotonicNanoseconds());
    std::fflush(stdout);
}

int floorRun(QApplication &app)
{
    QWidget window;
    window.resize(1180, 760);
    window.show();
    QTimer::singleShot(0, &window, [] {
        report("shown");
        QCoreApplication::quit();
    });
    return app.exec();
}

int applicationRun(QApplication &app, const QString &folder)
{
    instance::SingleInstance instance(QStringLiteral("wharfen-kippet-startup-probe"));
    if (instance.start({}) != instance::SingleInstance::Role::primary)
        return 2;

    const QString defaults = folder + QStringLiteral("/defaults.ini");
    const auto settings = [defaults] { return std::make_unique<QSettings>(defaults, QSettings::IniFormat); };
    app::ApplicationOptions options;
    options.libraryPath = folder + QStringLiteral("/library.store");
    options.pluginsFolder = QStringLiteral(KIPPET_UPDRIFT_FOLDER);
    options.defaults = settings;
    options.composition.defaults = settings;
    options.composition.signIn =
        std::make_shared<bench::StoredSignIn>(testsupport::sessionFor(QUrl(QStringLiteral("https://127.0.0.1:9"))));
    const QString offline = folder + QStringLiteral("/OfflinePromos");
    options.composition.syncDependencies = [offline] {
        WharfenSyncDependencies dependencies;
        dependencies.offline = WharfenOfflineStore{offline, QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
        return dependencies;
    };
    options.composition.environment = [settings] {
        KippetControllerEnvironment environment;
        environment.settings = settings;
        return environment;
    };
    app::KippetApplication application(std::move(options));
    application.show();
    QTimer::singleShot(0, application.mainWindow(), [] { report("shown"); });
    // When the snapshot's live app list has been read (on a worker).
    WharfenSyncController *sync = application.controller()->wharfen();
    QObject::connect(sync, &WharfenSyncController::hasLoadedCatalogChanged, sync, [sync] {
        if (sync->hasLoadedCatalog())
            report("catalog");
    });
    auto *root = application.rootState();
    const auto check = [root] {
        if (root->screen() == shell::RootState::Screen::library && root->appCount() > 0) {
            report("sidebar");
            QCoreApplication::quit();
        }
    };
    QObject::connect(root, &shell::RootState::screenChanged, root, check);
    QObject::connect(root, &shell::RootState::detailChanged, root, check);
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(3); }); // never filled
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("Wharfen"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() >= 2 && arguments[1] == QStringLiteral("floor"))
        return floorRun(app);
    if (arguments.size() >= 3 && arguments[1] == QStringLiteral("app"))
        return applicationRun(app, arguments[2]);
    std::fprintf(stderr, "usage: kippet_startup_probe floor | app <folder>\n");
    return 1;
}
