#pragma once

// The Settings window as state: the account section (who is signed in, how
// fresh the live app list is, which account rows show and which are
// enabled, the error line), the confirmation of Return Codes and Sign Out,
// which sections show, and the operations the rows start on the sync
// controller. Everything shown is read from the controllers; the state keeps
// only whether a return started here is still under way.

#include <QLocale>
#include "views/controller/KippetController.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace kippet::settings {

struct SettingsHooks {
    // Opens a URL in the desktop's mail program; none: QDesktopServices.
    std::function<bool(const QUrl &)> openURL;
    // The support mail link; none: the application's.
    std::function<std::optional<QUrl>()> supportMailURL;
    // Where the seen What's New version is stored; none: the application's settings.
    std::function<std::unique_ptr<QSettings>()> defaults;
    // The application's identifier; none: this build's.
    std::function<std::optional<QString>()> bundleIdentifier;
};

class SettingsState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString accountSymbol READ accountSymbol NOTIFY changed)
    Q_PROPERTY(QString accountStatusLine READ accountStatusLine NOTIFY changed)
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY changed)
    Q_PROPERTY(bool showsReturn READ showsReturn NOTIFY changed)
    Q_PROPERTY(bool returnEnabled READ returnEnabled NOTIFY changed)
    Q_PROPERTY(bool returningDeviceCodes READ returningDeviceCodes NOTIFY changed)
    Q_PROPERTY(bool signInEnabled READ signInEnabled NOTIFY changed)
    Q_PROPERTY(std::optional<QString> errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showsSavedCodes READ showsSavedCodes NOTIFY changed)
    Q_PROPERTY(QString returnPromptTitle READ returnPromptTitle NOTIFY changed)
    Q_PROPERTY(QString returnPromptMessage READ returnPromptMessage NOTIFY changed)
    Q_PROPERTY(bool returnPromptOffersAction READ returnPromptOffersAction NOTIFY changed)
public:
    static inline const QString title = QStringLiteral("Settings");
    static inline const QString notSignedIn = QStringLiteral("Not signed in");
    static inline const QString signedOutStatus = QStringLiteral("Sign in to see your live apps.");
    static inline const QString accountFooter = QStringLiteral(
        "Sign Out keeps this device's offline codes for when you sign back in. Return Codes and Sign Out gives them "
        "back to Wharfen first.");
    static inline const QString noCodesToReturn = QStringLiteral("No offline codes to return");
    static inline const QString returnMessage = QStringLiteral(
        "Use this before you give away, erase or stop using this device. Codes go back to Wharfen for your other "
        "devices.");
    static inline const QString savedCodesNote =
        QStringLiteral("Return-only access to saved codes for apps or offers no longer in the live app list.");
    static inline const QString aboutFooter = QStringLiteral(
        "Imported files stay on this device until you publish them to Wharfen. Codes saved for offline use belong to "
        "each device. Codes go on your Promo Page only when you share them there.");

    SettingsState(KippetController *controller, SettingsHooks hooks = {}, QObject *parent = nullptr);
    ~SettingsState() override;

    KippetController *controller() const { return m_controller; }
    WharfenSyncController *sync() const;

    bool signedIn() const;
    // Signed in, live app list loaded, no offline-storage error: the reserve,
    // the used-code history and the saved codes show.
    bool ready() const;
    QString headline() const;
    QString accountSymbol() const;
    QString accountStatusLine() const;
    bool syncEnabled() const;
    // Return Codes and Sign Out shows (when ready) and may start.
    bool showsReturn() const;
    bool returnEnabled() const;
    bool returningDeviceCodes() const { return m_returning; }
    bool signInEnabled() const;
    std::optional<QString> errorText() const;
    bool showsSavedCodes() const;
    QString returnPromptTitle() const;
    QString returnPromptMessage() const;
    // False while a blocker stands: the prompt then only cancels.
    bool returnPromptOffersAction() const;
    QString appName() const;
    QString versionText() const;
    QString bundleText() const;

    // ---- the rows' actions ----
    void syncNow();
    void signIn();
    void signOut();
    // The confirmed return; ignored while one started here runs or a blocker stands.
    void returnCodesAndSignOut();
    // Opens the support mail; supportMailUnopened() when nothing took it.
    void contactSupport();
    // The What's New sheet's continue action: the running version is seen.
    void whatsNewContinued();

Q_SIGNALS:
    void changed();
    // No mail program took the support mail; the message says where to write.
    void supportMailUnopened(const QString &message);

private:
    QPointer<KippetController> m_controller;
    SettingsHooks m_hooks;
    bool m_returning = false;
};

// "12 live apps · updated 09:41": the status line of a signed-in account.
QString liveAppsStatus(qsizetype apps, const std::optional<QDateTime> &lastSynced, const QLocale &locale = {});
// "Return 1,250 offline codes?", or "No offline codes to return".
QString returnPromptTitle(qint64 codes, const QLocale &locale = {});

} // namespace kippet::settings
