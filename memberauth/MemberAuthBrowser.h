#pragma once

// The browser that shows the service's sign-in page and hands back the URL on
// which the page returns to the application (unparsed: the sign-in flow
// checks it).
//
// SystemMemberAuthBrowser opens the page in the user's default browser and
// waits for the first URL on the callback scheme that carries the waiting
// sign-in's state: the desktop starts a second process with that URL, which
// hands it to the running one (platform/instance), and the application passes
// it to handleURL(). Any web page can open a URL on the scheme, so one with
// another state (or none) is ignored and the sign-in keeps waiting. The closing of the browser tab cannot be seen; cancelling the
// waiting sign-in (its CancellationToken) ends it with browserCancelled.

#include "platform/async/Cancellation.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kippet::memberauth {

namespace detail {
class BrowserWaiting;
}

class MemberAuthBrowser {
public:
    virtual ~MemberAuthBrowser() = default;
    // Shows `url` and returns the first URL on `callbackScheme` whose query
    // holds one "state", equal to `state`. Fails with MemberAuthError:
    // browserUnavailable or browserCancelled.
    virtual QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme, QString state,
                                           CancellationToken token) = 0;
};

class SystemMemberAuthBrowser final : public QObject, public MemberAuthBrowser {
    Q_OBJECT
public:
    // Opens a URL in the user's browser; false when it could not.
    using Opener = std::function<bool(const QUrl &)>;

    // Opens pages with QDesktopServices::openUrl.
    explicit SystemMemberAuthBrowser(QObject *parent = nullptr);
    explicit SystemMemberAuthBrowser(Opener opener, QObject *parent = nullptr);
    ~SystemMemberAuthBrowser() override;

    // One sign-in at a time: a second call while one waits fails at once with
    // browserUnavailable, and the first one goes on. A page that cannot be
    // opened gives browserUnavailable; a cancellation, before or during the
    // wait, browserCancelled.
    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme, QString state,
                                   CancellationToken token) override;

    // A URL that reached the application. Completes the waiting sign-in when
    // its scheme is the callback scheme (any letter case) and it carries that
    // sign-in's state, and returns true; otherwise leaves everything as it is
    // and returns false (a URL on the scheme with another state is logged,
    // without its query).
    bool handleURL(const QUrl &url);

    // Whether a sign-in is waiting for its callback.
    bool isWaiting() const;

private:
    Opener m_opener;
    std::shared_ptr<detail::BrowserWaiting> m_waiting;
};

} // namespace kippet::memberauth
