# Task execution: the task socket, the orchestrator, the browser task runner, the human-input gate
# and the page marks. Included from CMakeLists.txt.

# The parts that need nothing of the service but the event loop, so that their tests build quickly.
add_library(taskling_task_basics STATIC
  src/app/routers/task_frames.cpp
  src/app/services/dated_task.cpp
  src/app/services/human_gate.cpp
  src/app/services/wake_signal.cpp)
target_include_directories(taskling_task_basics PUBLIC src)
target_link_libraries(taskling_task_basics PUBLIC qm_net nlohmann_json::nlohmann_json)
quillomark_warnings(taskling_task_basics)

# What a browser run does in the browser beyond the agent's own actions: page marks (page scripts
# embedded from .js files), the agent's tab and its quiet tab switching, and the step records.
add_library(taskling_browser_run STATIC
  src/app/services/page_marks.cpp
  src/app/services/step_records.cpp)
target_include_directories(taskling_browser_run PUBLIC src)
target_link_libraries(taskling_browser_run PUBLIC qm_browser_agent qm_net PRIVATE qm_log)
quillomark_embed_text(taskling_browser_run page_mark_border_js src/app/services/page_mark_border.js)
quillomark_embed_text(taskling_browser_run page_unmark_border_js src/app/services/page_unmark_border.js)
quillomark_embed_text(taskling_browser_run page_mark_title_js src/app/services/page_mark_title.js)
quillomark_embed_text(taskling_browser_run page_unmark_title_js src/app/services/page_unmark_title.js)
quillomark_warnings(taskling_browser_run)

target_sources(taskling_core PRIVATE
  src/app/routers/agent.cpp
  src/app/routers/agent_session.cpp
  src/app/services/agent_runner.cpp
  src/app/services/run_registry.cpp
  src/app/services/task_orchestrator.cpp)
target_link_libraries(taskling_core PUBLIC taskling_task_basics taskling_browser_run taskling_llm)

quillomark_test(NAME taskling_task_unit_tests
  SOURCES tests/human_gate_test.cpp tests/dated_task_test.cpp tests/task_frames_test.cpp
  LIBS taskling_task_basics
  LABELS unit)

quillomark_test(NAME taskling_step_record_tests
  SOURCES tests/step_records_test.cpp
  LIBS taskling_browser_run
  LABELS unit)

# Against real headless Chromium.
quillomark_test(NAME taskling_page_marks_tests
  SOURCES tests/page_marks_test.cpp
  LIBS taskling_browser_run qm_test_support qm_log
  LABELS integration
  TIMEOUT 180)
target_include_directories(taskling_page_marks_tests PRIVATE tests)

# Against the fake model and search services.
quillomark_test(NAME taskling_orchestrator_tests
  SOURCES tests/task_orchestrator_test.cpp
  LIBS taskling_core qm_fakes_client qm_test_support
  LABELS integration
  TIMEOUT 180)
target_include_directories(taskling_orchestrator_tests PRIVATE tests)

# The task socket against a real taskling process and the fake outside services.
quillomark_test(NAME taskling_socket_tests
  SOURCES tests/task_socket_test.cpp tests/taskling_fixture.cpp
  LIBS taskling_test_tokens qm_test_support qm_fakes_client qm_net
  LABELS integration
  TIMEOUT 240)
target_compile_definitions(taskling_socket_tests PRIVATE TASKLING_EXECUTABLE="$<TARGET_FILE:taskling>")
add_dependencies(taskling_socket_tests taskling)

# Browser runs end to end: taskling attached to a real headless Chromium, the model scripted.
quillomark_test(NAME taskling_browser_run_tests
  SOURCES tests/task_browser_run_test.cpp tests/taskling_fixture.cpp
  LIBS taskling_test_tokens qm_test_support qm_test_pages qm_fakes_client qm_browser_agent qm_net
  LABELS integration
  TIMEOUT 300)
target_compile_definitions(taskling_browser_run_tests PRIVATE TASKLING_EXECUTABLE="$<TARGET_FILE:taskling>")
add_dependencies(taskling_browser_run_tests taskling)
