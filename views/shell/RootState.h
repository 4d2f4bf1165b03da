#pragma once

// The main window's root as state: which screen shows (the introduction,
// the library or the sign-in gate), what the detail pane shows, the banners
// and their hide timers, the "Could not import" alert, the drop overlay,
// the import progress card, and the window's background work: the drop
// hand-over, the queue restart after the alert, the retry of saved imports
// after each sync, the readiness watch and the review-prompt bookkeeping.
// Everything is read from the window controller and its sync controller.

#include "kit/KippetKeyedTask.h"
#include "views/controller/KippetController.h"
#include "views/shell/ShellEnvironment.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace kippet::shell {

struct RootEnvironment {
    // The window's library context, handed to the import operations.
    store::ModelContext *context = nullptr;
    // Waits of the banner timers; none: Qt's timers.
    std::shared_ptr<ShellTimer> timer;
    // The settings of the review bookkeeping; none: the application's.
    std::function<std::unique_ptr<QSettings>()> defaults;
    // None: the system clock.
    std::function<QDateTime()> now;
    // Asks the desktop for a rating; none: appinfo::requestReview.
    std::function<void()> requestReview;
    // Retries publishing saved imports; none: the sync controller's.
    std::function<QCoro::Task<void>(QList<PromoOffer *>)> retrySavedImports;
};

class RootState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(int appCount READ appCount NOTIFY detailChanged)
    Q_PROPERTY(std::optional<QString> detailProductID READ detailProductID NOTIFY detailChanged)
    Q_PROPERTY(std::optional<QString> copiedText READ copiedText NOTIFY bannersChanged)
    Q_PROPERTY(std::optional<QString> noticeText READ noticeText NOTIFY bannersChanged)
    Q_PROPERTY(std::optional<QString> alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(bool alertOffersFileChoice READ alertOffersFileChoice NOTIFY alertChanged)
    Q_PROPERTY(bool dropOverlayShown READ dropOverlayShown NOTIFY overlaysChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY overlaysChanged)
    Q_PROPERTY(int queuedImports READ queuedImports NOTIFY overlaysChanged)
    Q_PROPERTY(bool compactShowsDetail READ compactShowsDetail NOTIFY detailChanged)
public:
    enum class Screen { onboarding, library, gate };
    Q_ENUM(Screen)
    enum class AlertChoice { chooseFile, skipFile, ok, dismissed };

    static constexpr std::chrono::milliseconds copiedDelay{2200};
    static constexpr std::chrono::milliseconds noticeDelay{3500};
    static constexpr std::chrono::milliseconds importNoticeDelay{5000};
    static constexpr int sidebarMinimumWidth = 280;
    static constexpr int sidebarMaximumWidth = 620;
    // Below this window width the split view shows one column: the sidebar
    // and a detail pane of a readable width do not fit side by side.
    static constexpr int compactWidth = 700;
    // The opacity transition of the drop overlay.
    static constexpr std::chrono::milliseconds dropOverlayFade{180};
    static inline const QString alertTitle = QStringLiteral("Could not import");
    // The sidebar width the user dragged to, kept between runs.
    static inline const QString sidebarWidthKey = QStringLiteral("kippet.window.sidebarWidth");

    RootState(KippetController *controller, RootEnvironment environment = {}, QObject *parent = nullptr);
    ~RootState() override;

    KippetController *controller() const { return m_controller; }
    WharfenSyncController *sync() const;

    Screen screen() const { return m_screen; }
    int appCount() const;
    // The live app the detail pane shows; none: the placeholder.
    std::optional<QString> detailProductID() const;
    // In one column: whether the detail pane shows (else the sidebar).
    bool compactShowsDetail() const { return m_compactShowsDetail; }
    std::optional<QString> copiedText() const;
    // The sync controller's import notice wins over the window's notice.
    std::optional<QString> noticeText() const;
    std::optional<QString> alertMessage() const;
    bool alertOffersFileChoice() const;
    bool dropOverlayShown() const;
    bool progressShown() const;
    std::optional<QString> progressStatus() const;
    int queuedImports() const;

    // ---- input from the window ----
    // A drag over the window: the drop overlay follows it.
    void dragHovered(bool hovering);
    // Files dropped on the window; true when the controller took them.
    bool dropURLs(const QList<QUrl> &urls);
    // Files handed over by the desktop ("Open with") or a second launch.
    // While the library is not on screen (the gate, the introduction, the
    // restore at launch) they are held, not dropped, and handed on when
    // it comes.
    void openURLs(const QList<QUrl> &urls);
    const QList<QUrl> &heldOpenURLs() const { return m_heldOpenURLs; }
    // The back control of the one-column detail pane: back to the sidebar,
    // which leaves no app selected.
    void backToSidebar();
    // The sidebar width the user chose (kept between runs), within the
    // column's bounds; none until the user drags the divider.
    std::optional<int> chosenSidebarWidth() const;
    void sidebarResized(int width);
    // The file importer closed with this answer.
    void importerFinished(KippetImporterResult result);
    // The alert closed with this button (or another way).
    void alertClosed(AlertChoice choice);
    // The publish sheet closed, however it closed.
    void publishSheetClosed();
    void finishOnboarding();
    // The What's New sheet closed; `continued` by its continue action.
    void whatsNewClosed(bool continued);
    // The window became active (scene phase).
    void becameActive();
    // Review bookkeeping: runs while the library shows, never during the
    // introduction. True when a review was requested.
    bool requestReviewIfEligible();

Q_SIGNALS:
    void screenChanged();
    void detailChanged();
    void bannersChanged();
    void alertChanged();
    void overlaysChanged();
    // The window should present the file importer now.
    void importerRequested();
    // The window should present the publish sheet for that offer.
    void publishRequested(kippet::PromoOffer *offer);
    void whatsNewRequested();
    void settingsRequested();
    // The selected app's own screen should show again, over any page of it.
    void appScreenRequested();

private:
    void updateScreen();
    void copiedCodeChanged();
    void noticeChanged();
    void importNoticeChanged();
    void importErrorChanged();
    void retrySavedImports();
    void readinessChanged();
    QCoro::Task<void> hideLater(std::chrono::milliseconds delay, kit::KeyedTask::Ticket ticket,
                                std::function<void()> clear);
    std::unique_ptr<QSettings> defaults() const;

    QPointer<KippetController> m_controller;
    RootEnvironment m_env;
    Screen m_screen = Screen::gate;
    bool m_ready = false;
    bool m_compactShowsDetail = false;
    bool m_hadImportError = false;
    QList<QUrl> m_heldOpenURLs;
    kit::KeyedTask m_copiedHide;
    kit::KeyedTask m_noticeHide;
    kit::KeyedTask m_importNoticeHide;
    kit::KeyedTask m_retry;
};

} // namespace kippet::shell
