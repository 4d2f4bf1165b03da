#include "app/shell/UpdateDriver.h"

#include "plugin/UpdateDriverInterface.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaObject>

namespace kippet::app {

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
    const QFileInfo file(QDir(pluginsFolder).filePath(QString::fromLatin1(updatedriver::fileName)));
    if (!file.isFile())
        return nullptr;

    auto loader = std::make_unique<QPluginLoader>(file.absoluteFilePath());
    // The interface id is read from the file's metadata before any of its
    // code runs: a plug-in of another kind is never instantiated.
    if (loader->metaData().value(QStringLiteral("IID")).toString() != QStringLiteral(KIPPET_UPDATE_DRIVER_IID))
        return nullptr;
    QObject *instance = loader->instance();
    if (!instance)
        return nullptr;
    if (instance->metaObject()->indexOfMethod(updatedriver::actionSignature) < 0) {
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
