// The try-it mode's service program (scripts/try.sh) answers: it points the
// application's settings at itself, its certificate is the one it serves
// with, its sample workspace lists live apps and its sign-in page sends the
// browser straight on to the application's callback. The application trusts
// that certificate, on the service's address alone, and follows the page
// itself, only in its try-it mode (its command-line switch); a launch error
// is shown as plain text.

#include "platform/BuildInfo.h"
#include "app/shell/Launch.h"
#include "platform/Endpoints.h"
#include "tests/app/TryService.h"
#include "platform/async/HttpExchange.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"

#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QSslKey>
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

    void takesTheTryItSwitchOffTheArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("rest");
        QTest::addColumn<bool>("tryIt");
        QTest::newRow("alone") << QStringList{"--try-it"} << QStringList{} << true;
        QTest::newRow("with a file") << QStringList{"codes.csv", "--try-it"} << QStringList{"codes.csv"} << true;
        QTest::newRow("normal") << QStringList{"codes.csv"} << QStringList{"codes.csv"} << false;
        QTest::newRow("look-alike") << QStringList{"--try-it=1", "--try"} << QStringList{"--try-it=1", "--try"} << false;
    }
    void takesTheTryItSwitchOffTheArguments()
    {
        QFETCH(QStringList, arguments);
        bool tryIt = false;
        QTEST(app::withoutTryItSwitch(arguments, &tryIt), "rest");
        QTEST(tryIt, "tryIt");
    }

    // The launch error box shows its text as it is: no markup, no links.
    void showsLaunchErrorsAsPlainText()
    {
        const QString text = QStringLiteral("<a href=\"file:///etc/passwd\">open</a> <img src=\"/dev/zero\"> <b>x</b>");
        const std::unique_ptr<QMessageBox> box = app::launchErrorBox(text);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), text);
        const auto labels = box->findChildren<QLabel *>();
        const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == text; });
        QVERIFY(label != labels.end());
        QCOMPARE((*label)->textFormat(), Qt::PlainText);
        QVERIFY(!(*label)->openExternalLinks());
    }

    // Run last: the try-it mode changes this process's trust for the service.
    void trustsTheServiceOnlyInTheTryModeAndOnlyOnItsAddress()
    {
        QTemporaryDir home;
        const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
        const QString stateFolder = home.filePath(QStringLiteral("service"));
        const QString pem = home.filePath(QStringLiteral("service.pem"));
        apptest::TryServiceProcess service;
        QVERIFY2(service.start(QProcessEnvironment::systemEnvironment(),
                               {QStringLiteral("--certificate"), pem, QStringLiteral("--state"), stateFolder}),
                 qPrintable(service.error()));
        const auto reach = [](const QUrl &url) {
            HttpExchangeRequest request;
            request.url = url;
            request.transferTimeout = std::chrono::milliseconds(10000);
            try {
                return testsupport::await(exchangeOnce(request)).statusCode > 0;
            } catch (const std::exception &) {
                return false;
            }
        };
        const QUrl catalog(service.url().toString() + QStringLiteral("/v1/member/promos"));
        // Another address that shows the same certificate (its key is in the
        // service's folder): the certificate is trusted on neither yet.
        QFile certFile(stateFolder + QStringLiteral("/service-certificate.pem"));
        QFile keyFile(stateFolder + QStringLiteral("/service-key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const testsupport::TestCertificate same{QSslCertificate(certFile.readAll(), QSsl::Pem),
                                                QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
        testsupport::TestHttpsServer other(0, same);
        other.respond("GET", QStringLiteral("/"), testsupport::TestHttpsServer::Response::text("hello"));
        QVERIFY(other.port() != 0);
        QVERIFY(!reach(catalog));

        // A normal run ignores the variable.
        endpoints::setOverride(endpoints::serviceOriginKey, service.url().toString());
        qputenv(app::tryTrustAnchorVariable, pem.toLocal8Bit());
        app::LaunchOptions normal = app::launchOptions(false);
        QVERIFY(normal.error.isEmpty());
        QVERIFY(!normal.options.composition.browserOpener); // the desktop's browser
        QVERIFY(!reach(catalog));

        // The try-it mode stops with a message on an unreadable certificate
        // or a service that is not on this computer.
        const QString garbage = home.filePath(QStringLiteral("garbage.pem"));
        QFile bad(garbage);
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a certificate") > 0);
        bad.close();
        qputenv(app::tryTrustAnchorVariable, garbage.toLocal8Bit());
        QVERIFY(!app::launchOptions(true).error.isEmpty());
        qputenv(app::tryTrustAnchorVariable, pem.toLocal8Bit());
        endpoints::setOverride(endpoints::serviceOriginKey, QStringLiteral("https://wharfen.app"));
        QVERIFY(app::launchOptions(true).error.contains(QStringLiteral("wharfen.app")));
        QVERIFY(!reach(catalog));

        endpoints::setOverride(endpoints::serviceOriginKey, service.url().toString());
        app::LaunchOptions trying = app::launchOptions(true);
        qunsetenv(app::tryTrustAnchorVariable);
        QVERIFY2(trying.error.isEmpty(), qPrintable(trying.error));
        QVERIFY(trying.options.composition.browserOpener);
        // Trusted on the service's address, and there alone; the process's
        // default trust is the system's.
        QVERIFY(reach(catalog));
        QVERIFY(!reach(other.url(QStringLiteral("/"))));
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), system.caCertificates());
        // Its sign-in page follower loads nothing of another address.
        QVERIFY(!trying.options.composition.browserOpener(other.url(QStringLiteral("/sign-in"))));
        QVERIFY(!trying.options.composition.browserOpener(QUrl(QStringLiteral("https://wharfen.app/sign-in"))));
        QCOMPARE(other.requests().size(), 0);
        endpoints::setOverride(endpoints::serviceOriginKey, QString());
    }
};

QTEST_MAIN(TestTryService)
#include "tst_tryservice.moc"
