#pragma once

// The application as a whole: at start-up the update plug-in first, then
// the library (in memory when its file cannot be opened), then the windows:
// the main window (1180 by 760) with the menu commands, and the Settings
// window (500 by 620), both on the one window controller. While the main
// window shows the library, the foreground tasks keep it in sync. Arguments
// handed over by a second launch reach it here: sign-in callbacks go to the
// browser sign-in, files to the import ("Open with").

#include "app/shell/Composition.h"
#include "app/shell/MenuCommands.h"
#include "app/shell/Startup.h"
#include "app/shell/UpdateDriver.h"
#include "views/settings/SettingsView.h"
#include "views/shell/ForegroundTasks.h"
#include "views/shell/RootView.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <optional>

namespace kippet::app {

struct ApplicationOptions {
    // Empty: the default library file.
    QString libraryPath;
    // Empty: the application's plug-ins folder.
    QString pluginsFolder;
    CompositionParts composition;
    // None: the application's state, the system network monitor, Qt's timers.
    std::function<std::unique_ptr<shell::ScenePhaseSource>()> scenePhase;
    shell::NetworkPathMonitorFactory networkMonitors;
    std::shared_ptr<shell::ShellTimer> timer;
    // Screens of other areas.
    shell::RootSlots screens;
    // What the Settings window shows of other areas.
    settings::SettingsSlots settingsScreens;
    // Settings of the window's own bookkeeping; none: the application's.
    std::function<std::unique_ptr<QSettings>()> defaults;
};

class KippetApplication : public QObject {
    Q_OBJECT
public:
    static constexpr QSize mainWindowSize{1180, 760};
    static constexpr QSize settingsWindowSize{500, 620};
    // Room left around the main window for the desktop's window frame.
    static constexpr QSize windowFrameAllowance{16, 40};
    // The main window's size and position, kept between runs.
    static inline const QString windowGeometryKey = QStringLiteral("kippet.window.geometry");

    explicit KippetApplication(ApplicationOptions options = {}, QObject *parent = nullptr);
    ~KippetApplication() override;

    UpdateDriver *updateDriver() const { return m_updateDriver.get(); }
    store::ModelContainer *container() const { return m_library.container.get(); }
    const std::optional<QString> &persistenceError() const { return m_library.persistenceError; }
    Composition &composition() { return *m_composition; }
    KippetController *controller() { return m_composition->controller(); }

    QMainWindow *mainWindow() const { return m_main; }
    QWidget *settingsWindow() const { return m_settings; }
    shell::RootState *rootState() const { return m_rootState; }
    shell::RootView *rootView() const { return m_rootView; }
    shell::ForegroundTasks *foregroundTasks() const { return m_foreground; }
    MenuCommands *commands() const { return m_commands; }
    const MenuCommands::Actions &actions() const { return m_actions; }

    // Builds and shows the main window.
    void show();
    void showSettings();
    // Command-line or handed-over arguments.
    void handleArguments(const QStringList &arguments);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMainWindow();
    std::unique_ptr<QSettings> defaults() const;
    // The size and position of the last run, fitted to the screen's
    // available area; the first time, the default size fitted the same way.
    void placeMainWindow();
    void saveMainWindowGeometry() const;

    ApplicationOptions m_options;
    std::unique_ptr<UpdateDriver> m_updateDriver;
    LibraryOpening m_library;
    std::unique_ptr<Composition> m_composition;
    std::unique_ptr<shell::ScenePhaseSource> m_phase;
    QPointer<QMainWindow> m_main;
    QPointer<QWidget> m_settings;
    shell::RootState *m_rootState = nullptr;
    shell::RootView *m_rootView = nullptr;
    shell::ForegroundTasks *m_foreground = nullptr;
    MenuCommands *m_commands = nullptr;
    MenuCommands::Actions m_actions{};
};

} // namespace kippet::app
