#pragma once

// The generation routes of the fake Wharfen service for one app, played as
// a small job store: "prepare" makes one job per request id (a request sent
// again gets the same job), "start" has Apple create one batch, "resume"
// keeps the job running for a few polls before the batch is there, "import"
// saves the codes into an offer, and the lookups, the list and "cancel"
// answer from the same store. A stale "expectedRevision" is refused with
// 409, and so is an import made against an earlier used-code history
// ("history_changed"); neither changes the job. Any answer can be lost after
// the service applied the request.

#include "api/records/GenerationJobRecords.h"
#include "tests/support/FakeWharfenService.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

namespace kippet::testsupport {

class FakeGenerationJobs {
public:
    FakeGenerationJobs(FakeWharfenService &fake, QString productId);

    // Resumes after "start" that find the job still running.
    int runningPolls = 2;
    // False: Apple does not confirm the batch and the job asks the user to
    // choose among the candidates.
    bool confirmsBatch = true;
    // The offer that receives imported codes.
    QString offerId = QStringLiteral("w-offer-new");
    // The generation of the used-code history; each reset raises it by one.
    // An import must name the current one.
    qint64 historyGeneration = 0;

    // The next answer of the named step ("prepare", "start", "resume",
    // "import", "lookup", ...) is lost after the service applied it.
    void loseNextAnswer(const QString &step) { m_lose[step] += 1; }

    // Apple batches created so far, over all jobs.
    int batchesCreated() const { return m_batches; }
    // Imports applied so far (a replay is not counted again).
    int importsApplied() const { return m_imports; }
    QList<WharfenGenerationJob> jobs() const { return m_jobs; }
    // Stores a job as the service's own (e.g. one this device never sent).
    void put(const WharfenGenerationJob &job);

    FakeWharfenService::Route &list;
    FakeWharfenService::Route &prepare;
    FakeWharfenService::Route &lookup;
    FakeWharfenService::Route &byRequest;
    FakeWharfenService::Route &action;

private:
    FakeWharfenService::Response answer(const QString &step, const WharfenGenerationJob &job);
    WharfenGenerationJob *find(const QString &jobId);
    FakeWharfenService::Response onPrepare(const FakeWharfenService::Call &call);
    FakeWharfenService::Response onAction(const FakeWharfenService::Call &call);

    QString m_productId;
    QList<WharfenGenerationJob> m_jobs;
    QHash<QString, int> m_pollsLeft;
    QMap<QString, int> m_lose;
    int m_batches = 0;
    int m_imports = 0;
};

} // namespace kippet::testsupport
