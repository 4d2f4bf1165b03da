#pragma once

// The Promo Page editor of one offer as state: the distribution loaded from
// the service, the count and switch as edited, and the save rules. A save
// carries the loaded record's update time, so the service refuses one based
// on a distribution that changed meanwhile.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class DistributionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 webCount READ webCount WRITE setWebCount NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
public:
    static inline const QString footer = QStringLiteral(
        "Your Wharfen Promo Page is the public page for this app. Anyone can claim the codes you put there; the rest "
        "stay private for your devices. Zero keeps everything private, and turning the page off hides it without "
        "changing the number. Codes already on a device are never taken back.");

    DistributionState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool, bool embedded,
                      QObject *parent = nullptr);

    bool embedded() const { return m_embedded; }
    const WharfenPromoProduct &product() const { return m_product; }
    const std::optional<WharfenPromoDistribution> &distribution() const { return m_distribution; }
    qint64 webCount() const { return m_webCount; }
    bool enabled() const { return m_enabled; }
    bool loading() const { return m_loading; }
    // The offer as the live list holds it, else the one handed in.
    WharfenPromoPool currentPool() const;
    // The switch can be turned on: no details, or details redeemable now.
    bool canShowOnPage() const;
    bool canSave() const;
    bool isWorking() const { return m_sync && m_sync->isWorking(); }
    QString saveTitle() const { return isWorking() ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"); }
    // The stepper's upper end: at least 1.
    qint64 stepperMaximum() const;
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }

    void setWebCount(qint64 count);
    void setEnabled(bool enabled);
    // Loads the current distribution (when the editor shows, and Try Again).
    QCoro::Task<void> load();
    // Saves against the loaded update time; asks to close on success.
    QCoro::Task<bool> save();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    bool m_embedded;
    std::optional<WharfenPromoDistribution> m_distribution;
    qint64 m_webCount = 0;
    bool m_enabled = false;
    bool m_loading = true;
};

} // namespace kippet::offermgmt
