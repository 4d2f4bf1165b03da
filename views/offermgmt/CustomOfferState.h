#pragma once

// The page of an offer of one reusable custom code as state: the live offer
// (none once it can no longer be used; without its code once a deletion
// names the code), its details, the redemption link (a stored link only
// when it passes the redemption-link check for exactly this code), the one
// message it copies and shares, and "Copied" for two seconds after a copy.

#include "sync/WharfenSyncController.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kippet::offermgmt {

class CustomOfferState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
public:
    static constexpr int copiedMilliseconds = 2000;
    static inline const QString noCodeCallout = QStringLiteral("No custom code has been imported into this offer yet.");

    CustomOfferState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                     QObject *parent = nullptr);

    const WharfenPromoProduct &product() const { return m_product; }
    WharfenSyncController *sync() const { return m_sync; }
    std::optional<WharfenPromoPool> livePool() const;
    // The live offer's details, else reusable production details of no kind.
    WharfenPromoDetails details() const;
    static WharfenPromoDetails fallbackDetails();
    bool isSandbox() const { return details().environment == QLatin1String("sandbox"); }
    bool isExpired() const;
    std::optional<QUrl> redemptionURL() const;
    QString shareText() const;
    QString title() const;
    QString copyTitle() const;
    bool copied() const { return m_copied; }
    bool isWorking() const { return m_sync && m_sync->isWorking(); }
    OptionalText errorMessage() const { return m_sync ? m_sync->errorMessage() : std::nullopt; }

    // Writes the message to the clipboard and shows "Copied" for two
    // seconds (counted from the first of quick copies).
    bool copyCode();

Q_SIGNALS:
    void changed();

private:
    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    bool m_copied = false;
    QTimer m_reset;
};

} // namespace kippet::offermgmt
