// Outside text in the real window: names that the service and dropped files
// give are shown as they are, never laid out as markup. The window is filled
// with hostile names (markup that would load a file, bold tags, a bidi
// override, names of a million characters) and every widget of every open
// window is walked: no text that holds one of them is laid out as rich text,
// no label or title holds a bidi override or thousands of characters, and
// the screens that show the long names come up at once. A callback URL that
// another page sends while the sign-in waits does not end it.

#include "tests/app/RoadFixture.h"
#include "tests/library/import_zipfixture.h"
#include "tests/views/ControllerFixture.h"
#include "views/appscreen/AppScreen.h"
#include "views/handout/OfferPage.h"
#include "views/onboarding/OnboardingView.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/AppListView.h"
#include "views/shell/AccountGateView.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

using namespace kippet;
using apptest::Road;

namespace {

// What the hostile names are made of; a text that holds either piece of
// markup as it stands must not be read as rich text.
const QString imageMarkup = QStringLiteral("<img src=\"&#47;dev&#47;zero\">");
const QString boldMarkup = QStringLiteral("<b>KPX</b>");
const QString rightToLeftOverride = QStringLiteral("\u202E");

const QStringList &hostileAppNames()
{
    static const QStringList names{
        boldMarkup + QStringLiteral(" app ") + rightToLeftOverride + QStringLiteral("desrever ") + QString(1000000, u'L'),
        QStringLiteral("KPX app ") + imageMarkup,
    };
    return names;
}

bool holdsMarkup(const QString &text)
{
    return text.contains(QLatin1String("<img src=")) || text.contains(QLatin1String("<b>KPX"));
}

bool laidOutAsRichText(const QString &text, Qt::TextFormat format)
{
    return format == Qt::RichText || format == Qt::MarkdownText
           || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

QString describe(const QWidget *widget, const QString &text)
{
    QStringList parents;
    for (const QWidget *parent = widget->parentWidget(); parent && parents.size() < 4; parent = parent->parentWidget())
        parents.append(QString::fromLatin1(parent->metaObject()->className()));
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(60), parents.join(QLatin1Char('/')));
}

// Every text of the window and its children that would lay out a hostile
// name's markup (label texts, tooltips and What's This of widgets and of
// item view rows, the documents of text views), and every label text and
// window title that holds a bidi override or is thousands of characters long.
QStringList displayFindings(QWidget *window)
{
    QStringList findings;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : std::as_const(widgets)) {
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (holdsMarkup(label->text()) && laidOutAsRichText(label->text(), label->textFormat()))
                findings.append(QStringLiteral("label text: ") + describe(widget, label->text()));
            if (label->text().size() > 2000)
                findings.append(QStringLiteral("long label text: ") + describe(widget, label->text()));
            if (label->text().contains(rightToLeftOverride))
                findings.append(QStringLiteral("bidi override in label text: ") + describe(widget, label->text()));
        }
        if (widget->isWindow() && (widget->windowTitle().size() > 2000 || widget->windowTitle().contains(rightToLeftOverride)))
            findings.append(QStringLiteral("window title: ") + describe(widget, widget->windowTitle()));
        for (const QString &tip : {widget->toolTip(), widget->whatsThis()}) {
            if (holdsMarkup(tip) && Qt::mightBeRichText(tip))
                findings.append(QStringLiteral("tooltip: ") + describe(widget, tip));
        }
        if (auto *edit = qobject_cast<QTextEdit *>(widget); edit && edit->document()->toHtml().contains(QLatin1String("<img")))
            findings.append(QStringLiteral("document: ") + describe(widget, edit->toPlainText()));
        if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                    const QModelIndex index = model->index(row, column, view->rootIndex());
                    for (const int role : {int(Qt::ToolTipRole), int(Qt::WhatsThisRole)}) {
                        const QString tip = index.data(role).toString();
                        if (holdsMarkup(tip) && Qt::mightBeRichText(tip))
                            findings.append(QStringLiteral("row tooltip: ") + describe(widget, tip));
                    }
                }
            }
        }
    }
    return findings;
}

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outsideNamesAreShownAsPlainBoundedText()
    {
        Road road;
        // The live apps and their offers, named by a hostile service.
        road.catalog().handle([](const testsupport::FakeWharfenService::Call &) {
            QList<WharfenPromoProduct> apps = apptest::roadApps();
            for (int i = 0; i < apps.size(); ++i) {
                apps[i].name = hostileAppNames().at(i);
                apps[i].purchaseAvailability = Road::freshPricing(*apps[i].appStoreId);
                for (WharfenPromoPool &offer : apps[i].offers)
                    offer.name = (i == 0 ? boldMarkup : imageMarkup) + QStringLiteral(" offer \u202E")
                                 + QString(1000000, u'w');
            }
            return testsupport::FakeWharfenService::json(synctest::catalogAnswer(apps, synctest::policy(5)));
        });
        // A web page opens a callback of its own while the sign-in waits.
        road.foreignCallbacks = {QUrl(QStringLiteral("wharfen-kippet://auth?state=not-yours&code=x"))};
        app::KippetApplication &app = road.start();
        QStringList findings;
        const auto walk = [&](const QString &where) {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                for (const QString &finding : displayFindings(window))
                    findings.append(where + QStringLiteral(": ") + finding);
            }
        };

        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        for (int page = 0; intro && page < 10 && road.screen() == shell::RootState::Screen::onboarding; ++page)
            intro->primaryButton()->click();
        QTRY_COMPARE(road.screen(), shell::RootState::Screen::gate);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        app.rootView()->gate()->signInButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        QCOMPARE(road.exchange.count(), 1); // the page's own callback signed in
        QCOMPARE(road.controller()->wharfen()->errorMessage(), std::nullopt);
        QCOMPARE(road.controller()->wharfen()->products().first().name, hostileAppNames().first());
        walk(QStringLiteral("library"));

        // A ZIP with a hostile name of its own and hostile member names,
        // dropped on the window: the publish sheet of the first export.
        const QByteArray zip = testing::makeZip(
            {{QStringLiteral("codes/KPX-zero ") + imageMarkup + QStringLiteral(".csv"),
              viewstest::exportOf({QStringLiteral("HOSTILE01")})},
             {QStringLiteral("<b>KPX bold ") + rightToLeftOverride + QStringLiteral("vsc.csv"),
              viewstest::exportOf({QStringLiteral("HOSTILE02")}, QStringLiteral("222"))}});
        const QString path = road.folder.filePath(QStringLiteral("<b>KPX zip.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size());
        file.close();
        QWidget *target = app.rootView();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(target->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QTRY_VERIFY_WITH_TIMEOUT(road.publishSheet() && road.publishSheet()->isVisible(), 10000);
        QTRY_VERIFY(road.publishSheet()->state()->initialized());
        walk(QStringLiteral("publish sheet"));

        // Put off: the imports stay staged, and the sidebar lists them.
        QTest::keyClick(road.publishSheet(), Qt::Key_Escape);
        QTRY_VERIFY(!road.publishSheet() || !road.publishSheet()->isVisible());
        auto *sidebar = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
        QVERIFY(sidebar);
        QTRY_VERIFY(sidebar->stagedButton()->isVisibleTo(app.mainWindow()));
        walk(QStringLiteral("staged notice"));
        sidebar->stagedButton()->click();
        QDialog *staged = nullptr;
        QTRY_VERIFY((staged = sidebar->findChild<QDialog *>()) && staged->isVisible());
        walk(QStringLiteral("staged imports"));
        QVERIFY(staged->findChildren<QLabel *>().size() > 0);
        QTest::keyClick(staged, Qt::Key_Escape);
        QTRY_VERIFY(!sidebar->findChild<QDialog *>() || !sidebar->findChild<QDialog *>()->isVisible());

        // The first app's screen and its offer's page.
        QModelIndex row;
        QTRY_VERIFY((row = sidebar->model()->indexOf(QStringLiteral("app-1"))).isValid());
        QElapsedTimer shown;
        shown.start();
        QTest::mouseClick(sidebar->listView()->viewport(), Qt::LeftButton, {},
                          sidebar->listView()->visualRect(row).center());
        // A screen the click replaces lingers until its deferred deletion:
        // the one that stays is the app's.
        const auto current = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return app.rootView()->findChild<appscreen::AppScreen *>();
        };
        QPointer<appscreen::AppScreen> screen;
        QTRY_VERIFY((screen = current()) && !screen->cards().isEmpty());
        QTest::qWait(50);
        QTRY_VERIFY((screen = current()) && !screen->cards().isEmpty());
        app.mainWindow()->grab();
        QVERIFY2(shown.restart() < 2000, "the app screen took long to lay out");
        walk(QStringLiteral("app screen"));
        testsupport::renderScreen(app.mainWindow(), QStringLiteral("hostile"), QStringLiteral("app-screen"));
        // The import queue goes on with the next export meanwhile, which may
        // open that app: click a card of the screen that shows now.
        QTRY_VERIFY((screen = current()) && !screen->cards().isEmpty());
        QTest::mouseClick(screen->cards().first()->link(), Qt::LeftButton);
        QTRY_VERIFY(app.rootView()->findChild<handout::OfferPage *>());
        app.mainWindow()->grab();
        QVERIFY2(shown.restart() < 2000, "the offer page took long to lay out");
        walk(QStringLiteral("offer page"));
        testsupport::renderScreen(app.mainWindow(), QStringLiteral("hostile"), QStringLiteral("offer-page"));

        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
