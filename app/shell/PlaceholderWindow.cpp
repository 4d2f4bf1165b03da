/*
 * Builds a plain window that shows the application's name and version, with one menu holding the
 * update command from makeCheckForUpdatesAction().
 */
#include "app/shell/PlaceholderWindow.h"

#include "app/shell/UpdateDriver.h"
#include "platform/BuildInfo.h"

#include <QLabel>
#include <QMenuBar>

namespace kippet::app {

PlaceholderWindow::PlaceholderWindow(UpdateDriver *updateDriver, QWidget *parent) : QMainWindow(parent)
{
    QMenu *appMenu = menuBar()->addMenu(QStringLiteral(KIPPET_APP_NAME));
    // The window owns the action; a null driver leaves it disabled.
    appMenu->addAction(makeCheckForUpdatesAction(updateDriver, this));
    setWindowTitle(QStringLiteral(KIPPET_APP_NAME));
    auto *label = new QLabel(QStringLiteral("Wharfen Kippet %1").arg(QStringLiteral(KIPPET_APP_VERSION)), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(1180, 760);
}

} // namespace kippet::app
