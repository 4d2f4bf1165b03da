// Publishing a saved import: the checks a publication starts with, the
// freezing of everything it will send into the offer's publication fields
// (saved in the library before the first request), and how a failed
// publication ends. The send phase is in SyncControllerPublicationSend.cpp.

#include "sync/SyncControllerPublicationSupport.h"

#include "api/WharfenPromoAPIError.h"
#include "library/import/PromoCSVParser.h"
#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"
#include "platform/text/Graphemes.h"
#include "sync/upload/ImportRequestBody.h"

#include <QPointer>
#include <QSet>

namespace kippet {

using memberauth::WharfenMemberSession;

namespace publication {

store::ModelContext *libraryContext(const PromoOffer *offer)
{
    if (!offer || !offer->modelContext())
        return nullptr;
    const auto state = offer->state();
    if (state != store::PersistentModel::State::Inserted && state != store::PersistentModel::State::Persisted)
        return nullptr;
    return offer->modelContext();
}

void saveLibrary(PromoOffer *offer)
{
    if (store::ModelContext *context = libraryContext(offer))
        context->save();
}

void saveLibraryIgnoringFailure(PromoOffer *offer)
{
    try {
        saveLibrary(offer);
    } catch (...) {
        // The flag stays in memory; the next attempt writes it again.
    }
}

[[noreturn]] void refuse(const QString &message, int status, const std::optional<QString> &code)
{
    throw WharfenPromoAPIError(status, message, code);
}

PromoOffer &alive(const QPointer<PromoOffer> &offer)
{
    // The library went away, or the import was cancelled while a request was
    // out: the publication stops here and has nothing to report.
    if (!libraryContext(offer.data()))
        throw StaleGenerationError();
    return *offer;
}

PromoOffer &stillFrozen(const QPointer<PromoOffer> &offer)
{
    PromoOffer &target = alive(offer);
    if (!target.hasPendingPublication())
        throw StaleGenerationError();
    return target;
}

void endPendingPublication(PromoOffer &offer)
{
    const QString empty(QLatin1String(""));
    offer.setPublicationPending(false);
    offer.setPublicationDetailsJSON(empty);
    offer.setPublicationCodesCSV(empty);
    offer.setPublicationExpectedRevision(empty);
    offer.setPublicationMetadataAttempted(false);
    offer.setPublicationImportAttempted(false);
    offer.setPublicationRejectedBeforeImport(false);
}

QString newClientOfferID()
{
    return QStringLiteral("promo_offer_") + uuid::newCompactLowerId();
}

} // namespace publication

using namespace publication;

namespace {

// Service codes that say the saved import no longer fits what the service
// holds: the publication must be reviewed again.
const QSet<QString> staleImportCodes{QStringLiteral("history_changed"), QStringLiteral("import_classification_changed"),
                                     QStringLiteral("import_target_deleted"), QStringLiteral("offer_deleted")};

std::optional<qint64> historyGeneration(const WharfenPromoProduct *product)
{
    if (!product || !product->importHistory)
        return std::nullopt;
    return product->importHistory->generation;
}

QString quoted(const QString &field)
{
    QString out = field;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

QString WharfenSyncController::frozenCodeRow(const OfferCode &code)
{
    return quoted(code.code()) + QLatin1Char(',') + quoted(code.redeemURL());
}

QString WharfenSyncController::frozenCodesCSV(const QList<OfferCode *> &codes)
{
    QString text = QStringLiteral("code,redeem-url\n");
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += frozenCodeRow(*codes[i]);
    }
    return text;
}

QCoro::Task<bool> WharfenSyncController::publishImport(PromoOffer *offer, QString productID,
                                                       std::optional<QString> offerID, QString name,
                                                       bool publishToWebsite, std::optional<qint64> webCodeCount)
{
    if (!offer || !m_session || !isReady() || m_isWorking || m_offlineStorageError)
        co_return false;
    if (offer->isPublished() && !offer->publicationPending())
        co_return false;

    const memberauth::WharfenMemberIdentity identity = m_session->identity;
    if (offer->stagedWorkspaceID() != identity.workspaceID || offer->stagedMemberID() != identity.memberID) {
        setErrorMessage(otherAccountImportMessage);
        co_return false;
    }
    if (offer->isPublished()
        && (offer->publishedWorkspaceID() != identity.workspaceID || offer->publishedMemberID() != identity.memberID)) {
        setErrorMessage(otherAccountPublicationMessage);
        co_return false;
    }
    if (!libraryContext(offer)) {
        setErrorMessage(unsavedImportMessage);
        co_return false;
    }
    const bool frozen = offer->hasPendingPublication();
    const bool appIsLive = findProduct(m_products, frozen ? offer->publishedProductID() : productID) != nullptr;
    // A started import of an app that left the live list may still be looked
    // up: the service may have completed it.
    if (!appIsLive
        && !(frozen && offer->publicationImportAttempted() && offer->publishedProductID() == productID)) {
        setErrorMessage(appNotLiveMessage);
        co_return false;
    }

    bool confirmed = false;
    bool *result = &confirmed;
    std::function<QCoro::Task<void>(Operation)> body = [=, this](Operation operation) {
        return publicationBody(operation, offer, productID, offerID, name, publishToWebsite, webCodeCount, appIsLive,
                               result);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    co_await std::move(running);
    co_return confirmed;
}

QCoro::Task<void> WharfenSyncController::publicationBody(Operation operation, PromoOffer *rawOffer, QString productID,
                                                         std::optional<QString> offerID, QString name,
                                                         bool publishToWebsite, std::optional<qint64> webCodeCount,
                                                         bool appIsLive, bool *confirmed)
{
    const QPointer<PromoOffer> offer(rawOffer);
    std::exception_ptr failure;
    bool sending = false;
    try {
        bool sendable = true;
        if (!rawOffer->hasPendingPublication()) {
            auto freezing =
                freezePublication(operation, rawOffer, productID, offerID, name, publishToWebsite, webCodeCount);
            sendable = co_await std::move(freezing);
        }
        if (sendable) {
            WharfenSyncController &self = operation.resume();
            sending = true;
            auto send = self.sendPublication(operation, &stillFrozen(offer), appIsLive);
            co_await std::move(send);
            *confirmed = true;
            // The notice says the inventory is synced: the live app list is
            // read again for the offer and the codes just imported. The import
            // stands whatever this reload meets; its failure is shown.
            WharfenSyncController &acknowledged = operation.resume();
            auto reloading = acknowledged.refreshCatalog(*acknowledged.session(), operation.generation());
            auto reporting = reportingFailure(operation, std::move(reloading));
            co_await std::move(reporting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // An offer cancelled meanwhile (deleted, or taken back for review) is
    // not marked.
    if (operation.isCurrent() && libraryContext(offer.data()) && (!sending || offer->hasPendingPublication())) {
        auto ending = operation.resume().endRefusedPublication(operation, offer.data(), failure);
        co_await std::move(ending);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<bool> WharfenSyncController::freezePublication(Operation operation, PromoOffer *rawOffer,
                                                           QString productID, std::optional<QString> offerID,
                                                           QString name, bool publishToWebsite,
                                                           std::optional<qint64> webCodeCount)
{
    const QPointer<PromoOffer> offer(rawOffer);
    WharfenSyncController *self = this;
    const bool regrownAtStart = rawOffer->publicationPending();

    // A published offer that gained codes still holds the request id of its
    // finished import; the service would answer that id with the earlier
    // result and never import the new codes. Its new import gets its own id
    // and its own reading of the used-code history.
    if (rawOffer->isPublished() && !rawOffer->importIntentID().isEmpty()) {
        rawOffer->setImportIntentID(uuid::newId());
        rawOffer->setImportResetGeneration(std::nullopt);
    }

    // The generation of the app's used-code history this import is checked
    // against; read once and kept with the import.
    if (!rawOffer->importIntentID().isEmpty() && !rawOffer->importResetGeneration()) {
        const QString historyApp = rawOffer->publicationPending() ? rawOffer->publishedProductID() : productID;
        std::optional<qint64> generation = historyGeneration(findProduct(m_products, historyApp));
        if (!generation) {
            const WharfenMemberSession session = *m_session;
            auto reloading = refreshCatalog(session, operation.generation());
            co_await std::move(reloading);
            self = &operation.resume();
            // Cancelled meanwhile: a published offer that gained codes keeps
            // them with no publication pending, and nothing is sent.
            if (regrownAtStart && !alive(offer).publicationPending())
                throw StaleGenerationError();
            generation = historyGeneration(findProduct(self->m_products, historyApp));
        }
        if (!generation || *generation < 0)
            refuse(syncBeforeImportMessage);
        alive(offer).setImportResetGeneration(*generation);
    }
    PromoOffer &target = alive(offer);

    const QString publicName = name.trimmed();
    if (publicName.isEmpty() || graphemeCount(publicName) > publicNameLimit)
        refuse(publicNameMessage);

    const QList<OfferCode *> codes = target.unusedCodes();
    if (codes.isEmpty())
        co_return false;
    const qint64 codeCount = codes.size();

    std::optional<WharfenPromoDetails> details = target.details();
    if (!details)
        details = target.classifyFields().promoDetails();
    if (const std::optional<QString> problem = details->validationMessage())
        refuse(*problem);

    if (details->codeKind == QStringLiteral("custom")) {
        QSet<QString> distinct;
        for (const OfferCode *code : codes)
            distinct.insert(code->code());
        if (distinct.size() != 1)
            refuse(reusableCodeMessage);
    }

    // Codes the user chose to keep off the Promo Page never go public: with
    // no count given, keeping them private means none.
    const qint64 promoPageCount = webCodeCount ? *webCodeCount : publishToWebsite ? codeCount : 0;
    if (promoPageCount >= 1 && !details->isRedeemableNow(self->clock().now()))
        refuse(details->environment == QStringLiteral("sandbox") ? sandboxPromoPageMessage
                                                                 : expiredPromoPageMessage);

    const bool regrown = target.publicationPending();
    const QString targetApp = regrown ? target.publishedProductID() : productID;
    const QString targetOffer = regrown ? target.publishedOfferID() : offerID.value_or(newClientOfferID());

    if (promoPageCount < 0 || promoPageCount > promoPageCodeLimit || promoPageCount > codeCount)
        refuse(promoPageQuantityMessage);

    const QString codesCSV = frozenCodesCSV(codes);
    const QString appleBatchID = target.importIntentID().isEmpty()
                                     ? QString()
                                     : PromoCSVParser::offerID(target.sourceFilename()).value_or(QString());
    const QJsonObject body = makeImportRequestBody(targetOffer, codesCSV, promoPageCount != 0, promoPageCount,
                                                   appleBatchID, target.importIntentID(),
                                                   target.importResetGeneration());
    checkImportRequestSize(codesCSV, body);

    QString expectedRevision;
    if (const WharfenPromoProduct *product = findProduct(self->m_products, targetApp);
        product && !product->offers.isEmpty())
        expectedRevision = product->offers.first().detailsUpdatedAt.value_or(QString());
    const QString detailsJSON = QString::fromUtf8(json::encodeBytes(*details));

    const memberauth::WharfenMemberIdentity identity = self->session()->identity;
    target.setPublishedWorkspaceID(identity.workspaceID);
    target.setPublishedMemberID(identity.memberID);
    target.setPublishedProductID(targetApp);
    target.setPublishedOfferID(targetOffer);
    if (!regrown)
        target.setPublicationCreatesPool(!offerID.has_value());
    target.setPublicationWebCodeCount(promoPageCount);
    target.setPublicationWebsite(promoPageCount != 0);
    target.setPublicationPoolName(publicName);
    target.setPublicationExpectedRevision(expectedRevision);
    target.setPublicationCodesCSV(codesCSV);
    target.setPublicationMetadataAttempted(false);
    target.setPublicationImportAttempted(false);
    target.setPublicationRejectedBeforeImport(false);
    target.setPublicationDetailsJSON(detailsJSON);
    target.setPublicationAppleBatchID(appleBatchID);
    target.setPublicationPending(true);
    saveLibrary(&target);
    co_return true;
}

QCoro::Task<void> WharfenSyncController::endRefusedPublication(Operation operation, PromoOffer *rawOffer,
                                                               std::exception_ptr error)
{
    const QPointer<PromoOffer> offer(rawOffer);
    int status = 0;
    QString code;
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        status = e.status;
        code = e.code.value_or(QString());
    } catch (...) {
        co_return;
    }

    if (status == 409 && staleImportCodes.contains(code)) {
        rawOffer->setPublicationImportAttempted(false);
        rawOffer->setPublicationRejectedBeforeImport(true);
        saveLibraryIgnoringFailure(rawOffer);
        if (m_session) {
            const WharfenMemberSession session = *m_session;
            try {
                auto reloading = refreshCatalog(session, operation.generation());
                co_await std::move(reloading);
            } catch (...) {
                // The refusal is what the user sees; a failed reload waits
                // for the next sync.
            }
        }
        if (!operation.isCurrent() || !libraryContext(offer.data()))
            co_return;
    }
    if (!offer->publicationImportAttempted() && (status == 409 || status == 400)
        && code != QStringLiteral("import_conflict")) {
        offer->setPublicationRejectedBeforeImport(true);
        saveLibraryIgnoringFailure(offer.data());
    }
}

} // namespace kippet
