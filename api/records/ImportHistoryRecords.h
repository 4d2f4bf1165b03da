#pragma once

// The service's used-code history: what each live app carries, the answers
// of an import and of a history read or reset, and the reset request that
// this device saves before sending it.

#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// The used-code history carried by a live app (saved with the live app list).
struct WharfenImportHistory {
    qint64 generation = 0;
    qint64 usedCodeCount = 0;
    // Missing or null reads as an empty list; always written.
    QList<QString> usedCodeHashes;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("generation", &WharfenImportHistory::generation),
                               field("usedCodeCount", &WharfenImportHistory::usedCodeCount),
                               fieldOr("usedCodeHashes", &WharfenImportHistory::usedCodeHashes, QList<QString>{}));
    }
    bool operator==(const WharfenImportHistory &) const = default;
};

// The answer of an import, and of the lookup of a finished import.
struct WharfenImportResponse {
    qint64 imported = 0;
    qint64 skipped = 0;
    std::optional<qint64> deletedSkipped;
    std::optional<qint64> usedSkipped;
    std::optional<QString> importRequestId;
    std::optional<bool> replayed;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenImportResponse;
        return std::make_tuple(field("imported", &R::imported), field("skipped", &R::skipped),
                               field("deletedSkipped", &R::deletedSkipped), field("usedSkipped", &R::usedSkipped),
                               field("importRequestId", &R::importRequestId), field("replayed", &R::replayed));
    }
};

struct WharfenImportHistorySummary {
    qint64 generation = 0;
    qint64 usedCodeCount = 0;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("generation", &WharfenImportHistorySummary::generation),
                               field("usedCodeCount", &WharfenImportHistorySummary::usedCodeCount));
    }
};

// The answer of GET "import-history".
struct WharfenImportHistoryResponse {
    WharfenImportHistorySummary history;

    static auto jsonFields()
    {
        return std::make_tuple(json::field("history", &WharfenImportHistoryResponse::history));
    }
};

// The answer of POST "import-history", "reset".
struct WharfenImportHistoryResetResponse {
    QString requestId;
    WharfenImportHistorySummary history;
    qint64 appliedGeneration = 0;
    bool replayed = false;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenImportHistoryResetResponse;
        return std::make_tuple(field("requestId", &R::requestId), field("history", &R::history),
                               field("appliedGeneration", &R::appliedGeneration), field("replayed", &R::replayed));
    }
};

// A history reset that this device has decided to send; saved before the
// first send and sent again, unchanged, while it stays saved.
struct WharfenImportHistoryResetIntent {
    QString requestId;
    qint64 expectedGeneration = 0;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("requestId", &WharfenImportHistoryResetIntent::requestId),
                               field("expectedGeneration", &WharfenImportHistoryResetIntent::expectedGeneration));
    }
    bool operator==(const WharfenImportHistoryResetIntent &) const = default;
};

} // namespace kippet
