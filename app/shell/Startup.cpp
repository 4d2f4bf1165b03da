/*
 * Works out the paths of the library, the import spool and the plug-ins, and opens the library.
 * openLibrary() tries the file first and turns to memory when that throws, handing back the error
 * text with the container. The plug-in folder depends on whether the binary runs from its
 * installed place.
 */
#include "app/shell/Startup.h"

#include "app/shell/UpdateDriver.h"
#include "library/models/LibraryModels.h"
#include "platform/PlatformError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kippet::app {

QString defaultLibraryPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Creates missing parents too, so the library file has a folder to go in on a first run.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("library.store"));
}

QString importSpoolFolderFor(const QString &libraryPath)
{
    return QFileInfo(libraryPath).absoluteDir().filePath(QStringLiteral("ImportQueue"));
}

LibraryOpening openLibrary(const QString &path)
{
    LibraryOpening opening;
    try {
        opening.container = store::ModelContainer::open(librarySchema(), path);
        return opening;
    } catch (const PlatformError &error) {
        opening.persistenceError = error.description();
    } catch (const std::exception &error) {
        opening.persistenceError = QString::fromUtf8(error.what());
    }
    // Reached only after a failed open: persistenceError is already set and stays beside the
    // in-memory container, which tells the two outcomes apart.
    try {
        opening.container = store::ModelContainer::inMemory(librarySchema());
    } catch (const PlatformError &error) {
        qFatal("Wharfen Kippet could not create an in-memory library: %s", qPrintable(error.description()));
    } catch (const std::exception &error) {
        qFatal("Wharfen Kippet could not create an in-memory library: %s", error.what());
    }
    return opening;
}

QString pluginsFolderFor(const QString &binaryFolder)
{
#if defined(KIPPET_INSTALLED_BINDIR) && defined(KIPPET_INSTALLED_PLUGINS_DIR)
    const auto sameFolder = [](const QString &a, const QString &b) {
        const QString canonicalA = QFileInfo(a).canonicalFilePath();
        const QString canonicalB = QFileInfo(b).canonicalFilePath();
        // Canonical paths resolve links, so /bin and /usr/bin match where one links to the other.
        // They are empty for a path that does not exist; the cleaned absolute paths are compared
        // then, and /opt/x/../bin equals /opt/bin.
        if (!canonicalA.isEmpty() && !canonicalB.isEmpty())
            return canonicalA == canonicalB;
        return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
    };
    if (!binaryFolder.isEmpty() && sameFolder(binaryFolder, QStringLiteral(KIPPET_INSTALLED_BINDIR)))
        return QStringLiteral(KIPPET_INSTALLED_PLUGINS_DIR);
#endif
    return QDir(binaryFolder).absoluteFilePath(QStringLiteral("plugins"));
}

QString installedPluginsFolder()
{
#ifdef KIPPET_INSTALLED_PLUGINS_DIR
    return QStringLiteral(KIPPET_INSTALLED_PLUGINS_DIR);
#else
    return {};
#endif
}

QString installedBinaryFolder()
{
#ifdef KIPPET_INSTALLED_BINDIR
    return QStringLiteral(KIPPET_INSTALLED_BINDIR);
#else
    return {};
#endif
}

QString pluginsFolder() { return pluginsFolderFor(QCoreApplication::applicationDirPath()); }

} // namespace kippet::app
