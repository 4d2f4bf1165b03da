#pragma once

// The publish sheet as state: one staged batch of imported codes on its way
// to a live app, into a new or an existing offer, with its Apple details and
// an optional share on the Promo Page. It keeps its own view state (the
// chosen app and offer, the form, the share, the busy flags, what Apple
// answered) and reads everything else from the sync controller whenever it
// changes.
//
// The sheet shows one of four faces: a fresh batch ("Done"), a saved
// publication ("Retry", everything locked to the saved choices), a saved
// import whose app left the live list ("Check Saved Import", which only
// confirms the import already sent) and a publication refused before any
// import ("Review Details and Start Again").
//
// Operations: Import/Done saves and publishes, then runs one sync cycle and
// asks to be dismissed; Cancel drops the staged batch (Close keeps it once an
// import was sent) and a failed cancel keeps the sheet. Closing the sheet
// never cancels a running import; only the automatic Apple check, keyed by
// the chosen app, ends with it. Every answer is checked against the state
// that asked: a batch check whose app or check id changed meanwhile is
// dropped, and only the current check clears `checkingApple`.

#include "api/records/LiveAppRecords.h"
#include "kit/KippetKeyedTask.h"
#include "library/importing/ImportDraft.h"
#include "library/models/LibraryModels.h"
#include "sync/WharfenSyncController.h"
#include "views/library/OperationError.h"
#include "views/offers/OfferClassifyState.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace kippet::offers {

// The prices written in their shortest round-trip form, whole numbers with
// one decimal place: 5 → "5.0", 0.1 → "0.1".
QString priceText(double value);

struct PurchasePrefill {
    WharfenPromoDetails original;
    WharfenPromoDetails applied;
};

struct PublishSheetInputs {
    WharfenSyncController *sync = nullptr;
    PromoOffer *offer = nullptr;
    std::optional<QString> preferredProductID;
    std::optional<ImportDraft> importReview;
    std::optional<QString> appDownloadProductID;
};

