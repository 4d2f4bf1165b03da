#pragma once

// What the sidebar shows and does, without widgets: the rows of live apps
// (each a copy whose hidden flag is the availability coordinator's answer)
// narrowed by the search and the sidebar filters, the notices above them
// (purchase check, hidden-app changes, availability message, staged
// imports, active filters), the empty state, each app's context menu as a
// list of entries, and the operations behind them.
//
// The list selection is the window controller's selectedProductID. When
// another screen selects an app that the search or the filters leave out,
// the sidebar widens itself so the app shows; when the user's own search or
// filter change drops the selected app, the selection is cleared.
//
// Hide and redeem run as tasks that outlive the sidebar; after their wait
// they act only while the account (and for the hide, the empty selection)
// is still the one they started with.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "coordinator/PurchaseScanProgress.h"
#include "coordinator/WharfenKippetCoordinator.h"
#include "memberauth/MemberAuthRecords.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"
#include "views/handout/OfferActions.h"
#include "views/library/AppFilters.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace kippet::store {
class ModelContext;
}

namespace kippet::sidebar {

// A request that opens the offer action sheet from the sidebar: a new
// identity for every pick, the app as the row showed it, and the request.
struct SidebarOfferAction {
    QUuid id;
    WharfenPromoProduct product;
    WharfenOfferActionRequest request;

    static SidebarOfferAction make(WharfenPromoProduct product, WharfenPromoPool pool, WharfenOfferAction action)
    {
        return {QUuid::createUuid(), std::move(product), WharfenOfferActionRequest::make(std::move(pool), action)};
    }
};

// The codes of all of an app's offers (every offer, not only the shown ones).
qint64 appCodeTotal(const WharfenPromoProduct &product);
// The star and promo filters, then the hidden-app rule unless `override`
// (the app is selected, or hidden apps are shown). `row` carries the
// coordinator's hidden answer.
bool matchesFilters(const WharfenPromoProduct &row, const KippetAppFilters &filters, bool override,
                    const QDateTime &now);
// An empty search keeps every app; otherwise the app's name or the name of
// one of its shown offers contains the text, ignoring case by the rules of
// the user's locale; precomposed and decomposed letters match alike.
bool matchesSearch(const WharfenPromoProduct &product, const QString &search, const QList<WharfenHandoff> &handoffs);
// "<base URL>:<workspace>:<member>", the parts empty without a session.
QString accountScopeOf(const OptionalMemberSession &session);
// "Finish 1 CSV import", "Finish 2 CSV imports".
QString stagedImportsTitle(qint64 count);

// One entry of an app's context menu, as the widget builds it.
struct SidebarMenuEntry {
    enum class Command { toggleHidden, checkPurchases, importCodes, syncNow, clearAppCodes, offer, divider };
    Command command = Command::divider;
    QString title;
    QString symbol;
    bool enabled = true;
    bool destructive = false;
    // Command offer: the offer, and why redeeming one of its codes on this
    // device is not possible now.
    std::optional<WharfenPromoPool> pool;
    OptionalText personalRedemptionReason;
};

// The empty state over the list when no row is left.
struct SidebarEmptyState {
    QString title;
    QString symbol;
    QString description;
    bool showHiddenApps = false;
    bool clearFilters = false;

