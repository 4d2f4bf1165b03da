/*
 * Holds the state behind a sheet that publishes one offer's codes to a chosen app and pool, and
 * answers what the sheet should show and allow. The classification lives in a child form object;
 * edits go through setFields, and the form's changed signal leads back to detailsChanged and
 * notify. The first appearance fills in the app, pool, name and web count, then may start a check
 * of the code batch that can overwrite the fields. A pending publication freezes most of this, so
 * nearly every decision asks isPending first. Importing hands a snapshot of the choices to the
 * sync controller.
 */
#include "views/offers/PublishSheetState.h"

#include "api/livelist/LiveListDerived.h"
#include "api/livelist/OfferRules.h"
#include "library/import/PromoCSVParser.h"
#include "library/models/LibraryModels.h"
#include "library/offer/OfferDates.h"
#include "platform/json/JsonRecord.h"
#include "sync/WharfenSyncController.h"

#include <QJsonDocument>

#include <algorithm>

namespace kippet::offers {

namespace {

const QString unassignedApp = QStringLiteral("unassigned");
const QString sandboxCodes = QStringLiteral("sandbox");
const QString productionCodes = QStringLiteral("production");

} // namespace

QString priceText(double value)
{
    return shortestDecimalText(value);
}

PublishSheetState::PublishSheetState(PublishSheetInputs inputs, QObject *parent)
    : QObject(parent)
    , m_sync(inputs.sync)
    , m_offer(inputs.offer)
    , m_preferredProductID(std::move(inputs.preferredProductID))
    , m_importReview(std::move(inputs.importReview))
    , m_appDownloadProductID(std::move(inputs.appDownloadProductID))
{
    // The inputs already depend on the offer: unusedCount and isPending read m_offer, which the
    // initializer list has set by now. Without an offer they give 0 and false.
    ClassifyInputs form;
    form.codeCount = unusedCount();
    form.appCount = 1;
    form.codeOptionsLocked = isPending();
    form.expirationLocked = isPending();
    form.showPublicName = false;
    form.requireExpiration = true;
    m_form = new OfferClassifyState(form, {}, this);
    m_lastDetails = m_form->details();
    connect(this, &PublishSheetState::changed, this, [this] {
        // A saved publication locks the code options and the expiry.
        ClassifyInputs inputs = m_form->inputs();
        inputs.codeCount = unusedCount();
        inputs.codeOptionsLocked = inputs.expirationLocked = isPending();
        m_form->setInputs(inputs);
    });
    connect(m_form, &OfferClassifyState::changed, this, [this] {
        // The form also changes in ways that leave the details equal, so the reactions run only on
        // a real difference. m_lastDetails is stored before detailsChanged runs, so that a nested
        // form change is compared with the new details and not handled twice.
        const WharfenPromoDetails now = m_form->details();
        if (now != m_lastDetails) {
            m_lastDetails = now;
            detailsChanged(now);
        }
        notify();
    });
    if (m_sync) {
        connect(m_sync, &WharfenSyncController::productsChanged, this, &PublishSheetState::notify);
        connect(m_sync, &WharfenSyncController::isWorkingChanged, this, &PublishSheetState::notify);
        connect(m_sync, &WharfenSyncController::policyChanged, this, &PublishSheetState::notify);
    }
    connect(&m_error, &OperationError::changed, this, &PublishSheetState::notify);
    if (m_offer) {
        connect(m_offer, &PromoOffer::publicationPendingChanged, this, &PublishSheetState::notify);
        connect(m_offer, &PromoOffer::publicationImportAttemptedChanged, this, &PublishSheetState::notify);
        connect(m_offer, &PromoOffer::publicationRejectedBeforeImportChanged, this, &PublishSheetState::notify);
        connect(m_offer, &PromoOffer::publicationDetailsJSONChanged, this, &PublishSheetState::notify);
        connect(m_offer, &PromoOffer::importIntentIDChanged, this, &PublishSheetState::notify);
    }
}

PublishSheetState::~PublishSheetState() = default;

QDateTime PublishSheetState::now() const
{
    // Expiry is judged by the sync controller's clock when there is one, so the sheet and the
    // controller agree on the time.
    return m_sync ? m_sync->clock().now() : QDateTime::currentDateTimeUtc();
}

// ---- derived ----

bool PublishSheetState::isPending() const
{
    return m_offer && m_offer->hasPendingPublication();
}

qint64 PublishSheetState::unusedCount() const
{
    return m_offer ? m_offer->unusedCodeCount() : 0;
}

std::optional<QString> PublishSheetState::fileBatchID() const
{
    return m_offer ? PromoCSVParser::offerID(m_offer->sourceFilename()) : std::nullopt;
}

bool PublishSheetState::isCodesOnly() const
{
    // True only when fileBatchID has a value too: the offer carries the unassigned marker as its
    // app, and its file name yields a batch id to look up.
    return m_offer && m_offer->adamId() == unassignedApp && fileBatchID().has_value();
}

std::optional<WharfenPromoProduct> PublishSheetState::selectedProduct() const
{
    // The product is searched by id at each call, so a refreshed product list takes effect at
    // once. An empty id, or a product that has left the list, gives nullopt, which blocks
    // canImport except for a saved import without its app.
    if (!m_sync)
        return std::nullopt;
    for (const WharfenPromoProduct &product : m_sync->products()) {
        if (product.id == m_productID)
            return product;
    }
    return std::nullopt;
}

bool PublishSheetState::needsCodeKindChoice() const
{
    // Only a single unused code leaves open whether it is one-time or reusable; with two or more
    // the question is not asked. The checks below drop it as well when the app type, the sandbox,
    // the file name or the import hints already settle it. The user's answer is not considered
    // here, so canImport tests m_confirmedCodeKind separately.
    if (!m_offer || isPending() || unusedCount() != 1)
        return false;
    if (m_offer->classifyFields().productKind == AppleIAPType::app || fields().productKind == AppleIAPType::app)
        return false;
    if (details().environment == sandboxCodes || m_appDownloadProductID)
        return false;
    if (m_offer->sourceFilename().startsWith(QStringLiteral("Manual-")))
        return false;
    if (m_importReview && m_importReview->parsed.classificationHints.codeKind)
        return false;
    return !fileBatchID();
}

bool PublishSheetState::needsEnvironmentChoice() const
{
    // Unlike needsCodeKindChoice, this includes the user's confirmation and turns false once it is
    // given.
    return !isPending() && isCodesOnly() && (!m_appleVerification || !m_appleVerification->environment)
        && !m_confirmedEnvironment;
}

bool PublishSheetState::isSavedImportWithoutApp() const
{
    // isPending is tested before m_offer is dereferenced, because it is false when there is no
    // offer.
    return !selectedProduct() && isPending() && m_offer->publicationImportAttempted()
        && !m_offer->importIntentID().isEmpty();
}

bool PublishSheetState::needsPurchaseChoice() const
{
    return !isPending() && (!fields().productKind || fields().productKind == AppleIAPType::unspecified);
}

QString PublishSheetState::purchaseSummaryText() const
{
    QStringList parts{fields().productKind ? title(*fields().productKind)
                                           : QStringLiteral("Purchase type not specified")};
    const QString expiry = fields().expirationText();
    if (!expiry.isEmpty())
        parts.append(QStringLiteral("Expires ") + expirationDisplayText(expiry));
    return parts.join(QStringLiteral(" \u00b7 "));
}

bool PublishSheetState::isBusy() const
{
    return m_submitting || m_checkingApple || (m_sync && m_sync->isWorking());
}

bool PublishSheetState::isRedeemableNow() const
{
    return details().isRedeemableNow(now());
}

bool PublishSheetState::canImport() const
{
    // The order matters. Missing answers, a running operation and a missing app block even a
    // pending publication, while the field, code count and website checks further down apply only
    // to a fresh one.
    if (m_submitting || m_checkingApple)
        return false;
    if (needsCodeKindChoice() && !m_confirmedCodeKind)
        return false;
    if (needsEnvironmentChoice())
        return false;
    if (!m_sync || m_sync->isWorking())
        return false;
    if (!selectedProduct() && !isSavedImportWithoutApp())
        return false;
    if (isPending())
        return true; // the saved publication is resumed as it was saved
    if (fields().validationMessage() || details().validationMessage())
        return false;
    // A custom code is one reusable code, so the import must hold exactly one unused code.
    if (fields().codeKind == QStringLiteral("custom") && unusedCount() != 1)
        return false;
    // The upper bound equals webCountMaximum: with 5 unused codes the count may be 1 to 5, and
    // with none it is still 1. Codes that cannot be redeemed now may not go to the website at all.
    if (m_publishToWebsite
        && (!isRedeemableNow() || m_webCount < 1 || m_webCount > std::max<qint64>(unusedCount(), 1)))
        return false;
    return true;
}

PublishSheetState::Face PublishSheetState::face() const
{
    // This case is a special form of pending, so it must be tested before isPending or it would
    // not be reached.
    if (isSavedImportWithoutApp())
        return Face::savedWithoutApp;
    if (isPending())
        return Face::pending;
    if (showsRestart())
        return Face::rejectedBeforeImport;
    return Face::fresh;
}

QString PublishSheetState::importLabel() const
{
    if (m_submitting)
        return isSavedImportWithoutApp() ? QStringLiteral("Checking\u2026") : QStringLiteral("Importing\u2026");
    if (isSavedImportWithoutApp())
        return QStringLiteral("Check Saved Import");
    return isPending() ? QStringLiteral("Retry") : QStringLiteral("Done");
}

QString PublishSheetState::cancelLabel() const
{
    return m_offer && m_offer->publicationImportAttempted() ? QStringLiteral("Close") : QStringLiteral("Cancel");
}

QString PublishSheetState::messageLine() const
{
    // An operation error outranks the validation messages. Those stay quiet until the first values
    // are in and a name is entered, so an untouched form does not open with a complaint.
    if (const OptionalText &error = m_error.message())
        return *error;
    if (!m_initialized || fields().name.isEmpty() || isPending())
        return {};
    if (const auto message = fields().validationMessage())
        return *message;
    return details().validationMessage().value_or(QString());
}

// ---- rows ----

PublishSheetState::AppRow PublishSheetState::appRow() const
{
    if (const auto product = selectedProduct(); product && m_offer) {
        const CataloguedApp *app = m_offer->app();
        // The app cannot be changed here when the selected product matches the offer's own app,
        // when both lack a store id, or when a publication is pending. Otherwise the row falls
        // through to the saved import or the picker.
        if ((app && product->appStoreId == app->adamId()) || (!app && !product->appStoreId)
            || m_offer->publicationPending())
            return AppRow::fixed;
    }
    if (isSavedImportWithoutApp())
        return AppRow::savedWithoutApp;
    return AppRow::picker;
}

QString PublishSheetState::appName() const
{
    if (const auto product = selectedProduct())
        return product->name;
    if (m_offer && m_offer->app())
        return m_offer->app()->displayName();
    return QStringLiteral("Previously selected app");
}

ChoiceRows PublishSheetState::appRows() const
{
    // The empty id stands for no choice and equals an empty m_productID, so the picker rests on
    // this row until an app is chosen.
    ChoiceRows rows{{QStringLiteral("Choose an app"), QString()}};
    if (m_sync) {
        for (const WharfenPromoProduct &product : m_sync->products())
            rows.append({product.name, product.id});
    }
    return rows;
}

bool PublishSheetState::appPickerEnabled() const
{
    return !(m_offer && m_offer->publicationPending());
}

bool PublishSheetState::showsCodesOnlyBlock() const
{
    return isCodesOnly() && !isPending();
}

bool PublishSheetState::showsEnvironmentPicker() const
{
    return showsCodesOnlyBlock() && !m_productID.isEmpty() && !m_checkingApple
        && (!m_appleVerification || !m_appleVerification->environment);
}

QString PublishSheetState::environmentChoice() const
{
    // The fields may hold an environment the user has not confirmed. Returning an empty string
    // until then keeps the picker on its placeholder row; codeKindChoice works the same way.
    return m_confirmedEnvironment ? fields().environment : QString();
}

ChoiceRows PublishSheetState::environmentChoiceRows()
{
    return {{QStringLiteral("Choose an environment"), QString()},
            {QStringLiteral("Sandbox \u00b7 Test Only"), sandboxCodes},
            {QStringLiteral("Production"), productionCodes}};
}

QString PublishSheetState::codeKindChoice() const
{
    return m_confirmedCodeKind ? fields().codeKind : QString();
}

ChoiceRows PublishSheetState::codeKindChoiceRows()
{
    return {{QStringLiteral("Choose how it redeems"), QString()},
            {QStringLiteral("One-time code"), QStringLiteral("oneTime")},
            {QStringLiteral("Reusable custom code"), QStringLiteral("custom")}};
}

bool PublishSheetState::showsCheckAgain() const
{
    return !isPending() && selectedProduct() && fileBatchID();
}

bool PublishSheetState::checkAgainEnabled() const
{
    return !isBusy();
}

bool PublishSheetState::showsExpirationField() const
{
    return !isPending() && m_needsExpiration;
}

bool PublishSheetState::promoPageEnabled() const
{
    return !isPending() && isRedeemableNow();
}

qint64 PublishSheetState::webCountMaximum() const
{
    return std::max<qint64>(unusedCount(), 1);
}

QStringList PublishSheetState::promoPageCaptions() const
{
    const bool redeemable = isRedeemableNow();
    QStringList captions;
    if (m_publishToWebsite)
        captions.append(sharedCaption);
    else if (redeemable)
        captions.append(QStringLiteral("Private for your devices. You can add codes to your Wharfen Promo Page later."));
    else
        captions.append(QStringLiteral("Private for your devices."));
    // Codes that are not redeemable and not sandbox codes are described as expired.
    if (!redeemable)
        captions.append(details().environment == sandboxCodes ? QStringLiteral("Sandbox codes are test-only.")
                                                         : QStringLiteral("Expired codes stay private."));
    return captions;
}

ChoiceRows PublishSheetState::offerRows() const
{
    const auto product = selectedProduct();
    if (!product)
        return {};
    ChoiceRows rows{{QStringLiteral("New offer"), newOffer}};
    // The offers the rest of the app shows; a chosen offer that is hidden
    // stays choosable.
    const QList<WharfenPromoPool> visible = visibleOffers(*product, m_sync ? m_sync->handoffs() : QList<WharfenHandoff>{});
    std::optional<WharfenPromoPool> chosenHidden;
    for (const WharfenPromoPool &pool : product->offers) {
        const bool shown = std::any_of(visible.begin(), visible.end(),
                                       [&](const WharfenPromoPool &v) { return v.id == pool.id; });
        // If the chosen pool is filtered out of the visible ones, it is remembered and listed
        // directly after New offer. Without its row the picker would have nothing that matches
        // m_poolID.
        if (!shown && pool.id == m_poolID)
            chosenHidden = pool;
    }
    if (chosenHidden)
        rows.append({chosenHidden->name, chosenHidden->id});
    for (const WharfenPromoPool &pool : visible)
        rows.append({pool.name, pool.id});
    return rows;
}

bool PublishSheetState::showsRestart() const
{
    return m_offer && m_offer->publicationRejectedBeforeImport() && !m_offer->publicationImportAttempted();
}

// ---- form changes ----

void PublishSheetState::setFields(const OfferClassifyFields &fields)
{
    m_form->setFields(fields); // reactions and the change signal follow from the form
}

void PublishSheetState::detailsChanged(const WharfenPromoDetails &details)
{
    // A pending publication keeps its saved website choice and expiry, whatever the details now
    // say.
    if (isPending())
        return;
    if (!details.isRedeemableNow(now()))
        setPublishToWebsiteValue(false);
    // Once shown, the expiry field stays.
    if (details.requiresExpiration() && details.missingExpirationMessage())
        m_needsExpiration = true;
}

void PublishSheetState::setPublishToWebsiteValue(bool on)
{
    if (m_publishToWebsite == on)
        return;
    m_publishToWebsite = on;
    // The count is filled in before notify, so listeners do not see the page switched on with a
    // count of 0.
    promoPageToggled(on);
    notify();
}

void PublishSheetState::promoPageToggled(bool on)
{
    // A count that is already above zero is kept when the page is switched off and on again.
    if (!on || m_webCount > 0 || isPending())
        return;
    const qint64 defaults = m_sync && m_sync->policy() ? m_sync->policy()->defaultWebCodes : 0;
    // At least one code is proposed, but no more than exist. With 10 unused codes a default of 25
    // gives 10, and a missing or zero default gives 1. With no unused codes the result is 0, which
    // canImport refuses while the page is on.
    m_webCount = std::min(unusedCount(), std::max<qint64>(1, defaults));
}

void PublishSheetState::setPublishToWebsite(bool on)
{
    // Switching off is allowed at any time; switching on needs a fresh publication whose codes can
    // be redeemed now. detailsChanged calls setPublishToWebsiteValue directly.
    if (on && !promoPageEnabled())
        return;
    setPublishToWebsiteValue(on);
}

void PublishSheetState::setWebCount(qint64 count)
{
    if (m_webCount == count)
        return;
    // The count is stored as given, without clamping; canImport rejects a value outside the range.
    m_webCount = count;
    notify();
}

void PublishSheetState::setMoreOptions(bool expanded)
{
    if (m_moreOptions == expanded)
        return;
    m_moreOptions = expanded;
    m_form->setShown(expanded);
    notify();
}

void PublishSheetState::setName(const QString &name)
{
    if (!isPending())
        m_form->setName(name);
}

void PublishSheetState::setExpiration(const QString &text)
{
    m_form->setExpiration(text);
}

void PublishSheetState::chooseEnvironment(const QString &environment)
{
    OfferClassifyFields next = fields();
    next.environment = environment;
    // The confirmation is set before setFields, because the form's change signal makes listeners
    // read needsEnvironmentChoice. The page is switched off with either environment, so the user
    // has to switch it on again.
    m_confirmedEnvironment = true;
    m_publishToWebsite = false;
    setFields(next);
    notify();
}

void PublishSheetState::chooseCodeKind(const QString &codeKind)
{
    OfferClassifyFields next = fields();
    next.codeKind = codeKind;
    // Going back to the placeholder row passes an empty kind and withdraws the confirmation.
    m_confirmedCodeKind = !codeKind.isEmpty();
    setFields(next);
    notify();
}

void PublishSheetState::chooseProductKind(const QString &kind)
{
    OfferClassifyFields next = fields();
    // An unknown raw value becomes unspecified, which needsPurchaseChoice treats as not chosen.
    next.setProductKind(fromRawValue<AppleIAPType>(kind).value_or(AppleIAPType::unspecified));
    setFields(next);
}

OfferClassifyFields PublishSheetState::fieldsFromDetails(const WharfenPromoDetails &details, const QString &name)
{
    OfferClassifyFields fields;
    fields.name = name;
    // Missing optional values turn into empty text. A raw value that is not recognised gives an
    // unspecified product kind, but no value at all for the subscription duration and offer kind.
    fields.productKind = fromRawValue<AppleIAPType>(details.productKind).value_or(AppleIAPType::unspecified);
    fields.subscriptionDuration = details.subscriptionDuration
        ? fromRawValue<AppleSubscriptionDuration>(*details.subscriptionDuration)
        : std::nullopt;
    fields.offerKind = details.offerKind ? fromRawValue<AppleOfferKind>(*details.offerKind) : std::nullopt;
    fields.offerDuration = details.offerDuration;
    fields.originalPriceText = details.originalPrice ? priceText(*details.originalPrice) : QString();
    fields.dealPriceText = details.dealPrice ? priceText(*details.dealPrice) : QString();
    fields.referenceName = details.referenceName.value_or(QString());
    fields.iapName = details.iapName.value_or(QString());
    fields.iapProductId = details.iapProductId.value_or(QString());
    fields.currencyCode = details.currencyCode.value_or(QString());
    fields.expiresOn = details.expiresOn.value_or(QString());
    fields.codeKind = details.codeKind;
    fields.environment = details.environment;
    if (details.customerEligibility)
        fields.customerEligibility = QSet<QString>(details.customerEligibility->begin(), details.customerEligibility->end());
    // The codes become one editable line: US and GB give "US, GB".
    fields.territoryCodesText = details.territoryCodes ? details.territoryCodes->join(QStringLiteral(", ")) : QString();
    fields.redemptionLimitText = details.redemptionLimit ? QString::number(*details.redemptionLimit) : QString();
    fields.autoRenewEnabled = details.autoRenewEnabled;
    fields.introOfferEligibility = details.introOfferEligibility;
    return fields;
}

// ---- initial values and offer choice ----

void PublishSheetState::appeared()
{
    // The first appearance does all the work and later ones do nothing. The order below is needed:
    // restartAutomaticCheck returns early unless m_appeared is set, and autoCheckAppleBatch needs
    // m_initialized and the product chosen by initializeFromOffer.
    if (m_appeared)
        return;
    m_appeared = true;
    initializeFromOffer();
    restartAutomaticCheck();
}

void PublishSheetState::disappeared()
{
    // Only the automatic check is cancelled. Its answer is then dropped when it arrives, since
    // checkAppleBatch tests the token; a check started by checkAgain runs without this token.
    m_autoCheck.cancel();
}

void PublishSheetState::initializeFromOffer()
{
    if (m_initialized || !m_offer)
        return;
    PromoOffer *offer = m_offer;
    if (m_sync)
        m_sync->setErrorMessage(std::nullopt);
    m_appleVerification = m_importReview ? m_importReview->appleVerification : std::nullopt;
    if (m_importReview && m_importReview->lookupUnavailable)
        m_appleCheckMessage = m_importReview->appleLookupMessage.value_or(lookupUnavailableMessage);
    // The offer's stored classification goes in first, because the pool matching and the
    // redeemable test below read details from the form.
    setFields(offer->classifyFields());

    // Each path ends here, after the fields have settled. Until m_initialized is set, validation
    // messages and the automatic check are held back.
    const auto finish = [this] {
        const WharfenPromoDetails promo = details();
        m_needsExpiration = promo.requiresExpiration() && promo.missingExpirationMessage().has_value();
        m_initialized = true;
        notify();
    };

    if (offer->publicationPending()) {
        m_productID = offer->publishedProductID();
        m_poolID = offer->publishedOfferID();
        if (isPending()) {
            // A saved publication is shown as it was saved, with its own details and pool name. If
            // the JSON cannot be decoded, control falls out of the block and only the pool's name
            // and purchase data are tried.
            try {
                const auto saved = json::decode<WharfenPromoDetails>(offer->publicationDetailsJSON().toUtf8());
                setFields(fieldsFromDetails(saved, offer->publicationPoolName()));
                m_publishToWebsite = offer->publicationWebsite();
                // Without a saved count, a website publication is taken to cover all unused codes
                // and a private one none.
                m_webCount = offer->publicationWebCodeCount().value_or(offer->publicationWebsite() ? unusedCount() : 0);
                finish();
                return;
            } catch (...) {
                // Not decodable: the offer's stored classification stays.
            }
        }
        if (const auto product = selectedProduct()) {
            for (const WharfenPromoPool &pool : product->offers) {
                if (pool.id == m_poolID) {
                    OfferClassifyFields next = fields();
                    next.name = pool.name;
                    setFields(next);
                    applyExistingOfferPurchase(pool);
                    break;
                }
            }
        }
        finish();
        return;
    }

    // A batch that was never sent: choose the live app.
    const PromoProducts products = m_sync ? m_sync->products() : PromoProducts{};
    // The optional tells "nothing matched" apart from "deliberately empty", which matters for the
    // fallback to the preferred product below.
    std::optional<QString> chosen;
    const CataloguedApp *app = offer->app();
    for (const WharfenPromoProduct &product : products) {
        // An offer with an app needs a product with the same store id; an offer without one takes
        // the first product that has none either.
        if (app ? product.appStoreId == app->adamId() : !product.appStoreId) {
            chosen = product.id;
            break;
        }
    }
    if (!chosen) {
        for (const WharfenPromoProduct &product : products) {
            if (product.id == offer->importSuggestedProductID()) {
                chosen = product.id;
                break;
            }
        }
    }
    // Codes with no known app start with no selection. The empty string counts as a value, so
    // value_or below does not put the preferred product in its place.
    if (!chosen && isCodesOnly())
        chosen = QString();
    m_productID = chosen.value_or(m_preferredProductID.value_or(QString()));

    if (const auto product = selectedProduct()) {
        std::optional<WharfenPromoPool> existing;
        for (const WharfenPromoPool &pool : product->offers) {
            if (pool.id == offer->importSuggestedOfferID()) {
                existing = pool;
                break;
            }
        }
        // The pool suggested by the import comes first; matching by details is only the second
        // choice.
        if (!existing)
            existing = matchingPool(*product, details());
        if (existing) {
            m_poolID = existing->id;
            if (m_importReview && m_importReview->verifiedWithApple && existing->id == offer->importSuggestedOfferID()
                && existing->details)
                setFields(fieldsFromDetails(details().fillingMissingFields(*existing->details), fields().name));
            // A public name found in the imported file is kept; otherwise the pool's name replaces
            // the current one.
            if (!m_importReview || !m_importReview->parsed.classificationHints.publicName) {
                OfferClassifyFields next = fields();
                next.name = existing->name;
                setFields(next);
            }
            // This comes last because it takes the current fields as the original that undoPrefill
            // later returns to.
            applyExistingOfferPurchase(*existing);
        }
    }

    // The app-download product is used only if no other product is selected and the purchase type
    // is still open. It must also be in the product list, or selectedProduct would find nothing.
    if (m_appDownloadProductID && (m_productID.isEmpty() || m_productID == *m_appDownloadProductID)
        && (!fields().productKind || fields().productKind == AppleIAPType::unspecified)) {
        const bool listed = std::any_of(products.begin(), products.end(), [&](const WharfenPromoProduct &p) {
            return p.id == *m_appDownloadProductID;
        });
        if (listed) {
            m_productID = *m_appDownloadProductID;
            OfferClassifyFields next = fields();
            next.setProductKind(AppleIAPType::app);
            setFields(next);
        }
    }

    const qint64 defaults = m_sync && m_sync->policy() ? m_sync->policy()->defaultWebCodes : 0;
    // Here a default of 0 stays 0 and leaves the page off, while promoPageToggled would propose 1.
    // A default of 25 with 10 unused codes gives 10. The page is decided last, as it depends on
    // the final details and environment.
    m_webCount = std::min(defaults, unusedCount());
    m_publishToWebsite = m_webCount >= 1 && isRedeemableNow() && !needsEnvironmentChoice();
    finish();
}

void PublishSheetState::undoPrefill()
{
    if (isPending() || !m_purchasePrefill)
        return;
    // The original values must be worked out before the reset, since they are derived from
    // m_purchasePrefill.
    const WharfenPromoDetails original = purchaseDetailsWithoutPrefill();
    m_purchasePrefill.reset();
    applyPurchaseDetails(original);
}

void PublishSheetState::chooseApp(const QString &productID)
{
    // The prefill came from a pool of the previous app, so it is taken back before the selection
    // moves.
    undoPrefill();
    if (fileBatchID()) {
        // Everything learned from Apple belonged to the other app.
        m_purchasePrefill.reset();
        m_appleVerification.reset();
        m_appleCheckMessage.reset();
        m_confirmedEnvironment = false;
        m_publishToWebsite = false;
        m_checkingApple = false;
        // A new id makes a check that is still running stale: its answer is ignored, and it does
        // not clear the busy flag of a later check.
        m_checkID = QUuid::createUuid();
        if (m_offer)
            setFields(m_offer->classifyFields());
    }
    const bool changedApp = m_productID != productID;
    m_productID = productID;
    // Pool ids belong to one product, so the choice falls back to a new offer.
    m_poolID = newOffer;
    notify();
    if (changedApp)
        restartAutomaticCheck();
}

void PublishSheetState::chooseOffer(const QString &offerID)
{
    m_poolID = offerID;
    if (const auto product = selectedProduct()) {
        for (const WharfenPromoPool &pool : product->offers) {
            if (pool.id == offerID) {
                OfferClassifyFields next = fields();
                next.name = pool.name;
                setFields(next);
                applyExistingOfferPurchase(pool);
                notify();
                return;
            }
        }
    }
    // New offer, or an id the product does not have, removes the prefill but leaves the name as it
    // is.
    undoPrefill();
    notify();
}

void PublishSheetState::applyExistingOfferPurchase(const WharfenPromoPool &existing)
{
    if (isPending() || !existing.details) {
        undoPrefill();
        return;
    }
    // Starting from the values without the earlier prefill keeps prefills from piling up: choosing
    // pool A and then B fills B over the user's own values, not over those of A.
    const WharfenPromoDetails original = purchaseDetailsWithoutPrefill();
    const WharfenPromoDetails applied = original.prefilledPurchase(*existing.details);
    m_purchasePrefill = PurchasePrefill{original, applied};
    applyPurchaseDetails(applied);
}

WharfenPromoDetails PublishSheetState::purchaseDetailsWithoutPrefill() const
{
    WharfenPromoDetails result = details();
    if (!m_purchasePrefill)
        return result;
    const PurchasePrefill &prefill = *m_purchasePrefill;
    // A field goes back to its original only while it still holds the prefilled value. If the name
    // was empty and "Gold" was filled in, "Gold" becomes empty again, but an edit to "Gold Plus"
    // stays. The same test is made for each of the four purchase fields.
    if (result.productKind == prefill.applied.productKind)
        result.productKind = prefill.original.productKind;
    if (result.iapName == prefill.applied.iapName)
        result.iapName = prefill.original.iapName;
    if (result.iapProductId == prefill.applied.iapProductId)
        result.iapProductId = prefill.original.iapProductId;
    if (result.subscriptionDuration == prefill.applied.subscriptionDuration)
        result.subscriptionDuration = prefill.original.subscriptionDuration;
    return result;
}

void PublishSheetState::applyPurchaseDetails(const WharfenPromoDetails &details)
{
    OfferClassifyFields next = fields();
    next.productKind = fromRawValue<AppleIAPType>(details.productKind);
    next.iapName = details.iapName.value_or(QString());
    next.iapProductId = details.iapProductId.value_or(QString());
    next.subscriptionDuration = details.subscriptionDuration
        ? fromRawValue<AppleSubscriptionDuration>(*details.subscriptionDuration)
        : std::nullopt;
    setFields(next);
}

// ---- the Apple batch check ----

void PublishSheetState::restartAutomaticCheck()
{
    if (!m_appeared)
        return;
    const auto ticket = m_autoCheck.restart(m_productID);
    // The lambda takes its values as parameters, which are copied into the coroutine frame;
    // captures would end with the temporary lambda. The sheet may be destroyed during the wait, so
    // the pointer is tested before the ticket is finished.
    [](QPointer<PublishSheetState> self, kit::KeyedTask::Ticket ticket) -> QCoro::Task<void> {
        co_await self->autoCheckAppleBatch(ticket.token);
        if (self)
            self->m_autoCheck.finish(ticket);
    }(this, ticket);
}

QCoro::Task<void> PublishSheetState::autoCheckAppleBatch(CancellationToken token)
{
    const auto batch = fileBatchID();
    // The automatic check is for codes whose app is unassigned; checkAgain also serves offers that
    // have an app, as long as the file name yields a batch id.
    if (!m_initialized || isPending() || m_productID.isEmpty() || !isCodesOnly() || !batch)
        co_return;
    co_await checkAppleBatch(m_productID, *batch, token);
}

void PublishSheetState::checkAgain()
{
    const auto product = selectedProduct();
    const auto batch = fileBatchID();
    if (!product || !batch || !showsCheckAgain() || !checkAgainEnabled())
        return;
    checkAppleBatch(product->id, *batch);
}

QCoro::Task<void> PublishSheetState::checkAppleBatch(QString productID, QString batchID, CancellationToken token)
{
    QPointer<PublishSheetState> self(this);
    // The id marks this run as the latest. Both ids of the request are taken by value, since
    // m_productID can change while the coroutine is suspended.
    const QUuid check = QUuid::createUuid();
    m_checkID = check;
    m_checkingApple = true;
    notify();
    std::optional<WharfenBatchResolution> answer;
    if (QPointer<WharfenSyncController> sync = m_sync) {
        auto running = m_error.run([sync, productID, batchID] { return sync->resolveAppleBatch(productID, batchID); });
        answer = co_await std::move(running);
    }
    if (!self)
        co_return;
    // The answer counts only if the run was not cancelled or overtaken, the same app is still
    // selected and the call gave a result.
    if (!token.isCancelled() && m_checkID == check && m_productID == productID && answer) {
        m_appleVerification = answer->verification;
        if (!m_appleVerification && answer->match)
            m_appleVerification = answer->match->verification;
        OfferClassifyFields next = fields();
        // Only the two known environments are taken over; another value leaves the field as it
        // was. Sandbox also switches the website off.
        if (m_appleVerification && m_appleVerification->environment
            && (*m_appleVerification->environment == sandboxCodes || *m_appleVerification->environment == productionCodes)) {
            next.environment = *m_appleVerification->environment;
            if (next.environment == sandboxCodes)
                m_publishToWebsite = false;
        }
        // Without a match the environment just learned is still applied, and a message explains
        // the result.
        if (!answer->match) {
            m_appleCheckMessage = answer->message.value_or(notConfirmedMessage);
            setFields(next);
        } else {
            const WharfenBatchMatch &match = *answer->match;
            m_appleCheckMessage.reset();
            m_confirmedEnvironment = true;
            const auto merged = overlaidDetails(next.promoDetails(), match.details);
            if (!merged) {
                m_appleCheckMessage = unmergedMatchMessage;
                setFields(next);
            } else {
                std::optional<WharfenPromoPool> existing;
                // A pool is looked up only if none was chosen, so the match does not override the
                // user's choice.
                if (m_poolID == newOffer) {
                    if (const auto product = selectedProduct())
                        existing = matchingPool(*product, match.details);
                }
                // A name already entered wins, then the name of the existing pool, then the public
                // name of the match.
                QString name = next.name;
                if (name.trimmed().isEmpty())
                    name = existing ? existing->name : match.publicName;
                // The merged details become the new starting point. Keeping the old prefill would
                // let a later undo put back purchase values from before the match.
                m_purchasePrefill.reset();
                setFields(fieldsFromDetails(*merged, name));
                if (existing)
                    m_poolID = existing->id;
                const WharfenPromoDetails promo = details();
                m_needsExpiration = promo.requiresExpiration() && promo.missingExpirationMessage().has_value();
            }
        }
    }
    // A run that was overtaken leaves the flag alone, because it now belongs to the newer check or
    // was cleared by chooseApp.
    if (m_checkID == check)
        m_checkingApple = false;
    notify();
}

// ---- import, cancel, start again ----

QCoro::Task<bool> PublishSheetState::importCodes()
{
    if (!canImport() || !m_sync || !m_offer)
        co_return false;
    QPointer<PublishSheetState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    QPointer<PromoOffer> offer = m_offer;
    // The flag makes isBusy and canImport refuse a second import until both the publication and
    // the sync cycle after it are over.
    m_submitting = true;
    notify();
    // The marker for a new offer is turned into nullopt here, so the controller does not receive
    // it as a pool id.
    const std::optional<QString> offerID = m_poolID == newOffer ? std::nullopt : std::optional<QString>(m_poolID);
    const qint64 promoPageCount = m_publishToWebsite ? m_webCount : 0;
    // The fields and ids are captured by value, so what is sent is the state at this moment,
    // whatever changes during the wait.
    auto running = m_error.run([sync, offer, fields = fields(), productID = m_productID, offerID, promoPageCount] {
        return sync->saveAndPublishImport(offer, fields, productID, offerID, promoPageCount);
    });
    const bool published = co_await std::move(running);
    if (published && sync)
        co_await sync->syncCycle();
    // The sheet may be gone after the waits, so members are touched only if it still exists; the
    // result is returned either way.
    if (self) {
        m_submitting = false;
        notify();
        if (published)
            Q_EMIT dismissRequested();
    }
    co_return published;
}

void PublishSheetState::cancel()
{
    if (isBusy() || !m_sync || !m_offer)
        return;
    // The sheet asks to be closed only if the cancel succeeds; otherwise it stays open.
    if (m_error.runNow([this] { return m_sync->cancelImport(m_offer); }))
        Q_EMIT dismissRequested();
}

void PublishSheetState::restartReview()
{
    if (!m_sync || !m_offer || !m_error.runNow([this] { return m_sync->restartPublicationReview(m_offer); }))
        return;
    // After a successful restart the old pool is dropped and the further options are opened, so
    // the rejected classification can be edited before another try.
    m_poolID = newOffer;
    setMoreOptions(true);
    notify();
}

} // namespace kippet::offers

#include "moc_PublishSheetState.cpp"
