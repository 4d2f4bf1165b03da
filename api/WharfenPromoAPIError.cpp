/*
 * Builds the errors of promo calls: the fixed sentences for failures found on this side, and the
 * conversion of a failed answer into status, message, code and setup address. An unreadable body
 * still gives a complete error, with a message chosen from the status alone.
 */
#include "api/WharfenPromoAPIError.h"

namespace kippet {

const QString WharfenPromoAPIError::bothBodiesMessage = QStringLiteral("Choose one request body.");
const QString WharfenPromoAPIError::unreadableSavedBodyMessage =
    QStringLiteral("The saved generation request could not be read.");
const QString WharfenPromoAPIError::signInAgainMessage = QStringLiteral("Sign in to Wharfen again.");
const QString WharfenPromoAPIError::invalidAddressMessage = QStringLiteral("The promo address is invalid.");
const QString WharfenPromoAPIError::invalidResponseMessage = QStringLiteral("Wharfen returned an invalid response.");
const QString WharfenPromoAPIError::unreadableResponseMessage =
    QStringLiteral("Wharfen returned an unreadable promo response. Refresh and try again.");

WharfenPromoAPIError::WharfenPromoAPIError(int status, QString message, std::optional<QString> code,
                                           std::optional<QUrl> setupURL)
    : status(status), message(std::move(message)), code(std::move(code)), setupURL(std::move(setupURL))
{
}

// For 401, 403 and 404 a fixed sentence replaces the service's message, while its code and setup
// address are still taken over. For 500 without a message the text ends in "(500)."
WharfenPromoAPIError WharfenPromoAPIError::fromFailureAnswer(int status, const QByteArray &body)
{
    std::optional<WharfenPromoFailure> failure;
    try {
        failure = json::decode<WharfenPromoFailure>(body);
    } catch (const json::DecodeError &) {
        failure.reset();
    }

    QString message;
    switch (status) {
    case 404:
        message = QStringLiteral("Wharfen promos are unavailable. Try again later.");
        break;
    case 403:
        message = QStringLiteral("An owner or administrator account is required for promos.");
        break;
    case 401:
        message = QStringLiteral("Your Wharfen session expired. Sign in again.");
        break;
    default:
        if (failure && failure->message)
            message = *failure->message; // as the service wrote it, even when empty
        else
            message = QStringLiteral("Wharfen could not complete this request (%1).").arg(status);
        break;
    }

    std::optional<QString> code;
    std::optional<QUrl> setupURL;
    if (failure) {
        code = failure->error;
        // An empty or malformed address leaves setupURL unset; the rest of the error is kept.
        if (failure->setupUrl && !failure->setupUrl->isEmpty()) {
            const QUrl url(*failure->setupUrl, QUrl::StrictMode);
            if (url.isValid())
                setupURL = url;
        }
    }
    return WharfenPromoAPIError(status, std::move(message), std::move(code), std::move(setupURL));
}

const char *WharfenPromoAPIError::what() const noexcept
{
    // The returned pointer needs storage that outlasts this call, hence the mutable member. It
    // stays valid until the next what() or the end of the object.
    m_what = message.toUtf8();
    return m_what.constData();
}

bool WharfenPromoAPIError::operator==(const WharfenPromoAPIError &other) const
{
    // m_what is left out, as it is only a copy of the message made on demand.
    return status == other.status && message == other.message && code == other.code && setupURL == other.setupURL;
}

} // namespace kippet
