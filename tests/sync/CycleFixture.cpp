#include "tests/sync/CycleFixture.h"

#include <QDir>
#include <QFile>

namespace kippet::cycletest {

using memberauth::WharfenMemberSession;

namespace {

class NoSignIn final : public WharfenSignIn {
public:
    QCoro::Task<WharfenMemberSession> signIn(CancellationToken) override { throw CancelledError(); }
    QCoro::Task<std::optional<WharfenMemberSession>> loadSession() override { co_return std::nullopt; }
    void clearSession() override {}
    QCoro::Task<std::optional<WharfenMemberSession>> sessionRefreshingIfNeeded(QDateTime, double,
                                                                              CancellationToken) override
    {
        co_return std::nullopt;
    }
};

QCoro::Task<void> noWait(std::chrono::milliseconds, CancellationToken)
{
    co_return;
}

} // namespace

WharfenPromoCode code(const QString &id, const std::optional<QString> &state)
{
    WharfenPromoCode result;
    result.id = id;
    result.code = QStringLiteral("CODE-") + id.toUpper();
    result.status = QStringLiteral("available");
    result.handoffState = state;
    return result;
}

WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID,
                       const QStringList &codeIDs)
{
    WharfenHandoff result;
    result.id = id;
    result.productId = productID;
    result.offerId = offerID;
    result.state = QStringLiteral("reserved");
    result.createdAt = QStringLiteral("2026-12-01T10:00:00Z");
    result.updatedAt = result.createdAt;
    for (const QString &codeID : codeIDs)
        result.codes.append(code(codeID));
    return result;
}

WharfenPromoPool offer(const QString &id, qint64 available)
{
    WharfenPromoPool result;
    result.id = id;
    result.name = QStringLiteral("Offer ") + id;
    result.enabled = true;
    result.summary.total = available;
    result.summary.available = available;
    return result;
}

WharfenPromoProduct app(const QString &id, const QList<WharfenPromoPool> &offers)
{
    WharfenPromoProduct result;
    result.id = id;
    result.name = QStringLiteral("App ") + id;
    result.slug = id;
    result.offers = offers;
    result.type = QStringLiteral("app");
    result.status = QStringLiteral("active");
    return result;
}

WharfenPersonalRedemption redemption(const QString &productID, const QString &offerID, const QString &receiptID,
                                     const QString &codeID, bool reusable)
{
    WharfenPersonalRedemption result;
    result.id = QStringLiteral("R-") + codeID;
    result.productID = productID;
    result.offerID = offerID;
    result.selected.receiptID = receiptID;
    result.selected.code = code(codeID);
    result.url = QUrl(QStringLiteral("https://apps.apple.com/redeem?code=") + codeID);
    result.reusable = reusable;
    return result;
}

CycleFixture::CycleFixture()
    : api(noWait), clock(std::make_shared<FixedClock>(QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC)))
{
    fake.trust(api);
    store.root = folder.filePath(QStringLiteral("offline"));
    store.deviceID = QStringLiteral("0E8B4C1A-3D52-4F7E-9A61-2B7C5D8E9F10");
    WharfenSyncDependencies dependencies;
    dependencies.api = &api;
    dependencies.signIn = std::make_shared<NoSignIn>();
    dependencies.offline = store;
    dependencies.clock = clock;
    dependencies.hasWindow = [] { return true; };
    controller = std::make_unique<WharfenSyncController>(std::move(dependencies));
    controller->setSession(session());
}

std::optional<WharfenOfflineSnapshot> CycleFixture::saved() const
{
    const WharfenMemberSession s = session();
    return store.load(s.identity.memberID, s.identity.workspaceID);
}

void CycleFixture::breakStore() const
{
    // A folder where the snapshot file should go: the atomic replace fails.
    const WharfenMemberSession s = session();
    const QString path = store.fileURL(s.identity.memberID, s.identity.workspaceID);
    QFile::remove(path);
    QDir().mkpath(path);
}

} // namespace kippet::cycletest
