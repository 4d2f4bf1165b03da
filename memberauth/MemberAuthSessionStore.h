#pragma once

// Where the member session is kept between runs. The application uses
// KeychainMemberAuthSessionStore: one item of the user's Secret Service
// (this device only, readable while the session is unlocked) holding the
// session's JSON. It never falls back to storing the session anywhere else.
// InMemoryMemberAuthSessionStore keeps it in memory only (tests).
//
// Every call is awaited: the keyring is reached from a worker thread, so a
// locked keyring's unlock prompt or a slow Secret Service never holds up the
// main thread. A cancelled call fails with CancelledError.
//
// Failures are MemberAuthError values; a Secret Service failure is
// sessionStoreFailure carrying libsecret's status number.

#include "memberauth/MemberAuthRecords.h"
#include "platform/Clock.h"
#include "platform/async/Cancellation.h"

#include <QMutex>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kippet::memberauth {

class MemberAuthSessionStore {
public:
    virtual ~MemberAuthSessionStore() = default;
    // The stored session, or none.
    virtual QCoro::Task<std::optional<WharfenMemberSession>> load(CancellationToken token = {}) = 0;
    // Stores the session in place of any stored one.
    virtual QCoro::Task<void> save(WharfenMemberSession session, CancellationToken token = {}) = 0;
    // Removes the stored session; no session is not a failure.
    virtual QCoro::Task<void> clear(CancellationToken token = {}) = 0;
};

class KeychainMemberAuthSessionStore final : public MemberAuthSessionStore {
public:
    static inline const QString defaultService = QStringLiteral("com.wharfen.member-auth.session.v1");
    static inline const QString defaultAccount = QStringLiteral("member-session");
    // The application's item.
    static inline const QString applicationService = QStringLiteral("app.penwick.wharfen-kippet.member-session.v1");
    // The Secret Service schema of the item; its attributes are "service",
    // "account" and, when given, "accessGroup".
    static inline const QString secretSchema = QStringLiteral("app.penwick.wharfen-kippet.MemberSession");

    explicit KeychainMemberAuthSessionStore(QString service = defaultService, QString account = defaultAccount,
                                            std::optional<QString> accessGroup = std::nullopt,
                                            std::shared_ptr<Clock> clock = Clock::system());

    // Returns the stored session when it is usable now. An unreadable or
    // invalid item fails with corruptStoredSession and stays (the next
    // sign-in overwrites it); an expired one is deleted and reads as none.
    QCoro::Task<std::optional<WharfenMemberSession>> load(CancellationToken token = {}) override;
    // Refuses (invalidSession) an invalid or expired session; nothing is
    // written then.
    QCoro::Task<void> save(WharfenMemberSession session, CancellationToken token = {}) override;
    QCoro::Task<void> clear(CancellationToken token = {}) override;

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

private:
    QString m_service;
    QString m_account;
    std::optional<QString> m_accessGroup;
    std::shared_ptr<Clock> m_clock;
};

class InMemoryMemberAuthSessionStore final : public MemberAuthSessionStore {
public:
    explicit InMemoryMemberAuthSessionStore(std::optional<WharfenMemberSession> initial = std::nullopt,
                                            std::shared_ptr<Clock> clock = Clock::system());

    // The held session as it is, without an expiry test.
    QCoro::Task<std::optional<WharfenMemberSession>> load(CancellationToken token = {}) override;
    QCoro::Task<void> save(WharfenMemberSession session, CancellationToken token = {}) override;
    QCoro::Task<void> clear(CancellationToken token = {}) override;

private:
    QMutex m_lock;
    std::optional<WharfenMemberSession> m_value;
    std::shared_ptr<Clock> m_clock;
};

// The save-time check shared by the stores: invalidSession when the session
// is invalid or its expiry is not later than now.
void checkSessionCanBeSaved(const WharfenMemberSession &session, const QDateTime &now);

} // namespace kippet::memberauth
