#pragma once

// One machine for the tests that build the real application window: the
// sync fixture's fake service, clock and companions, the library, defaults
// and plug-in folder in its temporary folder, a scene that is active, fake
// network monitors and timers that wait for the test. options() is what
// the application is built with; a test changes what it needs (the sign-in,
// a pasteboard) before it builds the application. quit() ends the
// application as when its process quits.

#include "app/shell/KippetApplication.h"
#include "tests/sync/SyncFixture.h"
#include "tests/views/shell/ShellFakes.h"

#include <QSettings>
#include <QTest>

#include <chrono>
#include <memory>

namespace kippet::apptest {

inline QCoro::Task<void> appWindowNoWait(std::chrono::milliseconds, CancellationToken) { co_return; }

struct AppWindowFixture : synctest::SyncFixture {
    QString libraryPath = folder.filePath(QStringLiteral("library.store"));
    QString defaultsPath = folder.filePath(QStringLiteral("defaults.ini"));
    QString pluginsFolder = folder.filePath(QStringLiteral("no-plugins"));
    std::shared_ptr<shelltest::ManualTimer> timer = std::make_shared<shelltest::ManualTimer>();
    shelltest::FakeMonitors monitors;
    std::unique_ptr<app::KippetApplication> app;

    AppWindowFixture() = default;
    AppWindowFixture(const AppWindowFixture &) = delete;
    AppWindowFixture &operator=(const AppWindowFixture &) = delete;
    ~AppWindowFixture() { quit(); }

    // Whether the introduction was seen on an earlier run.
    void setOnboarded(bool onboarded) const
    {
        QSettings(defaultsPath, QSettings::IniFormat).setValue(KippetController::hasCompletedOnboardingKey, onboarded);
    }

    // The application on the fake service: its client retries at once, the
    // sync fixture's sign-in and dependencies, short flush and read delays.
    app::ApplicationOptions options()
    {
        app::ApplicationOptions options;
        options.libraryPath = libraryPath;
        options.pluginsFolder = pluginsFolder;
        const QString defaults = defaultsPath;
        const auto settings = [defaults] { return std::make_unique<QSettings>(defaults, QSettings::IniFormat); };
        options.defaults = settings;
        options.composition.defaults = settings;
        options.composition.api = [this] {
            auto client = std::make_unique<WharfenPromoAPI>(appWindowNoWait);
            fake.trust(*client);
            return client;
        };
        options.composition.signIn = signIn;
        options.composition.syncDependencies = [this] { return dependencies(); };
        options.composition.environment = [settings] {
            KippetControllerEnvironment environment;
            environment.settings = settings;
            environment.flushDelay = std::chrono::milliseconds(5);
            environment.readDelay = std::chrono::milliseconds(1);
            return environment;
        };
        options.scenePhase = [] { return std::make_unique<shelltest::FakeScenePhase>(shell::ScenePhase::active); };
        options.networkMonitors = monitors.factory();
        options.timer = timer;
        return options;
    }

    // Everything of the application ends, as when its process quits, once
    // its sync controller rests (false when it still worked after 10 s).
    bool quit()
    {
        if (!app)
            return true;
        const bool rested = QTest::qWaitFor([this] { return !app->controller()->wharfen()->isWorking(); }, 10000);
        shelltest::drain();
        app.reset();
        shelltest::drain();
        return rested;
    }
};

} // namespace kippet::apptest
