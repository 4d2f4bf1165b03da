#pragma once

// The used-code history block of Settings as state: how many used codes the
// service remembers, the reset row's title and enablement, the waiting text,
// and the outcome of the last reset started here. The reset runs on the sync
// controller and then clears this device's import history of the member;
// it goes on when the window closes (its message is then lost). A reset
// that fails says why here, as the reset's own failure: the controller's
// error line and the sidebar's "Couldn't sync" are for syncing.

#include "platform/store/ModelContext.h"
#include "views/controller/KippetController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace kippet::settings {

class ImportHistoryState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rememberedText READ rememberedText NOTIFY changed)
    Q_PROPERTY(QString resetTitle READ resetTitle NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
    Q_PROPERTY(bool showsWaiting READ showsWaiting NOTIFY changed)
    Q_PROPERTY(std::optional<QString> resultMessage READ resultMessage NOTIFY changed)
    Q_PROPERTY(std::optional<QString> errorText READ errorText NOTIFY changed)
public:
    static inline const QString header = QStringLiteral("Import history");
    static inline const QString footer = QStringLiteral(
        "Used codes are remembered across devices and excluded from re-imports. Deleting unused codes does not "
        "prevent importing them again.");
    static inline const QString rememberedLabel = QStringLiteral("Remembered used codes");
    static inline const QString resetAction = QStringLiteral("Reset Used-Code History");
    static inline const QString retryAction = QStringLiteral("Retry History Reset");
    static inline const QString confirmTitle = QStringLiteral("Reset used-code history for all apps?");
    static inline const QString confirmMessage = QStringLiteral(
        "Previously marked-used codes can be imported again on all your devices. Existing codes, reservations, "
        "images and Promo Page allocations stay in place. Previously shared Apple codes may already have been "
        "redeemed.");
    static inline const QString waitingText =
        QStringLiteral("Finish syncing pending handouts and imports before resetting history.");
    static inline const QString resetDone = QStringLiteral("History reset. You can import those codes again.");
    static inline const QString localClearFailed =
        QStringLiteral("Shared history was reset, but local import history could not be cleared.");

    ImportHistoryState(KippetController *controller, store::ModelContext *context, QObject *parent = nullptr);
    ~ImportHistoryState() override;

    QString rememberedText() const;
    QString resetTitle() const;
    bool resetEnabled() const;
    bool showsWaiting() const;
    std::optional<QString> resultMessage() const { return m_resultMessage; }
    // Why the last reset started here failed; a new reset clears it.
    std::optional<QString> errorText() const { return m_error.message(); }
    // An import of the signed-in member in the signed-in workspace still
    // waits to be published.
    bool hasPendingLocalImports() const;

    // The confirmed reset; ignored while the row is disabled.
    void reset();

Q_SIGNALS:
    void changed();

private:
    WharfenSyncController *sync() const;

    QPointer<KippetController> m_controller;
    QPointer<store::ModelContext> m_context;
    std::optional<QString> m_resultMessage;
    OperationError m_error;
};

} // namespace kippet::settings
