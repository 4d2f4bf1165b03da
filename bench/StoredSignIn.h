#pragma once

// A sign-in for the benchmarks: always the one stored session, no browser.

#include "sync/SyncSignIn.h"

namespace kippet::bench {

class StoredSignIn final : public WharfenSignIn {
public:
    explicit StoredSignIn(memberauth::WharfenMemberSession session) : m_session(std::move(session)) {}
    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken) override
    {
        memberauth::WharfenMemberSession copy = m_session; // g++ 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override
    {
        std::optional<memberauth::WharfenMemberSession> stored = m_session;
        co_return stored;
    }
    QCoro::Task<void> clearSession() override { co_return; }
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> sessionRefreshingIfNeeded(QDateTime, double,
                                                                                          CancellationToken) override
    {
        std::optional<memberauth::WharfenMemberSession> stored = m_session;
        co_return stored;
    }

private:
    memberauth::WharfenMemberSession m_session;
};

} // namespace kippet::bench
