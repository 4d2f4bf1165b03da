/*
 * Supplies the reader and the window that the view tests work with. The constructor fills the
 * environment before it makes the window, and rebuildWindow() passes that same environment again,
 * so settings written to the temporary folder are found by the next window. A test usually calls
 * makeReady(), writes its files, starts an import and then calls settle() before it looks at the
 * library. The reader's script is shared with running reads, so its names and failures sit behind
 * a mutex and its flags are atomic.
 */
#include "tests/views/ControllerFixture.h"

#include "library/models/LibraryModels.h"
#include "platform/async/Cancellation.h"
#include "tests/support/AwaitTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThread>

namespace kippet::viewstest {

// The script for the file is copied under the lock and acted on after the lock is dropped, so a
// held read does not block started() or failWith(). The name is logged before the hold, which lets
// a test see that a held read has begun.
QByteArray ScriptedReader::read(const QUrl &url, qint64 limit, const CancellationToken &token)
{
    const QString name = url.fileName();
    std::exception_ptr failure;
    bool hold = false;
    {
        QMutexLocker lock(&m_mutex);
        m_started.append(name);
        failure = m_failures.value(name);
        hold = name == m_held;
    }
    if (hold) {
        while (!m_released && !token.isCancelled())
            QThread::msleep(1);
        // A cancel wins over a release: when both have happened by now, the read counts as
        // cancelled and throws.
        if (token.isCancelled()) {
            ++m_cancelled;
            throw CancelledError();
        }
    }
    // A file that is both held and set to fail waits first and throws afterwards.
    if (failure)
        std::rethrow_exception(failure);
    return m_reader.read(url, limit, token);
}

void ScriptedReader::failWith(const QString &filename, std::exception_ptr error)
{
    QMutexLocker lock(&m_mutex);
    m_failures.insert(filename, std::move(error));
}

void ScriptedReader::hold(const QString &filename)
{
    QMutexLocker lock(&m_mutex);
    // One name is held at a time. A further call replaces it and takes back an earlier release().
    m_held = filename;
    m_released = false;
}

QStringList ScriptedReader::started() const
{
    QMutexLocker lock(&m_mutex);
    return m_started;
}

QList<WharfenPromoProduct> liveApps()
{
    WharfenPromoProduct first = synctest::liveApp(QStringLiteral("p1"), 2);
    first.appStoreId = QStringLiteral("111");
    WharfenPromoProduct second = synctest::liveApp(QStringLiteral("p2"));
    second.appStoreId = QStringLiteral("222");
    WharfenPromoProduct third = synctest::liveApp(QStringLiteral("p3"));
    return {first, second, third};
}

ControllerFixture::ControllerFixture()
    : library(store::ModelContainer::inMemory(librarySchema())),
      defaults(std::make_unique<QSettings>(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat))
{
    const QString reviewPath = folder.filePath(QStringLiteral("review.ini"));
    // The path is captured by value and each call opens a new QSettings object, so callers own
    // separate objects over one file.
    environment.settings = [reviewPath] { return std::make_unique<QSettings>(reviewPath, QSettings::IniFormat); };
    environment.clock = clock;
    environment.flushDelay = std::chrono::milliseconds(5);
    environment.readDelay = std::chrono::milliseconds(1);
    environment.shortVersion = [] { return QStringLiteral("2.3.1"); };
    window = std::make_unique<KippetController>(*defaults, controller.get(), reader, environment);
}

void ControllerFixture::rebuildWindow()
{
    // The old window is destroyed before the new one is constructed. Assigning straight away would
    // have both alive at once over the same settings and sync controller.
    window.reset();
    window = std::make_unique<KippetController>(*defaults, controller.get(), reader, environment);
}

ControllerFixture::~ControllerFixture()
{
    window.reset();
}

void ControllerFixture::makeReady()
{
    controller->setSession(session());
    controller->setProducts(liveApps());
    controller->setHasLoadedCatalog(true);
}

void ControllerFixture::switchMember()
{
    memberauth::WharfenMemberSession other = session();
    // The member id stays the same, so code that compares only that id would miss the change of
    // account.
    other.identity.workspaceID = QStringLiteral("other-workspace");
    controller->setSession(other);
}

QUrl ControllerFixture::writeFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a test file");
    return QUrl::fromLocalFile(path);
}

void ControllerFixture::settle()
{
    QTest::qWait(1);
    // Up to 2000 waits of 2 ms give the queue at least four seconds. The single wait before the
    // loop lets events already posted start their work.
    for (int i = 0; i < 2000 && window->processingImportQueue(); ++i)
        QTest::qWait(2);
    if (window->processingImportQueue())
        qFatal("the import queue did not come to rest");
}

QList<PromoOffer *> ControllerFixture::offers() const
{
    return context()->fetch<PromoOffer>();
}

PromoOffer *ControllerFixture::offerFrom(const QString &sourceFilename) const
{
    for (PromoOffer *offer : offers()) {
        if (offer->sourceFilename() == sourceFilename)
            return offer;
    }
    return nullptr;
}

void ControllerFixture::publish(PromoOffer *offer, const QString &productID, const QString &offerID)
{
    // Only the library record changes; no request is made here. The pending flag is cleared, so a
    // test that needs a published batch still waiting sets it again and saves.
    offer->setPublishedWorkspaceID(session().identity.workspaceID);
    offer->setPublishedMemberID(session().identity.memberID);
    offer->setPublishedProductID(productID);
    offer->setPublishedOfferID(offerID);
    offer->setPublicationPending(false);
    context()->save();
}

QByteArray exportOf(const QStringList &codes, const QString &adamId)
{
    // The codes "A" and "B" give the heading and two rows, with the code in the first column and
    // again at the end of its link. An empty list gives the heading alone.
    QByteArray text("Code,Redemption URL\n");
    for (const QString &code : codes)
        text += code.toUtf8() + ",https://apps.apple.com/redeem?ctx=offercodes&id=" + adamId.toUtf8() + "&code="
            + code.toUtf8() + "\n";
    return text;
}

} // namespace kippet::viewstest
