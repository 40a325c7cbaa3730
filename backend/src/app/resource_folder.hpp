#pragma once

#include <filesystem>

namespace taskling {

// The folder that holds the data shipped with the backend, such as its `.env` file:
// 1. TASKLING_RESOURCE_DIR from the environment, when set and not empty (launchers, tests);
// 2. else the folder compiled in as TASKLING_DEFAULT_RESOURCE_DIR (a development build: the
//    repository root);
// 3. else, for a packaged build compiled without one, beside the executable: "Contents/Resources"
//    of the application bundle on macOS, the executable's own folder elsewhere.
[[nodiscard]] std::filesystem::path resource_folder();

}  // namespace taskling
