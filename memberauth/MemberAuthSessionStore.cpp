/*
 * Keeps one member session, either as JSON in a secret item or in memory, behind the same awaited
 * calls. Both stores run the same check before saving, so a refused session leaves the earlier one
 * in place. The keychain store checks again on loading, because an item can be damaged or expire
 * while it lies there. Its three operations rebuild the item from the same service, account and
 * group, and turn platform errors into sessionStoreFailure.
 */
#include "memberauth/MemberAuthSessionStore.h"

#include "memberauth/MemberAuthError.h"
#include "platform/secret/SecretItem.h"

#include <QMutexLocker>

namespace kippet::memberauth {

namespace {

const QString itemLabel = QStringLiteral("Wharfen Kippet member session");

qint32 statusOf(const PlatformError &error)
{
    return static_cast<qint32>(error.code());
}

// Load, save and clear must all describe the item through here, or they would address different
// ones. A missing group adds no attribute, rather than an empty one.
secret::SecretItem itemFor(const QString &service, const QString &account, const std::optional<QString> &group)
{
    QMap<QString, QString> attributes{{QStringLiteral("service"), service}, {QStringLiteral("account"), account}};
    if (group)
        attributes.insert(QStringLiteral("accessGroup"), *group);
    return secret::SecretItem(KeychainMemberAuthSessionStore::secretSchema, attributes, itemLabel);
}

} // namespace

void checkSessionCanBeSaved(const WharfenMemberSession &session, const QDateTime &now)
{
    // An expiry equal to now is refused, which matches isUsable(). A session without an expiry
    // passes.
    if (!session.isValid() || (session.expiresAt && !(*session.expiresAt > now)))
        throw MemberAuthError::invalidSession();
}

KeychainMemberAuthSessionStore::KeychainMemberAuthSessionStore(QString service, QString account,
                                                               std::optional<QString> accessGroup,
                                                               std::shared_ptr<Clock> clock)
    : m_service(std::move(service)), m_account(std::move(account)), m_accessGroup(std::move(accessGroup)),
      m_clock(std::move(clock))
{
}

QCoro::Task<std::optional<WharfenMemberSession>> KeychainMemberAuthSessionStore::load(CancellationToken token)
{
    // Built from the members before the first suspension; the code after it works on locals alone.
    const secret::SecretItem item = itemFor(m_service, m_account, m_accessGroup);
    const std::shared_ptr<Clock> clock = m_clock; // the store may go while the keyring is asked
    std::optional<QByteArray> data;
    try {
        data = co_await item.lookup(token);
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
    if (!data)
        co_return std::nullopt;

    WharfenMemberSession session;
    try {
        session = WharfenMemberSession::fromJson(*data);
    } catch (const json::DecodeError &) {
        throw MemberAuthError::corruptStoredSession();
    }
    // Must come before the usability test: isUsable() is false for an invalid session too, and the
    // item would then be deleted as expired instead of reported as corrupt.
    if (!session.isValid())
        throw MemberAuthError::corruptStoredSession();
    // The clock is read after the lookup, so time spent waiting for the keyring counts towards
    // expiry.
    if (session.isUsable(clock->now()))
        co_return session;

    // Expired: it can never be used again.
    try {
        // If the removal fails, the load fails as well instead of answering that there is no
        // session.
        co_await item.remove(token);
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
    co_return std::nullopt;
}

QCoro::Task<void> KeychainMemberAuthSessionStore::save(WharfenMemberSession session, CancellationToken token)
{
    // Runs before the item is touched, so a refusal leaves the stored session as it was.
    checkSessionCanBeSaved(session, m_clock->now());
    const secret::SecretItem item = itemFor(m_service, m_account, m_accessGroup);
    QByteArray data = session.toJson();
    try {
        co_await item.store(std::move(data), token);
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
}

QCoro::Task<void> KeychainMemberAuthSessionStore::clear(CancellationToken token)
{
    const secret::SecretItem item = itemFor(m_service, m_account, m_accessGroup);
    try {
        co_await item.remove(token);
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
}

// The initial value is not checked, so a session that save() would refuse can be placed here and
// load() will return it.
InMemoryMemberAuthSessionStore::InMemoryMemberAuthSessionStore(std::optional<WharfenMemberSession> initial,
                                                               std::shared_ptr<Clock> clock)
    : m_value(std::move(initial)), m_clock(std::move(clock))
{
}

QCoro::Task<std::optional<WharfenMemberSession>> InMemoryMemberAuthSessionStore::load(CancellationToken token)
{
    token.throwIfCancelled();
    // Held until the coroutine ends. Nothing is awaited under the lock, and that must remain so,
    // because a QMutex has to be unlocked by the thread that locked it.
    QMutexLocker locker(&m_lock);
    // A copy: QCoro moves from any non-const lvalue that is co_returned.
    const std::optional<WharfenMemberSession> value = m_value;
    co_return value;
}

QCoro::Task<void> InMemoryMemberAuthSessionStore::save(WharfenMemberSession session, CancellationToken token)
{
    token.throwIfCancelled();
    checkSessionCanBeSaved(session, m_clock->now());
    QMutexLocker locker(&m_lock);
    m_value = std::move(session);
    // Makes this function a coroutine; without a co_await or co_return in the body it would have
    // to return a Task itself.
    co_return;
}

QCoro::Task<void> InMemoryMemberAuthSessionStore::clear(CancellationToken token)
{
    token.throwIfCancelled();
    QMutexLocker locker(&m_lock);
    m_value.reset();
    co_return;
}

} // namespace kippet::memberauth
