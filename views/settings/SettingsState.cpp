/*
 * Turns the sync controller's condition into the texts and switches of the Settings window and
 * starts account operations on it. The constructor fills empty hooks with defaults and funnels the
 * controller's change signals into changed(), after which a view reads the getters again. Nothing
 * read from the controller is cached, and the getters test sync(), signedIn() or ready() before
 * they dereference it, so a missing controller reads as signed out. The state's own flag,
 * m_returning, spans the coroutine that returns codes and signs out.
 */
#include "views/settings/SettingsState.h"

#include "appinfo/AppInfo.h"
#include "appinfo/WhatsNew.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <QDesktopServices>
#include <QSettings>

namespace kippet::settings {

// Without a sync time the line ends after the count: 1 gives "1 live app", 0 gives "0 live apps".
QString liveAppsStatus(qsizetype apps, const std::optional<QDateTime> &lastSynced, const QLocale &locale)
{
    // The count in plain digits, the time in the locale's short format.
    QString line = QString::number(apps) + QStringLiteral(" live ")
                   + (apps == 1 ? QStringLiteral("app") : QStringLiteral("apps"));
    // Converted to local time first, so a UTC stamp reads as the wall clock. The date is not
    // shown.
    if (lastSynced)
        line += QStringLiteral(" \u00b7 updated ") + locale.toString(lastSynced->toLocalTime().time(), QLocale::ShortFormat);
    return line;
}

QString returnPromptTitle(qint64 codes, const QLocale &locale)
{
    // Zero has its own title, which avoids asking "Return 0 offline codes?".
    if (codes == 0)
        return SettingsState::noCodesToReturn;
    // The locale groups the digits: in English 1250 becomes "1,250", and 1 gives "Return 1 offline
    // code?".
    return QStringLiteral("Return ") + locale.toString(codes) + QStringLiteral(" offline ")
           + (codes == 1 ? QStringLiteral("code") : QStringLiteral("codes")) + QLatin1Char('?');
}

SettingsState::SettingsState(KippetController *controller, SettingsHooks hooks, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_hooks(std::move(hooks))
{
    // Each hook left empty gets its default here, so later calls need no test; calling an empty
    // std::function throws.
    if (!m_hooks.openURL)
        m_hooks.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_hooks.supportMailURL)
        m_hooks.supportMailURL = [] { return appinfo::supportMailURL(); };
    if (!m_hooks.defaults)
        m_hooks.defaults = [] { return std::make_unique<QSettings>(); };
    if (!m_hooks.bundleIdentifier)
        m_hooks.bundleIdentifier = [] { return appinfo::BuildDescription::current().identifier; };
    WharfenSyncController *sync = this->sync();
    if (!sync)
        return;
    // The braced list needs one common pointer type, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                        &WharfenSyncController::offlineStorageErrorChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::errorMessageChanged, &WharfenSyncController::productsChanged,
                        &WharfenSyncController::lastSyncedAtChanged, &WharfenSyncController::handoffsChanged,
                        &WharfenSyncController::pendingChanged, &WharfenSyncController::preparedIDsChanged,
                        &WharfenSyncController::masterCopiesChanged, &WharfenSyncController::pendingDeletionsChanged,
                        &WharfenSyncController::pendingReservationsChanged})
        connect(sync, signal, this, &SettingsState::changed);
}

SettingsState::~SettingsState() = default;

// m_controller is a QPointer: once the controller is destroyed this yields null and the getters
// fall back to their signed-out answers.
WharfenSyncController *SettingsState::sync() const { return m_controller ? m_controller->wharfen() : nullptr; }

bool SettingsState::signedIn() const { return sync() && sync()->isSignedIn(); }

bool SettingsState::ready() const { return sync() && sync()->isReady(); }

QString SettingsState::headline() const { return signedIn() ? sync()->workspaceName() : notSignedIn; }

