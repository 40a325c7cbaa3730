# Task execution: the task socket, the orchestrator, the browser task runner, the human-input gate
# and the page marks. Included from CMakeLists.txt.

# The parts that need nothing of the service but the event loop, so that their tests build quickly.
add_library(taskling_task_basics STATIC
  src/app/services/dated_task.cpp
  src/app/services/human_gate.cpp
  src/app/services/wake_signal.cpp)
target_include_directories(taskling_task_basics PUBLIC src)
target_link_libraries(taskling_task_basics PUBLIC qm_net nlohmann_json::nlohmann_json)
quillomark_warnings(taskling_task_basics)
target_link_libraries(taskling_core PUBLIC taskling_task_basics)

quillomark_test(NAME taskling_task_unit_tests
  SOURCES tests/human_gate_test.cpp tests/dated_task_test.cpp
  LIBS taskling_task_basics
  LABELS unit)
