#pragma once

// A Wharfen service for the deletion tests, played on the fake: it holds the
// live app list and the codes of each offer, previews and performs code and
// offer deletions (each request id once; a replay gets the first answer),
// and can lose answers or go offline. Answers queued on its routes by a
// test go out first, as on any route of the fake.

#include "api/records/DeletionRecords.h"
#include "api/records/LiveAppRecords.h"
#include "sync/records/OfflineSnapshot.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/sync/CycleFixture.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>

namespace kippet::deletiontest {

using testsupport::await;
using testsupport::FakeWharfenService;

// The app and offer the tests delete from.
inline const QString app = QStringLiteral("app-1");
inline const QString offer = QStringLiteral("offer-1");

// The strings of a JSON array (code ids of a request).
QStringList stringList(const QJsonValue &array);

// A preview that passes every check: revision "rev-1", one code of each id.
WharfenDeletionPreview preview(const QString &productID, const QString &offerID, const QStringList &codeIDs);

class DeletionService {
public:
    enum class Reach {
        answers,
        losesAnswers, // acts, then the connection drops
        offline,      // the connection drops before anything happens
    };

    explicit DeletionService(testsupport::FakeWharfenService &fake);

    // Adds a live app whose offers hold the codes ("<offer id>" -> code ids).
    void addApp(const QString &productID, const QList<std::pair<QString, QStringList>> &offers);

    // Routes, for queueing answers and reading requests.
    static QString previewRoute();
    static QString codesRoute();
    static QString offerRoute();
    static QString savedCodesRoute();
    testsupport::FakeWharfenService::Route &catalog();
    testsupport::FakeWharfenService::Route &previews();
    testsupport::FakeWharfenService::Route &codeDeletions();
    testsupport::FakeWharfenService::Route &offerDeletions();
    testsupport::FakeWharfenService::Route &savedCodes();

    PromoProducts products;
    std::optional<qint64> bankSyncVersion;
    QMap<QString, WharfenDeletionPreview> offerPreviews; // by "productID:offerID"
    Reach reach = Reach::answers;
    // After this many deletion requests, the service's reach becomes `trouble`
    // (once; a test may then set `reach` again).
    std::optional<int> troubleAfter;
    Reach trouble = Reach::offline;
    // Run on every preview and deletion request as it arrives (e.g. to check
    // that the deletion was saved, or to sign out meanwhile).
    std::function<void(const testsupport::FakeWharfenService::Call &)> onPreview;
    std::function<void(const testsupport::FakeWharfenService::Call &)> onDeletion;

    QMap<QString, QJsonObject> answered; // request id -> first answer
    QMap<QString, int> timesDeleted;     // code id -> deletions that removed it
    QStringList deletedOffers;

private:
    testsupport::FakeWharfenService::Response deletion(const testsupport::FakeWharfenService::Call &call,
                                                       bool wholeOffer);
    testsupport::FakeWharfenService::Response reply(const QJsonObject &body);

    testsupport::FakeWharfenService &m_fake;
    int m_deletionsAnswered = 0;
};

using Reach = DeletionService::Reach;

// A signed-in controller on the service with the live app list loaded.
struct DeletionFixture : cycletest::CycleFixture {
    DeletionService service{fake};

    // Adds the app to the service and shows the service's list here, saved.
    void showApp(const QString &productID, const QList<std::pair<QString, QStringList>> &offers);
    // The deletion requests (codes and offers), in arrival order.
    QList<testsupport::FakeWharfenService::Call> deletionCalls() const;
    // The message of the URL error for an answer that cannot be understood.
    static QString unreadableAnswerMessage();
};

} // namespace kippet::deletiontest
