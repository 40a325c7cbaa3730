# The agent engine's part of qm_browser_agent: page state (dom/), actions (tools/), the agent loop
# (agent/) and the session's events and tabs (browser/). Included from CMakeLists.txt.
target_sources(qm_browser_agent PRIVATE
  src/dom/coverage.cpp
  src/dom/element_kind.cpp
  src/dom/gathered_page.cpp
  src/dom/page_serializer.cpp
  src/dom/rect.cpp
  src/dom/snapshot_document.cpp
  src/dom/text_util.cpp)

quillomark_test(NAME browser_agent_dom_tests
  SOURCES tests/dom/page_serializer_test.cpp tests/dom/coverage_test.cpp
  LIBS qm_browser_agent
  LABELS unit)
target_include_directories(browser_agent_dom_tests PRIVATE src)
target_compile_definitions(browser_agent_dom_tests PRIVATE
  QM_DOM_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
