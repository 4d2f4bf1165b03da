/*
 * Checks the URL that ends a sign-in and takes the one-time code out of it. The checks run from
 * the outside in: scheme and addressee, then parts a callback must not have, then parameter names,
 * then the state value. The result is built only at the end, so a caller gets either a complete
 * code and state or a MemberAuthError. Nothing is kept between calls.
 */
#include "memberauth/MemberAuthCallback.h"

#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthTransport.h"

#include <QUrlQuery>

namespace kippet::memberauth {

MemberAuthCallback MemberAuthCallback::parse(const QUrl &url, const QString &expectedState,
                                             const QString &callbackScheme, const QString &callbackHost)
{
    if (!url.isValid() || url.scheme().compare(callbackScheme, Qt::CaseInsensitive) != 0)
        throw MemberAuthError::invalidCallback();

    const QString host = url.host(QUrl::FullyDecoded);
    bool addressed = false;
    if (host.trimmed().isEmpty())
        addressed = trimmedSlashes(url.path(QUrl::FullyDecoded)).compare(callbackHost, Qt::CaseInsensitive) == 0;
    else
        addressed = host.compare(callbackHost, Qt::CaseInsensitive) == 0;
    if (!addressed)
        throw MemberAuthError::invalidCallback();

    if (!url.userName().isEmpty() || !url.password().isEmpty())
        throw MemberAuthError::invalidCallback();
    if (!url.fragment().isEmpty())
        throw MemberAuthError::invalidCallback();
    if (!url.hasQuery())
        throw MemberAuthError::invalidCallback();

    struct Item {
        QString name;
        QString value;
    };
    // Lower-cased names make "code=a&CODE=b" count as two codes, which is refused below.
    QList<Item> items;
    const QUrlQuery query(url);
    for (const auto &pair : query.queryItems(QUrl::FullyDecoded))
        items.append({pair.first.toLower(), pair.second});

    static const QStringList tokenNames{QStringLiteral("token"), QStringLiteral("access_token"),
                                        QStringLiteral("refresh_token"), QStringLiteral("id_token")};
    static const QStringList allowedNames{QStringLiteral("state"), QStringLiteral("code"), QStringLiteral("error"),
                                          QStringLiteral("error_description")};
    // Kept apart from the loop below so that a token gives invalidCallback even when an unknown
    // name comes first.
    for (const Item &item : items) {
        if (tokenNames.contains(item.name))
            throw MemberAuthError::invalidCallback();
    }
    for (const Item &item : items) {
        if (!allowedNames.contains(item.name))
            throw MemberAuthError::stateMismatch();
    }

    // These point into `items`, which must not change from here on.
    const Item *state = nullptr;
    const Item *code = nullptr;
    const Item *error = nullptr;
    int states = 0, codes = 0, errors = 0;
    for (const Item &item : items) {
        if (item.name == QLatin1String("state")) {
            ++states;
            state = &item;
        } else if (item.name == QLatin1String("code")) {
            ++codes;
            code = &item;
        } else if (item.name == QLatin1String("error")) {
            ++errors;
            error = &item;
        }
    }
    // Exactly one state also guarantees that `state` is not null below.
    if (states != 1 || codes >= 2 || errors >= 2)
        throw MemberAuthError::stateMismatch();
    if (state->value != expectedState)
        throw MemberAuthError::stateMismatch();

    // A non-empty error wins over a code; "error=&code=x" still yields the code x.
    if (error && !error->value.isEmpty()) {
        QString message = error->value;
        // QUrlQuery leaves "+" undecoded, so it is turned into a space here.
        message.replace(QLatin1Char('+'), QLatin1Char(' '));
        throw MemberAuthError::callbackError(message);
    }
    if (code && !code->value.isEmpty())
        return MemberAuthCallback{code->value, state->value};
    throw MemberAuthError::missingAuthorizationCode();
}

} // namespace kippet::memberauth
