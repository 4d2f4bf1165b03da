#pragma once

// What one offer's card on the app screen shows and does, without widgets:
// the line of counts under its name, its expiry caption or expired
// message, which body shows, the quantity (kept within what this device and
// the offer can give, and in step with the prepared hand-out), what each
// button says and whether it is enabled, and the operations behind them:
// Copy, Mark Handed Out, Not sent, Show QR and the Apple re-check. Every
// operation runs to its end even when the card goes; a card that went
// meanwhile is not touched.

#include "api/records/LiveAppRecords.h"
#include "sync/WharfenSyncController.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

#include <optional>

namespace kippet::appscreen {

class OfferCardState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 quantity READ quantity WRITE setQuantity NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(kippet::OptionalText feedback READ feedback NOTIFY changed)

public:
    enum class Body { expired, actions, empty };
    Q_ENUM(Body)

    static inline const QString emptyBodyText = QStringLiteral("No codes yet. Generate codes or import a CSV.");
    static constexpr qint64 largestQuantity = 100;

    OfferCardState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                   QObject *parent = nullptr);

    // The screen hands in the live records; another offer id starts the
    // card afresh (quantity 1, no message).
    void setOffer(const WharfenPromoProduct &product, const WharfenPromoPool &pool);
    const WharfenPromoProduct &product() const { return m_product; }
    const WharfenPromoPool &pool() const { return m_pool; }
    WharfenSyncController *sync() const { return m_sync; }

    // ---- the rules, on plain values (the locale groups digits) ----
    static QString inventoryText(bool custom, qint64 available, qint64 total, qint64 activating, qint64 onDevice,
                                 const QLocale &locale = {});
    // `expiresOn` as the details carry it.
    static QString expiredMessage(const std::optional<QString> &expiresOn, qint64 onDevice);
    static qint64 quantityLimit(qint64 onDevice, qint64 available);

    // ---- the terms, at the sync controller's now ----
    bool isCustom() const;
    bool isExpired() const;
    bool isSandbox() const;
    qint64 available() const;
    qint64 activating() const;
    qint64 codesOnDevice() const;
    std::optional<WharfenHandoff> prepared() const { return m_prepared; }

    QString inventoryText() const;
    std::optional<QString> expiryCaption() const;
    QString expiredMessage() const;
    Body body() const;
    bool showsStockMeter() const;
    // The Apple badge and its re-check button.
    bool showsAppleBadge() const;
    bool showsAppleRecheck() const;
    bool isCheckingApple() const;
    OptionalText personalRedemptionReason() const;

    qint64 quantity() const { return m_quantity; }
    qint64 quantityLimit() const;
    // Stores the value clamped to 1 … the limit and clears the message.
    void setQuantity(qint64 value);
    bool busy() const { return m_busy; }
    const OptionalText &feedback() const { return m_feedback; }

    bool showsStepper() const { return !isCustom(); }
    bool stepperEnabled() const { return !m_busy; }
    QString copyTitle() const;
    bool copyEnabled() const;
    // A custom offer's QR is a link to the offer page.
    bool qrOpensPage() const { return isCustom(); }
    bool qrEnabled() const;
    QString qrHelp() const;
    // The prepared row's text; none without a prepared hand-out.
    std::optional<QString> preparedText() const;
    bool preparedActionsEnabled() const { return !m_busy; }

    // ---- operations ----
    void copy();
    void markHandedOut();
    void discard();
    void showQR();
    void recheckApple();
    // The card came into view: the quantity follows the prepared hand-out.
    void appeared();

Q_SIGNALS:
    void changed();
    // The hand-out sheet opens on this hand-out (Show QR).
    void qrRequested(const kippet::WharfenHandoff &handoff);

private:
    void syncChanged();
    void productsChanged();
    void setBusy(bool busy);
    QString appleKey() const;

    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    qint64 m_quantity = 1;
    bool m_busy = false;
    OptionalText m_feedback;
    qint64 m_codesOnDevice = 0;
    std::optional<WharfenHandoff> m_prepared;
    QStringList m_preparedIDs;
};

} // namespace kippet::appscreen
