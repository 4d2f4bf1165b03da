#pragma once

// Apple's public App Store lookup: is an app sold for a price?
//
// An unauthenticated HTTPS GET of "/lookup?id=<App Store id>" on the lookup
// host (platform/Endpoints.h lookupHost()); nothing of the member session
// goes with it. isPaidOnAppStore answers only yes or no, and every failure
// counts as no. Nothing is cached and nothing is retried.

#include "platform/async/Cancellation.h"
#include "platform/json/JsonRecord.h"

#include <QHashFunctions>
#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace kippet {

// The lookup's own failures. No caller shows them, so they carry no text
// for the user.
class AppStoreCatalogError : public std::exception {
public:
    enum class Kind {
        badResponse, // no usable HTTP answer
        missingApp,  // no App Store id to look up
    };

    explicit AppStoreCatalogError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char *what() const noexcept override;
    bool operator==(const AppStoreCatalogError &other) const { return m_kind == other.m_kind; }
    friend size_t qHash(const AppStoreCatalogError &error, size_t seed = 0) noexcept
    {
        return ::qHash(int(error.m_kind), seed);
    }

private:
    Kind m_kind;
};

// One listing of the lookup's answer. Only trackId and price are used.
struct LookupResult {
    std::optional<qint64> trackId;
    std::optional<double> price; // 0 for a free app
    QString trackName;
    std::optional<QString> bundleId;
    std::optional<QString> artworkUrl100;
    std::optional<QString> artworkUrl512;

    static auto jsonFields()
    {
        using namespace json;
        using R = LookupResult;
        return std::make_tuple(field("trackId", &R::trackId), field("price", &R::price),
                               field("trackName", &R::trackName), field("bundleId", &R::bundleId),
                               field("artworkUrl100", &R::artworkUrl100), field("artworkUrl512", &R::artworkUrl512));
    }
    bool operator==(const LookupResult &) const = default;
};

// The lookup's answer.
struct LookupEnvelope {
    QList<LookupResult> results;

    static auto jsonFields() { return std::make_tuple(json::field("results", &LookupEnvelope::results)); }
};

// How lookups reach the service. The defaults are production's: the
// system's TLS settings and the https port. Tests point the lookup host at
// the local test service and pass its port and TLS configuration.
struct AppStoreLookupConnection {
    std::optional<QSslConfiguration> tls;
    std::optional<quint16> port;
};

// The largest lookup answer that is read; a longer one is a bad response.
inline constexpr qint64 maximumLookupAnswerBytes = 1 << 20;

// Looks the App Store id up (the text as given, percent-encoded in the
// query). Fails with AppStoreCatalogError (missingApp for an empty id or
// "unassigned", badResponse for a status outside 2xx or an answer that is
// too long), PlatformError of the url domain (no connection, time-out),
// json::DecodeError (an answer that is not a LookupEnvelope) or
// CancelledError.
QCoro::Task<QList<LookupResult>> appStoreLookup(QString appStoreId, double timeoutSeconds,
                                                AppStoreLookupConnection connection = {},
                                                CancellationToken token = {});

// True when the App Store lists the app (its id read as a whole number) with
// a price above 0. Never fails: an unreadable id, any failure of the lookup
// (cancellation included) or a listing without a price answers false.
QCoro::Task<bool> isPaidOnAppStore(QString appStoreId, AppStoreLookupConnection connection = {},
                                   CancellationToken token = {});

} // namespace kippet
