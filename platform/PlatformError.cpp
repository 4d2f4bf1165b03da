/*
 * Builds error values that can carry their cause, and supplies the text that std::exception
 * readers expect.
 */
#include "platform/PlatformError.h"

#include <cstring>

namespace kippet {

PlatformError::PlatformError(QString domain, qint64 code, QString description,
                             std::optional<PlatformError> underlying)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description))
{
    // Held by pointer because a class cannot contain itself; copies of an error share the same
    // constant cause.
    if (underlying)
        m_underlying = std::make_shared<const PlatformError>(std::move(*underlying));
}

PlatformError PlatformError::fromErrno(int errnoValue, const QString &context)
{
    QString text = QString::fromLocal8Bit(std::strerror(errnoValue));
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    return PlatformError(posixDomain, errnoValue, text);
}

const char *PlatformError::what() const noexcept
{
    // The bytes are kept in a member so that the returned pointer outlives this call.
    m_what = m_description.toUtf8();
    return m_what.constData();
}

} // namespace kippet
