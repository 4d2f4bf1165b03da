#pragma once

// The error of every call of the member promo API, and the service's error
// body from which it is made.

#include "platform/json/JsonRecord.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace kippet {

// The service's error body: three optional texts. A member holding anything
// but a text or null makes the whole body unreadable.
struct WharfenPromoFailure {
    std::optional<QString> error;    // machine-readable error code
    std::optional<QString> message;  // a sentence for the user
    std::optional<QString> setupUrl; // where the user can fix a setup problem

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("error", &WharfenPromoFailure::error),
                               field("message", &WharfenPromoFailure::message),
                               field("setupUrl", &WharfenPromoFailure::setupUrl));
    }
};

// A plain value, thrown by the promo API and by callers that refuse a call
// themselves (status 0 for failures found on this side, 413 for an upload
// refused before sending). `message` is the user-facing description; it is
// plain text, never markup.
class WharfenPromoAPIError : public std::exception {
public:
    // The sentences of failures found on this side.
    static const QString bothBodiesMessage;        // "Choose one request body."
    static const QString unreadableSavedBodyMessage; // "The saved generation request could not be read."
    static const QString signInAgainMessage;       // "Sign in to Wharfen again."
    static const QString invalidAddressMessage;    // "The promo address is invalid."
    static const QString invalidResponseMessage;   // "Wharfen returned an invalid response."
    static const QString unreadableResponseMessage; // "Wharfen returned an unreadable promo response. ..."

    WharfenPromoAPIError(int status, QString message, std::optional<QString> code = std::nullopt,
                         std::optional<QUrl> setupURL = std::nullopt);

    // The error for an answer whose status is not 2xx, from its body (read as
    // a WharfenPromoFailure; an unreadable body counts as none).
    static WharfenPromoAPIError fromFailureAnswer(int status, const QByteArray &body);

    int status = 0;
    QString message;
    std::optional<QString> code;
    std::optional<QUrl> setupURL;

    const QString &description() const { return message; }
    const char *what() const noexcept override;

    // All four fields equal (absent equals absent; URLs compare as URLs).
    bool operator==(const WharfenPromoAPIError &other) const;

private:
    mutable QByteArray m_what;
};

} // namespace kippet
