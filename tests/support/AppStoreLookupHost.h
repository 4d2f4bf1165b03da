#pragma once

// The App Store lookup host played by the local test service: while one
// lives, the lookup host is 127.0.0.1 and connection() reaches this service.
// Lookups ("GET /lookup") are answered with what answer() was last given
// (404 until then) and logged in server().requests().
//
//   AppStoreLookupHost host;
//   host.answer(lookupAnswer(lookupListings({lookupListing("123", "2.99")})));
//   QCOMPARE(await(isPaidOnAppStore("123", host.connection())), true);
//   QCOMPARE(host.server().requests().size(), 1);
//
// Header only: the shared test support does not link the library that makes
// the lookups; a test program that includes this links it already.

#include "library/lookup/AppStoreLookup.h"
#include "platform/Endpoints.h"
#include "tests/support/TestHttpsServer.h"

#include <QByteArray>
#include <QList>

namespace kippet::testsupport {

class AppStoreLookupHost {
public:
    AppStoreLookupHost() { endpoints::setOverride(endpoints::lookupHostKey, QStringLiteral("127.0.0.1")); }
    ~AppStoreLookupHost() { endpoints::setOverride(endpoints::lookupHostKey, QString()); }
    AppStoreLookupHost(const AppStoreLookupHost &) = delete;
    AppStoreLookupHost &operator=(const AppStoreLookupHost &) = delete;

    AppStoreLookupConnection connection() const
    {
        return AppStoreLookupConnection{m_server.clientSslConfiguration(), m_server.port()};
    }
    // Every lookup from now on gets this response.
    void answer(const TestHttpsServer::Response &response)
    {
        m_server.respond("GET", QStringLiteral("/lookup"), response);
    }
    TestHttpsServer &server() { return m_server; }

private:
    TestHttpsServer m_server;
};

// A lookup answer with the body, as Apple sends it (JSON as text/javascript).
inline TestHttpsServer::Response lookupAnswer(const QByteArray &body, int status = 200)
{
    TestHttpsServer::Response response;
    response.status = status;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/javascript; charset=utf-8")));
    return response;
}

// One listing in the shape of Apple's, with members the client does not
// read; an empty trackId, price or name leaves that member out.
inline QByteArray lookupListing(const QByteArray &trackId, const QByteArray &price,
                                const QByteArray &name = "\"Tidepool\"")
{
    QByteArray out = "{\"wrapperType\":\"software\",\"kind\":\"software\",\"currency\":\"USD\"";
    if (!trackId.isEmpty())
        out += ",\"trackId\":" + trackId;
    if (!price.isEmpty())
        out += ",\"price\":" + price;
    if (!name.isEmpty())
        out += ",\"trackName\":" + name;
    return out + ",\"bundleId\":\"com.example.tidepool\",\"artworkUrl100\":\"https://is1.example/100.png\"}";
}

// The answer's envelope around the listings.
inline QByteArray lookupListings(const QList<QByteArray> &listings)
{
    QByteArray joined;
    for (const QByteArray &l : listings)
        joined += (joined.isEmpty() ? "" : ",") + l;
    return "{\"resultCount\":" + QByteArray::number(listings.size()) + ",\"results\":[" + joined + "]}";
}

} // namespace kippet::testsupport
