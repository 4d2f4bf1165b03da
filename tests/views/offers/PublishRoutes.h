#pragma once

// The service's side of a publication for the offer screens' tests: the
// used-code history the live apps need before an import, the live app
// list, and the routes that create an offer, store its details and import
// its codes, each answering success.

#include "tests/views/ControllerFixture.h"

namespace kippet::viewstest {

struct PublishRoutes {
    testsupport::FakeWharfenService::Route &create;
    testsupport::FakeWharfenService::Route &details;
    testsupport::FakeWharfenService::Route &import;
};

// Gives the fixture's live apps a used-code history and answers the live
// app list; `createDelay` holds the offer's creation that long.
PublishRoutes servePublication(ControllerFixture &f, int createDelay = 0);

} // namespace kippet::viewstest
