#include "memberauth/MemberAuthBrowser.h"

#include "memberauth/MemberAuthError.h"

#include <QDesktopServices>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace kippet::memberauth {

namespace detail {
// One sign-in waiting for its callback URL.
class BrowserWaiting : public QObject {
    Q_OBJECT
public:
    explicit BrowserWaiting(QString scheme) : callbackScheme(std::move(scheme)) {}

    void finish(std::optional<QUrl> url)
    {
        if (done)
            return;
        done = true;
        callback = std::move(url);
        Q_EMIT finished();
    }

    const QString callbackScheme;
    bool done = false;
    std::optional<QUrl> callback; // none: cancelled

Q_SIGNALS:
    void finished();
};
} // namespace detail

using detail::BrowserWaiting;

SystemMemberAuthBrowser::SystemMemberAuthBrowser(QObject *parent)
    : SystemMemberAuthBrowser([](const QUrl &url) { return QDesktopServices::openUrl(url); }, parent)
{
}

SystemMemberAuthBrowser::SystemMemberAuthBrowser(Opener opener, QObject *parent)
    : QObject(parent), m_opener(std::move(opener))
{
}

SystemMemberAuthBrowser::~SystemMemberAuthBrowser()
{
    if (auto waiting = std::exchange(m_waiting, nullptr))
        waiting->finish(std::nullopt);
}

QCoro::Task<QUrl> SystemMemberAuthBrowser::authenticate(QUrl url, QString callbackScheme, CancellationToken token)
{
    if (token.isCancelled())
        throw MemberAuthError::browserCancelled();
    if (isWaiting())
        throw MemberAuthError::browserUnavailable();

    auto waiting = std::make_shared<BrowserWaiting>(callbackScheme);
    m_waiting = waiting;
    token.onCancel(waiting.get(), [w = waiting.get()] { w->finish(std::nullopt); });
    if (!m_opener(url)) {
        if (m_waiting == waiting)
            m_waiting.reset();
        throw MemberAuthError::browserUnavailable();
    }

    QPointer<SystemMemberAuthBrowser> self(this);
    if (!waiting->done)
        co_await qCoro(waiting.get(), &BrowserWaiting::finished);
    if (self && m_waiting == waiting)
        m_waiting.reset();
    if (waiting->callback)
        co_return *waiting->callback;
    throw MemberAuthError::browserCancelled();
}

bool SystemMemberAuthBrowser::handleURL(const QUrl &url)
{
    if (!m_waiting || m_waiting->done)
        return false;
    if (url.scheme().compare(m_waiting->callbackScheme, Qt::CaseInsensitive) != 0)
        return false;
    const auto waiting = std::exchange(m_waiting, nullptr);
    waiting->finish(url);
    return true;
}

bool SystemMemberAuthBrowser::isWaiting() const
{
    return m_waiting && !m_waiting->done;
}

} // namespace kippet::memberauth

#include "MemberAuthBrowser.moc"

#include "moc_MemberAuthBrowser.cpp"
