/*
 * Defines three linked Qt objects whose stored values sit in plain members, while their links to
 * one another go through accessors implemented elsewhere. Stored values have a getter, a setter
 * and a change signal, so views can follow them as Qt properties. Links are written from the
 * child: an offer or a code is given its app, a code is given its offer, and the parent's lists
 * are read-only here. PromoOffer also turns its stored values into parsed details and
 * classification fields, and takes a reviewed classification back through apply(). The type list
 * and schema at the end cover the same three classes.
 */
#pragma once

// The persistent models of the code library: one row per App Store app, per
// imported offer and per imported code. Only the import store creates rows;
// everything else reads and writes fields through these classes.

#include "library/importing/OfferClassifyFields.h"
#include "library/offer/PromoDetails.h"
#include "platform/store/PersistentModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kippet {

// The classes refer to one another in both directions, so no order of definitions would work
// without declarations. CataloguedApp names PromoOffer and OfferCode before either is defined,
// which is allowed because it uses them only through pointers.
class CataloguedApp;
class PromoOffer;
class OfferCode;

// The parent in both relations. Codes hang off the app directly as well as off an offer, because
// OfferCode has a link to each, so codes() does not require a walk through offers().
class CataloguedApp : public store::PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString adamId READ adamId WRITE setAdamId NOTIFY adamIdChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString bundleId READ bundleId WRITE setBundleId NOTIFY bundleIdChanged)
    Q_PROPERTY(QString artworkURL READ artworkURL WRITE setArtworkURL NOTIFY artworkURLChanged)
    Q_PROPERTY(std::optional<QByteArray> artworkData READ artworkData WRITE setArtworkData NOTIFY artworkDataChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
    Q_PROPERTY(QList<PromoOffer *> offers READ offers NOTIFY offersChanged)
    Q_PROPERTY(QList<OfferCode *> codes READ codes NOTIFY codesChanged)
public:
    // A new object with the given values; related lists start empty.
    CataloguedApp(const QString &adamId, const QString &name, const QString &bundleId, const QString &artworkURL,
                  const std::optional<QByteArray> &artworkData, const QDateTime &updatedAt);
    // An object holding the initial values, for binding to a stored row.
    CataloguedApp();

    // Static, so the description can be read without creating an object, and returned by
    // reference, so no copy is made. All three classes offer the same function, and
    // libraryModelTypes() hands out pointers to this description type. A stored field added to a
    // class has to be considered here as well as in the property list and the members.
    static const store::EntityDescription &entityDescription();

    QString adamId() const { return m_adamId; }
    void setAdamId(const QString &value);
    QString name() const { return m_name; }
    void setName(const QString &value);
    QString bundleId() const { return m_bundleId; }
    void setBundleId(const QString &value);
    QString artworkURL() const { return m_artworkURL; }
    void setArtworkURL(const QString &value);
    // No artwork and empty artwork are different values: std::nullopt holds no byte array at all,
    // while an empty QByteArray is a value of length 0. Test has_value() before using the result.
    // Unlike the getters around it, this one has its body out of line.
    std::optional<QByteArray> artworkData() const;
    void setArtworkData(const std::optional<QByteArray> &value);
    QDateTime updatedAt() const { return m_updatedAt; }
    void setUpdatedAt(const QDateTime &value);
    // This list and codes() have no setter. To put an offer or a code under this app, call
    // setApp() on that object. The QList is returned by value, so appending to the result changes
    // only the caller's copy.
    QList<PromoOffer *> offers() const;
    QList<OfferCode *> codes() const;

    // Library operations.
    QString displayName() const;
    // Neither this nor displayName() is a Q_PROPERTY, so they have no change signal of their own.
    // A view that shows their result has to call them again when the app's fields change.
    QString fallbackName() const;

Q_SIGNALS:
    // The signals carry no value. A receiver calls the matching getter to learn the new state,
    // which also means that a queued connection sees the value at delivery time and not the one at
    // the time of the signal.
    void adamIdChanged();
    void nameChanged();
    void bundleIdChanged();
    void artworkURLChanged();
    void artworkDataChanged();
    void updatedAtChanged();
    // The two list signals belong to properties without a setter, so the change they announce
    // comes from the linked objects and not from a call on this class.
    void offersChanged();
    void codesChanged();
private:
    // Only the columns have members here. The related offers and codes do not, so offers() and
    // codes() cannot simply return a field as the inline getters do.
    QString m_adamId;
    QString m_name;
    QString m_bundleId;
    QString m_artworkURL;
    std::optional<QByteArray> m_artworkData;
    QDateTime m_updatedAt;
};

