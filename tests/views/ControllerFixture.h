#pragma once

// A window controller on a sync controller that is ready to import (signed
// in on the fake Wharfen service, live app list loaded), an in-memory
// library, settings in a temporary file, short delays, and a file reader
// that a test can make fail or hold for a chosen file.

#include "library/import/ImportFileReader.h"
#include "platform/store/ModelContainer.h"
#include "tests/sync/SyncFixture.h"
#include "views/controller/KippetController.h"

#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>

namespace kippet::viewstest {

// The application's reader, except for the files named in `failures`
// (thrown instead) and `held` (read only once released or cancelled).
class ScriptedReader : public KippetImportReading {
public:
    QByteArray read(const QUrl &url, qint64 limit, const CancellationToken &token) override;

    void failWith(const QString &filename, std::exception_ptr error);
    void hold(const QString &filename);
    void release() { m_released = true; }
    // Reads that started (file names, in order) and reads a cancel ended.
    QStringList started() const;
    int cancelled() const { return m_cancelled; }

private:
    mutable QMutex m_mutex;
    QHash<QString, std::exception_ptr> m_failures;
    QString m_held;
    QStringList m_started;
    std::atomic<bool> m_released{false};
    std::atomic<int> m_cancelled{0};
    KippetImportFileReader m_reader;
};

// Every live app of the fixture: app "p1" (App Store id 111) with offers
// offer-1 and offer-2, app "p2" (222), app "p3" without an App Store id.
QList<WharfenPromoProduct> liveApps();

struct ControllerFixture : synctest::SyncFixture {
    ControllerFixture();
    ~ControllerFixture();

    std::unique_ptr<store::ModelContainer> library;
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::unique_ptr<QSettings> defaults;
    // What the window controller is made with.
    KippetControllerEnvironment environment;
    std::unique_ptr<KippetController> window;

    store::ModelContext *context() const { return library->mainContext(); }
    WharfenSyncController &sync() const { return *controller; }
    // The window controller destroyed and made again from the environment,
    // as after a restart.
    void rebuildWindow();
    // Signed in as the fake's member with the live apps above.
    void makeReady();
    // The same member id in another workspace.
    void switchMember();
    // A file in the temporary folder, as a file URL.
    QUrl writeFile(const QString &name, const QByteArray &bytes) const;
    // Import files of the temporary folder (still to be read).
    ImportFiles files(const QList<QUrl> &urls) const { return KippetController::importFiles(urls); }
    // Runs until the queue rests: no run, no pending flush.
    void settle();
    QList<PromoOffer *> offers() const;
    PromoOffer *offerFrom(const QString &sourceFilename) const;
    // Marks the offer published by the signed-in member to the live offer.
    void publish(PromoOffer *offer, const QString &productID, const QString &offerID);
};

// A code-file export of the given codes for app id `adamId`.
QByteArray exportOf(const QStringList &codes, const QString &adamId = QStringLiteral("111"));

} // namespace kippet::viewstest
