#pragma once

// Hashes that name state files: every file or folder named after an account,
// an app or another outside text carries the text's SHA-256 in lower-case
// hexadecimal, so no outside text ever reaches a path.

#include "memberauth/MemberAuthRecords.h"
#include "sync/WharfenOfflineStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kippet {

// Each byte of the digest as exactly two lower-case hexadecimal digits, in
// order (32 texts for a SHA-256 digest); callers join them.
QStringList digestHexParts(const QByteArray &digest);

// The SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QString &text);

// 64 lower-case hexadecimal digits naming the account on this server and
// this device: SHA-256 of the origin (scheme and host in lower case, "https"
// and port 443 when none), workspace id, member id and device id, joined by
// NUL characters. Names the files of code generation and of the
// availability coordinator.
QString scopeKey(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store);

} // namespace kippet