// Besides describing the deal, an offer carries the state of its import and of its publication in
// the same row. That state is therefore stored and loaded with the offer, and there is no separate
// job object in this header to keep in step with it.
class PromoOffer : public store::PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString identity READ identity WRITE setIdentity NOTIFY identityChanged)
    Q_PROPERTY(QString adamId READ adamId WRITE setAdamId NOTIFY adamIdChanged)
    Q_PROPERTY(QString offerKey READ offerKey WRITE setOfferKey NOTIFY offerKeyChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool nameIsCustom READ nameIsCustom WRITE setNameIsCustom NOTIFY nameIsCustomChanged)
    Q_PROPERTY(QString productKind READ productKind WRITE setProductKind NOTIFY productKindChanged)
    Q_PROPERTY(QString subscriptionDuration READ subscriptionDuration WRITE setSubscriptionDuration NOTIFY subscriptionDurationChanged)
    Q_PROPERTY(QString offerKind READ offerKind WRITE setOfferKind NOTIFY offerKindChanged)
    Q_PROPERTY(QString offerDuration READ offerDuration WRITE setOfferDuration NOTIFY offerDurationChanged)
    Q_PROPERTY(std::optional<double> originalPrice READ originalPrice WRITE setOriginalPrice NOTIFY originalPriceChanged)
    Q_PROPERTY(std::optional<double> dealPrice READ dealPrice WRITE setDealPrice NOTIFY dealPriceChanged)
    Q_PROPERTY(QString sourceFilename READ sourceFilename WRITE setSourceFilename NOTIFY sourceFilenameChanged)
    Q_PROPERTY(QDateTime importedAt READ importedAt WRITE setImportedAt NOTIFY importedAtChanged)
    Q_PROPERTY(QString detailsJSON READ detailsJSON WRITE setDetailsJSON NOTIFY detailsJSONChanged)
    Q_PROPERTY(QString importIntentID READ importIntentID WRITE setImportIntentID NOTIFY importIntentIDChanged)
    Q_PROPERTY(std::optional<qint64> importResetGeneration READ importResetGeneration WRITE setImportResetGeneration NOTIFY importResetGenerationChanged)
    Q_PROPERTY(QString importSuggestedProductID READ importSuggestedProductID WRITE setImportSuggestedProductID NOTIFY importSuggestedProductIDChanged)
    Q_PROPERTY(QString importSuggestedOfferID READ importSuggestedOfferID WRITE setImportSuggestedOfferID NOTIFY importSuggestedOfferIDChanged)
    Q_PROPERTY(QString publicationDetailsJSON READ publicationDetailsJSON WRITE setPublicationDetailsJSON NOTIFY publicationDetailsJSONChanged)
    Q_PROPERTY(QString publicationAppleBatchID READ publicationAppleBatchID WRITE setPublicationAppleBatchID NOTIFY publicationAppleBatchIDChanged)
    Q_PROPERTY(QString publicationExpectedRevision READ publicationExpectedRevision WRITE setPublicationExpectedRevision NOTIFY publicationExpectedRevisionChanged)
    Q_PROPERTY(QString publicationCodesCSV READ publicationCodesCSV WRITE setPublicationCodesCSV NOTIFY publicationCodesCSVChanged)
    Q_PROPERTY(bool publicationMetadataAttempted READ publicationMetadataAttempted WRITE setPublicationMetadataAttempted NOTIFY publicationMetadataAttemptedChanged)
    Q_PROPERTY(bool publicationImportAttempted READ publicationImportAttempted WRITE setPublicationImportAttempted NOTIFY publicationImportAttemptedChanged)
    Q_PROPERTY(bool publicationRejectedBeforeImport READ publicationRejectedBeforeImport WRITE setPublicationRejectedBeforeImport NOTIFY publicationRejectedBeforeImportChanged)
    Q_PROPERTY(QString stagedWorkspaceID READ stagedWorkspaceID WRITE setStagedWorkspaceID NOTIFY stagedWorkspaceIDChanged)
    Q_PROPERTY(QString stagedMemberID READ stagedMemberID WRITE setStagedMemberID NOTIFY stagedMemberIDChanged)
    Q_PROPERTY(bool publicationPending READ publicationPending WRITE setPublicationPending NOTIFY publicationPendingChanged)
    Q_PROPERTY(bool publicationCreatesPool READ publicationCreatesPool WRITE setPublicationCreatesPool NOTIFY publicationCreatesPoolChanged)
    Q_PROPERTY(bool publicationWebsite READ publicationWebsite WRITE setPublicationWebsite NOTIFY publicationWebsiteChanged)
    Q_PROPERTY(std::optional<qint64> publicationWebCodeCount READ publicationWebCodeCount WRITE setPublicationWebCodeCount NOTIFY publicationWebCodeCountChanged)
    Q_PROPERTY(QString publicationPoolName READ publicationPoolName WRITE setPublicationPoolName NOTIFY publicationPoolNameChanged)
    Q_PROPERTY(QString publishedWorkspaceID READ publishedWorkspaceID WRITE setPublishedWorkspaceID NOTIFY publishedWorkspaceIDChanged)
    Q_PROPERTY(QString publishedMemberID READ publishedMemberID WRITE setPublishedMemberID NOTIFY publishedMemberIDChanged)
    Q_PROPERTY(QString publishedProductID READ publishedProductID WRITE setPublishedProductID NOTIFY publishedProductIDChanged)
    Q_PROPERTY(QString publishedOfferID READ publishedOfferID WRITE setPublishedOfferID NOTIFY publishedOfferIDChanged)
    Q_PROPERTY(CataloguedApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QList<OfferCode *> codes READ codes NOTIFY codesChanged)
