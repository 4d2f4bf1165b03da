// The Wharfen service of the try-it mode (scripts/try.sh): the fake service
// of the tests on 127.0.0.1 with a small sample workspace (a few live apps
// with offers, codes to reserve) and a sign-in page that answers at once.
//
//   kippet-tryservice --certificate <file> [--configure] [--signed-in]
//
// --certificate: where its certificate goes (PEM), for the application to
//   trust in its try-it mode.
// --configure: points the application's settings (those of this
//   environment's configuration folder) at this service.
// --signed-in: stores a session on this service in the keyring first, so the
//   application starts signed in.
// Prints "ready <address>" when it answers, then runs until it is ended.

#include "api/records/HandoffRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "platform/BuildInfo.h"
#include "platform/Endpoints.h"
#include "platform/json/JsonRecord.h"
#include "tests/support/FakeWharfenService.h"
#include "tools/tryservice/SignInPages.h"
#include "tests/support/TestSession.h"
#include "tests/sync/SyncFixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace kippet;
using testsupport::FakeWharfenService;

namespace {

QList<WharfenPromoProduct> sampleApps()
{
    const QStringList names = {QStringLiteral("Harbour Tides"), QStringLiteral("Penwick Notes"),
                               QStringLiteral("Quayside Budget")};
    QList<WharfenPromoProduct> apps;
    for (int a = 0; a < names.size(); ++a) {
        WharfenPromoProduct app = synctest::liveApp(QStringLiteral("app-%1").arg(a + 1), 2 + a);
        app.name = names.at(a);
        app.appStoreId = QString::number(1600000000 + a);
        for (int o = 0; o < app.offers.size(); ++o) {
            WharfenPromoPool &offer = app.offers[o];
            offer.name = o == 0 ? QStringLiteral("Three months free") : QStringLiteral("Launch week %1").arg(o);
            offer.summary.total = 40;
            offer.summary.available = 30 - 5 * o;
        }
        apps.append(app);
    }
    return apps;
}

void addWorkspace(FakeWharfenService &fake)
{
    fake.on("GET", FakeWharfenService::promo(QString()))
        .byDefault(FakeWharfenService::json(synctest::catalogAnswer(sampleApps(), synctest::policy())));
    // Every app has purchases to generate codes for.
    fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/purchase-availability")))
        .handle([](const FakeWharfenService::Call &call) {
            const QString id = call.params.value("productId");
            QString appStoreID;
            for (const WharfenPromoProduct &app : sampleApps())
                if (app.id == id)
                    appStoreID = app.appStoreId.value_or(QString());
            WharfenPurchaseAvailabilityResponse answer{
                id, WharfenPurchaseAvailability{QStringLiteral("hasPurchases"),
                                                QDateTime::currentDateTimeUtc().toString(Qt::ISODate), appStoreID}};
            return FakeWharfenService::json(json::encode(answer));
        });
    // Each app's first offer has five codes saved for this device.
    fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")))
        .handle([](const FakeWharfenService::Call &call) {
            const QString id = call.params.value("productId");
            QStringList codes;
            for (int i = 1; i <= 5; ++i)
                codes.append(QStringLiteral("SAVED%1%2").arg(id.right(1)).arg(i, 7, 10, QLatin1Char('0')));
            WharfenHandoffsResponse answer;
            answer.handoffs.append(synctest::handoff(QStringLiteral("saved-") + id, id, QStringLiteral("offer-1"), codes));
            answer.complete = true;
            return FakeWharfenService::json(json::encode(answer));
        });
    // A reservation hands out five fresh codes of the offer asked for.
    fake.on("POST", FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs")))
        .handle([](const FakeWharfenService::Call &call) {
            static int serial = 0;
            const QString offer = call.json.value(QStringLiteral("offerId")).toString(QStringLiteral("offer-1"));
            QStringList codes;
            for (int i = 0; i < 5; ++i)
                codes.append(QStringLiteral("TRY%1").arg(++serial, 9, 10, QLatin1Char('0')));
            const WharfenHandoff handoff =
                synctest::handoff(QUuid::createUuid().toString(QUuid::WithoutBraces), call.params.value("productId"),
                                  offer, codes);
            return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(handoff)}});
        });
}

QCoro::Task<void> storeSession(memberauth::WharfenMemberSession session, bool *failed)
{
    memberauth::KeychainMemberAuthSessionStore store(memberauth::KeychainMemberAuthSessionStore::applicationService,
                                                     memberauth::KeychainMemberAuthSessionStore::defaultAccount);
    try {
        co_await store.save(std::move(session));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kippet-tryservice: the session could not be stored: %s\n", error.what());
        *failed = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The application's names: --configure writes its settings.
    QCoreApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral("Wharfen"));

    QCommandLineParser parser;
    const QCommandLineOption certificate(QStringLiteral("certificate"), QStringLiteral("Where the certificate goes."),
                                         QStringLiteral("file"));
    const QCommandLineOption configure(QStringLiteral("configure"),
                                       QStringLiteral("Point the application's settings at this service."));
    const QCommandLineOption signedIn(QStringLiteral("signed-in"), QStringLiteral("Store a session in the keyring."));
    parser.addOptions({certificate, configure, signedIn});
    parser.addHelpOption();
    parser.process(app);

    FakeWharfenService fake;
    tryservice::addSignIn(fake);
    addWorkspace(fake);

    if (parser.isSet(certificate)) {
        QSaveFile file(parser.value(certificate));
        if (!file.open(QIODevice::WriteOnly) || file.write(fake.server().certificate().toPem()) < 0 || !file.commit()) {
            std::fprintf(stderr, "kippet-tryservice: the certificate could not be written\n");
            return 1;
        }
    }
    if (parser.isSet(configure)) {
        QSettings settings;
        settings.setValue(QString::fromLatin1(endpoints::serviceOriginKey), fake.baseUrl().toString());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            std::fprintf(stderr, "kippet-tryservice: the settings could not be written\n");
            return 1;
        }
    }
    if (parser.isSet(signedIn)) {
        bool failed = false;
        QCoro::waitFor(storeSession(fake.session(QDateTime::currentDateTimeUtc().addDays(30)), &failed));
        if (failed)
            return 1;
    }
    std::printf("ready %s\n", fake.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
