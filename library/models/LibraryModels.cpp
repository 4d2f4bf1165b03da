/*
 * Maps the three library records, apps, offers and codes, onto the object store. Each class
 * describes its attributes and relations once, and its accessors then refer to them by position:
 * the number given to writeField, toOne or toMany is the place where the entry was appended in the
 * description. Adding, removing or moving an entry therefore means renumbering the accessors
 * behind it. Full constructors fill the members directly, while setters go through writeField with
 * the matching change signal. librarySchema gathers the descriptions for the store.
 */
#include "library/models/LibraryModels.h"

namespace kippet {

// CataloguedApp

const store::EntityDescription &CataloguedApp::entityDescription()
{
    // Built on the first call and kept until the program ends, so the references and pointers
    // handed out stay valid. C++ runs this initialiser once, even with several threads.
    static const store::EntityDescription description = [] {
        store::EntityDescription e;
        e.name = QStringLiteral("CataloguedApp");
    {
        // The attribute is held in a local so that its unique flag can be set before it is
        // appended. adamId takes position 0 and identifies the app.
        auto a = store::attribute("adamId", &CataloguedApp::m_adamId);
        a.unique = true;
        e.attributes.append(a);
    }
    // Position 1, the number setName passes. The string is the stored name and the member pointer
    // says where the value lives, so the two must stay paired.
    e.attributes.append(store::attribute("name", &CataloguedApp::m_name));
    e.attributes.append(store::attribute("bundleId", &CataloguedApp::m_bundleId));
    e.attributes.append(store::attribute("artworkURL", &CataloguedApp::m_artworkURL));
    {
        // An external attribute is not simply read from the member: artworkData() calls
        // faultExternal with this position, 4, first. nullopt stands for an app without artwork.
        auto a = store::attribute("artworkData", &CataloguedApp::m_artworkData, std::optional<QByteArray>(std::nullopt));
        a.external = true;
        e.attributes.append(a);
    }
    e.attributes.append(store::attribute("updatedAt", &CataloguedApp::m_updatedAt));
    // To-many relations have their own numbering from 0: offers is 0 and codes is 1. The third
    // text names the relation on the other side, "app" in both PromoOffer and OfferCode. Cascade
    // means that deleting an app takes its offers and codes along.
    e.toMany.append({QStringLiteral("offers"), QStringLiteral("PromoOffer"), QStringLiteral("app"), store::DeleteRule::Cascade});
    e.toMany.append({QStringLiteral("codes"), QStringLiteral("OfferCode"), QStringLiteral("app"), store::DeleteRule::Cascade});
        // The factory is only stored here. Running it inside this initialiser would construct an
        // app, whose constructor calls entityDescription() again while the static is still being
        // built.
        e.create = [] { return static_cast<store::PersistentModel *>(new CataloguedApp()); };
        return e;
    }();
    return description;
}

// Makes a blank app tied to its description; the factory above uses this constructor, as does the
// full one below.
CataloguedApp::CataloguedApp()
    : store::PersistentModel(entityDescription())
{
}

CataloguedApp::CataloguedApp(const QString &adamId, const QString &name, const QString &bundleId, const QString &artworkURL,
                             const std::optional<QByteArray> &artworkData, const QDateTime &updatedAt)
    : CataloguedApp()
{
    // Plain assignment bypasses writeField, so building an object sends no change signals. The
    // constructor does not insert the app into a context either.
    m_adamId = adamId;
    m_name = name;
    m_bundleId = bundleId;
    m_artworkURL = artworkURL;
    m_artworkData = artworkData;
    m_updatedAt = updatedAt;
}

void CataloguedApp::setAdamId(const QString &value)
{
    // Position, member and signal must all belong to the same attribute. The compiler does not
    // notice a wrong number, only a member and value whose types disagree.
    writeField(0, m_adamId, value, &CataloguedApp::adamIdChanged);
}

void CataloguedApp::setName(const QString &value)
{
    writeField(1, m_name, value, &CataloguedApp::nameChanged);
}

void CataloguedApp::setBundleId(const QString &value)
{
    writeField(2, m_bundleId, value, &CataloguedApp::bundleIdChanged);
}

void CataloguedApp::setArtworkURL(const QString &value)
{
    writeField(3, m_artworkURL, value, &CataloguedApp::artworkURLChanged);
}

// Reading can have a cost the other getters do not suggest, since the bytes may first have to be
// brought in.
std::optional<QByteArray> CataloguedApp::artworkData() const
{
    // This has to come before the member is read, or the caller could get the value from before
    // the bytes were loaded.
    faultExternal(4);
    return m_artworkData;
}

void CataloguedApp::setArtworkData(const std::optional<QByteArray> &value)
{
    // Uses the same position 4 as the getter; both change together if the attribute moves.
    writeField(4, m_artworkData, value, &CataloguedApp::artworkDataChanged);
}

void CataloguedApp::setUpdatedAt(const QDateTime &value)
{
    writeField(5, m_updatedAt, value, &CataloguedApp::updatedAtChanged);
}

QList<PromoOffer *> CataloguedApp::offers() const
{
    // toMany gives base-class objects; relation 0 names PromoOffer as its target, which is what
    // makes this cast the right one.
    return castList<PromoOffer>(toMany(0));
}

QList<OfferCode *> CataloguedApp::codes() const
{
    return castList<OfferCode>(toMany(1));
}

// PromoOffer

const store::EntityDescription &PromoOffer::entityDescription()
{
    // Follows the same pattern as the app's description, with 36 attributes at positions 0 to 35,
    // one to-one relation and one to-many relation.
    static const store::EntityDescription description = [] {
        store::EntityDescription e;
        e.name = QStringLiteral("PromoOffer");
    {
        // Only identity is unique. adamId and offerKey are not, so the store description lets
        // several offers share either value.
        auto a = store::attribute("identity", &PromoOffer::m_identity);
        a.unique = true;
        e.attributes.append(a);
    }
    // The app's id is kept as text beside the "app" relation further down. They are separate
    // values, and setting one does not write the other.
    e.attributes.append(store::attribute("adamId", &PromoOffer::m_adamId));
    e.attributes.append(store::attribute("offerKey", &PromoOffer::m_offerKey));
    e.attributes.append(store::attribute("name", &PromoOffer::m_name));
    e.attributes.append(store::attribute("nameIsCustom", &PromoOffer::m_nameIsCustom));
    // From here on, attributes outside the basic import facts carry a third argument, a value of
    // their own type for "nothing there": empty text, false or nullopt. The kinds and the
    // subscription duration are stored as raw enum text, which classifyFields turns back into enum
    // values.
    e.attributes.append(store::attribute("productKind", &PromoOffer::m_productKind, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("subscriptionDuration", &PromoOffer::m_subscriptionDuration, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("offerKind", &PromoOffer::m_offerKind, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("offerDuration", &PromoOffer::m_offerDuration, QString(QString(QLatin1String("")))));
    // An optional price keeps "not known" apart from 0, the price of a free offer.
    e.attributes.append(store::attribute("originalPrice", &PromoOffer::m_originalPrice, std::optional<double>(std::nullopt)));
    e.attributes.append(store::attribute("dealPrice", &PromoOffer::m_dealPrice, std::optional<double>(std::nullopt)));
    e.attributes.append(store::attribute("sourceFilename", &PromoOffer::m_sourceFilename));
    e.attributes.append(store::attribute("importedAt", &PromoOffer::m_importedAt));
    // Holds the whole classification as JSON. The kind, duration and price columns above repeat
    // part of it and serve when this text is empty or unreadable.
    e.attributes.append(store::attribute("detailsJSON", &PromoOffer::m_detailsJSON, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("importIntentID", &PromoOffer::m_importIntentID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("importResetGeneration", &PromoOffer::m_importResetGeneration, std::optional<qint64>(std::nullopt)));
    e.attributes.append(store::attribute("importSuggestedProductID", &PromoOffer::m_importSuggestedProductID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("importSuggestedOfferID", &PromoOffer::m_importSuggestedOfferID, QString(QString(QLatin1String("")))));
    // hasPendingPublication needs this text together with the publicationPending flag at position
    // 27.
    e.attributes.append(store::attribute("publicationDetailsJSON", &PromoOffer::m_publicationDetailsJSON, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publicationAppleBatchID", &PromoOffer::m_publicationAppleBatchID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publicationExpectedRevision", &PromoOffer::m_publicationExpectedRevision, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publicationCodesCSV", &PromoOffer::m_publicationCodesCSV, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publicationMetadataAttempted", &PromoOffer::m_publicationMetadataAttempted, bool(false)));
    e.attributes.append(store::attribute("publicationImportAttempted", &PromoOffer::m_publicationImportAttempted, bool(false)));
    e.attributes.append(store::attribute("publicationRejectedBeforeImport", &PromoOffer::m_publicationRejectedBeforeImport, bool(false)));
    e.attributes.append(store::attribute("stagedWorkspaceID", &PromoOffer::m_stagedWorkspaceID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("stagedMemberID", &PromoOffer::m_stagedMemberID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publicationPending", &PromoOffer::m_publicationPending, bool(false)));
    e.attributes.append(store::attribute("publicationCreatesPool", &PromoOffer::m_publicationCreatesPool, bool(false)));
    e.attributes.append(store::attribute("publicationWebsite", &PromoOffer::m_publicationWebsite, bool(false)));
    // nullopt is a missing count and differs from a count of 0.
    e.attributes.append(store::attribute("publicationWebCodeCount", &PromoOffer::m_publicationWebCodeCount, std::optional<qint64>(std::nullopt)));
    e.attributes.append(store::attribute("publicationPoolName", &PromoOffer::m_publicationPoolName, QString(QString(QLatin1String("")))));
    // isPublished tests just this one of the four published ids; empty text means not published.
    e.attributes.append(store::attribute("publishedWorkspaceID", &PromoOffer::m_publishedWorkspaceID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publishedMemberID", &PromoOffer::m_publishedMemberID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publishedProductID", &PromoOffer::m_publishedProductID, QString(QString(QLatin1String("")))));
    e.attributes.append(store::attribute("publishedOfferID", &PromoOffer::m_publishedOfferID, QString(QString(QLatin1String("")))));
    // The other side of the app's "offers" relation; the names on both sides have to agree. To-one
    // relations are numbered apart from attributes, so this is 0.
    e.toOne.append({QStringLiteral("app"), QStringLiteral("CataloguedApp"), QStringLiteral("offers")});
    // Deleting an offer deletes its codes. "offer" is also the name the unused-code query uses to
    // find them, so renaming the relation means changing unusedCodesOf as well.
    e.toMany.append({QStringLiteral("codes"), QStringLiteral("OfferCode"), QStringLiteral("offer"), store::DeleteRule::Cascade});
        e.create = [] { return static_cast<store::PersistentModel *>(new PromoOffer()); };
        return e;
    }();
    return description;
}

PromoOffer::PromoOffer()
    : store::PersistentModel(entityDescription())
{
}

// Takes the values of positions 0 to 12, the facts known at import. The details, import,
// publication, staging and published fields stay as the default constructor left them.
PromoOffer::PromoOffer(const QString &identity, const QString &adamId, const QString &offerKey, const QString &name,
                       bool nameIsCustom, const QString &productKind, const QString &subscriptionDuration,
                       const QString &offerKind, const QString &offerDuration, std::optional<double> originalPrice,
                       std::optional<double> dealPrice, const QString &sourceFilename, const QDateTime &importedAt)
    : PromoOffer()
{
    // As with the app, these direct assignments send no signals. The app relation is not set here,
    // only the id text, so the caller links the offer with setApp.
    m_identity = identity;
    m_adamId = adamId;
    m_offerKey = offerKey;
    m_name = name;
    m_nameIsCustom = nameIsCustom;
    m_productKind = productKind;
    m_subscriptionDuration = subscriptionDuration;
    m_offerKind = offerKind;
    m_offerDuration = offerDuration;
    m_originalPrice = originalPrice;
    m_dealPrice = dealPrice;
    m_sourceFilename = sourceFilename;
    m_importedAt = importedAt;
}

void PromoOffer::setIdentity(const QString &value)
{
    writeField(0, m_identity, value, &PromoOffer::identityChanged);
}

void PromoOffer::setAdamId(const QString &value)
{
    writeField(1, m_adamId, value, &PromoOffer::adamIdChanged);
}

void PromoOffer::setOfferKey(const QString &value)
{
    writeField(2, m_offerKey, value, &PromoOffer::offerKeyChanged);
}

// Does not mark the name as custom; a caller that stores a user's choice also calls
// setNameIsCustom, as apply does.
void PromoOffer::setName(const QString &value)
{
    writeField(3, m_name, value, &PromoOffer::nameChanged);
}

void PromoOffer::setNameIsCustom(bool value)
{
    writeField(4, m_nameIsCustom, value, &PromoOffer::nameIsCustomChanged);
}

// Takes the raw text of the kind and does not check it. Unlike the form's setProductKind it leaves
// the dependent fields alone, so the caller has to supply a matching set of duration and offer
// values.
void PromoOffer::setProductKind(const QString &value)
{
    writeField(5, m_productKind, value, &PromoOffer::productKindChanged);
}

void PromoOffer::setSubscriptionDuration(const QString &value)
{
    writeField(6, m_subscriptionDuration, value, &PromoOffer::subscriptionDurationChanged);
}

void PromoOffer::setOfferKind(const QString &value)
{
    writeField(7, m_offerKind, value, &PromoOffer::offerKindChanged);
}

void PromoOffer::setOfferDuration(const QString &value)
{
    writeField(8, m_offerDuration, value, &PromoOffer::offerDurationChanged);
}

// nullopt clears the price, while 0 stores a real amount.
void PromoOffer::setOriginalPrice(std::optional<double> value)
{
    writeField(9, m_originalPrice, value, &PromoOffer::originalPriceChanged);
}

void PromoOffer::setDealPrice(std::optional<double> value)
{
    writeField(10, m_dealPrice, value, &PromoOffer::dealPriceChanged);
}

void PromoOffer::setSourceFilename(const QString &value)
{
    writeField(11, m_sourceFilename, value, &PromoOffer::sourceFilenameChanged);
}

void PromoOffer::setImportedAt(const QDateTime &value)
{
    writeField(12, m_importedAt, value, &PromoOffer::importedAtChanged);
}

// Stores the text without parsing it and without touching the kind and price columns. Since
// classifyFields prefers readable details, changing a column alone does not show in the form;
// apply writes both sides for this reason.
void PromoOffer::setDetailsJSON(const QString &value)
{
    writeField(13, m_detailsJSON, value, &PromoOffer::detailsJSONChanged);
}

void PromoOffer::setImportIntentID(const QString &value)
{
    writeField(14, m_importIntentID, value, &PromoOffer::importIntentIDChanged);
}

// nullopt removes the generation; 0 would be a stored value.
void PromoOffer::setImportResetGeneration(std::optional<qint64> value)
{
    writeField(15, m_importResetGeneration, value, &PromoOffer::importResetGenerationChanged);
}

void PromoOffer::setImportSuggestedProductID(const QString &value)
{
    writeField(16, m_importSuggestedProductID, value, &PromoOffer::importSuggestedProductIDChanged);
}

void PromoOffer::setImportSuggestedOfferID(const QString &value)
{
    writeField(17, m_importSuggestedOfferID, value, &PromoOffer::importSuggestedOfferIDChanged);
}

// Setting the details does not make the publication pending. That takes
// setPublicationPending(true) as well, in either order.
void PromoOffer::setPublicationDetailsJSON(const QString &value)
{
    writeField(18, m_publicationDetailsJSON, value, &PromoOffer::publicationDetailsJSONChanged);
}

void PromoOffer::setPublicationAppleBatchID(const QString &value)
{
    writeField(19, m_publicationAppleBatchID, value, &PromoOffer::publicationAppleBatchIDChanged);
}

void PromoOffer::setPublicationExpectedRevision(const QString &value)
{
    writeField(20, m_publicationExpectedRevision, value, &PromoOffer::publicationExpectedRevisionChanged);
}

void PromoOffer::setPublicationCodesCSV(const QString &value)
{
    writeField(21, m_publicationCodesCSV, value, &PromoOffer::publicationCodesCSVChanged);
}

// This flag and the next two are independent of each other: setting one does not clear another.
void PromoOffer::setPublicationMetadataAttempted(bool value)
{
    writeField(22, m_publicationMetadataAttempted, value, &PromoOffer::publicationMetadataAttemptedChanged);
}

void PromoOffer::setPublicationImportAttempted(bool value)
{
    writeField(23, m_publicationImportAttempted, value, &PromoOffer::publicationImportAttemptedChanged);
}

void PromoOffer::setPublicationRejectedBeforeImport(bool value)
{
    writeField(24, m_publicationRejectedBeforeImport, value, &PromoOffer::publicationRejectedBeforeImportChanged);
}

void PromoOffer::setStagedWorkspaceID(const QString &value)
{
    writeField(25, m_stagedWorkspaceID, value, &PromoOffer::stagedWorkspaceIDChanged);
}

void PromoOffer::setStagedMemberID(const QString &value)
{
    writeField(26, m_stagedMemberID, value, &PromoOffer::stagedMemberIDChanged);
}

// Clearing the flag ends hasPendingPublication at once, but leaves the other publication fields as
// they are.
void PromoOffer::setPublicationPending(bool value)
{
    writeField(27, m_publicationPending, value, &PromoOffer::publicationPendingChanged);
}

void PromoOffer::setPublicationCreatesPool(bool value)
{
    writeField(28, m_publicationCreatesPool, value, &PromoOffer::publicationCreatesPoolChanged);
}

void PromoOffer::setPublicationWebsite(bool value)
{
    writeField(29, m_publicationWebsite, value, &PromoOffer::publicationWebsiteChanged);
}

void PromoOffer::setPublicationWebCodeCount(std::optional<qint64> value)
{
    writeField(30, m_publicationWebCodeCount, value, &PromoOffer::publicationWebCodeCountChanged);
}

void PromoOffer::setPublicationPoolName(const QString &value)
{
    writeField(31, m_publicationPoolName, value, &PromoOffer::publicationPoolNameChanged);
}

// A non-empty value makes isPublished true from this call on, whether or not the member, product
// and offer ids have been set yet.
void PromoOffer::setPublishedWorkspaceID(const QString &value)
{
    writeField(32, m_publishedWorkspaceID, value, &PromoOffer::publishedWorkspaceIDChanged);
}

void PromoOffer::setPublishedMemberID(const QString &value)
{
    writeField(33, m_publishedMemberID, value, &PromoOffer::publishedMemberIDChanged);
}

void PromoOffer::setPublishedProductID(const QString &value)
{
    writeField(34, m_publishedProductID, value, &PromoOffer::publishedProductIDChanged);
}

void PromoOffer::setPublishedOfferID(const QString &value)
{
    writeField(35, m_publishedOfferID, value, &PromoOffer::publishedOfferIDChanged);
}

CataloguedApp *PromoOffer::app() const
{
    // The cast is unchecked. It holds because to-one relation 0 of this class names CataloguedApp;
    // a null relation stays null.
    return static_cast<CataloguedApp *>(toOne(0));
}

// Changes only the relation. m_adamId is not written here, so a caller that moves the offer to
// another app updates the id with setAdamId.
void PromoOffer::setApp(CataloguedApp *value)
{
    setToOne(0, value);
    // Sent on each call, also when the app is the one already set, so a listener must not take it
    // as proof of a change.
    Q_EMIT appChanged();
}

QList<OfferCode *> PromoOffer::codes() const
{
    // Relation 0 here is the offer's codes, while for an app the codes are relation 1: the
    // numbering belongs to each class.
    return castList<OfferCode>(toMany(0));
}

// OfferCode

const store::EntityDescription &OfferCode::entityDescription()
{
    // Nine attributes and two to-one relations. A code has no to-many side, so no deletion spreads
    // from it.
    static const store::EntityDescription description = [] {
        store::EntityDescription e;
        e.name = QStringLiteral("OfferCode");
    {
        // The identity is unique, not the code text, so the description lets two records hold the
        // same code.
        auto a = store::attribute("identity", &OfferCode::m_identity);
        a.unique = true;
        e.attributes.append(a);
    }
    e.attributes.append(store::attribute("code", &OfferCode::m_code));
    e.attributes.append(store::attribute("redeemURL", &OfferCode::m_redeemURL));
    e.attributes.append(store::attribute("adamId", &OfferCode::m_adamId));
    e.attributes.append(store::attribute("offerID", &OfferCode::m_offerID));
    e.attributes.append(store::attribute("sourceFilename", &OfferCode::m_sourceFilename));
    // Kept as a store::Timestamp and not as a QDateTime like the offer's own import time;
    // unusedCodes sorts by this value.
    e.attributes.append(store::attribute("importedAt", &OfferCode::m_importedAt));
    // nullopt marks the code as unused. The unused-code query looks this attribute up by the text
    // "usedAt", so the name must stay the same in both places.
    e.attributes.append(store::attribute("usedAt", &OfferCode::m_usedAt, std::optional<QDateTime>(std::nullopt)));
    e.attributes.append(store::attribute("lastCopiedAt", &OfferCode::m_lastCopiedAt, std::optional<QDateTime>(std::nullopt)));
    // A code belongs to an app and to an offer at once. The order gives app number 0 and offer
    // number 1, and deleting either owner removes the code through its cascade.
    e.toOne.append({QStringLiteral("app"), QStringLiteral("CataloguedApp"), QStringLiteral("codes")});
    e.toOne.append({QStringLiteral("offer"), QStringLiteral("PromoOffer"), QStringLiteral("codes")});
        e.create = [] { return static_cast<store::PersistentModel *>(new OfferCode()); };
        return e;
    }();
    return description;
}

OfferCode::OfferCode()
    : store::PersistentModel(entityDescription())
{
}

// Converts the import time and hands everything on, so that the fields are assigned in one place
// only, the Timestamp constructor.
OfferCode::OfferCode(const QString &identity, const QString &code, const QString &redeemURL, const QString &adamId,
                     const QString &offerID, const QString &sourceFilename, const QDateTime &importedAt,
                     const std::optional<QDateTime> &usedAt, const std::optional<QDateTime> &lastCopiedAt)
    : OfferCode(identity, code, redeemURL, adamId, offerID, sourceFilename, store::Timestamp::fromDateTime(importedAt), usedAt,
                lastCopiedAt)
{
}

// For callers that already hold a Timestamp, which is stored without a detour through QDateTime.
OfferCode::OfferCode(const QString &identity, const QString &code, const QString &redeemURL, const QString &adamId,
                     const QString &offerID, const QString &sourceFilename, store::Timestamp importedAt,
                     const std::optional<QDateTime> &usedAt, const std::optional<QDateTime> &lastCopiedAt)
    : OfferCode()
{
    // Sets ids as text but neither relation; setApp and setOffer make the links. Until setOffer is
    // called, the code is not found through the offer's codes.
    m_identity = identity;
    m_code = code;
    m_redeemURL = redeemURL;
    m_adamId = adamId;
    m_offerID = offerID;
    m_sourceFilename = sourceFilename;
    m_importedAt = importedAt;
    m_usedAt = usedAt;
    m_lastCopiedAt = lastCopiedAt;
}

void OfferCode::setIdentity(const QString &value)
{
    writeField(0, m_identity, value, &OfferCode::identityChanged);
}

// Leaves redeemURL alone. appleRedemptionURL accepts a link only when its code item equals the
// given code, so a changed code needs a matching link.
void OfferCode::setCode(const QString &value)
{
    writeField(1, m_code, value, &OfferCode::codeChanged);
}

void OfferCode::setRedeemURL(const QString &value)
{
    writeField(2, m_redeemURL, value, &OfferCode::redeemURLChanged);
}

void OfferCode::setAdamId(const QString &value)
{
    writeField(3, m_adamId, value, &OfferCode::adamIdChanged);
}

// Writes the id text only; the "offer" relation, which the unused-code query follows, is changed
// by setOffer.
void OfferCode::setOfferID(const QString &value)
{
    writeField(4, m_offerID, value, &OfferCode::offerIDChanged);
}

void OfferCode::setSourceFilename(const QString &value)
{
    writeField(5, m_sourceFilename, value, &OfferCode::sourceFilenameChanged);
}

void OfferCode::setImportedAt(const QDateTime &value)
{
    // Goes through the Timestamp setter, so both ways of setting the time share one write and one
    // signal, importedAtChanged.
    setImportedAtTimestamp(store::Timestamp::fromDateTime(value));
}

void OfferCode::setImportedAtTimestamp(store::Timestamp value)
{
    writeField(6, m_importedAt, value, &OfferCode::importedAtChanged);
}

// A time takes the code out of the unused list and counts; nullopt puts it back.
void OfferCode::setUsedAt(const std::optional<QDateTime> &value)
{
    writeField(7, m_usedAt, value, &OfferCode::usedAtChanged);
}

// Independent of usedAt: a code that has been copied still counts as unused.
void OfferCode::setLastCopiedAt(const std::optional<QDateTime> &value)
{
    writeField(8, m_lastCopiedAt, value, &OfferCode::lastCopiedAtChanged);
}

CataloguedApp *OfferCode::app() const
{
    return static_cast<CataloguedApp *>(toOne(0));
}

void OfferCode::setApp(CataloguedApp *value)
{
    setToOne(0, value);
    Q_EMIT appChanged();
}

PromoOffer *OfferCode::offer() const
{
    // Number 1, since "offer" was appended after "app". Using 0 would compile and hand out an app
    // cast to an offer.
    return static_cast<PromoOffer *>(toOne(1));
}

// Does not align the code's app with the offer's app, nor the offerID text; the caller sets those
// itself.
void OfferCode::setOffer(PromoOffer *value)
{
    setToOne(1, value);
    Q_EMIT offerChanged();
}

// The relations name their targets by text, and the three names they use are the three types
// listed here. A new record type has to be added to this list to become part of the schema.
const QList<const store::EntityDescription *> &libraryModelTypes()
{
    // Holds pointers to the function-local statics above, which last as long as the program, so
    // the list can be kept and shared.
    static const QList<const store::EntityDescription *> types{
        &CataloguedApp::entityDescription(),
        &PromoOffer::entityDescription(),
        &OfferCode::entityDescription(),
    };
    return types;
}

// Pairs the version number with the types, so a change to any description above concerns the
// schema that this version stands for.
store::Schema librarySchema()
{
    return {librarySchemaVersion, libraryModelTypes()};
}

} // namespace kippet

#include "moc_LibraryModels.cpp"
