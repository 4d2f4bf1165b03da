// The try-it mode's service program (scripts/try.sh) answers: it points the
// application's settings at itself, its certificate is the one it serves
// with, its sample workspace lists live apps and its sign-in page sends the
// browser straight on to the application's callback.

#include "platform/BuildInfo.h"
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
            QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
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
};

QTEST_MAIN(TestTryService)
#include "tst_tryservice.moc"
