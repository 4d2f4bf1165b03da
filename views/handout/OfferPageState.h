#pragma once

// What the page of one offer shows and does, without widgets: the live copy
// of the offer (no fallback to the copy it was opened with), which content
// shows (offer gone, the custom-code page, the one-time section), the
// "Manage Codes" menu's redemption blocker, the offer actions, and
// redemption on this device with the member identity checked across the
// wait. It asks to close itself exactly once: when the offer leaves the
// live list while it shows, never when the offer was gone at opening.

#include "api/records/LiveAppRecords.h"
#include "sync/WharfenSyncController.h"
#include "views/handout/OfferActions.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace kippet::handout {

class OfferPageState : public QObject {
    Q_OBJECT

public:
    enum class Content { unavailable, customCode, oneTime };
    Q_ENUM(Content)

    OfferPageState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                   WharfenSyncController::UrlOpener openURL, QObject *parent = nullptr);

    static inline const QString unavailableTitle = QStringLiteral("Offer no longer available");
    static inline const QString unavailableDescription =
        QStringLiteral("The latest Wharfen app list no longer includes this offer.");
    static inline const QString menuTitle = QStringLiteral("Manage Codes");
    static inline const QString menuHelp =
        QStringLiteral("Edit, share on the Promo Page, clear codes, or delete this offer");

    WharfenSyncController *sync() const { return m_sync; }
    const WharfenPromoProduct &product() const { return m_product; }
    // The offer as the live list has it now; none once it left the list.
    std::optional<WharfenPromoPool> currentPool() const;
    Content content() const;
    // The offer the menu acts on: the current one, else the opened one.
    WharfenPromoPool menuPool() const;
    OptionalText personalRedemptionReason() const;

    // Runs an offer action on the current offer; nothing while it is gone.
    void manage(WharfenOfferAction action);

Q_SIGNALS:
    void changed();
    // The offer left the live list while the page showed.
    void dismissRequested();
    // The offer action sheet opens on this action of the offer.
    void actionRequested(kippet::WharfenOfferAction action, const kippet::WharfenPromoPool &pool);

private:
    void productsChanged();
    void redeemOnThisDevice(const WharfenPromoPool &pool);

    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    WharfenSyncController::UrlOpener m_openURL;
    bool m_wasGone;
    bool m_dismissed = false;
};

} // namespace kippet::handout
