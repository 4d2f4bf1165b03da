#pragma once

// The API tests' session helper is shared with every network test.
#include "tests/support/TestSession.h"