public:
    // A new object with the given values; related lists start empty.
    PromoOffer(const QString &identity, const QString &adamId, const QString &offerKey, const QString &name, bool nameIsCustom,
               const QString &productKind, const QString &subscriptionDuration, const QString &offerKind,
               const QString &offerDuration, std::optional<double> originalPrice, std::optional<double> dealPrice,
               const QString &sourceFilename, const QDateTime &importedAt);
    // An object holding the initial values, for binding to a stored row.
    PromoOffer();

    static const store::EntityDescription &entityDescription();

    QString identity() const { return m_identity; }
    void setIdentity(const QString &value);
    QString adamId() const { return m_adamId; }
    void setAdamId(const QString &value);
    QString offerKey() const { return m_offerKey; }
    void setOfferKey(const QString &value);
    QString name() const { return m_name; }
    void setName(const QString &value);
    // Stored as a value of its own because the text of the name cannot show it. The constructor
    // takes the name and this flag side by side, while setName() takes the text alone.
    bool nameIsCustom() const { return m_nameIsCustom; }
    void setNameIsCustom(bool value);
    // The kinds and durations of an offer are plain strings, so the compiler does not reject a
    // misspelt or unknown value. Code that branches on them needs a path for text it does not
    // recognise.
    QString productKind() const { return m_productKind; }
    void setProductKind(const QString &value);
    QString subscriptionDuration() const { return m_subscriptionDuration; }
    void setSubscriptionDuration(const QString &value);
    QString offerKind() const { return m_offerKind; }
    void setOfferKind(const QString &value);
    QString offerDuration() const { return m_offerDuration; }
    void setOfferDuration(const QString &value);
    // Both prices can be absent, and absent is not the same as zero: 0.0 is a price of nothing,
    // std::nullopt is no price held. Testing the number alone, for example with value_or(0.0),
    // merges the two cases. No currency is stored as a property beside them.
    std::optional<double> originalPrice() const { return m_originalPrice; }
    void setOriginalPrice(std::optional<double> value);
    std::optional<double> dealPrice() const { return m_dealPrice; }
    void setDealPrice(std::optional<double> value);
    QString sourceFilename() const { return m_sourceFilename; }
    void setSourceFilename(const QString &value);
    QDateTime importedAt() const { return m_importedAt; }
    void setImportedAt(const QDateTime &value);
    // The raw text as stored. Use details() for the parsed form, which yields nothing for empty or
    // unreadable text; this getter returns the text in either case.
    QString detailsJSON() const { return m_detailsJSON; }
    void setDetailsJSON(const QString &value);
    QString importIntentID() const { return m_importIntentID; }
    void setImportIntentID(const QString &value);
    // Optional so that generation 0 can be told from no generation recorded. Compare the optional
    // itself or test has_value(); using it as a condition asks whether a value is present, not
    // whether it is non-zero.
    std::optional<qint64> importResetGeneration() const { return m_importResetGeneration; }
    void setImportResetGeneration(std::optional<qint64> value);
    QString importSuggestedProductID() const { return m_importSuggestedProductID; }
    void setImportSuggestedProductID(const QString &value);
    QString importSuggestedOfferID() const { return m_importSuggestedOfferID; }
    void setImportSuggestedOfferID(const QString &value);
    // Held apart from detailsJSON, so the two texts can differ within one offer. Reading one tells
    // nothing about the other.
    QString publicationDetailsJSON() const { return m_publicationDetailsJSON; }
    void setPublicationDetailsJSON(const QString &value);
    QString publicationAppleBatchID() const { return m_publicationAppleBatchID; }
    void setPublicationAppleBatchID(const QString &value);
    QString publicationExpectedRevision() const { return m_publicationExpectedRevision; }
    void setPublicationExpectedRevision(const QString &value);
    // Text kept in the offer itself, separate from the OfferCode objects that codes() returns.
    QString publicationCodesCSV() const { return m_publicationCodesCSV; }
    void setPublicationCodesCSV(const QString &value);
    // This and the next two flags are separate values and not steps of one state, so a row can
    // record, for example, that the metadata was attempted while the import was not. Read the flag
    // for the step in question and do not infer it from another one.
    bool publicationMetadataAttempted() const { return m_publicationMetadataAttempted; }
    void setPublicationMetadataAttempted(bool value);
    bool publicationImportAttempted() const { return m_publicationImportAttempted; }
    void setPublicationImportAttempted(bool value);
    bool publicationRejectedBeforeImport() const { return m_publicationRejectedBeforeImport; }
    void setPublicationRejectedBeforeImport(bool value);
    // The staged identifiers have their own fields beside the published ones, so an offer can hold
    // both sets at once, even with different values.
    QString stagedWorkspaceID() const { return m_stagedWorkspaceID; }
    void setStagedWorkspaceID(const QString &value);
    QString stagedMemberID() const { return m_stagedMemberID; }
    void setStagedMemberID(const QString &value);
    bool publicationPending() const { return m_publicationPending; }
    void setPublicationPending(bool value);
    bool publicationCreatesPool() const { return m_publicationCreatesPool; }
    void setPublicationCreatesPool(bool value);
    bool publicationWebsite() const { return m_publicationWebsite; }
    void setPublicationWebsite(bool value);
    // An absent count differs from a count of 0, so check has_value() before doing arithmetic with
    // it.
    std::optional<qint64> publicationWebCodeCount() const { return m_publicationWebCodeCount; }
    void setPublicationWebCodeCount(std::optional<qint64> value);
    QString publicationPoolName() const { return m_publicationPoolName; }
    void setPublicationPoolName(const QString &value);
    QString publishedWorkspaceID() const { return m_publishedWorkspaceID; }
    void setPublishedWorkspaceID(const QString &value);
    QString publishedMemberID() const { return m_publishedMemberID; }
    void setPublishedMemberID(const QString &value);
    QString publishedProductID() const { return m_publishedProductID; }
    void setPublishedProductID(const QString &value);
    QString publishedOfferID() const { return m_publishedOfferID; }
    void setPublishedOfferID(const QString &value);
    // The link to the app is separate from the adamId string. The constructor takes an adamId but
    // no app, so a new offer needs a setApp() call as well before it is linked to its
    // CataloguedApp.
    CataloguedApp *app() const;
    void setApp(CataloguedApp *value);
    QList<OfferCode *> codes() const;

    // Library operations.
    QString displayName() const;
    // This and isPublished() are functions without a property or a signal, so whoever shows the
    // answer must ask again after the fields change. publicationPending() returns just the stored
    // flag; do not take the two as interchangeable.
    bool hasPendingPublication() const;
    bool isPublished() const;
    // The stored Apple details; none when empty or unreadable.
    std::optional<WharfenPromoDetails> details() const;
    // The classification form of the stored offer (a new value each time).
    OfferClassifyFields classifyFields() const;
    // Writes a reviewed classification into the offer; never fails.
    void apply(const ImportClassification &classification);
    // Gives the code objects themselves, sorted, which costs more than a number. Where only the
    // amount matters, call unusedCodeCount(), and for a long list prepare that count with
    // countUnusedCodesInBackground().
    QList<OfferCode *> unusedCodes() const;
    // As many as unusedCodes() holds, counted in the library without
    // building or sorting the codes; 0 when the library cannot be read.
    qsizetype unusedCodeCount() const;
    // Counts them on a worker for a stored offer, so that unusedCodeCount()
    // reads the kept count until the next save; `kept` runs when it is.
    void countUnusedCodesInBackground(std::function<void()> kept = {}) const;

