#pragma once

// "Redeem on This Device" as state: the offer's saved redemption, why no
// code can be redeemed now, what the button says, and the redemption, in
// which the sync controller saves exactly one code before the link opens.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class RedeemState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(bool canRedeem READ canRedeem NOTIFY changed)
public:
    static inline const QString reusableExplanation = QStringLiteral(
        "This reusable code stays reusable. Apple handles redemption and any confirmation on this device.");
    static inline const QString oneTimeExplanation = QStringLiteral(
        "Exactly one code is saved as used before Apple's redemption page opens. Apple handles download, account, "
        "and confirmation. Codes already prepared for someone else are kept separate.");
    static inline const QString notOpenedLine =
        QStringLiteral("This exact code is saved. Retry opening its link without using another code.");

    RedeemState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                WharfenSyncController::UrlOpener open, QObject *parent = nullptr);

    const WharfenPromoProduct &product() const { return m_product; }
    const WharfenPromoPool &pool() const { return m_pool; }
    std::optional<WharfenPersonalRedemption> redemption() const;
    OptionalText blocker() const;
    QString explanation() const;
    // The card's status line, for a saved redemption.
    QString cardStatus() const;
    bool cardStatusIsWarning() const;
    QString buttonTitle() const;
    bool canRedeem() const;
    // The failure of the last redemption started here.
    OptionalText errorMessage() const { return m_error.message(); }

    // Saves a code (or reuses the saved one) and opens its link; asks to
    // close once the link opened.
    QCoro::Task<std::optional<WharfenPersonalRedemption>> redeem();
    // Puts the saved link on the clipboard.
    bool copySavedLink();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    WharfenSyncController::UrlOpener m_open;
    OperationError m_error;
};

} // namespace kippet::offermgmt
