/*
 * Assembles the window controller from its parts; the import reader and the environment are moved
 * into it.
 */
#include "app/shell/MakeController.h"

#include "app/shell/CompanionFactory.h"
#include "library/import/ImportFileReader.h"

#include <QSettings>

namespace kippet::app {

std::unique_ptr<KippetController> makeController()
{
    // Opens under the names setApplicationIdentity() sets, so that has to run first.
    QSettings defaults;
    KippetControllerEnvironment environment;
    environment.companions = std::make_shared<CompanionFactory>();
    auto reader = std::make_shared<KippetImportFileReader>(std::make_shared<SystemKippetImportSecurityScope>());
    return std::make_unique<KippetController>(defaults, nullptr, std::move(reader), std::move(environment));
}

} // namespace kippet::app
