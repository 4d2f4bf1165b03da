// How the sync controller reports failures, and the frame every operation
// runs in.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "memberauth/MemberAuthError.h"
#include "platform/PlatformError.h"
#include "platform/json/JsonRecord.h"

namespace kippet {

// Sorts a captured exception into one of three outcomes: dropped silently, shown as text, or shown
// after ending the member session. runOperation raises the flag, clears the old message, awaits
// the body and keeps whatever it throws; the failure is then reported and the flag lowered only
// while the generation it started with is current. Operation carries the controller and that
// generation across suspensions, so a body calls resume() after an await before it touches state
// again.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const PlatformError &e) {
        return e.is(PlatformError::urlDomain, PlatformError::urlCancelled);
    } catch (...) {
        return false;
    }
}

// The first matching handler wins, so std::exception has to stay behind the specific types: placed
// earlier, it would replace the text of any type derived from it with what().
QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.message;
    } catch (const memberauth::MemberAuthRefreshError &e) {
        return e.description();
    } catch (const memberauth::MemberAuthError &e) {
        return e.description();
    } catch (const PlatformError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

namespace {

// A 401 from the service and every refused session refresh but rate
// limiting end the member session here.
bool endsSession(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status == 401;
    } catch (const memberauth::MemberAuthRefreshError &e) {
        return e.requiresSignIn();
    } catch (...) {
        return false;
    }
}

} // namespace

void WharfenSyncController::reportError(const std::exception_ptr &error, const QUuid &generation)
{
    // An error from an earlier generation must not sign out the session that followed it.
    if (generation != m_generation || isCancellation(error))
        return;
    if (endsSession(error))
        signOut();
    setErrorMessage(errorDescription(error));
}

void WharfenSyncController::finishOperation(const QUuid &generation, OperationFlag which)
{
    if (generation == m_generation)
        setFlag(which, false);
}

WharfenSyncController &WharfenSyncController::Operation::resume() const
{
    // Thrown inside a body, this lands in runOperation's catch, where the same test fails again
    // and the operation ends with false and no message.
    if (!isCurrent())
        throw StaleGenerationError();
    // What the body reads next includes every queued save on the disk.
    m_controller->drainSaves();
    return *m_controller;
}

bool WharfenSyncController::Operation::isCurrent() const
{
    return m_controller && m_controller->generation() == m_generation;
}

QCoro::Task<bool> WharfenSyncController::runOperation(OperationFlag which,
                                                      std::function<QCoro::Task<void>(Operation)> body)
{
    // No suspension lies between this test and setFlag, so a second call under the same flag
    // cannot slip in.
    if (flag(which))
        co_return false;
    const Operation operation(this, m_generation);
    setFlag(which, true);
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await body(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may be gone by now; a stale operation touches nothing.
    if (!operation.isCurrent())
        co_return false;
    WharfenSyncController &self = operation.resume();
    if (failure)
        self.reportError(failure, operation.generation());
    self.finishOperation(operation.generation(), which);
    // A cancelled body gives false too, although reportError shows nothing for it.
    co_return !failure;
}

} // namespace kippet
