/*
 * Answers HTTPS requests from scripted routes and logs each one. When the server reports a
 * request, installPath gives its exact path a catch-all server route that leads to dispatch, which
 * picks the best matching Route, logs the Call and lets that route respond. Routes keep no log of
 * their own: they filter the service's m_calls by their key, so clearCalls also sets every route's
 * count back to zero.
 */
#include "tests/support/FakeWharfenService.h"

#include "tests/support/TestSession.h"

#include <QJsonDocument>
#include <QTest>

namespace kippet::testsupport {

namespace {

// A leading slash gives an empty first segment: "/v1/x" becomes "", "v1", "x". A trailing slash
// adds an empty last one, so "/v1/x/" has four segments and does not match the pattern "/v1/x".
QStringList segmentsOf(const QString &path)
{
    return path.split(QLatin1Char('/'));
}

// Only a whole segment counts as a parameter, so "{id}.json" is literal text, and so is "{}",
// which has no name.
bool isParameter(const QString &segment)
{
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}

} // namespace

// ---- Route -----------------------------------------------------------------

FakeWharfenService::Route::Route(FakeWharfenService *owner, QByteArray method, QString pattern)
    : m_owner(owner), m_method(method.toUpper()), m_pattern(std::move(pattern)), m_segments(segmentsOf(m_pattern))
{
    for (const auto &segment : std::as_const(m_segments))
        m_hasParameters = m_hasParameters || isParameter(segment);
}

FakeWharfenService::Route &FakeWharfenService::Route::answer(const Response &response)
{
    m_queue.append(response);
    return *this;
}

FakeWharfenService::Route &FakeWharfenService::Route::byDefault(const Response &response)
{
    m_default = response;
    return *this;
}

FakeWharfenService::Route &FakeWharfenService::Route::handle(Handler handler)
{
    m_handler = std::move(handler);
    return *this;
}

FakeWharfenService::Route &FakeWharfenService::Route::reset()
{
    // Requests already logged stay in the service's list, so count() does not go back to zero
    // here.
    m_queue.clear();
    m_default.reset();
    m_handler = {};
    return *this;
}

QList<FakeWharfenService::Call> FakeWharfenService::Route::calls() const
{
    QList<Call> out;
    const QString k = key();
    for (const auto &call : std::as_const(m_owner->m_calls)) {
        if (call.route == k)
            out.append(call);
    }
    return out;
}

// A name that is not in the pattern gives an empty string for each call, so the list is always as
// long as calls().
QStringList FakeWharfenService::Route::params(const QString &name) const
{
    QStringList out;
    for (const Call &call : calls())
        out.append(call.params.value(name));
    return out;
}

// A call is logged before its answer is made, so this can return true while the client is still
// waiting for the response.
bool FakeWharfenService::Route::waitForCalls(int n, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return count() >= n; }, timeoutMs);
}

// FakeWharfenService::calls builds the same text from its arguments to filter the log; the two
// formats have to stay alike.
QString FakeWharfenService::Route::key() const
{
    return QString::fromLatin1(m_method) + QLatin1Char(' ') + m_pattern;
}

// No value means no match, while an empty hash is a match without parameters. The pattern
// "/v1/x/{id}" takes "/v1/x/7" with id = "7" and refuses "/v1/x/", whose last segment is empty.
std::optional<QHash<QString, QString>> FakeWharfenService::Route::match(const Request &request) const
{
    if (m_method != "*" && m_method != request.method)
        return std::nullopt;
    const QStringList segments = segmentsOf(request.path);
    if (segments.size() != m_segments.size())
        return std::nullopt;
    QHash<QString, QString> params;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &wanted = m_segments[i];
        if (isParameter(wanted)) {
            if (segments[i].isEmpty())
                return std::nullopt;
            params.insert(wanted.mid(1, wanted.size() - 2), segments[i]);
        } else if (wanted != segments[i]) {
            return std::nullopt;
        }
    }
    return params;
}

// A default is looked at before the handler, so byDefault on a route set up by pages() hides the
// pages until reset() is called.
FakeWharfenService::Response FakeWharfenService::Route::respond(const Call &call)
{
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_default)
        return *m_default;
    if (m_handler)
        return m_handler(call);
    qWarning("fake Wharfen service: no answer scripted for %s", qPrintable(key()));
    return Response::empty(404);
}

// ---- the service -----------------------------------------------------------

FakeWharfenService::FakeWharfenService(quint16 port, const TestCertificate &tls, QObject *parent)
    : QObject(parent), m_server(port, tls)
{
    // The direct connection runs installPath inside the signal, before the server looks for a
    // route. A queued call would come too late for the first request to a path.
    connect(&m_server, &TestHttpsServer::requestReceived, this,
            [this](const Request &request) { installPath(request.path); }, Qt::DirectConnection);
}

FakeWharfenService::FakeWharfenService(QObject *parent) : QObject(parent)
{
    // The test service matches exact paths only. Before it looks for a route
    // it reports the request; at that moment every new path gets a route of
    // its own that hands the request to this service's patterns.
    connect(&m_server, &TestHttpsServer::requestReceived, this,
            [this](const Request &request) { installPath(request.path); }, Qt::DirectConnection);
}

FakeWharfenService::~FakeWharfenService() = default;

void FakeWharfenService::installPath(const QString &path)
{
    if (m_installedPaths.contains(path))
        return;
    // Paths are installed whether or not a pattern fits them, and for every method. The choice is
    // made anew in dispatch for each request, so a route added later also serves a path seen
    // before.
    m_installedPaths.insert(path);
    m_server.route("*", path, [this](const Request &request) { return dispatch(request); });
}

