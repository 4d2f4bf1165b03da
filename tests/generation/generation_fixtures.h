#pragma once

// Records for code-generation tests: a purchase's options, a request that
// fits them, and the job the service answers for it.

#include "api/records/AppleGenerationRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "generation/GenerationIntents.h"
#include "generation/GenerationRequest.h"
#include "memberauth/MemberAuthRecords.h"

#include <QDateTime>
#include <QUrl>

namespace kippet::testsupport {

// 10:00 Pacific on 15 January 2026.
QDateTime generationNow();

// A subscription purchase "sub:1" with production 1..500, sandbox 1..100,
// regions "USA" and "CAN", one active and one inactive offer.
WharfenAppleGenerationOptions generationOptions(const QString &kind = QStringLiteral("subscription"));

// A request for the existing active offer "offer-1" that passes the checks
// of generationOptions() at generationNow().
WharfenGenerationRequest generationRequest(const QString &requestId = QStringLiteral("6E1D1E4A-3C59-4D8A-9A49-2F7C0B6A1D01"));

// The job the service answers to the request, at the given status.
WharfenGenerationJob generationJob(const WharfenGenerationRequest &request, const QString &productId,
                                   const QString &status = QStringLiteral("prepared"),
                                   const QString &nextAction = QStringLiteral("start"), qint64 revision = 1);

// A saved request of a product, created at the given time.
WharfenGenerationIntent generationIntent(const QString &id, const QString &productID, const QDateTime &createdAt);

// A member session on the given base URL.
memberauth::WharfenMemberSession generationSession(const QUrl &baseURL, const QString &memberID = QStringLiteral("mem_1"),
                                                   const QString &workspaceID = QStringLiteral("ws_1"));

// A file's bytes (empty when it cannot be read), and a file made of bytes
// (false when it cannot be written).
QByteArray fileBytes(const QString &path);
bool writeFileBytes(const QString &path, const QByteArray &bytes);

} // namespace kippet::testsupport
