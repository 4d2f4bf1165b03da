#pragma once

// What one app's screen shows and does, without widgets: the app as the
// live list has it now (else the record it was opened with), its visible
// offers, the staged batches of this member and workspace waiting to be
// published, the header's actions and the "Manage App" menu with what
// enables them, the empty state's text, and the operations: the app-code
// importer, offer actions with redemption on this device, Sync Now, and
// the check that runs before the Generate Codes sheet opens. Sheets are
// asked for through signals; the widget presents them.

#include "api/records/LiveAppRecords.h"
#include "sync/WharfenSyncController.h"
#include "views/appscreen/GenerationSteps.h"
#include "views/controller/KippetController.h"
#include "views/handout/OfferActions.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kippet {
class PromoOffer;
namespace store {
class ModelContext;
}
} // namespace kippet

namespace kippet::appscreen {

// What the screen's state is made with besides the controllers.
struct AppScreenHooks {
    // The steps of the generation check; none: the sync controller's
    // code-generation controller.
    std::function<std::shared_ptr<GenerationSteps>()> generationSteps;
    // Whether the app itself is a paid download; none: never.
    std::function<QCoro::Task<bool>(const WharfenPromoProduct &)> paidDownload;
    // Opens a redemption link; none: the desktop's browser.
    WharfenSyncController::UrlOpener openURL;
};

class AppScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checkingGeneration READ checkingGeneration NOTIFY checkingGenerationChanged)
    Q_PROPERTY(bool generatingCodes READ generatingCodes NOTIFY generatingCodesChanged)
    Q_PROPERTY(bool importAfterGeneration READ importAfterGeneration NOTIFY changed)

public:
    enum class Sheet { copySeveralOffers, clearAppCodes, addCustomCode };
    Q_ENUM(Sheet)

    static inline const QString emptyTitle = QStringLiteral("No promo offers yet");
    static inline const QString paidAppEmptyText =
        QStringLiteral("Request app promo codes in App Store Connect, then import the file here.");
    static inline const QString emptyText = QStringLiteral(
        "Generate codes for an in-app purchase, or import an App Store Connect CSV (you can also drop it on this "
        "window).");
    static inline const QString appStoreConnectHelp =
        QStringLiteral("Request app promo codes in App Store Connect, then import the downloaded file");

    // `context` is the window's library (none: no staged batches).
    AppScreenState(KippetController &controller, WharfenPromoProduct product, store::ModelContext *context,
                   AppScreenHooks hooks = {}, QObject *parent = nullptr);

    KippetController *controller() const { return m_controller; }
    WharfenSyncController *sync() const { return m_sync; }

    WharfenPromoProduct currentProduct() const;
    QList<WharfenPromoPool> visibleOffers() const;
    QString summaryText() const;
    bool isStarred() const;

    // ---- staged batches ----
    QList<PromoOffer *> stagedOffers() const;
    static bool isStagedForApp(const PromoOffer &offer, const OptionalMemberSession &session,
                               const WharfenPromoProduct &product);
    // "1,200 codes · Waiting to send to Wharfen" / "… · Review and import".
    static QString stagedCaption(qint64 unusedCodes, bool publicationPending, const QLocale &locale = {});
    static QString stagedCaption(const PromoOffer &offer);

    // ---- header and menu ----
    bool isPaidAppWithoutPurchases() const;
    bool importEnabled() const;
    // The App Store Connect page of the app, when its id makes one.
    std::optional<QUrl> appStoreConnectURL() const;
    bool generateEnabled() const;
    bool showsCopySeveralOffers() const;
    bool addCustomCodeEnabled() const;
    bool syncNowEnabled() const;
    bool clearAppCodesEnabled() const;
    QString emptyExplanation() const;
    OptionalText errorMessage() const;

    bool checkingGeneration() const { return m_checkingGeneration; }
    bool generatingCodes() const { return m_generatingCodes; }
    bool importAfterGeneration() const { return m_importAfterGeneration; }

    // ---- operations ----
    // "Import App Codes": the window's importer for this app's code file,
    // or the sign-in message when importing is not possible.
    void openAppCodeImporter();
    // "Generate Codes": one check at a time; it ends with the Generate Codes
    // sheet, the app-code importer, or nothing when the account changed.
    void startGenerationCheck();
    // The Generate Codes sheet asks for the app-code import: the sheet
    // closes first, its dismissal opens the importer.
    void importFromGenerationSheet();
    // The Generate Codes sheet went away, however it closed.
    void generationSheetDismissed();
    // An action an offer card picked.
    void manageOffer(const WharfenPromoPool &pool, WharfenOfferAction action);
    void syncNow();
    void requestSheet(Sheet sheet);
    // The custom-code sheet went away: the next queued publication shows.
    void customCodeSheetDismissed();
    void publish(PromoOffer *offer);

Q_SIGNALS:
    void changed();
    void offersChanged();
    void stagedChanged();
    void checkingGenerationChanged(bool checking);
    void generatingCodesChanged(bool generating);
    void sheetRequested(kippet::appscreen::AppScreenState::Sheet sheet);
    void offerActionRequested(const kippet::WharfenOfferActionRequest &request);
    void publishRequested(kippet::PromoOffer *offer);

private:
    static QCoro::Task<void> generationCheck(QPointer<AppScreenState> self, std::shared_ptr<GenerationSteps> steps,
                                             WharfenPromoProduct product, memberauth::WharfenMemberSession session);
    bool sameMember(const memberauth::WharfenMemberSession &session) const;
    void setCheckingGeneration(bool value);
    void setGeneratingCodes(bool value);
    void productsChanged();

    QPointer<KippetController> m_controller;
    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    QPointer<store::ModelContext> m_context;
    AppScreenHooks m_hooks;
    QList<WharfenPromoPool> m_visible;
    bool m_checkingGeneration = false;
    bool m_generatingCodes = false;
    bool m_importAfterGeneration = false;
};

} // namespace kippet::appscreen
