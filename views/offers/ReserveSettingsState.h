#pragma once

// The shared code settings as state: the account's code policy as edited
// (offline codes per device, Promo Page codes per new batch), the revision
// the edit is based on, and whether the last save went through. A policy
// that changes elsewhere replaces the values only while nothing is edited.

#include "sync/WharfenSyncController.h"

#include <QObject>
#include <QPointer>

namespace kippet::offers {

class ReserveSettingsState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 offlineCount READ offlineCount WRITE setOfflineCount NOTIFY changed)
    Q_PROPERTY(qint64 webCount READ webCount WRITE setWebCount NOTIFY changed)
    Q_PROPERTY(bool sharesOnPromoPage READ sharesOnPromoPage WRITE setSharesOnPromoPage NOTIFY changed)
    Q_PROPERTY(bool showsSaveButton READ showsSaveButton NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
public:
    static constexpr qint64 offlineMaximum = 100;
    static constexpr qint64 webMaximum = 100000;
    static constexpr qint64 proposedWebCount = 25;
    static inline const QString title = QStringLiteral("Shared code settings");
    static inline const QString footer = QStringLiteral(
        "Offline codes stay ready on each device for every offer. New batches put the Promo Page number on your "
        "public page, where anyone can claim them. Applies to every app on all your devices.");
    static inline const QString noPolicyCaption = QStringLiteral("Sync online to download these settings.");
    static inline const QString waitingCaption =
        QStringLiteral("More offers are waiting for offline preparation. Sync Now continues the next group.");

    explicit ReserveSettingsState(WharfenSyncController *sync, QObject *parent = nullptr);

    qint64 offlineCount() const { return m_offlineCount; }
    qint64 webCount() const { return m_webCount; }
    qint64 revision() const { return m_revision; }
    bool saved() const { return m_saved; }
    bool hasChanges() const { return m_offlineCount != m_loadedOfflineCount || m_webCount != m_loadedWebCount; }
    bool sharesOnPromoPage() const { return m_webCount > 0; }
    bool showsWebCount() const { return m_webCount >= 1; }
    bool showsNoPolicyCaption() const;
    bool showsWaitingCaption() const;
    bool showsSaveButton() const { return hasChanges() || m_saved; }
    bool canSave() const;
    QString saveTitle() const { return m_saved ? QStringLiteral("Saved") : QStringLiteral("Save"); }

    void setOfflineCount(qint64 count);
    void setWebCount(qint64 count);
    void setSharesOnPromoPage(bool on);
    // The section came on screen: loads the policy, never over unsaved
    // edits.
    void appeared()
    {
        if (!hasChanges())
            reload();
    }
    void reload();
    // Saves against the revision the edit is based on; not tied to the section.
    QCoro::Task<bool> save();

Q_SIGNALS:
    void changed();

private:
    void policyChanged();

    QPointer<WharfenSyncController> m_sync;
    qint64 m_offlineCount = 25;
    qint64 m_webCount = 0;
    qint64 m_revision = 0;
    bool m_saved = false;
    qint64 m_loadedOfflineCount = 25;
    qint64 m_loadedWebCount = 0;
};

} // namespace kippet::offers
