/*
 * Answers an update check with a message that points to the package manager. The plug-in object
 * only forwards the call to the controller it owns, which shows the dialog.
 */
#include "plugin/WharfenUpdrift.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

namespace kippet::updatedriver {

QString PackageManagerUpdater::messageTitle()
{
    return QStringLiteral("Check for Updates");
}

QString PackageManagerUpdater::messageText()
{
    return QStringLiteral("Updates of Wharfen Kippet come through your system's package manager. "
                          "Use your software center or package manager to check for a newer version.");
}

void PackageManagerUpdater::checkForUpdates(QObject *sender)
{
    // A dialog needs a widget application; without one (a command-line
    // host) there is nobody to tell.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // A sender that is null or no widget is replaced by the active window. That may be null as
    // well, and the box then has no parent.
    auto *parent = qobject_cast<QWidget *>(sender);
    if (!parent)
        parent = QApplication::activeWindow();
    auto *box = new QMessageBox(QMessageBox::Information, messageTitle(), messageText(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // open returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

WharfenUpdrift::WharfenUpdrift() : m_controller(std::make_unique<PackageManagerUpdater>()) {}

WharfenUpdrift::~WharfenUpdrift() = default;

void WharfenUpdrift::checkForUpdates(QObject *sender)
{
    m_controller->checkForUpdates(sender);
}

} // namespace kippet::updatedriver
