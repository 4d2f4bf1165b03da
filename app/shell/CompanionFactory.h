#pragma once

// The factory that the application hands to the sync controller: it builds
// the real code-generation controller and availability coordinator, which
// sit above the sync engine and cannot be included from it.

#include "sync/SyncCompanions.h"

namespace kippet::app {

class CompanionFactory final : public SyncCompanionFactory {
public:
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override;
    std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) override;
};

} // namespace kippet::app