class PublishSheetState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Face face READ face NOTIFY changed)
    Q_PROPERTY(QString productID READ productID NOTIFY changed)
    Q_PROPERTY(QString poolID READ poolID NOTIFY changed)
    Q_PROPERTY(bool publishToWebsite READ publishToWebsite WRITE setPublishToWebsite NOTIFY changed)
    Q_PROPERTY(qint64 webCount READ webCount WRITE setWebCount NOTIFY changed)
    Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool needsExpiration READ needsExpiration NOTIFY changed)
    Q_PROPERTY(bool moreOptions READ moreOptions WRITE setMoreOptions NOTIFY changed)
    Q_PROPERTY(bool checkingApple READ checkingApple NOTIFY changed)
    Q_PROPERTY(bool canImport READ canImport NOTIFY changed)
    Q_PROPERTY(bool canDismiss READ canDismiss NOTIFY changed)
    Q_PROPERTY(QString importLabel READ importLabel NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
    Q_PROPERTY(QString messageLine READ messageLine NOTIFY changed)
public:
    enum class Face { fresh, pending, savedWithoutApp, rejectedBeforeImport };
    Q_ENUM(Face)
    // How the app row shows.
    enum class AppRow { fixed, savedWithoutApp, picker };
    Q_ENUM(AppRow)

    static inline const QString newOffer = QStringLiteral("__new__");
    static inline const QString notConfirmedMessage =
        QStringLiteral("Apple has not confirmed this batch yet. Enter the details manually or check again later.");
    static inline const QString lookupUnavailableMessage = QStringLiteral(
        "Apple has not confirmed this batch yet. Check again or enter the details below. New codes may take up to an "
        "hour to become redeemable.");
    static inline const QString unmergedMatchMessage =
        QStringLiteral("Apple matched this batch. Review the offer details before importing.");
    static inline const QString codesOnlyCaption =
        QStringLiteral("This download contains codes only. Choose the app so Kippet can check the batch with Apple.");
    static inline const QString appLeftCaption = QStringLiteral(
        "This app is no longer in your Live app list. Check the saved import to confirm its result. This will not "
        "import or generate any new codes.");
    static inline const QString restartCaption =
        QStringLiteral("No codes were imported in this attempt. Correct the details and retry here.");
    static inline const QString moreOptionsCaption =
        QStringLiteral("Choose an existing offer or edit purchase and code details below.");
    static inline const QString sharedCaption = QStringLiteral(
        "Anyone can claim these codes on your promo page. The rest stay private for your devices.");

    explicit PublishSheetState(PublishSheetInputs inputs, QObject *parent = nullptr);
    ~PublishSheetState() override;

    WharfenSyncController *sync() const { return m_sync; }
    PromoOffer *offer() const { return m_offer; }
    // The form (the sheet's `fields`); its sections show under "More options".
    OfferClassifyState *form() const { return m_form; }
    const OfferClassifyFields &fields() const { return m_form->fields(); }

    // ---- view state ----
    const QString &productID() const { return m_productID; }
    const QString &poolID() const { return m_poolID; }
    bool publishToWebsite() const { return m_publishToWebsite; }
    qint64 webCount() const { return m_webCount; }
    bool initialized() const { return m_initialized; }
    bool submitting() const { return m_submitting; }
    bool needsExpiration() const { return m_needsExpiration; }
    bool moreOptions() const { return m_moreOptions; }
    bool checkingApple() const { return m_checkingApple; }
    QUuid checkID() const { return m_checkID; }
    bool confirmedEnvironment() const { return m_confirmedEnvironment; }
    bool confirmedCodeKind() const { return m_confirmedCodeKind; }
    const std::optional<WharfenAppleBatchVerification> &appleVerification() const { return m_appleVerification; }
    const std::optional<QString> &appleCheckMessage() const { return m_appleCheckMessage; }
    const std::optional<PurchasePrefill> &purchasePrefill() const { return m_purchasePrefill; }

    // ---- derived ----
    bool isPending() const;
    qint64 unusedCount() const;
    std::optional<QString> fileBatchID() const;
    bool isCodesOnly() const;
    WharfenPromoDetails details() const { return m_form->details(); }
    std::optional<WharfenPromoProduct> selectedProduct() const;
    bool needsCodeKindChoice() const;
    bool needsEnvironmentChoice() const;
    bool isSavedImportWithoutApp() const;
    bool needsPurchaseChoice() const;
    QString purchaseSummaryText() const;
    bool canImport() const;
    bool isBusy() const;
    bool canDismiss() const { return !isBusy(); }
    Face face() const;
    QString importLabel() const;
    QString cancelLabel() const;
    QString messageLine() const;
    bool isRedeemableNow() const;

    // ---- what the rows show ----
    AppRow appRow() const;
    // The fixed or saved app's name.
    QString appName() const;
    ChoiceRows appRows() const;
    bool appPickerEnabled() const;
    bool showsCodesOnlyBlock() const;
    bool showsEnvironmentPicker() const;
    QString environmentChoice() const;
    static ChoiceRows environmentChoiceRows();
    QString codeKindChoice() const;
    static ChoiceRows codeKindChoiceRows();
    bool showsCheckAgain() const;
    bool checkAgainEnabled() const;
    bool showsExpirationField() const;
    bool nameEnabled() const { return !isPending(); }
    bool promoPageEnabled() const;
    qint64 webCountMaximum() const;
    QStringList promoPageCaptions() const;
    // Offer rows for the chosen app, empty without one.
    ChoiceRows offerRows() const;
    bool showsRestart() const;
    // The sheet's minimum and ideal heights follow "More options".
    int idealHeight() const { return m_moreOptions ? 680 : 480; }

    // ---- operations ----
    // The sheet appeared: initializes once and starts the automatic check.
    void appeared();
    // The sheet closed: the automatic check ends with it.
    void disappeared();
    void initializeFromOffer();
    void chooseApp(const QString &productID);
    void chooseOffer(const QString &offerID);
    void chooseEnvironment(const QString &environment);
    void chooseCodeKind(const QString &codeKind);
    void chooseProductKind(const QString &kind);
    void setName(const QString &name);
    void setExpiration(const QString &text);
    void setPublishToWebsite(bool on);
    void setWebCount(qint64 count);
    void setMoreOptions(bool expanded);
    void applyExistingOfferPurchase(const WharfenPromoPool &existing);
    WharfenPromoDetails purchaseDetailsWithoutPrefill() const;
    void applyPurchaseDetails(const WharfenPromoDetails &details);
    // "Check Again": a task of its own, not ended by the sheet.
    void checkAgain();
    QCoro::Task<void> checkAppleBatch(QString productID, QString batchID, CancellationToken token = {});
    QCoro::Task<void> autoCheckAppleBatch(CancellationToken token = {});
    // Done / Retry / Check Saved Import: the task is not tied to the sheet.
    QCoro::Task<bool> importCodes();
    // Cancel / Close.
    void cancel();
    void restartReview();

    static OfferClassifyFields fieldsFromDetails(const WharfenPromoDetails &details, const QString &name);

Q_SIGNALS:
    void changed();
    // The sheet should close (after a publication and its sync, or a cancel).
    void dismissRequested();

private:
    void setFields(const OfferClassifyFields &fields);
    void setPublishToWebsiteValue(bool on);
    void detailsChanged(const WharfenPromoDetails &details);
    void promoPageToggled(bool on);
    void undoPrefill();
    void restartAutomaticCheck();
    QDateTime now() const;
    void notify() { Q_EMIT changed(); }

    QPointer<WharfenSyncController> m_sync;
    OperationError m_error{m_sync.data()};
    QPointer<PromoOffer> m_offer;
    std::optional<QString> m_preferredProductID;
    std::optional<ImportDraft> m_importReview;
    std::optional<QString> m_appDownloadProductID;
    OfferClassifyState *m_form;

    QString m_productID;
    QString m_poolID = newOffer;
    bool m_publishToWebsite = false;
    qint64 m_webCount = 0;
    bool m_initialized = false;
    bool m_submitting = false;
    bool m_needsExpiration = false;
    bool m_moreOptions = false;
    bool m_checkingApple = false;
    QUuid m_checkID = QUuid::createUuid();
    bool m_confirmedEnvironment = false;
    bool m_confirmedCodeKind = false;
    std::optional<WharfenAppleBatchVerification> m_appleVerification;
    std::optional<QString> m_appleCheckMessage;
    std::optional<PurchasePrefill> m_purchasePrefill;

    WharfenPromoDetails m_lastDetails;
    kit::KeyedTask m_autoCheck;
    bool m_appeared = false;
};

} // namespace kippet::offers
