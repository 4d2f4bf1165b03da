#pragma once

// "Unlisted Reservations" as state: the codes this device still holds for
// apps or offers no longer in the live list, the one reservation whose
// return waits for confirmation, the return itself and Sync Now.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class UnlistedBanksState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canAct READ canAct NOTIFY changed)
public:
    static inline const QString callout = QStringLiteral(
        "These apps or offers are no longer in your live app list. Their saved codes cannot be handed out here. You "
        "can return unused codes online; they remain private in Wharfen.");
    static inline const QString emptyTitle = QStringLiteral("No unlisted reservations remain");
    static inline const QString confirmationTitle = QStringLiteral("Return these unused saved codes?");
    static inline const QString confirmationMessage = QStringLiteral(
        "Return only codes nobody has received. They are removed from this device before syncing and stay private "
        "unless you add them to the Promo Page.");

    explicit UnlistedBanksState(WharfenSyncController &sync, QObject *parent = nullptr);

    WharfenSyncController *sync() const { return m_sync; }
    Handoffs banks() const { return m_sync ? m_sync->unlistedBanks() : Handoffs(); }
    static QString appName(const WharfenHandoff &bank);
    static QString offerName(const WharfenHandoff &bank);
    static QString returnTitle(const WharfenHandoff &bank);
    // "N codes waiting to return. …", or empty while none wait.
    QString waitingLine() const;
    bool canAct() const { return m_sync && !m_sync->isWorking(); }
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }
    const std::optional<WharfenHandoff> &returning() const { return m_returning; }

    // The return button: asks to confirm this reservation's return.
    void askToReturn(const WharfenHandoff &bank);
    // The dialog closed without returning.
    void cancelReturn();
    // The dialog's return: sets the codes aside for the service.
    QCoro::Task<bool> returnCodes();
    QCoro::Task<void> syncNow();

Q_SIGNALS:
    void changed();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    std::optional<WharfenHandoff> m_returning;
};

} // namespace kippet::offermgmt