Q_SIGNALS:
    void identityChanged();
    void adamIdChanged();
    void offerKeyChanged();
    void nameChanged();
    void nameIsCustomChanged();
    void productKindChanged();
    void subscriptionDurationChanged();
    void offerKindChanged();
    void offerDurationChanged();
    void originalPriceChanged();
    void dealPriceChanged();
    void sourceFilenameChanged();
    void importedAtChanged();
    void detailsJSONChanged();
    void importIntentIDChanged();
    void importResetGenerationChanged();
    void importSuggestedProductIDChanged();
    void importSuggestedOfferIDChanged();
    void publicationDetailsJSONChanged();
    void publicationAppleBatchIDChanged();
    void publicationExpectedRevisionChanged();
    void publicationCodesCSVChanged();
    void publicationMetadataAttemptedChanged();
    void publicationImportAttemptedChanged();
    void publicationRejectedBeforeImportChanged();
    void stagedWorkspaceIDChanged();
    void stagedMemberIDChanged();
    void publicationPendingChanged();
    void publicationCreatesPoolChanged();
    void publicationWebsiteChanged();
    void publicationWebCodeCountChanged();
    void publicationPoolNameChanged();
    void publishedWorkspaceIDChanged();
    void publishedMemberIDChanged();
    void publishedProductIDChanged();
    void publishedOfferIDChanged();
    void appChanged();
    void codesChanged();
