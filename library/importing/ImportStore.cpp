/*
 * Writes the codes of one parsed file to the store under identities built from scope, app id and
 * code. importReviewedCodes settles the scope, links codes without an offer when no scope applies,
 * and runs commit inside a change group that is discarded if anything throws. commit first looks
 * up what is stored and checks for a pending publication; only then does it create or update apps
 * and offers and pass the new codes to the save as rows. The summary it returns counts the outcome
 * and words the notice about it.
 */
#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"

#include "platform/Uuid.h"
#include "platform/store/ModelContext.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace kippet {

namespace {

using store::FetchDescriptor;
using store::Predicate;

// Stored codes are looked up this many identities at a time.
constexpr int lookupBatchSize = 400;

// Stands for "no real name" as well: renameImportedOffer never writes it over the name an offer
// already has.
const QString offerFallbackName = QStringLiteral("Offer");

// Returns null when nothing matches, because value(0) of an empty list is a default-constructed
// pointer. A failing fetch throws through to the caller.
template<class T>
T *fetchOne(store::ModelContext *context, const QString &field, const QString &value)
{
    FetchDescriptor descriptor{Predicate::equals(field, value)};
    descriptor.fetchLimit = 1;
    return context->fetch<T>(descriptor).value(0);
}

// A new app knows only its id and the clock's time. It is inserted into the context but not saved
// here; that is left to the caller's save.
CataloguedApp *findOrCreateApp(store::ModelContext *context, const QString &adamId, const Clock &clock)
{
    if (auto *app = fetchOne<CataloguedApp>(context, QStringLiteral("adamId"), adamId))
        return app;
    auto *app = new CataloguedApp(adamId, QString(), QString(), QString(), std::nullopt, clock.now());
    context->insert(app);
    return app;
}

// A custom name is never touched. Otherwise a blank proposal counts as the fallback name, and the
// fallback never replaces anything: an offer named "Spring" stays so when the proposal is "  ".
// Comparing with the current name avoids writing an equal value.
void renameImportedOffer(const QString &proposedName, PromoOffer *offer)
{
    if (offer->nameIsCustom())
        return;
    QString trimmed = proposedName.trimmed();
    if (trimmed.isEmpty())
        trimmed = offerFallbackName;
    if (trimmed != offerFallbackName && trimmed != offer->name())
        offer->setName(trimmed);
}

// Does not check whether the identity is taken, so callers look it up first. With a
// classification, apply() fills in what the constructor call leaves empty; without one the offer
// starts with little more than its keys, name and file.
PromoOffer *createOffer(store::ModelContext *context, const QString &identity, const QString &adamId, const QString &offerKey,
                        const QString &name, const std::optional<ImportClassification> &classification,
                        const QString &sourceFilename, CataloguedApp *app, const Clock &clock)
{
    auto *offer = new PromoOffer(identity, adamId, offerKey, name, classification.has_value(), QString(), QString(), QString(),
                                 QString(), std::nullopt, std::nullopt, sourceFilename, clock.now());
    context->insert(offer);
    offer->setApp(app);
    if (classification)
        offer->apply(*classification);
    return offer;
}

// Gives codes stored without an offer an offer keyed by their file names.
void linkOrphanCodes(store::ModelContext *context, const Clock &clock)
{
    const QList<OfferCode *> orphans = context->fetch<OfferCode>({Predicate::relatedTo(QStringLiteral("offer"), nullptr)});
    // Both caches last for this call, so orphans with the same app id or offer identity share one
    // object and one lookup.
    QHash<QString, CataloguedApp *> apps;
    QHash<QString, PromoOffer *> offers;
    int linked = 0;
    for (OfferCode *code : orphans) {
        if (code->offer())
            continue;
        // An app already linked to the code wins; the app id is consulted only when there is none.
        CataloguedApp *app = code->app();
        if (!app) {
            app = apps.value(code->adamId());
            if (!app) {
                app = findOrCreateApp(context, code->adamId(), clock);
                apps.insert(code->adamId(), app);
            }
        }
        code->setApp(app);

        // An empty stored id counts as no id, so offerKey() is asked without one and can go by the
        // file name.
        const std::optional<QString> offerID = code->offerID().isEmpty() ? std::nullopt : std::optional<QString>(code->offerID());
        const QString key = PromoCSVParser::offerKey(offerID, code->sourceFilename());
        const QString name = PromoCSVParser::offerName(code->sourceFilename()).value_or(offerFallbackName);
        // The same form that commit() builds without a scope: app id 123 and key k give "123|k".
        // The two must stay alike, or an unscoped import would not find the offers made here.
        const QString identity = code->adamId() + QLatin1Char('|') + key;

        PromoOffer *offer = offers.value(identity);
        if (!offer) {
            offer = fetchOne<PromoOffer>(context, QStringLiteral("identity"), identity);
            if (offer)
                offer->setApp(app);
        }
        if (offer) {
            // A found offer is only filled in: its name changes under the rules of
            // renameImportedOffer, and a file name it already has is kept.
            renameImportedOffer(name, offer);
            if (offer->sourceFilename().isEmpty())
                offer->setSourceFilename(code->sourceFilename());
        } else {
            offer = createOffer(context, identity, code->adamId(), key, name, std::nullopt, code->sourceFilename(), app, clock);
        }
        offers.insert(identity, offer);
        code->setOffer(offer);
        ++linked;
    }
    if (linked > 0)
        context->save();
}

// The set answers whether a value was seen, the list keeps first-seen order. Each list must always
// be passed with its own set.
void appendOnce(QStringList &list, QSet<QString> &seen, const QString &value)
{
    if (!seen.contains(value)) {
        seen.insert(value);
        list.append(value);
    }
}

// Works in phases: build identities, find stored codes, check for pending publications, then
// change objects and save. The check precedes the first change, so a refused import has altered
// nothing in the context.
ImportSummary commit(const CSVParseResult &parsed, const QString &filename, store::ModelContext *context,
                     const std::optional<ImportClassification> &classification, const std::optional<QString> &scope,
                     bool withIntent, const Clock &clock)
{
    // Scope "a" gives the prefix "account:a:", so app 123 and code X become "account:a:123|X". The
    // same code under another scope is therefore a different identity and can be imported
    // separately.
    const QString prefix = scope ? QStringLiteral("account:") + *scope + QLatin1Char(':') : QString();
    const QString offerKey = PromoCSVParser::offerKey(parsed.offerID, filename);
    auto offerIdentity = [&](const QString &adamId) { return prefix + adamId + QLatin1Char('|') + offerKey; };

    // Every identity is built in one allocation; the rows of a file mostly
    // share their app id, so its part is made once.
    QStringList identities;
    // identities[i] belongs to row i of parsed.codes. Later loops index both lists with the same
    // number, so no row may be left out here.
    identities.reserve(parsed.codes.size());
    QString adamIdOfHead;
    QString head;
    for (qsizetype i = 0; i < parsed.codes.size(); ++i) {
        const QString &adamId = parsed.codes.adamId(i);
        const QStringView code = parsed.codes.codeView(i);
        // The null check handles a first row whose app id is empty and so equals the initial
        // adamIdOfHead. Once built, the head contains at least the bar and is no longer null.
        if (head.isNull() || adamId != adamIdOfHead) {
            adamIdOfHead = adamId;
            head = prefix + adamId + QLatin1Char('|');
        }
        QString identity;
        identity.reserve(head.size() + code.size());
        identity.append(head).append(code);
        identities.append(std::move(identity));
    }

    // Codes already stored, a batch of identities per fetch.
    QHash<QString, OfferCode *> stored;
    // With 900 identities the batches start at 0, 400 and 800, and the last one holds 100.
    for (qsizetype start = 0; start < identities.size(); start += lookupBatchSize) {
        QVariantList batch;
        for (qsizetype i = start; i < qMin(identities.size(), start + lookupBatchSize); ++i)
            batch.append(identities[i]);
        for (OfferCode *code : context->fetch<OfferCode>({Predicate::in(QStringLiteral("identity"), batch)}))
            stored.insert(code->identity(), code);
    }

    // Refuse to add codes to an offer whose publication is pending. A failed
    // lookup fails the commit: it must not skip this guard.
    QStringList adamIds;
    QSet<QString> seenAdamIds;
    // Reduces the rows to distinct app ids, so the guard below looks up one offer per app instead
    // of one per code.
    for (qsizetype i = 0; i < parsed.codes.size(); ++i)
        appendOnce(adamIds, seenAdamIds, parsed.codes.adamId(i));
    for (const QString &adamId : std::as_const(adamIds)) {
        PromoOffer *offer = fetchOne<PromoOffer>(context, QStringLiteral("identity"), offerIdentity(adamId));
        if (!offer || !offer->hasPendingPublication())
            continue;
        // Only a code that is not yet stored triggers the refusal. Importing the same file again
        // while its offer is pending still passes and reports the codes as existing.
        for (qsizetype i = 0; i < parsed.codes.size(); ++i) {
            if (parsed.codes.adamId(i) == offer->adamId() && !stored.contains(identities[i]))
                throw PromoImportError(PromoImportError::publicationPending);
        }
    }

    QString offerName;
    if (classification) {
        offerName = classification->name;
    } else {
        // A parsed name that is missing or blank after trimming becomes the fallback, which leaves
        // the name of an existing offer unchanged.
        offerName = parsed.offerName ? parsed.offerName->trimmed() : QString();
        if (offerName.isEmpty())
            offerName = offerFallbackName;
    }

    ImportSummary summary;
    summary.filename = filename;
    summary.offerID = parsed.offerID;
    summary.skippedInvalid = parsed.skippedBlank;
    QSet<QString> listedApps;
    QSet<QString> listedOffers;
    QHash<QString, CataloguedApp *> apps;
    QHash<QString, PromoOffer *> offers;
    store::Timestamp lastStamp;

    // The new codes are written as rows with the save, not built as objects:
    // what each row needs besides its parsed code.
    struct NewCode {
        // Row number in parsed.codes and in identities. It differs from the position in newCodes
        // as soon as a stored code has been skipped.
        qsizetype index;
        CataloguedApp *app;
        PromoOffer *offer;
        store::Timestamp importedAt;
    };
    std::vector<NewCode> newCodes;
    newCodes.reserve(size_t(parsed.codes.size()));
    // Points at the string behind parsed.codes.adamId(), so that call must return a reference and
    // parsed must not change during the loop. It is null until the first new code.
    const QString *lastAdamId = nullptr;
    CataloguedApp *app = nullptr;
    PromoOffer *offer = nullptr;

    for (qsizetype i = 0; i < parsed.codes.size(); ++i) {
        const QString &adamId = parsed.codes.adamId(i);
        const QString &identity = identities[i];
        // A stored code is counted and left as it is. The summary lists the offer the code really
        // belongs to, which need not be the one this file's name or offer id leads to.
        if (OfferCode *existing = stored.value(identity)) {
            ++summary.skippedExisting;
            appendOnce(summary.appAdamIds, listedApps, adamId);
            if (PromoOffer *storedOffer = existing->offer()) {
                appendOnce(summary.offerIdentities, listedOffers, storedOffer->identity());
                // Counts codes whose offer has a workspace id and no publication pending;
                // message() compares this number with skippedExisting.
                if (!storedOffer->publishedWorkspaceID().isEmpty() && !storedOffer->publicationPending())
                    ++summary.previouslyPublished;
            }
            continue;
        }

        // Rows of a file mostly share their app id: its app and offer are
        // looked up when it changes.
        if (!lastAdamId || adamId != *lastAdamId) {
            // Reached only for new codes, so an app whose codes are all stored gets no new offer
            // and no changes to its old one.
            lastAdamId = &adamId;
            // The caches matter when app ids alternate: for rows A, B, A the third row finds both
            // app and offer here and does not apply the classification again.
            app = apps.value(adamId);
            if (!app) {
                app = findOrCreateApp(context, adamId, clock);
                apps.insert(adamId, app);
            }

            const QString identityOfOffer = offerIdentity(adamId);
            offer = offers.value(identityOfOffer);
            if (!offer) {
                offer = fetchOne<PromoOffer>(context, QStringLiteral("identity"), identityOfOffer);
                if (offer) {
                    offer->setApp(app);
                    // Written once per offer and commit: the same values each
                    // time for the remaining codes.
                    if (classification)
                        offer->apply(*classification);
                    else
                        renameImportedOffer(offerName, offer);
                    if (offer->sourceFilename().isEmpty())
                        offer->setSourceFilename(filename);
                } else {
                    offer = createOffer(context, identityOfOffer, adamId, offerKey, offerName, classification,
                                        filename, app, clock);
                }
                offers.insert(identityOfOffer, offer);
            }
            // An id from an earlier import stays, so the offer keeps one intent id for good.
            if (withIntent && offer->importIntentID().isEmpty())
                offer->setImportIntentID(uuid::newId());
            appendOnce(summary.appAdamIds, listedApps, adamId);
            appendOnce(summary.offerIdentities, listedOffers, offer->identity());
        }

        // One reading per code, and never the stamp of an earlier code: the
        // codes of a file are handed out in its order.
        const store::Timestamp now = store::Timestamp::fromDateTime(clock.now());
        // Stamps strictly increase even if the clock stands still or goes back: three codes read
        // at T get T, T+1 and T+2 microseconds. summary.added is still the count before this code,
        // so zero marks the first one, which has no predecessor.
        lastStamp = summary.added > 0 ? std::max(now, lastStamp.plusMicroseconds(1)) : now;
        newCodes.push_back({i, app, offer, lastStamp});
        ++summary.added;
    }

    if (summary.added > 0) {
        // Field positions are resolved by name once, before the save, instead of again for each
        // row.
        const store::EntityDescription &entity = OfferCode::entityDescription();
        const int identityField = entity.attributeIndex(u"identity");
        const int codeField = entity.attributeIndex(u"code");
        const int linkField = entity.attributeIndex(u"redeemURL");
        const int adamIdField = entity.attributeIndex(u"adamId");
        const int offerIDField = entity.attributeIndex(u"offerID");
        const int filenameField = entity.attributeIndex(u"sourceFilename");
        const int importedAtField = entity.attributeIndex(u"importedAt");
        const int usedAtField = entity.attributeIndex(u"usedAt");
        const int lastCopiedAtField = entity.attributeIndex(u"lastCopiedAt");
        const int appLink = entity.toOneIndex(u"app");
        const int offerLink = entity.toOneIndex(u"offer");
        const QString offerID = parsed.offerID.value_or(QString(QLatin1String("")));
        const QString noLink(QLatin1String(""));
        QString link; // built once per row, in the same memory
        // The callback turns row n into stored values; code.index leads back to the file's row. If
        // row 1 of rows 0 to 3 was already stored, n = 1 reads index 2. It captures locals by
        // reference, link among them as a reused buffer, so it is valid only during this save
        // call.
        context->save(store::NewRows{&entity, qsizetype(newCodes.size()), [&](qsizetype n, store::RowValues &row) {
                                         const NewCode &code = newCodes[size_t(n)];
                                         row.setText(identityField, identities[code.index]);
                                         row.setText(codeField, parsed.codes.code(code.index));
                                         row.setText(linkField, parsed.codes.redeemURLInto(code.index, link) ? link : noLink);
                                         row.setText(adamIdField, parsed.codes.adamId(code.index));
                                         row.setText(offerIDField, offerID);
                                         row.setText(filenameField, filename);
                                         row.setTimestamp(importedAtField, code.importedAt);
                                         // A new code starts out neither used nor copied.
                                         row.setNull(usedAtField);
                                         row.setNull(lastCopiedAtField);
                                         row.setToOne(appLink, code.app);
                                         row.setToOne(offerLink, code.offer);
                                     }});
    } else if (summary.skippedExisting > 0) {
        // A file whose codes are all stored still saves the context; a file without codes returns
        // without saving.
        context->save();
    }
    return summary;
}

// Runs one step of the commit as a change group: on failure exactly its
// changes are undone before the error goes on.
template<class F>
auto undoingOnFailure(store::ModelContext *context, F step)
{
    context->beginChangeGroup();
    try {
        // The result is held in a variable so the group can close before it is returned; each step
        // must therefore return something, even a dummy 0. An error from endChangeGroup() also
        // leads to the discard.
        auto result = step();
        context->endChangeGroup();
        return result;
    } catch (...) {
        // The bare throw below passes on the original exception, so a caller can still catch
        // PromoImportError by type.
        context->discardChangeGroup();
        throw;
    }
}

} // namespace

