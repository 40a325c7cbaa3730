# Browser connection: the browser manager's launch, discovery and process handling, and the
# browser routes. Included from CMakeLists.txt.
target_sources(taskling_core PRIVATE
  src/app/routers/chrome.cpp
  src/app/routers/connect_body.cpp
  src/app/services/browser_launch.cpp
  src/app/services/command_runner.cpp
  src/app/services/devtools_discovery.cpp
  src/app/services/process_handle.cpp
  src/app/services/process_table.cpp
  src/app/services/profile_copy.cpp
  src/app/services/temporary_paths.cpp)

quillomark_test(NAME taskling_browser_unit_tests
  SOURCES tests/profile_copy_test.cpp tests/process_test.cpp tests/devtools_discovery_test.cpp
          tests/connect_body_test.cpp tests/browser_launch_test.cpp
  LIBS taskling_core qm_test_support
  LABELS unit)
target_include_directories(taskling_browser_unit_tests PRIVATE tests)

# Against real headless Chromium, through the service's request pipeline.
quillomark_test(NAME taskling_browser_tests
  SOURCES tests/chrome_routes_test.cpp tests/taskling_fixture.cpp
  LIBS taskling_core taskling_test_tokens qm_test_support
  LABELS integration
  TIMEOUT 300)
target_compile_definitions(taskling_browser_tests PRIVATE TASKLING_EXECUTABLE="$<TARGET_FILE:taskling>")
add_dependencies(taskling_browser_tests taskling)
