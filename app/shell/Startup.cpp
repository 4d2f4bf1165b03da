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
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("library.store"));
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
    if (QFileInfo(binaryFolder).canonicalFilePath() == QFileInfo(QStringLiteral(KIPPET_INSTALLED_BINDIR)).canonicalFilePath()
        && !binaryFolder.isEmpty())
        return QStringLiteral(KIPPET_INSTALLED_PLUGINS_DIR);
#endif
    return QDir(binaryFolder).absoluteFilePath(QStringLiteral("plugins"));
}

QString pluginsFolder() { return pluginsFolderFor(QCoreApplication::applicationDirPath()); }

} // namespace kippet::app