QString PromoImportError::description() const
{
    return QStringLiteral("Finish the pending publication for this batch before adding more codes.");
}

// Returns a literal because what() must not throw and its pointer has to outlive the call. Keep
// the wording equal to description().
const char *PromoImportError::what() const noexcept
{
    return "Finish the pending publication for this batch before adding more codes.";
}

QString ImportSummary::message(const QStringList &appNames) const
{
    QStringList named;
    for (const QString &name : appNames) {
        if (!name.isEmpty())
            named.append(name);
    }
    // Carries its own leading space so that it can be left empty. Blank names are not counted:
    // "Foo" and "" give " for Foo", three real names give " across 3 apps".
    QString place;
    if (named.size() == 1)
        place = QStringLiteral(" for ") + named.first();
    else if (named.size() > 1)
        place = QStringLiteral(" across %1 apps").arg(named.size());

    if (added > 0) {
        // One new code for Foo and two stored ones give "Added 1 code for Foo. 2 already in the
        // kippet." The word and the place are filled in by one arg() call, so a percent sign
        // followed by a digit in an app name is not taken for a placeholder.
        QString text = QStringLiteral("Added %1 %2%3.").arg(added).arg(added == 1 ? QStringLiteral("code") : QStringLiteral("codes"), place);
        if (skippedExisting > 0)
            text += QStringLiteral(" %1 already in the kippet.").arg(skippedExisting);
        return text;
    }
    if (skippedExisting > 0) {
        // Equal counts mean that each skipped code belongs to a published offer, since
        // previouslyPublished only grows along with skippedExisting.
        if (skippedExisting == previouslyPublished)
            return QStringLiteral("These codes were already imported. Reimporting does not restore deleted codes.");
        return QStringLiteral("Those codes are already in the kippet.");
    }
    return QStringLiteral("No codes found in ") + filename + QLatin1Char('.');
}

ImportSummary importReviewedCodes(const CSVParseResult &parsed, const QString &filename, store::ModelContext *context,
                                  const std::optional<ImportClassification> &classification,
                                  const std::optional<QString> &accountScope, const std::optional<QString> &importIntent,
                                  const Clock &clock)
{
    std::optional<QString> scope = accountScope;
    // Intent "i" without an account gives the scope "local:import:i", so each intent has its own
    // identities and does not meet codes from other imports.
    if (importIntent)
        scope = accountScope.value_or(QStringLiteral("local")) + QStringLiteral(":import:") + *importIntent;
    else if (!accountScope)
        undoingOnFailure(context, [&] {
            // Runs in a change group of its own and saves, so the links remain if the commit below
            // fails. It must come first: the commit may then find the offers created here.
            linkOrphanCodes(context, clock);
            return 0;
        });
    return undoingOnFailure(context, [&] {
        // The intent's text enters only the scope. commit() merely learns that there is one and
        // gives the offer a newly made id.
        return commit(parsed, filename, context, classification, scope, importIntent.has_value(), clock);
    });
}

} // namespace kippet
