#include "app/shell/PlaceholderWindow.h"

#include "platform/BuildInfo.h"

#include <QLabel>

namespace kippet::app {

PlaceholderWindow::PlaceholderWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral(KIPPET_APP_NAME));
    auto *label = new QLabel(QStringLiteral("Wharfen Kippet %1").arg(QStringLiteral(KIPPET_APP_VERSION)), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(1180, 760);
}

} // namespace kippet::app
