/*
 * Turns a service error code for an Apple setup problem into the sentence on the setup card and
 * into an admin link that may be opened. One table ties each issue to its code and its text, so
 * parsing, printing and wording share a single source. A link offered by the service has to pass
 * checks of scheme, host, path and query; when it fails, a link is built from the session's base
 * URL instead, unless that host is a service host. Opening a link runs the same checks first, so
 * the opener only receives what validatedSetupURL gives.
 */
#include "generation/GenerationSetup.h"

#include "platform/Endpoints.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QUrlQuery>

namespace kippet {

namespace {

struct IssueText {
    WharfenGenerationSetupIssue issue;
    const char *code;
    const char *problem; // may be empty
    const char *advice;
};

// A problem ends with a space and an advice starts with one, because setupIssueMessage puts the
// subject between them without adding separators.
const IssueText issueTexts[] = {
    {WharfenGenerationSetupIssue::connectionMissing, "apple_not_connected", "",
     " connect the Apple developer account that owns this app in Wharfen Admin. Then generate codes here."},
    {WharfenGenerationSetupIssue::appIdentityMissing, "apple_app_identity_missing", "",
     " link this app to its correct App Store listing in Wharfen Admin."},
    {WharfenGenerationSetupIssue::credentialsInvalid, "apple_credentials_invalid",
     "Apple could not authenticate the saved key. ", " replace a revoked or expired key in Wharfen Admin."},
    {WharfenGenerationSetupIssue::accessDenied, "apple_access_denied",
     "The saved Apple key does not have the access needed for this app\u2019s offer codes. ",
     " review its permissions in Wharfen Admin."},
    {WharfenGenerationSetupIssue::appUnavailable, "apple_app_unavailable",
     "The connected Apple account could not find this app. ",
     " check that the connection belongs to the developer account that owns it."},
};

const IssueText &textOf(WharfenGenerationSetupIssue issue)
{
    // An issue without a row gets the first row's text, so a new enum value needs its own row
    // here.
    for (const IssueText &text : issueTexts) {
        if (text.issue == issue)
            return text;
    }
    return issueTexts[0];
}

const QString connectionPath = QStringLiteral("/workspace/connections/apple");

bool matchesWhole(const QString &pattern, const QString &text)
{
    // match() searches anywhere in the text, so each pattern passed in has to bring its own
    // anchors.
    return QRegularExpression(pattern).match(text).hasMatch();
}

bool isSlug(const QString &slug)
{
    return matchesWhole(QStringLiteral("^[a-zA-Z0-9_-]{1,160}$"), slug);
}

bool isSetupPath(const QString &path)
{
    return path == connectionPath || matchesWhole(QStringLiteral("^/workspace/products/[a-zA-Z0-9_-]{1,160}/setup$"), path);
}

// Query items "ws" (a workspace slug) and "purpose=offer_codes" only, each
// at most once and with a value. Sets hasWorkspace when "ws" is there.
bool hasAllowedQuery(const QUrl &url, bool *hasWorkspace)
{
    *hasWorkspace = false;
    if (!url.hasQuery())
        return true;
    // Splitting works on the encoded form, so an escaped "&" (%26) inside a value is not taken for
    // a separator. Names and values are decoded afterwards, one by one.
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return true;
    QSet<QString> seen;
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // This also refuses the empty item left by a doubled or trailing "&".
        if (equals < 0)
            return false;
        const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
        // The decoded name is compared, so "ws=a&w%73=b" counts as a repeated "ws".
        if (seen.contains(name))
            return false;
        seen.insert(name);
        if (name == QLatin1String("ws")) {
            // One leading letter or digit and up to 62 more characters: 1 to 63 in all, in lower
            // case.
            if (!matchesWhole(QStringLiteral("^[a-z0-9][a-z0-9-]{0,62}$"), value))
                return false;
            *hasWorkspace = true;
        } else if (name == QLatin1String("purpose")) {
            if (value != QLatin1String("offer_codes"))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool acceptsCandidate(const QUrl &candidate, const QString &sessionHost, const QStringList &serviceHosts)
{
    if (!candidate.isValid() || candidate.scheme() != QLatin1String("https"))
        return false;
    if (!candidate.userName().isEmpty() || !candidate.password().isEmpty() || candidate.hasFragment())
        return false;
    // QUrl reports -1 when the link names no port, which for https means 443.
    if (candidate.port() != -1 && candidate.port() != 443)
        return false;
    const QString host = candidate.host().toLower();
    // A link without a host would only ever match a session without one.
    if (host.isEmpty())
        return false;
    // The service hosts come in lower case, as does sessionHost, so the candidate's host is
    // lowered before both comparisons.
    const bool onServiceHost = serviceHosts.contains(host);
    if (!onServiceHost && host != sessionHost)
        return false;
    // The encoded path is tested, so an escaped slash (%2F) stays visible and fails, as "%" is in
    // neither allowed form.
    if (!isSetupPath(candidate.path(QUrl::FullyEncoded)))
        return false;
    bool hasWorkspace = false;
    if (!hasAllowedQuery(candidate, &hasWorkspace))
        return false;
    // On a service host the link has to name its workspace; on the session's own host the "ws"
    // item may be left out.
    return !onServiceHost || hasWorkspace;
}

} // namespace

QString toRawValue(WharfenGenerationSetupIssue issue)
{
    return QString::fromLatin1(textOf(issue).code);
}

// Leaves *out untouched when no code matches, so callers must look at the result first.
bool parseRawValue(QStringView text, WharfenGenerationSetupIssue *out)
{
    for (const IssueText &entry : issueTexts) {
        if (text == QLatin1String(entry.code)) {
            *out = entry.issue;
            return true;
        }
    }
    return false;
}

std::optional<WharfenGenerationSetupIssue> generationSetupIssue(const std::optional<QString> &code)
{
    WharfenGenerationSetupIssue issue{};
    if (code && parseRawValue(*code, &issue))
        return issue;
    return std::nullopt;
}

QString setupIssueMessage(bool isOwner, WharfenGenerationSetupIssue issue)
{
    const IssueText &text = textOf(issue);
    const QString subject = isOwner ? QStringLiteral("You can") : QStringLiteral("Your workspace owner can");
    // For an owner, credentialsInvalid starts "Apple could not authenticate the saved key. You can
    // replace a revoked or expired key". The texts hold a typographic apostrophe, hence fromUtf8.
    return QString::fromUtf8(text.problem) + subject + QString::fromUtf8(text.advice);
}

QStringList generationServiceHosts()
{
    // Read at each call, so a changed setting counts from the next check on; a blank value counts
    // as unset.
    QString development = QSettings().value(QString::fromLatin1(developmentAdminHostKey)).toString().trimmed();
    if (development.isEmpty())
        development = QStringLiteral("dev.wharfen.app");
    return {endpoints::adminHost().toLower(), development.toLower()};
}

std::optional<QUrl> validatedSetupURL(const std::optional<QUrl> &candidate, const QUrl &baseURL,
                                      const QString &slug, WharfenGenerationSetupIssue issue)
{
    const QStringList serviceHosts = generationServiceHosts();
    const QString sessionHost = baseURL.host().toLower();
    if (candidate && acceptsCandidate(*candidate, sessionHost, serviceHosts))
        return candidate;

    // The link built below carries no "ws" item, which acceptsCandidate demands on a service host,
    // so none is built there.
    if (sessionHost.isEmpty() || serviceHosts.contains(sessionHost))
        return std::nullopt;
    if (!baseURL.isValid() || baseURL.scheme() != QLatin1String("https") || !baseURL.userName().isEmpty()
        || !baseURL.password().isEmpty())
        return std::nullopt;
    // Assembled part by part, so that no path, query or fragment of baseURL gets into the link.
    QUrl link;
    link.setScheme(baseURL.scheme());
    link.setHost(baseURL.host());
    link.setPort(baseURL.port());
    // Only this issue concerns a single app and so needs its slug; the others lead to the
    // account's connection page and ignore the slug.
    if (issue == WharfenGenerationSetupIssue::appIdentityMissing) {
        if (!isSlug(slug))
            return std::nullopt;
        link.setPath(QStringLiteral("/workspace/products/") + slug + QStringLiteral("/setup"));
    } else {
        link.setPath(connectionPath);
        link.setQuery(QStringLiteral("purpose=offer_codes"));
    }
    if (!link.isValid())
        return std::nullopt;
    return link;
}

SetupLinkOpener desktopSetupLinkOpener()
{
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

std::optional<QUrl> openSetupLink(const SetupLinkOpener &opener, const std::optional<QUrl> &candidate,
                                  const QUrl &baseURL, const QString &slug, WharfenGenerationSetupIssue issue)
{
    const std::optional<QUrl> link = validatedSetupURL(candidate, baseURL, slug, issue);
    // An empty opener is tested before the call, since calling an empty std::function throws. No
    // link, no opener and a refusing opener all give the same empty answer.
    if (!link || !opener || !opener(*link))
        return std::nullopt;
    return link;
}

} // namespace kippet
