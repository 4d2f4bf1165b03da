#pragma once

// The composition of the run's controllers: the promo client, the browser
// sign-in (which the application feeds the callback URLs it receives), the
// sync controller and the one window controller over them. The window
// controller is made the first time it is read, and only once; the main
// window, the Settings window and the commands all get the same one.

#include "sync/SyncSignIn.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace kippet::memberauth {
class SystemMemberAuthBrowser;
}

namespace kippet::app {

// A sign-in that can be ended from outside while its browser page waits,
// so that a new one can replace it (a closed browser tab is invisible).
class RestartableSignIn final : public QObject, public WharfenSignIn {
    Q_OBJECT
public:
    explicit RestartableSignIn(std::shared_ptr<WharfenSignIn> inner, QObject *parent = nullptr);

    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken token = {}) override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override;
    QCoro::Task<void> clearSession() override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token = {}) override;

    bool isWaiting() const { return static_cast<bool>(m_waiting); }
    // Ends the waiting sign-in as cancelled by the user.
    void cancelWaiting();

Q_SIGNALS:
    void waitingChanged();

private:
    std::shared_ptr<WharfenSignIn> m_inner;
    std::shared_ptr<CancellationSource> m_waiting;
};

// What the composition is built from; tests replace the service parts.
struct CompositionParts {
    // None: the application's promo client.
    std::function<std::unique_ptr<WharfenPromoAPI>()> api;
    // None: the application's sign-in through the system browser.
    std::shared_ptr<WharfenSignIn> signIn;
    // How that browser opens the sign-in page; none: the desktop's browser.
    std::function<bool(const QUrl &)> browserOpener;
    // Further dependencies of the sync controller (api and signIn are set
    // from the above); none: the application's.
    std::function<WharfenSyncDependencies()> syncDependencies;
    // The window controller's environment; none: the application's
    // companions and settings.
    std::function<KippetControllerEnvironment()> environment;
    std::function<std::unique_ptr<QSettings>()> defaults;
    std::shared_ptr<KippetImportReading> reader;
    // Where the import queue keeps its files when the environment names no
    // folder; empty: in memory only.
    QString importSpoolFolder;
};

class Composition {
public:
    explicit Composition(CompositionParts parts = {});
    ~Composition();
    Composition(const Composition &) = delete;
    Composition &operator=(const Composition &) = delete;

    // The window controller, made on first read.
    KippetController *controller();
    // How many were made (one at most).
    int controllersMade() const { return m_made; }
    WharfenSyncController *sync() { return controller()->wharfen(); }
    RestartableSignIn *signIn() const { return m_signIn.get(); }
    // Hands a URL to the waiting browser sign-in; false when it is not a
    // sign-in callback or nothing waits.
    bool handleCallbackURL(const QUrl &url);

private:
    CompositionParts m_parts;
    std::shared_ptr<memberauth::SystemMemberAuthBrowser> m_browser;
    std::shared_ptr<RestartableSignIn> m_signIn;
    std::unique_ptr<WharfenPromoAPI> m_api;
    std::unique_ptr<WharfenSyncController> m_sync;
    std::unique_ptr<KippetController> m_controller;
    int m_made = 0;
};

} // namespace kippet::app
