/*
 * Builds both companions by passing their dependencies on to free functions. Each bundle arrives
 * by value and is moved along, and the caller owns the companion returned.
 */
#include "app/shell/CompanionFactory.h"

#include "coordinator/WharfenKippetCoordinator.h"
#include "generation/WharfenCodeGenerationController.h"

namespace kippet::app {

std::unique_ptr<CodeGenerationCompanion> CompanionFactory::makeCodeGeneration(CodeGenerationDependencies dependencies)
{
    return makeCodeGenerationCompanion(std::move(dependencies));
}

std::unique_ptr<CoordinatorCompanion> CompanionFactory::makeCoordinator(CoordinatorDependencies dependencies)
{
    return makeCoordinatorCompanion(std::move(dependencies));
}

} // namespace kippet::app
