// The Wharfen service of the try-it mode (scripts/try.sh): the fake service
// of the tests on 127.0.0.1 with a workspace that keeps its state (apps with
// offers of each kind, codes with redemption links, an import history, a
// purchase to generate codes from) and a sign-in page that answers at once.
//
//   kippet-tryservice --certificate <file> [--state <folder>] [--configure] [--signed-in]
//
// --certificate: where its certificate goes (PEM), for the application to
//   trust in its try-it mode.
// --state: the folder of its state: the workspace (written at every change),
//   its address and its certificate and key. The next start in the same
//   folder listens on the same address with the same certificate and goes on
//   where it stopped, so a session stored for it stays good. Without it, a
//   sample workspace in memory on a free port.
// --configure: points the application's settings (those of this
//   environment's configuration folder) at this service.
// --signed-in: stores a session on this service in the keyring first, so the
//   application starts signed in.
// Prints "ready <address>" when it answers, then runs until it is ended.

#include "memberauth/MemberAuthSessionStore.h"
#include "platform/BuildInfo.h"
#include "platform/Endpoints.h"
#include "tests/support/FakeWharfenService.h"
#include "tools/tryservice/SignInPages.h"
#include "tools/tryservice/TryWorkspace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QSslKey>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace kippet;
using testsupport::FakeWharfenService;

namespace {

void complain(const QString &text) { std::fprintf(stderr, "kippet-tryservice: %s\n", qPrintable(text)); }

bool writePrivately(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The certificate and key kept in the state folder, made there (for two
// years) when there are none or they have run out.
std::optional<testsupport::TestCertificate> keptCertificate(const QDir &state)
{
    const QString certPath = state.filePath(QStringLiteral("service-certificate.pem"));
    const QString keyPath = state.filePath(QStringLiteral("service-key.pem"));
    const auto read = [&]() -> std::optional<testsupport::TestCertificate> {
        QFile cert(certPath), key(keyPath);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly) || cert.size() > 65536 || key.size() > 65536)
            return std::nullopt;
        testsupport::TestCertificate tls{QSslCertificate(cert.readAll(), QSsl::Pem),
                                         QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem)};
        if (tls.certificate.isNull() || tls.key.isNull()
            || tls.certificate.expiryDate() < QDateTime::currentDateTimeUtc().addDays(7))
            return std::nullopt;
        return tls;
    };
    if (auto tls = read())
        return tls;
    if (const auto failure = testsupport::writeLocalCertificate(keyPath, certPath, 730)) {
        complain(QStringLiteral("openssl could not make a certificate: ") + *failure);
        return std::nullopt;
    }
    QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return read();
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
    const QCommandLineOption stateFolder(QStringLiteral("state"), QStringLiteral("The folder of the service's state."),
                                         QStringLiteral("folder"));
    const QCommandLineOption configure(QStringLiteral("configure"),
                                       QStringLiteral("Point the application's settings at this service."));
    const QCommandLineOption signedIn(QStringLiteral("signed-in"), QStringLiteral("Store a session in the keyring."));
    parser.addOptions({certificate, stateFolder, configure, signedIn});
    parser.addHelpOption();
    parser.process(app);

    std::unique_ptr<FakeWharfenService> service;
    QString stateFile;
    QString portFile;
    if (parser.isSet(stateFolder)) {
        const QDir state(parser.value(stateFolder));
        if (!QDir().mkpath(state.path())
            || !QFile::setPermissions(state.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            complain(QStringLiteral("no folder %1").arg(state.path()));
            return 1;
        }
        const std::optional<testsupport::TestCertificate> tls = keptCertificate(state);
        if (!tls)
            return 1;
        portFile = state.filePath(QStringLiteral("service-port"));
        QFile kept(portFile);
        const quint16 port = kept.open(QIODevice::ReadOnly) ? quint16(kept.read(16).trimmed().toUInt()) : 0;
        service = std::make_unique<FakeWharfenService>(port, *tls);
        if (service->server().port() == 0) {
            complain(QStringLiteral("127.0.0.1:%1, where the try-it service listened before, is taken by another "
                                    "program. End it, or delete %2 to start over on another port.")
                         .arg(port)
                         .arg(portFile));
            return 1;
        }
        if (!writePrivately(portFile, QByteArray::number(service->server().port()))) {
            complain(QStringLiteral("its address could not be written to ") + portFile);
            return 1;
        }
        stateFile = state.filePath(QStringLiteral("service-state.json"));
    } else {
        service = std::make_unique<FakeWharfenService>();
    }
    FakeWharfenService &fake = *service;
    tryservice::addSignIn(fake);
    tryservice::TryWorkspace workspace(fake, stateFile);
    if (!workspace.load()) {
        complain(workspace.error());
        return 1;
    }
    // One line for each request on the standard error (method and path: no
    // header, query or body, so no token).
    QObject::connect(&fake.server(), &testsupport::TestHttpsServer::requestReceived, &fake,
                     [](const testsupport::TestHttpsServer::Request &request) {
                         std::fprintf(stderr, "%s %s\n", request.method.constData(), qPrintable(request.path));
                         std::fflush(stderr);
                     });
    // The fake logs every request for the tests; this one runs for hours.
    QTimer forget;
    QObject::connect(&forget, &QTimer::timeout, &fake, [&fake] {
        fake.clearCalls();
        fake.server().clearRequests();
    });
    forget.start(30000);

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
