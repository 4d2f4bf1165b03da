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

std::optional<WharfenMemberSession> KeychainMemberAuthSessionStore::load()
{
    const secret::SecretItem item = itemFor(m_service, m_account, m_accessGroup);
    std::optional<QByteArray> data;
    try {
        data = item.lookup();
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
    if (!data)
        return std::nullopt;

    WharfenMemberSession session;
    try {
        session = WharfenMemberSession::fromJson(*data);
    } catch (const json::DecodeError &) {
        throw MemberAuthError::corruptStoredSession();
    }
    if (!session.isValid())
        throw MemberAuthError::corruptStoredSession();
    if (session.isUsable(m_clock->now()))
        return session;

    // Expired: it can never be used again.
    try {
        item.remove();
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
    return std::nullopt;
}

void KeychainMemberAuthSessionStore::save(const WharfenMemberSession &session)
{
    checkSessionCanBeSaved(session, m_clock->now());
    const QByteArray data = session.toJson();
    try {
        itemFor(m_service, m_account, m_accessGroup).store(data);
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
}

void KeychainMemberAuthSessionStore::clear()
{
    try {
        itemFor(m_service, m_account, m_accessGroup).remove();
    } catch (const PlatformError &e) {
        throw MemberAuthError::sessionStoreFailure(statusOf(e));
    }
}

InMemoryMemberAuthSessionStore::InMemoryMemberAuthSessionStore(std::optional<WharfenMemberSession> initial,
                                                               std::shared_ptr<Clock> clock)
    : m_value(std::move(initial)), m_clock(std::move(clock))
{
}

std::optional<WharfenMemberSession> InMemoryMemberAuthSessionStore::load()
{
    QMutexLocker locker(&m_lock);
    return m_value;
}

void InMemoryMemberAuthSessionStore::save(const WharfenMemberSession &session)
{
    checkSessionCanBeSaved(session, m_clock->now());
    QMutexLocker locker(&m_lock);
    m_value = session;
}

void InMemoryMemberAuthSessionStore::clear()
{
    QMutexLocker locker(&m_lock);
    m_value.reset();
}

} // namespace kippet::memberauth
