#pragma once

// The one window controller of the run, made when the application starts.

#include "views/controller/KippetController.h"

#include <memory>

namespace kippet::app {

// A window controller on the application's settings, with a sync controller
// of its own whose code generation and availability coordinator are the
// application's, and the application's file reader.
std::unique_ptr<KippetController> makeController();

} // namespace kippet::app
