#pragma once

// What the publication tests share: a library file holding saved imports,
// a controller that is signed in and ready on the fake Wharfen service, the
// service's routes of a publication, and a restart (a new controller on a
// reopened library, as after quitting the application).

#include "api/records/ImportHistoryRecords.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "tests/sync/SyncFixture.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace kippet::synctest {

inline const QString publishedApp = QStringLiteral("app-1");
inline const QString intentID = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

struct PublicationFixture : SyncFixture {
    PublicationFixture();

    std::unique_ptr<store::ModelContainer> library;

    store::ModelContext *context() const { return library->mainContext(); }
    // A saved import of the signed-in account with these codes (imported in
    // this order, none used) and default one-time details.
    PromoOffer *stagedOffer(const QStringList &codes, const QString &identity = QStringLiteral("offer-a"));
    PromoOffer *offerNamed(const QString &identity) const;
    // What a later import does to a published offer: one more code, and its
    // publication pending again (Regrown).
    void regrow(PromoOffer *offer, const QString &code);
    // Quits and starts again: a new controller (signed in, live list loaded)
    // on the reopened library file.
    void restart();
    // Signed in with the live list: app-1 with two offers and a used-code
    // history of generation 4.
    void makeReady();

    // The routes of a publication, answering success by default.
    testsupport::FakeWharfenService::Route &createRoute();
    testsupport::FakeWharfenService::Route &detailsRoute();
    testsupport::FakeWharfenService::Route &importRoute();
    testsupport::FakeWharfenService::Route &lookupRoute();
    // The import answer for the offer's import request id.
    static QJsonObject importAnswer(qint64 imported, qint64 skipped, const QString &requestID = intentID);
    static QJsonObject detailsAnswer(const QString &offerID, const QString &stamp = QStringLiteral("2026-03-01T12:00:00Z"));

    bool publish(PromoOffer *offer, const std::optional<QString> &offerID = std::nullopt,
                 const QString &name = QStringLiteral("Spring"), bool website = false,
                 std::optional<qint64> webCount = 0);
    // The route pattern "METHOD /path" of every request the service received.
    QStringList requestLog() const;

private:
    QString libraryPath() const;
    // A controller with a short pause between its checks for an idle state.
    void startController();
};

} // namespace kippet::synctest
