#pragma once

// What the offer page's one-time codes section shows and does, without
// widgets: the stock figures, the hand-out card (a count of 1 to 100, or
// the prepared batch not marked yet), the paused-refill note, the return
// card with its confirmation, the pending card with Sync Now, and which
// hand-out the sheet is open on. Everything but the three view values
// (count, the open hand-out, the return confirmation) is read from the sync
// controller each time it is asked for.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "kit/KippetKeyedTask.h"
#include "sync/WharfenSyncController.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace kippet::handout {

class OneTimeSectionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(bool confirmingReturn READ isConfirmingReturn WRITE setConfirmingReturn NOTIFY confirmingReturnChanged)

public:
    struct StockRow {
        qint64 value;
        QString label;
        bool operator==(const StockRow &) const = default;
    };

    OneTimeSectionState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                        QObject *parent = nullptr);

    static constexpr qint64 maximumCount = 100;
    static inline const QString noCodesText =
        QStringLiteral("No codes yet. Its purchase details are saved for the next batch.");
    static inline const QString returnMessage = QStringLiteral(
        "Use this only for codes nobody has received. They leave this device and go back to the offer's Wharfen "
        "stock. They stay private unless you add them to the Promo Page. Automatic refills pause for this offer until "
        "your next handout.");

    WharfenSyncController *sync() const { return m_sync; }
    const WharfenPromoProduct &product() const { return m_product; }
    // The offer as the live list has it now, else as the page found it.
    WharfenPromoPool livePool() const;
    QList<WharfenHandoff> reservedHandoffs() const;
    qint64 codesOnDevice() const;
    bool isExpired() const;
    bool isSandbox() const;
    QList<StockRow> stockRows() const;
    std::optional<WharfenHandoff> prepared() const;
    QString title() const { return livePool().name; }

    // ---- hand-out card ----
    bool showsHandoutCard() const;
    qint64 count() const { return m_count; }
    // Kept within 1 to 100.
    void setCount(qint64 count);
    QString handOutTitle() const;
    QString handOutSymbol() const;
    bool handOutEnabled() const;
    QString handOutCaption() const;
    QString preparedTitle() const;
    QString preparedSymbol() const;
    bool preparedEnabled() const;
    QString preparedCaption() const;
    std::optional<QString> pausedNote() const;
    void handOut();
    void openPrepared();

    // ---- return card ----
    bool showsReturnCard() const { return !reservedHandoffs().isEmpty(); }
    QString deviceHeadline() const;
    void openCodes();
    bool returnEnabled() const;
    QString returnTitle() const;
    bool isConfirmingReturn() const { return m_confirmingReturn; }
    void setConfirmingReturn(bool confirming);
    void returnToWharfen();

    // ---- pending card ----
    bool showsPendingCard() const;
    QStringList pendingLines() const;
    bool syncNowEnabled() const;
    void syncNow();

    // The hand-out the sheet is open on.
    const std::optional<WharfenHandoff> &showingHandoff() const { return m_showing; }
    // The sheet closed, however: a sync cycle runs.
    void sheetClosed();
    // The section showed: this device's hand-outs of the app are read again.
    void appeared();
    void disappeared();

Q_SIGNALS:
    void changed();
    void countChanged();
    void confirmingReturnChanged();
    void showingHandoffChanged();

private:
    void prepareAndShow(qint64 count);
    void setShowing(const std::optional<WharfenHandoff> &handoff);
    static bool isReserved(const WharfenPromoCode &code);

    QPointer<WharfenSyncController> m_sync;
    WharfenPromoProduct m_product;
    WharfenPromoPool m_pool;
    qint64 m_count = 1;
    bool m_confirmingReturn = false;
    std::optional<WharfenHandoff> m_showing;
    kit::KeyedTask m_appearance;
};

} // namespace kippet::handout
