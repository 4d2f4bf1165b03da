#include "app/shell/PlaceholderWindow.h"
#include "platform/BuildInfo.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(KIPPET_APP_NAME));
    QApplication::setOrganizationName(QStringLiteral("Wharfen"));
    QApplication::setApplicationVersion(QStringLiteral(KIPPET_APP_VERSION));
    kippet::app::PlaceholderWindow window;
    window.show();
    return app.exec();
}
