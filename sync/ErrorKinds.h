#pragma once

// Which failures are silent: shared by the sync controller and the
// controllers it owns.

#include <exception>

namespace kippet {

// True for a cancelled task and for a URL load cancelled with code -999;
// such errors are never shown and never sign out.
bool isCancellation(const std::exception_ptr &error);

} // namespace kippet
