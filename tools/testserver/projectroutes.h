#pragma once
// Route families of the project-server double.

#include "projectstore.h"
#include "testserver.h"

namespace kvtest {

// Path prefixes of the production and the test bases; both demand the API account.
constexpr const char* kProjectServerPrefixes[] = {"/tivel/", "/tiveldev/"};

void addProjectServerRoutes(TestServer& server, ProjectStore& store);

} // namespace kvtest