private:
    QString m_identity;
    QString m_adamId;
    QString m_offerKey;
    QString m_name;
    // The bool members need their initializers: without one, a bool in an object made by the
    // default constructor would have an indeterminate value until it was assigned. The optional
    // members need none, since they start out absent.
    bool m_nameIsCustom = false;
    QString m_productKind = QString(QLatin1String(""));
    QString m_subscriptionDuration = QString(QLatin1String(""));
    QString m_offerKind = QString(QLatin1String(""));
    QString m_offerDuration = QString(QLatin1String(""));
    std::optional<double> m_originalPrice;
    std::optional<double> m_dealPrice;
    QString m_sourceFilename;
    QDateTime m_importedAt;
    // The constructor with values has no parameters for the fields from here down. A caller that
    // creates an offer has to fill them through the setters, and a new field added here needs an
    // initial value that suits a fresh offer.
    QString m_detailsJSON = QString(QLatin1String(""));
    QString m_importIntentID = QString(QLatin1String(""));
    std::optional<qint64> m_importResetGeneration;
    QString m_importSuggestedProductID = QString(QLatin1String(""));
    QString m_importSuggestedOfferID = QString(QLatin1String(""));
    QString m_publicationDetailsJSON = QString(QLatin1String(""));
    QString m_publicationAppleBatchID = QString(QLatin1String(""));
    QString m_publicationExpectedRevision = QString(QLatin1String(""));
    QString m_publicationCodesCSV = QString(QLatin1String(""));
    bool m_publicationMetadataAttempted = false;
    bool m_publicationImportAttempted = false;
    bool m_publicationRejectedBeforeImport = false;
    QString m_stagedWorkspaceID = QString(QLatin1String(""));
    QString m_stagedMemberID = QString(QLatin1String(""));
    bool m_publicationPending = false;
    bool m_publicationCreatesPool = false;
    bool m_publicationWebsite = false;
    std::optional<qint64> m_publicationWebCodeCount;
    QString m_publicationPoolName = QString(QLatin1String(""));
    QString m_publishedWorkspaceID = QString(QLatin1String(""));
    QString m_publishedMemberID = QString(QLatin1String(""));
    QString m_publishedProductID = QString(QLatin1String(""));
    QString m_publishedOfferID = QString(QLatin1String(""));
};

