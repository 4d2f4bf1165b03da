#pragma once

// A scriptable Wharfen service for network tests, on the local HTTPS test
// service (127.0.0.1). It knows no business rules: a test scripts the answers
// of the routes it needs and reads back what the client sent.
//
//   FakeWharfenService fake;
//   WharfenPromoAPI api;
//   fake.trust(api);                                   // the client trusts the fake's certificate
//   auto session = fake.session();                     // a valid member session on the fake
//
//   // A route is a method and a path; "{name}" stands for one path segment.
//   auto &complete = fake.on("POST", FakeWharfenService::promo("/{productId}/handoffs/{handoffId}/complete"));
//   complete.answer(FakeWharfenService::Response::dropped())           // first request: no answer
//           .answer(FakeWharfenService::json({{"handoff", h}}).delayed(50)) // second: late
//           .byDefault(FakeWharfenService::failure(409, "conflict"));  // every later one
//   fake.on("GET", FakeWharfenService::promo("")).byDefault(FakeWharfenService::json(catalog));
//   fake.on("PUT", "/v1/member/promos/policy").handle([](const auto &call) { ... return response; });
//   fake.pages("GET", FakeWharfenService::promo("/handoffs"), "handoffs", items, 2); // "cursor" in, "nextCursor" out
//
//   ... run the code under test ...
//
//   QVERIFY(complete.waitForCalls(2));                 // spins the event loop, 5 s at most
//   QCOMPARE(complete.calls().size(), 2);
//   QCOMPARE(complete.calls().first().params["productId"], "app-1");
//   QCOMPARE(complete.calls().first().json["deviceId"], deviceId);
//   QCOMPARE(fake.calls().size(), 3);                  // every request, in arrival order
//
// A route answers from its queue first (each scripted answer once, in
// order), then with its default answer, then with its handler; a route with
// none of them, and a path without a route, answers 404 with an empty body
// and a warning. A path without "{...}" wins over a pattern; among patterns
// the one added first wins. Answers are TestHttpsServer responses: JSON or
// raw bodies, any status and headers, a delay, or a dropped connection.

#include "memberauth/MemberAuthRecords.h"
#include "tests/support/TestHttpsServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

namespace kippet::testsupport {

class FakeWharfenService : public QObject {
    Q_OBJECT
public:
    using Response = TestHttpsServer::Response;
    using Request = TestHttpsServer::Request;

    // One request as received, with what its route made of it.
    struct Call : Request {
        QString route;                  // the route's method and pattern, e.g. "GET /v1/x/{id}"; empty without one
        QHash<QString, QString> params; // the "{name}" segments of the pattern, decoded
        QJsonObject json;               // the body as a JSON object (empty when it is not one)
    };

    using Handler = std::function<Response(const Call &)>;

    // Held by reference (auto &route = fake.on(...)): a copy would script
    // nothing, so there is none.
    class Route {
    public:
        Route(Route &&) = default;
        Route(const Route &) = delete;
        Route &operator=(const Route &) = delete;

        // Adds one answer to the end of the queue.
        Route &answer(const Response &response);
        // The answer once the queue is empty.
        Route &byDefault(const Response &response);
        // Computes the answer once the queue is empty and no default is set.
        Route &handle(Handler handler);
        // Drops the queue, the default and the handler (the route stays).
        Route &reset();

        int pendingAnswers() const { return int(m_queue.size()); }
        // The requests this route answered, in arrival order.
        QList<Call> calls() const;
        int count() const { return calls().size(); }
        // The "{name}" segment of each of those requests, in arrival order.
        QStringList params(const QString &name) const;
        // Spins the event loop until the route has answered at least n
        // requests; false after the time-out.
        bool waitForCalls(int n, int timeoutMs = 5000) const;

        const QByteArray &method() const { return m_method; }
        const QString &pattern() const { return m_pattern; }

    private:
        friend class FakeWharfenService;
        Route(FakeWharfenService *owner, QByteArray method, QString pattern);
        std::optional<QHash<QString, QString>> match(const Request &request) const;
        Response respond(const Call &call);
        QString key() const;

        FakeWharfenService *m_owner;
        QByteArray m_method; // upper case, or "*"
        QString m_pattern;
        QStringList m_segments;
        bool m_hasParameters = false;
        QList<Response> m_queue;
        std::optional<Response> m_default;
        Handler m_handler;
    };

    explicit FakeWharfenService(QObject *parent = nullptr);
    // On the given port and certificate (TestHttpsServer's second form).
    FakeWharfenService(quint16 port, const TestCertificate &tls, QObject *parent = nullptr);
    ~FakeWharfenService() override;

    // The route of method ("GET", ..., or "*" for any) and path pattern;
    // made on first use, the same object afterwards (valid as long as the
    // fake). Each "{name}" segment matches one non-empty segment.
    Route &on(const QByteArray &method, const QString &pattern);

    // Scripts a paged listing on the route: the answer to a request without
    // the query item cursorName is the first page, and every page but the
    // last names the next in "nextCursor". Each page is an object with the
    // items (pageSize a page, at least one page even when there are none)
    // under itemsKey, the members of extra, and whatever decorate adds (page
    // index, whether it is the last). An unknown cursor answers 400.
    using PageDecorator = std::function<void(QJsonObject &page, int index, bool last)>;
    Route &pages(const QByteArray &method, const QString &pattern, const QString &itemsKey, const QJsonArray &items,
                 int pageSize, const QJsonObject &extra = {}, PageDecorator decorate = {},
                 const QString &cursorName = QStringLiteral("cursor"));

    // Every request received, in arrival order; those of one route.
    QList<Call> calls() const { return m_calls; }
    QList<Call> calls(const QByteArray &method, const QString &pattern) const;
    int count(const QByteArray &method, const QString &pattern) const;
    // Spins the event loop until n requests in all have arrived.
    bool waitForCalls(int n, int timeoutMs = 5000) const;
    void clearCalls() { m_calls.clear(); }

    // Where the fake listens, and a client configuration that trusts it.
    QUrl baseUrl() const { return m_server.baseUrl(); }
    QSslConfiguration sslConfiguration() const { return m_server.clientSslConfiguration(); }
    TestHttpsServer &server() { return m_server; }

    // A valid member session on the fake ("tok-123", member "mem_1",
    // workspace "ws_1"), with the given expiry when one is given.
    memberauth::WharfenMemberSession session(std::optional<QDateTime> expiresAt = std::nullopt) const;

    // Makes a client (anything with setSslConfiguration, e.g. the promo API
    // client) trust the fake.
    template <class Client>
    void trust(Client &client) const
    {
        client.setSslConfiguration(sslConfiguration());
    }

    // "/v1/member/promos" followed by rest ("/handoffs", "/{id}/offers").
    static QString promo(const QString &rest);
    // A JSON answer.
    static Response json(const QJsonValue &value, int status = 200);
    // A failure answer as the service sends it: {"error", "message", "setupUrl"},
    // each only when not empty.
    static Response failure(int status, const QString &code = {}, const QString &message = {},
                            const QString &setupUrl = {});

private:
    Response dispatch(const Request &request);
    void installPath(const QString &path);

    TestHttpsServer m_server;
    std::deque<Route> m_routes; // stable addresses
    QList<Call> m_calls;
    QSet<QString> m_installedPaths;
};

} // namespace kippet::testsupport