    bool operator==(const SidebarEmptyState &) const = default;
};

struct AppListEnvironment {
    // The library that holds the staged imports; none: no imports counted.
    store::ModelContext *context = nullptr;
    // Where the filters are stored; none: the application's settings.
    SidebarFilters::SettingsFactory settings;
    // Asks the desktop to open a redemption link; none: QDesktopServices.
    WharfenSyncController::UrlOpener openURL;
    // Records a hide or show wish and answers whether it was recorded; none:
    // the availability coordinator's.
    std::function<QCoro::Task<bool>(QString productID, bool hidden)> setHidden;
};

class AppListState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(qint64 stagedImportCount READ stagedImportCount NOTIFY stagedImportCountChanged)
    Q_PROPERTY(QString accountScope READ accountScope NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(bool canImport READ canImport NOTIFY changed)

public:
    static inline const QString title = QStringLiteral("Kippet");
    static inline const QString searchPrompt = QStringLiteral("Apps and offers");
    static inline const QString importTitle = QStringLiteral("Import Codes");
    static inline const QString importHelp = QStringLiteral("Import a CSV, text file, or ZIP from App Store Connect");
    static inline const QString visibilityChangesText = QStringLiteral("Hidden-app changes waiting to sync");
    static inline const QString stagedImportsDetail = QStringLiteral("Review the offer and publish it to Wharfen");
    static inline const QString clearTitle = QStringLiteral("Clear");
    static inline const QString noMatchTitle = QStringLiteral("No apps match");
    static inline const QString noMatchDescription = QStringLiteral("Try a different search or clear the filters.");
    static inline const QString noAppsTitle = QStringLiteral("No live apps");
    static inline const QString noAppsDescription = QStringLiteral("Your Wharfen account has no live apps yet.");
    static inline const QString showHiddenAppsTitle = QStringLiteral("Show Hidden Apps");
    static inline const QString clearFiltersTitle = QStringLiteral("Clear Filters");

    AppListState(KippetController *controller, AppListEnvironment environment = {}, QObject *parent = nullptr);
    ~AppListState() override;

    KippetController *controller() const { return m_controller; }
    WharfenSyncController *sync() const { return m_sync; }
    WharfenKippetCoordinator *coordinator() const { return m_coordinator; }
    SidebarFilters *filters() const { return m_filters; }
    store::ModelContext *context() const { return m_env.context; }

    // ---- fields ----
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    const std::optional<SidebarOfferAction> &offerAction() const { return m_offerAction; }
    void setOfferAction(const std::optional<SidebarOfferAction> &action);
    const std::optional<WharfenPromoProduct> &clearingProduct() const { return m_clearingProduct; }
    void setClearingProduct(const std::optional<WharfenPromoProduct> &product);
    bool showImports() const { return m_showImports; }
    void setShowImports(bool show);

    // ---- derived ----
    // The shown rows, sorted by name.
    const QList<WharfenPromoProduct> &rows() const { return m_rows; }
    QStringList rowIDs() const;
    // Moves on whenever what a row shows may have changed: the live apps,
    // this device's codes or the coordinator's hidden answers.
    quint64 contentGeneration() const { return m_contentGeneration; }
    // The coordinator's answer for the app (its own flag without one).
    bool isHidden(const WharfenPromoProduct &product) const;
    qint64 stagedImportCount() const { return m_stagedImportCount; }
    QString accountScope() const;
    QString workspaceName() const;
    bool canImport() const;
    std::optional<QString> selectedProductID() const;
    std::optional<WharfenPurchaseScanProgress> purchaseProgress() const;
    bool hasVisibilityChanges() const;
    // The storage error, else the visibility error.
    std::optional<QString> availabilityMessage() const;
    bool filtersActive() const { return m_filters->isActive(); }
    QString filterSummary() const { return m_filters->summary(); }
    // None while rows show.
    std::optional<SidebarEmptyState> emptyState() const;
    // The context menu of a row, in order.
    QList<SidebarMenuEntry> menuFor(const WharfenPromoProduct &row) const;

    // ---- operations ----
    // Choosing the selected app again asks for its own screen back.
    void select(const std::optional<QString> &productID);
    // The toolbar's "Import Codes".
    void importCodes();
    void importCodesForApp(const WharfenPromoProduct &row);
    void toggleHidden(const WharfenPromoProduct &row);
    void checkForPurchases(const WharfenPromoProduct &row);
    void syncNow();
    void clearAppCodes(const WharfenPromoProduct &row) { setClearingProduct(row); }
    void selectOfferAction(const WharfenPromoProduct &row, const WharfenPromoPool &pool, WharfenOfferAction action);
    // Runs a menu entry of the row (an offer entry: nothing, it has a
    // submenu), as it stands now, not as it stood when the menu opened.
    void run(const SidebarMenuEntry &entry, const WharfenPromoProduct &row);
    void showHiddenApps() { m_filters->setShowHiddenApps(true); }
    void clearFilters() { m_filters->clear(); }

    // The selection rule: an app of the live list that the list leaves out
    // is revealed (search cleared, filters widened); an unknown id is dropped.
    void revealSelection();
    // The pruning rule: a selection that is no longer among the rows goes.
    void dropHiddenSelection();

Q_SIGNALS:
    void changed();
    void rowsChanged();
    void searchChanged();
    void stagedImportCountChanged();
    void offerActionChanged();
    void clearingProductChanged();
    void showImportsChanged();

private:
    void recompute();
    void contentChanged();
    void selectionChanged();
    void countStaged();
    QDateTime now() const;
    void redeemOnThisDevice(const WharfenPromoProduct &row, const WharfenPromoPool &pool);

    QPointer<KippetController> m_controller;
    QPointer<WharfenSyncController> m_sync;
    QPointer<WharfenKippetCoordinator> m_coordinator;
    AppListEnvironment m_env;
    SidebarFilters *m_filters;
    QString m_search;
    QList<WharfenPromoProduct> m_rows;
    // The live apps' positions in name order, sorted again only when they change.
    QList<qsizetype> m_nameOrder;
    quint64 m_contentGeneration = 0;
    QStringList m_rowIDs;
    qint64 m_stagedImportCount = 0;
    std::optional<SidebarOfferAction> m_offerAction;
    std::optional<WharfenPromoProduct> m_clearingProduct;
    bool m_showImports = false;
    bool m_recomputing = false;
    bool m_holdPruning = false;
};

} // namespace kippet::sidebar
