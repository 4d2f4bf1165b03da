#pragma once

// What the hand-out sheet shows and does, without widgets: which main panel
// is up (offer gone, expired, a prepared batch, the quantity card, or
// nothing left), the labels of its buttons, the message preview, copying
// with its two-second confirmation, preparing, marking handed out and
// returning expired codes. Everything but the three view values (quantity,
// copied, the return confirmation) is read from the sync controller each
// time it is asked for, so the sheet follows the controller while it shows.

#include "api/records/HandoffRecords.h"
#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace kippet::handout {

class HandoutSheetState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Panel panel READ panel NOTIFY changed)
    Q_PROPERTY(qint64 quantity READ quantity WRITE setQuantity NOTIFY quantityChanged)
    Q_PROPERTY(bool copied READ isCopied NOTIFY copiedChanged)
    Q_PROPERTY(bool confirmingReturn READ isConfirmingReturn WRITE setConfirmingReturn NOTIFY confirmingReturnChanged)

public:
    enum class Panel { unavailable, expired, prepared, quantity, finished };
    Q_ENUM(Panel)

    struct Opening {
        WharfenHandoff handoff;   // the prepared batch or the offer's stock
        QString productName;      // the app's name
        QString poolName;         // the offer's name
        std::optional<WharfenPromoDetails> details; // as the opener knew them
    };

    HandoutSheetState(WharfenSyncController &sync, Opening opening, QObject *parent = nullptr);
    ~HandoutSheetState() override;

    static inline const QString unavailableTitle = QStringLiteral("Offer no longer available");
    static inline const QString unavailableDescription =
        QStringLiteral("This offer was removed or is no longer in the live app list. New handouts are blocked; any "
                       "queued acknowledgements are preserved.");
    static inline const QString finishedTitle = QStringLiteral("This reservation is finished");
    static inline const QString finishedDescription =
        QStringLiteral("Choose another reservation to hand out more codes.");
    static inline const QString codesGoneMessage =
        QStringLiteral("These prepared codes are no longer available. Review the current offer.");
    static inline const QString clipboardRefusedMessage =
        QStringLiteral("The clipboard could not be updated. Your exact selection is saved; try Copy again.");
    static inline const QString returnConfirmationTitle = QStringLiteral("Return these unused expired codes?");
    static inline const QString returnTitle = QStringLiteral("Return Unused Codes");
    static constexpr int previewLimit = 3;

    WharfenSyncController *sync() const { return m_sync; }
    const WharfenHandoff &handoff() const { return m_opening.handoff; }
    const QString &productName() const { return m_opening.productName; }
    const QString &poolName() const { return m_opening.poolName; }

    // The live offer's details, else the held hand-out's, else the opened
    // hand-out's, else the opener's.
    std::optional<WharfenPromoDetails> effectiveDetails() const;
    bool isSandbox() const;
    bool isExpired() const;
    // The stock's codes still in reserve, in the stock's order.
    QList<WharfenPromoCode> stockCodes() const;
    std::optional<WharfenHandoff> prepared() const;
    Panel panel() const;

    QString title() const;
    std::optional<QString> sandboxNote() const;
    // The failure of the last operation started here.
    OptionalText errorMessage() const;

    // ---- quantity card ----
    qint64 quantity() const { return m_quantity; }
    // Stored between 1 and the larger of the stock count and 1.
    void setQuantity(qint64 value);
    bool showsQuantityControl() const { return stockCodes().size() >= 2; }
    QString stockCountText() const;
    QString stockUnitText() const;
    QString quantityExplanation() const;
    QString prepareTitle() const;
    QString prepareSymbol() const;
    // Off while a batch is being saved.
    bool prepareEnabled() const { return !m_preparing; }
    void prepare();

    // ---- prepared panel ----
    qint64 preparedCount() const;
    // One code: its redemption link when it may show as a QR code.
    std::optional<QUrl> ticketLink() const;
    QString ticketCode() const;
    QString ticketFallbackSymbol() const;
    QString ticketFallbackText() const;
    QString cardTitle() const;
    // The message preview: at most three codes.
    QString previewText() const;
    // "Showing 3 of N…" when the preview leaves codes out.
    std::optional<QString> showingText() const;
    // The whole message that Copy and Share carry.
    QString shareText() const;
    QString copyTitle() const;
    QString copySymbol() const;
    QString preparedCaption() const;
    bool isCopied() const { return m_copied; }
    // Copies the prepared batch as it stands now, after checking that the
    // batch the sheet showed (`shown`) is still prepared.
    void copy(const WharfenHandoff &shown);
    void copy();
    // A share step that failed: the sheet says why.
    void shareFailed(const QString &message) { m_error.set(message); }
    // How long "Copied" stays after a copy.
    void setCopiedDuration(std::chrono::milliseconds duration) { m_copiedDuration = duration; }

    // ---- action bar ----
    bool showsActionBar() const;
    bool markEnabled() const;
    QString markTitle() const;
    void markHandedOut();

    // ---- expired card ----
    QString expiredText() const;
    bool returnEnabled() const;
    bool isConfirmingReturn() const { return m_confirmingReturn; }
    void setConfirmingReturn(bool confirming);
    void returnUnused();

    // The sheet went away, however: its prepared codes go back to the
    // device's unprepared stock. Runs once.
    void disappeared();

Q_SIGNALS:
    void changed();
    void quantityChanged();
    void copiedChanged();
    void confirmingReturnChanged();
    // A mark or a return was saved: the sheet closes.
    void dismissRequested();

private:
    void setCopied(bool copied);
    void complete(WharfenHandoff handoff, bool setAside);
    std::optional<WharfenHandoff> liveStock() const;
    // The details the ticket goes by: the effective ones, else the batch's.
    std::optional<WharfenPromoDetails> ticketDetails() const;

    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    Opening m_opening;
    qint64 m_quantity = 1;
    bool m_copied = false;
    bool m_confirmingReturn = false;
    bool m_gone = false;
    bool m_preparing = false;
    std::chrono::milliseconds m_copiedDuration{2000};
};

} // namespace kippet::handout
