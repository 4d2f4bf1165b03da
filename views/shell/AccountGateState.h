#pragma once

// The sign-in gate as state: which face it shows (signed out: sign in or
// set up a free page; signed in without the live app list: download it),
// its texts, which controls are there and enabled, and the operations they
// start on the sync controller. It keeps nothing of its own beyond the
// appearance's restore task; everything follows the sync controller.
//
// A browser sign-in cannot see the tab being closed, so while one waits the
// gate offers "Start Over": the waiting sign-in ends and a new one begins,
// without restarting the application.

#include "kit/KippetKeyedTask.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace kippet {
class WharfenSyncController;
}

namespace kippet::shell {

// What the gate needs from outside the sync controller.
struct AccountGateHooks {
    // Opens a URL in the desktop's browser or mail program; none: QDesktopServices.
    std::function<bool(const QUrl &)> openURL;
    // The support mail link; none: the application's.
    std::function<std::optional<QUrl>()> supportMailURL;
    // Whether a browser sign-in is waiting for its callback, and ending it
    // (it then ends as cancelled by the user); none: no "Start Over".
    std::function<bool()> isSignInWaiting;
    std::function<void()> cancelWaitingSignIn;
};

class AccountGateState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Face face READ face NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool downloadEnabled READ downloadEnabled NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(bool canStartOver READ canStartOver NOTIFY changed)
public:
    // The controls the action block shows.
    enum class Face { progress, download, signIn };
    Q_ENUM(Face)

    static inline const QString signInTitle = QStringLiteral("Sign in to Wharfen");
    static inline const QString downloadTitle = QStringLiteral("Download your live apps");
    static inline const QString signInMessage = QStringLiteral(
        "Already have a Kippet page or a Wharfen workspace? Sign in with the same account. New here? Set up your free "
        "page and choose your app, then return to sign in.");
    static inline const QString downloadMessage = QStringLiteral(
        "Kippet needs your live app list from Wharfen once. After that, codes on this device work offline.");
    static inline const QString signingInText = QStringLiteral("Signing in\u2026");
    static inline const QString downloadingText = QStringLiteral("Downloading apps\u2026");

    AccountGateState(WharfenSyncController *sync, AccountGateHooks hooks = {}, QObject *parent = nullptr);
    ~AccountGateState() override;

    Face face() const;
    bool signedIn() const;
    QString title() const;
    QString message() const;
    QString progressText() const;
    bool downloadEnabled() const;
    QString errorText() const;
    bool showsError() const;
    bool canStartOver() const;

    // The public page for setting up a free Kippet Page.
    static QUrl setupPageURL();

    // The gate came on screen: restores the saved session and syncs (once
    // per appearance). disappeared() drops that task's wait.
    void appeared();
    void disappeared();
    void signIn();
    void downloadLiveApps();
    void signOut();
    void openSetupPage();
    // Opens the support mail; supportMailUnopened() when nothing took it.
    void contactSupport();
    // Ends the waiting browser sign-in and starts a new one.
    void startOver();

    // Restores that ran through appeared() (tests).
    int restores() const { return m_restores; }

Q_SIGNALS:
    void changed();
    // No mail program took the support mail; the message says where to write.
    void supportMailUnopened(const QString &message);

private:
    QPointer<WharfenSyncController> m_sync;
    AccountGateHooks m_hooks;
    kit::KeyedTask m_appearance;
    bool m_signInAfterCancel = false;
    int m_restores = 0;
};

} // namespace kippet::shell
