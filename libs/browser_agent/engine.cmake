# The agent engine's part of qm_browser_agent: page state (dom/), actions (tools/), the agent loop
# (agent/) and the session's events and tabs (browser/). Included from CMakeLists.txt.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(qm_browser_agent PUBLIC nlohmann_json::nlohmann_json)

target_sources(qm_browser_agent PRIVATE
  src/agent/agent.cpp
  src/agent/agent_history.cpp
  src/agent/agent_output.cpp
  src/agent/message_builder.cpp
  src/browser/agent_tabs.cpp
  src/browser/event_bus.cpp
  src/browser/page.cpp
  src/dom/coverage.cpp
  src/dom/element_kind.cpp
  src/dom/gathered_page.cpp
  src/dom/link_target.cpp
  src/dom/page_serializer.cpp
  src/dom/page_state_reader.cpp
  src/dom/rect.cpp
  src/dom/screenshot.cpp
  src/dom/snapshot_document.cpp
  src/dom/text_util.cpp
  src/tools/default_tools.cpp
  src/tools/element_actions.cpp
  src/tools/element_handle.cpp
  src/tools/keys.cpp
  src/tools/page_actions.cpp
  src/tools/tab_actions.cpp
  src/tools/tool_registry.cpp)

# Page scripts stay .js files; each becomes a string constant named after it.
foreach(script element_click_point element_click_seen element_script_click element_focus_for_typing
               element_value select_option scroll_by page_text)
  quillomark_embed_text(qm_browser_agent ${script}_js src/tools/scripts/${script}.js)
endforeach()
quillomark_embed_text(qm_browser_agent system_prompt_md src/agent/system_prompt.md)

quillomark_test(NAME browser_agent_dom_tests
  SOURCES tests/dom/page_serializer_test.cpp tests/dom/coverage_test.cpp tests/dom/link_target_test.cpp
          tests/dom/text_util_test.cpp
  LIBS qm_browser_agent
  LABELS unit)
target_include_directories(browser_agent_dom_tests PRIVATE src)
target_compile_definitions(browser_agent_dom_tests PRIVATE
  QM_DOM_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")

# Against real headless Chromium and the test pages; the model is scripted.
quillomark_test(NAME browser_agent_engine_tests
  SOURCES tests/engine/live_browser.cpp tests/engine/scripted_model.cpp tests/engine/actions_test.cpp
          tests/engine/agent_test.cpp tests/engine/page_state_test.cpp
  LIBS qm_browser_agent qm_test_support qm_test_pages qm_log
  LABELS integration
  TIMEOUT 300)

quillomark_test(NAME browser_agent_engine_unit_tests
  SOURCES tests/unit/keys_test.cpp tests/unit/tool_registry_test.cpp tests/unit/message_builder_test.cpp
          tests/unit/event_bus_test.cpp
  LIBS qm_browser_agent qm_test_support
  LABELS unit)

# Records the pages of tests/fixtures again (see its README); not part of the default build.
add_executable(record_page EXCLUDE_FROM_ALL tests/fixtures/record_page.cpp)
target_link_libraries(record_page PRIVATE qm_browser_agent qm_test_support qm_test_pages)
