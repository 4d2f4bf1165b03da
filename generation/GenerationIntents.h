#pragma once

// Saved generation requests: before this device sends a generation request
// or any later action on its job, it writes the request into a file of the
// signed-in account, so that after a crash, a quit or a lost answer the
// request is checked with the service instead of being sent again.
//
// One file per account scope in the offline store's folder:
// "generation-" + scope key + ".json", a JSON array of intents, at most
// 2,000,000 bytes, each request body at most 128,000 bytes.

#include "api/records/GenerationJobRecords.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/PlatformError.h"
#include "platform/json/JsonRecord.h"
#include "sync/StateFileNames.h"
#include "sync/WharfenOfflineStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenGenerationIntent {
    QString id; // the request's requestId
    QString productID;
    QByteArray requestJSON; // empty for a job this device never sent
    QDateTime createdAt;
    std::optional<WharfenGenerationJob> job;
    std::optional<QString> action;        // a job action saved before it was sent
    std::optional<QByteArray> actionJSON; // that action's body
    bool outcomeUncertain = false;        // sent, and its answer not yet recorded
    std::optional<bool> canRefreshReview;
    std::optional<bool> discardedUnstarted;
    std::optional<bool> needsOfflineSync;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationIntent;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID),
                               field("requestJSON", &R::requestJSON), field("createdAt", &R::createdAt),
                               field("job", &R::job), field("action", &R::action),
                               field("actionJSON", &R::actionJSON), field("outcomeUncertain", &R::outcomeUncertain),
                               field("canRefreshReview", &R::canRefreshReview),
                               field("discardedUnstarted", &R::discardedUnstarted),
                               field("needsOfflineSync", &R::needsOfflineSync));
    }
    bool operator==(const WharfenGenerationIntent &) const = default;
};

namespace generation {

inline constexpr qint64 intentsFileLimit = 2000000;
inline constexpr qsizetype requestBodyLimit = 128000;

// Only a flag that holds true counts as set.
inline bool isSet(const std::optional<bool> &flag) { return flag.value_or(false); }

// Two request ids that read as the same UUID, whatever their letter case.
bool sameRequestID(const QString &a, const QString &b);

// "completed", "failed" or "cancelled".
bool isTerminal(const WharfenGenerationJob &job);

// The platform's error for an answer or file that cannot be understood
// (url domain, cannot-parse-response), with its one description.
PlatformError cannotParseResponseError();
// The error of a file or list over its size limit (url domain,
// data-length-exceeds-maximum).
PlatformError tooLargeError();
bool isTooLargeError(const PlatformError &error);

// The first rule of the saved-request file that the list breaks (ids unique
// and UUIDs, a product id, a request body of at most 128,000 bytes), as a
// description for the user; none when the file would read.
std::optional<QString> unreadableIntentsProblem(const QList<WharfenGenerationIntent> &intents);

} // namespace generation

// Where the scope's saved requests lie.
QString generationIntentsPath(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store);

// The scope's saved requests in file order; an empty list when there is no
// file. Throws the file's PlatformError, generation::tooLargeError(),
// json::DecodeError, or generation::cannotParseResponseError() for
// duplicate or non-UUID ids, an empty product id or an oversized body.
QList<WharfenGenerationIntent> loadGenerationIntents(const memberauth::WharfenMemberSession &session,
                                                     const WharfenOfflineStore &store);

// Replaces the scope's file with the list, atomically and owner-only.
// Throws, without writing, a file-domain PlatformError that names the
// broken rule when the list breaks a rule that the reader checks, and
// generation::tooLargeError() when the JSON exceeds the file limit; the
// file system's PlatformError otherwise.
void saveGenerationIntents(const QList<WharfenGenerationIntent> &intents,
                           const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store);

} // namespace kippet