FakeWharfenService::Route &FakeWharfenService::on(const QByteArray &method, const QString &pattern)
{
    const QByteArray m = method.toUpper();
    // Patterns are compared as text: "/a/{x}" and "/a/{y}" are two routes, although they match the
    // same paths.
    for (auto &route : m_routes) {
        if (route.m_method == m && route.m_pattern == pattern)
            return route;
    }
    // Appending to a deque leaves references to earlier routes valid, and tests hold such
    // references. A vector would move the routes as it grows.
    m_routes.push_back(Route(this, m, pattern));
    return m_routes.back();
}

FakeWharfenService::Response FakeWharfenService::dispatch(const Request &request)
{
    Call call;
    static_cast<Request &>(call) = request;
    call.json = request.jsonBody();
    Route *chosen = nullptr;
    for (auto &route : m_routes) {
        auto params = route.match(request);
        if (!params)
            continue;
        // A route without parameters beats every pattern; patterns go by age.
        if (!chosen || (chosen->m_hasParameters && !route.m_hasParameters)) {
            // With "/x/{id}" added before "/x/policy", a request for "/x/policy" first picks the
            // pattern with id = "policy". The literal route then replaces it, and its empty hash
            // clears the parameters.
            chosen = &route;
            call.params = std::move(*params);
        }
        // Nothing beats a literal route, so the search ends at the first one. The pointer is set
        // here, since the first match is always taken.
        if (!chosen->m_hasParameters)
            break;
    }
    if (!chosen) {
        // Logged with an empty route, so the request shows up in calls() but under no route.
        m_calls.append(call);
        qWarning("fake Wharfen service: no route for %s %s", request.method.constData(), qPrintable(request.path));
        return Response::empty(404);
    }
    // The key is set before the call is logged, because the log keeps a copy. Logging comes before
    // respond, so a handler that reads the log finds the current request in it.
    call.route = chosen->key();
    m_calls.append(call);
    return chosen->respond(call);
}

// The pattern has to be written as it was given to on(), not as a concrete path. Unlike on(), this
// makes no route.
QList<FakeWharfenService::Call> FakeWharfenService::calls(const QByteArray &method, const QString &pattern) const
{
    const QString k = QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + pattern;
    QList<Call> out;
    for (const auto &call : m_calls) {
        if (call.route == k)
            out.append(call);
    }
    return out;
}

int FakeWharfenService::count(const QByteArray &method, const QString &pattern) const
{
    return calls(method, pattern).size();
}

bool FakeWharfenService::waitForCalls(int n, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_calls.size() >= n; }, timeoutMs);
}

FakeWharfenService::Route &FakeWharfenService::pages(const QByteArray &method, const QString &pattern,
                                                     const QString &itemsKey, const QJsonArray &items, int pageSize,
                                                     const QJsonObject &extra, PageDecorator decorate,
                                                     const QString &cursorName)
{
    const int size = qMax(1, pageSize);
    // Rounds up: 5 items at 2 a page give (5 + 1) / 2 = 3 pages. No items give 0, which is raised
    // to 1 so that the first request still gets a page.
    const int pageCount = qMax(1, int((items.size() + size - 1) / size));
    auto cursorOf = [](int index) { return QStringLiteral("page-%1").arg(index); };
    return on(method, pattern).handle([=](const Call &call) {
        int index = 0;
        if (call.query.hasQueryItem(cursorName)) {
            const QString cursor = call.query.queryItemValue(cursorName, QUrl::FullyDecoded);
            index = -1;
            // Starts at 1 because the first page is asked for without a cursor; "page-0" is
            // therefore unknown and answers 400, as does any cursor when there is one page.
            for (int i = 1; i < pageCount; ++i) {
                if (cursor == cursorOf(i))
                    index = i;
            }
            if (index < 0)
                return failure(400, QStringLiteral("invalid_cursor"));
        }
        const bool last = index == pageCount - 1;
        QJsonObject page = extra;
        QJsonArray slice;
        // With 5 items at 2 a page, index 2 starts at item 4 and stops at the end of the list,
        // giving one item.
        for (qsizetype i = qsizetype(index) * size; i < items.size() && i < qsizetype(index + 1) * size; ++i)
            slice.append(items.at(i));
        page.insert(itemsKey, slice);
        if (!last)
            page.insert(QStringLiteral("nextCursor"), cursorOf(index + 1));
        // Runs last, so it can replace or remove anything already on the page, "nextCursor"
        // included.
        if (decorate)
            decorate(page, index, last);
        return json(page);
    });
}

memberauth::WharfenMemberSession FakeWharfenService::session(std::optional<QDateTime> expiresAt) const
{
    return sessionFor(baseUrl(), std::move(expiresAt));
}

QString FakeWharfenService::promo(const QString &rest)
{
    return QStringLiteral("/v1/member/promos") + rest;
}

FakeWharfenService::Response FakeWharfenService::json(const QJsonValue &value, int status)
{
    return Response::json(value, status);
}

FakeWharfenService::Response FakeWharfenService::failure(int status, const QString &code, const QString &message,
                                                         const QString &setupUrl)
{
    // With all three texts empty the body is still a JSON object, one without members.
    QJsonObject body;
    if (!code.isEmpty())
        body.insert(QStringLiteral("error"), code);
    if (!message.isEmpty())
        body.insert(QStringLiteral("message"), message);
    if (!setupUrl.isEmpty())
        body.insert(QStringLiteral("setupUrl"), setupUrl);
    return Response::json(body, status);
}

} // namespace kippet::testsupport

#include "moc_FakeWharfenService.cpp"
