#include "app/shell/UpdateDriver.h"

#include "plugin/UpdateDriverInterface.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaObject>

#include <optional>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kippet::app {

namespace {

// Owned by root or by this user, and writable by no one else: only they
// could have put code there.
bool trustedOwnerAndMode(const struct stat &st)
{
    return (st.st_uid == 0 || st.st_uid == ::getuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file's identity when it is a regular file (not a link) in a folder
// (not a link), both of a trusted owner and mode.
std::optional<struct stat> trustedPluginFile(const QString &folder, const QString &file)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !trustedOwnerAndMode(st))
        return std::nullopt;
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwnerAndMode(st))
        return std::nullopt;
    return st;
}

// Whether the object's class comes from the given file: Qt may load a
// variant of a plug-in's file (such as "Updrift.so.avx2" beside it) whose
// metadata and permissions were never looked at.
bool comesFrom(const QObject *object, const struct stat &checked)
{
    Dl_info info{};
    if (::dladdr(static_cast<const void *>(object->metaObject()), &info) == 0 || !info.dli_fname)
        return false;
    struct stat loaded {};
    return ::stat(info.dli_fname, &loaded) == 0 && loaded.st_dev == checked.st_dev && loaded.st_ino == checked.st_ino;
}

} // namespace

UpdateDriver::~UpdateDriver() = default;

QString UpdateDriver::defaultPluginsFolder()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    if (executableFolder.isEmpty())
        return {};
    return QDir(executableFolder).filePath(QString::fromLatin1(updatedriver::folderName));
}

std::unique_ptr<UpdateDriver> UpdateDriver::load(const QString &pluginsFolder)
{
    if (pluginsFolder.isEmpty() || !QDir::isAbsolutePath(pluginsFolder))
        return nullptr;
    const QString folder = QDir::cleanPath(pluginsFolder);
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(updatedriver::fileName);
    // Code that runs in this process comes only from a place no one else
    // can write to.
    const std::optional<struct stat> checked = trustedPluginFile(folder, path);
    if (!checked)
        return nullptr;

    auto loader = std::make_unique<QPluginLoader>(path);
    // The interface id is read from the file's metadata before any of its
    // code runs: a plug-in of another kind is never instantiated.
    if (loader->metaData().value(QStringLiteral("IID")).toString() != QStringLiteral(KIPPET_UPDATE_DRIVER_IID))
        return nullptr;
    QObject *instance = loader->instance();
    if (!instance)
        return nullptr;
    if (!comesFrom(instance, *checked) || instance->metaObject()->indexOfMethod(updatedriver::actionSignature) < 0) {
        loader->unload();
        return nullptr;
    }

    std::unique_ptr<UpdateDriver> driver(new UpdateDriver);
    driver->m_loader = std::move(loader);
    driver->m_object = instance;
    return driver;
}

void UpdateDriver::checkForUpdates()
{
    if (!m_object)
        return;
    QMetaObject::invokeMethod(m_object, updatedriver::actionName, Qt::DirectConnection,
                              Q_ARG(QObject *, nullptr));
}

QAction *makeCheckForUpdatesAction(UpdateDriver *driver, QObject *parent)
{
    auto *action = new QAction(QStringLiteral("Check for Updates…"), parent);
    action->setMenuRole(QAction::ApplicationSpecificRole);
    action->setEnabled(driver != nullptr && driver->object() != nullptr);
    QObject::connect(action, &QAction::triggered, action, [driver]() {
        if (driver)
            driver->checkForUpdates();
    });
    return action;
}

} // namespace kippet::app
