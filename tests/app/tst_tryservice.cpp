// The try-it mode's service program (scripts/try.sh) answers: it points the
// application's settings at itself, its certificate is the one it serves
// with, its sample workspace lists live apps and its sign-in page sends the
// browser straight on to the application's callback. The application trusts
// that certificate, and follows the page itself, only in its try-it mode.

#include "platform/BuildInfo.h"
#include "app/shell/Launch.h"
#include "platform/Endpoints.h"
#include "tests/app/TryService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;

class TestTryService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersWithItsSampleWorkspace()
    {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        const QString pem = home.filePath(QStringLiteral("service.pem"));
        apptest::TryServiceProcess service;
        QVERIFY2(service.start(environment, {QStringLiteral("--certificate"), pem, QStringLiteral("--configure")}),
                 qPrintable(service.error()));
        QCOMPARE(service.url().host(), QStringLiteral("127.0.0.1"));

        // The application's settings in that configuration folder.
        const QSettings settings(home.filePath(QStringLiteral("config/Wharfen/" KIPPET_APP_NAME ".conf")),
                                 QSettings::IniFormat);
        QCOMPARE(settings.value(QString::fromLatin1(endpoints::serviceOriginKey)).toString(), service.url().toString());

        QFile file(pem);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QSslCertificate> anchors = QSslCertificate::fromData(file.readAll());
        QCOMPARE(anchors.size(), 1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(anchors);
        QNetworkAccessManager network;
        const auto get = [&](const QString &path) {
            QNetworkRequest request(QUrl(service.url().toString() + path));
            request.setSslConfiguration(tls);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply *reply = network.get(request);
            if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
                qWarning("no answer from the try service within 10 s");
            reply->deleteLater();
            return reply;
        };

        QNetworkReply *catalog = get(QStringLiteral("/v1/member/promos"));
        QCOMPARE(catalog->error(), QNetworkReply::NoError); // the certificate is the one it serves with
        const QJsonArray apps = QJsonDocument::fromJson(catalog->readAll()).object().value(QStringLiteral("products")).toArray();
        QVERIFY(apps.size() >= 3);
        QVERIFY(!apps.first().toObject().value(QStringLiteral("offers")).toArray().isEmpty());

        QNetworkReply *page = get(QStringLiteral("/sign-in?attempt=abc"));
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        const QUrl callback = QUrl::fromEncoded(page->rawHeader("Location"));
        QCOMPARE(callback.scheme(), QStringLiteral("wharfen-kippet"));
        QVERIFY(callback.query().contains(QStringLiteral("state=abc")));
    }

    // Run last: the try-it mode changes this process's default trust.
    void trustsTheServiceOnlyInTheTryMode()
    {
        QTemporaryDir home;
        const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
        qunsetenv(app::tryTrustAnchorVariable);
        app::LaunchOptions normal = app::launchOptions();
        QVERIFY(normal.error.isEmpty());
        QVERIFY(!normal.options.composition.browserOpener); // the desktop's browser
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), system.caCertificates());

        // An unreadable certificate stops the start with a message.
        const QString garbage = home.filePath(QStringLiteral("garbage.pem"));
        QFile bad(garbage);
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a certificate") > 0);
        bad.close();
        qputenv(app::tryTrustAnchorVariable, garbage.toLocal8Bit());
        QVERIFY(!app::launchOptions().error.isEmpty());
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), system.caCertificates());

        const QString pem = home.filePath(QStringLiteral("service.pem"));
        apptest::TryServiceProcess service;
        QVERIFY2(service.start(QProcessEnvironment::systemEnvironment(), {QStringLiteral("--certificate"), pem}),
                 qPrintable(service.error()));
        qputenv(app::tryTrustAnchorVariable, pem.toLocal8Bit());
        app::LaunchOptions trying = app::launchOptions();
        qunsetenv(app::tryTrustAnchorVariable);
        QVERIFY(trying.error.isEmpty());
        QVERIFY(trying.options.composition.browserOpener);
        QFile file(pem);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QSslCertificate anchor = QSslCertificate::fromData(file.readAll()).value(0);
        QVERIFY(QSslConfiguration::defaultConfiguration().caCertificates().contains(anchor));
        // The system's anchors stay.
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), system.caCertificates().size() + 1);
    }
};

QTEST_MAIN(TestTryService)
#include "tst_tryservice.moc"