// The child in both relations: it links to an app and to an offer, and these links are set
// separately from the adamId and offerID strings that the constructors take.
class OfferCode : public store::PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString identity READ identity WRITE setIdentity NOTIFY identityChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString redeemURL READ redeemURL WRITE setRedeemURL NOTIFY redeemURLChanged)
    Q_PROPERTY(QString adamId READ adamId WRITE setAdamId NOTIFY adamIdChanged)
    Q_PROPERTY(QString offerID READ offerID WRITE setOfferID NOTIFY offerIDChanged)
    Q_PROPERTY(QString sourceFilename READ sourceFilename WRITE setSourceFilename NOTIFY sourceFilenameChanged)
    Q_PROPERTY(QDateTime importedAt READ importedAt WRITE setImportedAt NOTIFY importedAtChanged)
    Q_PROPERTY(std::optional<QDateTime> usedAt READ usedAt WRITE setUsedAt NOTIFY usedAtChanged)
    Q_PROPERTY(std::optional<QDateTime> lastCopiedAt READ lastCopiedAt WRITE setLastCopiedAt NOTIFY lastCopiedAtChanged)
    Q_PROPERTY(CataloguedApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(PromoOffer *offer READ offer WRITE setOffer NOTIFY offerChanged)
public:
    // A new object with the given values; related lists start empty.
    OfferCode(const QString &identity, const QString &code, const QString &redeemURL, const QString &adamId,
              const QString &offerID, const QString &sourceFilename, const QDateTime &importedAt,
              const std::optional<QDateTime> &usedAt, const std::optional<QDateTime> &lastCopiedAt);
    // The same, with the import time to the microsecond.
    OfferCode(const QString &identity, const QString &code, const QString &redeemURL, const QString &adamId,
              const QString &offerID, const QString &sourceFilename, store::Timestamp importedAt,
              const std::optional<QDateTime> &usedAt, const std::optional<QDateTime> &lastCopiedAt);
    // An object holding the initial values, for binding to a stored row.
    OfferCode();

    static const store::EntityDescription &entityDescription();

    QString identity() const { return m_identity; }
    void setIdentity(const QString &value);
    QString code() const { return m_code; }
    void setCode(const QString &value);
    QString redeemURL() const { return m_redeemURL; }
    void setRedeemURL(const QString &value);
    QString adamId() const { return m_adamId; }
    void setAdamId(const QString &value);
    QString offerID() const { return m_offerID; }
    void setOfferID(const QString &value);
    QString sourceFilename() const { return m_sourceFilename; }
    void setSourceFilename(const QString &value);
    // To the millisecond.
    QDateTime importedAt() const { return m_importedAt.toDateTime(); }
    // A QDateTime holds whole milliseconds, so this setter cannot receive anything finer. Reading
    // importedAt() from a code stamped 12:00:00.123456 and writing it back loses the 456
    // microseconds, and with them the order among codes of the same millisecond. Use
    // setImportedAtTimestamp() to carry a time over unchanged.
    void setImportedAt(const QDateTime &value);
    // To the microsecond: the codes of one import keep the order of their
    // file in it.
    store::Timestamp importedAtTimestamp() const { return m_importedAt; }
    void setImportedAtTimestamp(store::Timestamp value);
    // Absent means that no time of use is held, so has_value() is the test, not a comparison with
    // some early date. Passing std::nullopt to the setter is how a caller asks for the time to be
    // cleared.
    std::optional<QDateTime> usedAt() const { return m_usedAt; }
    void setUsedAt(const std::optional<QDateTime> &value);
    // Kept apart from usedAt, so a code can have been copied without having a time of use.
    std::optional<QDateTime> lastCopiedAt() const { return m_lastCopiedAt; }
    void setLastCopiedAt(const std::optional<QDateTime> &value);
    CataloguedApp *app() const;
    void setApp(CataloguedApp *value);
    // The object link, as opposed to offerID(), which is only a stored string. The constructors
    // accept the string and no PromoOffer, so creating a code does not by itself name its offer
    // object; setOffer() does.
    PromoOffer *offer() const;
    void setOffer(PromoOffer *value);
Q_SIGNALS:
    void identityChanged();
    void codeChanged();
    void redeemURLChanged();
    void adamIdChanged();
    void offerIDChanged();
    void sourceFilenameChanged();
    // The one signal for the import time. The microsecond form is not a property and has no signal
    // of its own, so code that depends on importedAtTimestamp() listens to this one.
    void importedAtChanged();
    void usedAtChanged();
    void lastCopiedAtChanged();
    void appChanged();
    void offerChanged();
private:
    QString m_identity;
    QString m_code;
    QString m_redeemURL;
    QString m_adamId;
    QString m_offerID;
    QString m_sourceFilename;
    // The single copy of the import time, in the finer type; importedAt() derives its value from
    // it on each call. Two codes stamped 1 and 2 microseconds after the same second give equal
    // importedAt() values but different timestamps, so sorting by import order has to use this
    // value. PromoOffer keeps a plain QDateTime instead.
    store::Timestamp m_importedAt;
    std::optional<QDateTime> m_usedAt;
    std::optional<QDateTime> m_lastCopiedAt;
};

// The model types of the library, in the order CataloguedApp, PromoOffer,
// OfferCode; built once.
const QList<const store::EntityDescription *> &libraryModelTypes();

// The schema version of the library store.
inline const QString librarySchemaVersion = QStringLiteral("1.0.0");
// Returned by value, so each caller holds its own Schema object, unlike libraryModelTypes(), which
// returns a reference to one shared list.
store::Schema librarySchema();

} // namespace kippet
