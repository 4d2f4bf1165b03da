#include "memberauth/MemberAuthBrowser.h"

#include "memberauth/MemberAuthError.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace kippet::memberauth {

namespace detail {
// One sign-in waiting for its callback URL.
class BrowserWaiting : public QObject {
    Q_OBJECT
public:
    BrowserWaiting(QString scheme, QString expectedState)
        : callbackScheme(std::move(scheme)), state(std::move(expectedState))
    {
    }

    void finish(std::optional<QUrl> url)
    {
        if (done)
            return;
        done = true;
        callback = std::move(url);
        Q_EMIT finished();
    }

    const QString callbackScheme;
    const QString state;
    bool done = false;
    std::optional<QUrl> callback; // none: cancelled

Q_SIGNALS:
    void finished();
};
} // namespace detail

using detail::BrowserWaiting;

namespace {

// Whether the URL's query holds exactly one "state" item (names in any letter
// case, as the callback's own check reads them), equal to `state`.
bool carriesState(const QUrl &url, const QString &state)
{
    int found = 0;
    bool equal = false;
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (item.first.compare(QLatin1String("state"), Qt::CaseInsensitive) != 0)
            continue;
        ++found;
        equal = item.second == state;
    }
    return found == 1 && equal && !state.isEmpty();
}

} // namespace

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

QCoro::Task<QUrl> SystemMemberAuthBrowser::authenticate(QUrl url, QString callbackScheme, QString state,
                                                        CancellationToken token)
{
    if (token.isCancelled())
        throw MemberAuthError::browserCancelled();
    if (isWaiting())
        throw MemberAuthError::browserUnavailable();

    auto waiting = std::make_shared<BrowserWaiting>(callbackScheme, state);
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
    // Not this sign-in's answer (a page may open any URL on the scheme): the
    // sign-in waits on for its own. The query may hold a code; it stays out
    // of the log.
    if (!carriesState(url, m_waiting->state)) {
        qWarning("A sign-in callback without this sign-in's state was ignored.");
        return false;
    }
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
