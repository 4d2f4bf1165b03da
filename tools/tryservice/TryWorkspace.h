#pragma once

// The try-it mode's Wharfen service: a workspace that keeps its state like
// the real service, on the fake service's routes. It answers every route the
// application calls (the live list and its icons, reservations, completions
// and returns, the saved-code list, deletions and their previews, the policy
// and an offer's distribution, offer details and creation, imports and the
// used-code history, visibility, purchases and code generation, the Apple
// checks) with the refusals the real service gives for stale or unknown
// requests. Every change is written to the state file at once (atomically);
// a new workspace starts from the sample one.
//
//   FakeWharfenService fake(port, certificate);
//   TryWorkspace workspace(fake, folder + "/service-state.json");
//   if (!workspace.load()) ... workspace.error() ...

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "tests/support/FakeWharfenService.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kippet::testsupport {
class FakeGenerationJobs;
}

namespace kippet::tryservice {

// One code of an offer as the service holds it.
struct TryCode {
    QString id;
    QString code;
    // "stock" (not set aside), "held" (in a hand-out of this device),
    // "completed" (handed out) or "deleted".
    QString state = QStringLiteral("stock");
    QString handoffId;
};

class TryWorkspace {
public:
    // The purchase the sample workspace generates codes from belongs to this app.
    static inline const QString generationApp = QStringLiteral("app-harbour");

    TryWorkspace(testsupport::FakeWharfenService &fake, QString stateFile,
                 std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); });
    ~TryWorkspace();

    // Reads the state file, or starts the sample workspace (and writes it)
    // when there is none; false, with error(), when it cannot be read or
    // written.
    bool load();
    QString error() const { return m_error; }

    // The state as stored.
    QJsonObject state() const;
    // The live apps as the live list sends them.
    QList<WharfenPromoProduct> products() const;
    QList<TryCode> codes(const QString &offerId) const { return m_codes.value(offerId); }
    QList<WharfenHandoff> handoffs() const { return m_handoffs; }

    // The sample workspace (exposed for the tests).
    void resetToSample();

private:
    using Call = testsupport::FakeWharfenService::Call;
    using Response = testsupport::FakeWharfenService::Response;

    void installRoutes();
    bool save();
    Response saved(const Response &response);
    void fromState(const QJsonObject &state);

    WharfenPromoProduct *product(const QString &id);
    WharfenPromoPool *offer(const QString &productId, const QString &offerId);
    WharfenHandoff *handoff(const QString &id);
    void addCodes(const QString &productId, const QString &offerId, const QStringList &codes);
    std::optional<QString> redeemLink(const QString &productId, const QString &offerId, const QString &code) const;
    WharfenPromoCode wireCode(const QString &productId, const QString &offerId, const TryCode &code,
                              const QString &handoffState) const;
    WharfenHandoff wireHandoff(const WharfenHandoff &handoff) const;
    WharfenPromoSummary summary(const QString &offerId) const;
    QString nextId(const QString &prefix);
    QString stamp() const;
    void takeGeneratedCodes();

    Response catalog();
    Response icon(const Call &call);
    Response listHandoffs(const Call &call);
    Response oneHandoff(const Call &call);
    Response reserve(const Call &call);
    Response completeOrRelease(const Call &call);
    Response createOffer(const Call &call);
    Response saveDetails(const Call &call);
    Response importCodes(const Call &call);
    Response importByRequest(const Call &call);
    Response importHistory();
    Response resetHistory(const Call &call);
    Response savePolicy(const Call &call);
    Response distribution(const Call &call);
    Response deletionPreview(const Call &call);
    Response deleteCodes(const Call &call, bool wholeOffer);
    Response visibility(const Call &call);
    Response purchaseAvailability(const Call &call);
    Response purchases(const Call &call);
    Response resolveBatch(const Call &call);
    Response appleVerification(const Call &call);

    testsupport::FakeWharfenService &m_fake;
    QString m_stateFile;
    std::function<QDateTime()> m_now;
    QString m_error;

    QList<WharfenPromoProduct> m_products;
    QHash<QString, QList<TryCode>> m_codes; // by offer id
    QList<WharfenHandoff> m_handoffs;
    WharfenPromoPolicy m_policy;
    qint64 m_historyGeneration = 1;
    qint64 m_usedCodes = 0; // handed out since the history's last reset
    QHash<QString, QJsonObject> m_answers;     // by request id: the answer a repeat gets
    QHash<QString, QJsonObject> m_distribution; // by offer id: webCodeCount, enabled, updatedAt
    qint64 m_serial = 0;
    qint64 m_generatedImports = 0;
    std::unique_ptr<testsupport::FakeGenerationJobs> m_jobs;
};

} // namespace kippet::tryservice
