/*
 * Asks the App Store's lookup service about an app id and reduces the answer to whether the app
 * costs money. isPaidOnAppStore calls appStoreLookup, which builds the URL, sends one GET through
 * a shared manager, waits under a size limit and decodes the JSON. appStoreLookup reports trouble
 * by throwing, and isPaidOnAppStore turns those exceptions into false. The shared manager is made
 * without a lock, so lookups belong on the main thread.
 */
#include "library/lookup/AppStoreLookup.h"

#include "platform/Endpoints.h"
#include "platform/PlatformError.h"
#include "platform/async/NetworkReply.h"
#include "platform/text/AsciiText.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace kippet {

namespace {

constexpr double lookupTimeoutSeconds = 5;

QPointer<QNetworkAccessManager> &lookupManagerSlot()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// One manager for every lookup of the run, made on first use on the main
// thread and owned by the application object. It goes while the
// application object still exists, since closing its connections needs it.
QNetworkAccessManager *sharedLookupManager()
{
    QPointer<QNetworkAccessManager> &manager = lookupManagerSlot();
    // The QPointer clears itself when the manager is destroyed, so the exit routine then deletes
    // null and not an object already gone.
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine([] { delete lookupManagerSlot().data(); });
    }
    return manager;
}

std::optional<QUrl> lookupURL(const QString &appStoreId, const AppStoreLookupConnection &connection)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(endpoints::lookupHost(), QUrl::StrictMode);
    if (connection.port)
        url.setPort(*connection.port);
    url.setPath(QStringLiteral("/lookup"));
    // Every character outside the unreserved set is encoded, so that a "+"
    // reaches the service as a plus sign and not as a space.
    url.setQuery(QStringLiteral("id=") + QString::fromLatin1(QUrl::toPercentEncoding(appStoreId)));
    // A host that strict parsing refuses leaves the host empty; that ends here as none and in
    // appStoreLookup as badResponse.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

PlatformError transportFailure(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out
        return PlatformError(PlatformError::urlDomain, PlatformError::urlTimedOut,
                             QStringLiteral("The App Store did not answer in time."));
    default:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlCannotConnect,
                             QStringLiteral("The App Store could not be reached."));
    }
}

} // namespace

const char *AppStoreCatalogError::what() const noexcept
{
    return m_kind == Kind::missingApp ? "App Store lookup: missing app" : "App Store lookup: bad response";
}

// The parameters are taken by value because the coroutine can outlive the caller's full
// expression; references could dangle once it suspends.
QCoro::Task<QList<LookupResult>> appStoreLookup(QString appStoreId, double timeoutSeconds,
                                                AppStoreLookupConnection connection, CancellationToken token)
{
    if (appStoreId.isEmpty() || appStoreId == u"unassigned")
        throw AppStoreCatalogError(AppStoreCatalogError::Kind::missingApp);
    const std::optional<QUrl> url = lookupURL(appStoreId, connection);
    if (!url)
        throw AppStoreCatalogError(AppStoreCatalogError::Kind::badResponse);
    token.throwIfCancelled();

    QNetworkRequest request(*url);
    request.setTransferTimeout(transferTimeoutMilliseconds(timeoutSeconds));
    if (connection.tls)
        request.setSslConfiguration(*connection.tls);

    QNetworkReply *raw = sharedLookupManager()->get(request);
    // deleteLater lets the reply finish a signal it may still be emitting when this coroutine
    // resumes and ends.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) {
        r->deleteLater();
    });
    // The limit of 1 << 20 is 1,048,576 bytes.
    if (!co_await awaitReplyWithin(raw, maximumLookupAnswerBytes, token))
        throw AppStoreCatalogError(AppStoreCatalogError::Kind::badResponse);

    // The status is looked at before error(), because Qt also sets an error for statuses such as
    // 404. Those count as badResponse, while a reply without any status had no HTTP answer and is
    // a transport failure.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw transportFailure(*raw);
    const int code = status.toInt();
    if (code < 200 || code > 299)
        throw AppStoreCatalogError(AppStoreCatalogError::Kind::badResponse);
    if (raw->error() != QNetworkReply::NoError) // the answer broke off
        throw transportFailure(*raw);
    co_return json::decode<LookupEnvelope>(raw->readAll()).results;
}

QCoro::Task<bool> isPaidOnAppStore(QString appStoreId, AppStoreLookupConnection connection, CancellationToken token)
{
    // The number serves only to match listings; the request carries the text as given.
    const std::optional<qint64> number = parseWholeNumber(appStoreId);
    if (!number)
        co_return false;
    QList<LookupResult> results;
    try {
        results = co_await appStoreLookup(appStoreId, lookupTimeoutSeconds, std::move(connection), std::move(token));
    } catch (...) {
        co_return false; // every failure means "not known to be paid"
    }
    // number is set by now, so a listing without a trackId cannot match. The first match decides,
    // and without a price it answers false.
    for (const LookupResult &listing : results)
        if (listing.trackId == number)
            co_return listing.price && *listing.price > 0;
    co_return false;
}

} // namespace kippet
