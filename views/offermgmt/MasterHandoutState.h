#pragma once

// "Copy Several Offers" as state: the quantity chosen per offer of one app
// (each kept within what can be copied, at most 100), the app's saved
// multi-offer copy, and the copy and "Mark Handed Out" of exactly the
// copied codes. The sheet keeps no codes; the sync controller does.
// UnsharedSelectionState is "Discard Unsent Selection…" of one app.

#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"

#include <QMap>
#include <QObject>
#include <QPointer>

namespace kippet::offermgmt {

class MasterHandoutState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool copying READ copying NOTIFY changed)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
public:
    static constexpr qint64 quantityLimit = 100;
    static inline const QString intro = QStringLiteral(
        "Choose quantities, copy one message, then mark that exact selection handed out once it's sent.");
    static inline const QString pendingLine =
        QStringLiteral("This selection is saved. Copy again before marking it handed out.");
    static inline const QString unmarkedNote = QStringLiteral(
        "Only the codes in your last copied message are marked handed out. Changing quantities or card selections "
        "does not change them.");
    static inline const QString reusableNote = QStringLiteral("Reusable codes stay reusable.");

    MasterHandoutState(WharfenSyncController &sync, WharfenPromoProduct product, QObject *parent = nullptr);

    WharfenSyncController *sync() const { return m_sync; }
    const QString &productID() const { return m_product.id; }
    // The app as the live list holds it now, else as handed in.
    WharfenPromoProduct currentProduct() const;
    QList<WharfenPromoPool> listedOffers() const;
    qint64 availability(const QString &offerID) const;
    // The quantity a row shows and a copy sends.
    qint64 quantity(const QString &offerID) const;
    qint64 rowMaximum(const QString &offerID) const { return std::min(availability(offerID), quantityLimit); }
    QMap<QString, qint64> effectiveQuantities() const;
    qint64 selectedCount() const;
    std::optional<WharfenMasterCopyState> copyState() const;
    QString availabilityText(const WharfenPromoPool &offer) const;
    // "Reusable code · …", "Sandbox · …" or empty.
    static QString kindLine(const WharfenPromoPool &offer);
    bool hasExpired(const WharfenPromoPool &offer) const;
    // The offer's purchase name when it differs from the offer's name.
    static QString purchaseNameLine(const WharfenPromoPool &offer);

    const QMap<QString, qint64> &quantities() const { return m_quantities; }
    bool busy() const { return m_busy; }
    bool copying() const { return m_copying; }
    const OptionalText &feedback() const { return m_feedback; }
    QString copyTitle() const;
    bool canCopy() const { return !m_busy && selectedCount() > 0; }
    bool showsPendingLine() const;
    bool showsDiscard() const { return m_sync && m_sync->hasOpenMasterCopy(m_product.id); }
    bool showsLastCopied() const;
    QString lastCopiedCounts() const;
    // The status line of the last copy and whether it is the synced, queued
    // or a note form.
    enum class CopiedStatus { none, unmarkedNote, reusableNote, synced, queued };
    CopiedStatus copiedStatus() const;
    QString copiedStatusText() const;
    bool showsMarkHandedOut() const;
    bool canMarkHandedOut() const { return !m_busy && !showsPendingLine(); }
    // The failure of the last operation started here.
    OptionalText errorMessage() const { return m_error.message(); }
    // The sheet's minimum height for its listed offers.
    int minimumHeight() const;

    void setQuantity(const QString &offerID, qint64 quantity);
    // On every appearance: the pending copy's quantities, else the copied
    // message's, else none.
    void restoreQuantities();
    QCoro::Task<std::optional<qint64>> copySelected();
    QCoro::Task<bool> markHandedOut();

Q_SIGNALS:
    void changed();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    WharfenPromoProduct m_product;
    QMap<QString, qint64> m_quantities;
    bool m_busy = false;
    bool m_copying = false;
    OptionalText m_feedback;
};

class UnsharedSelectionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY changed)
public:
    static inline const QString caption = QStringLiteral(
        "Clear this app's saved selection only if nobody received it. Keep the codes here or return them to Wharfen, "
        "including expired codes.");
    static inline const QString dialogTitle = QStringLiteral("Discard only codes nobody received");
    static inline const QString dialogMessage = QStringLiteral(
        "This clears the whole saved selection for this app, including any other offers in that copy. Kept codes can "
        "be selected again. Returned codes stay private and automatic refills pause.");
    static inline const QString returnTitle = QStringLiteral("Return Unshared Codes to Wharfen");
    static inline const QString keepTitle = QStringLiteral("Keep Unshared Codes on This Device");

    UnsharedSelectionState(WharfenSyncController &sync, QString productID, QObject *parent = nullptr);

    bool showsDiscard() const { return m_sync && m_sync->hasOpenMasterCopy(m_productID); }
    bool working() const { return m_working; }
    const OptionalText &feedback() const { return m_feedback; }
    // The failure of the last discard started here.
    const OptionalText &errorMessage() const { return m_error.message(); }
    QCoro::Task<bool> discard(bool returnCodes);

Q_SIGNALS:
    void changed();

private:
    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    QString m_productID;
    bool m_working = false;
    OptionalText m_feedback;
};

} // namespace kippet::offermgmt