QString SettingsState::accountSymbol() const
{
    return signedIn() ? QStringLiteral("person.crop.circle.badge.checkmark")
                      : QStringLiteral("person.crop.circle.badge.questionmark");
}

QString SettingsState::accountStatusLine() const
{
    if (!signedIn())
        return signedOutStatus;
    return liveAppsStatus(sync()->products().size(), sync()->lastSyncedAt());
}

bool SettingsState::syncEnabled() const { return signedIn() && !sync()->isWorking(); }

bool SettingsState::showsReturn() const { return ready(); }

bool SettingsState::returnEnabled() const { return showsReturn() && !sync()->isWorking() && !m_returning; }

bool SettingsState::signInEnabled() const { return sync() && !signedIn() && !sync()->isWorking(); }

std::optional<QString> SettingsState::errorText() const { return sync() ? sync()->errorMessage() : std::nullopt; }

bool SettingsState::showsSavedCodes() const { return ready() && !sync()->unlistedBanks().isEmpty(); }

QString SettingsState::returnPromptTitle() const
{
    // The qualified name is needed: inside the class, returnPromptTitle alone finds the member,
    // which takes no arguments.
    return settings::returnPromptTitle(sync() ? sync()->returnableCodeCount() : 0);
}

QString SettingsState::returnPromptMessage() const
{
    // A blocker's own text takes the place of the usual explanation, matching the withheld action
    // button.
    if (sync())
        if (const auto blocker = sync()->signOutBlocker())
            return *blocker;
    return returnMessage;
}

bool SettingsState::returnPromptOffersAction() const { return sync() && !sync()->signOutBlocker().has_value(); }

QString SettingsState::appName() const { return appinfo::appDisplayName(); }

QString SettingsState::versionText() const { return appinfo::appVersionText(); }

QString SettingsState::bundleText() const
{
    const auto identifier = m_hooks.bundleIdentifier();
    return identifier && !identifier->isEmpty() ? *identifier : QStringLiteral("Unknown");
}

void SettingsState::syncNow()
{
    if (syncEnabled())
        sync()->syncNow(); // not waited for: the rows follow isWorking
}

void SettingsState::signIn()
{
    if (signInEnabled())
        sync()->signIn();
}

void SettingsState::signOut()
{
    if (sync())
        sync()->signOut();
}

void SettingsState::returnCodesAndSignOut()
{
    if (!returnEnabled() || !returnPromptOffersAction())
        return;
    // Raised before changed(), so views that read returnEnabled() during the signal already get
    // false and a second call is refused.
    m_returning = true;
    Q_EMIT changed();
    // The run outlives the window: only the flag needs the state.
    [](QPointer<WharfenSyncController> sync, QPointer<SettingsState> self) -> QCoro::Task<void> {
        // Both pointers come in as parameters because those are copied into the coroutine's frame;
        // captures would vanish with the temporary lambda at the first suspension.
        co_await sync->returnCodesAndSignOut();
        // The state may have been destroyed during the wait; the QPointer is then null and there
        // is no flag to lower.
        if (self) {
            self->m_returning = false;
            Q_EMIT self->changed();
        }
    }(sync(), this);
}

void SettingsState::contactSupport()
{
    // With no support link nothing is opened and nothing is reported; the signal needs a link that
    // openURL refused.
    if (const auto url = m_hooks.supportMailURL(); url && !m_hooks.openURL(*url))
        Q_EMIT supportMailUnopened(appinfo::supportMailUnopenedMessage(*url));
}

void SettingsState::whatsNewContinued()
{
    // The settings object lives until the end of this function, and its destructor writes the new
    // value out.
    const auto defaults = m_hooks.defaults();
    defaults->setValue(KippetController::whatsNewLastSeenVersionKey,
                       appinfo::normalizedVersion(appinfo::currentShortVersion()));
}

} // namespace kippet::settings

#include "moc_SettingsState.cpp"
