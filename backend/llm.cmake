# Model adapters, result formatting and web search: the backend's calls to outside services.
# Included from CMakeLists.txt.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(taskling_llm STATIC
  src/app/llm/anthropic_llm.cpp
  src/app/llm/environment.cpp
  src/app/llm/factory.cpp
  src/app/llm/image_aware_llm.cpp
  src/app/llm/model_call.cpp
  src/app/llm/proxied_llm.cpp
  src/app/llm/text.cpp
  src/app/services/duckduckgo_page.cpp
  src/app/services/html_character_references.cpp
  src/app/services/result_formatter.cpp
  src/app/services/task_result_schema.cpp
  src/app/services/web_search.cpp)
target_include_directories(taskling_llm PUBLIC src)
target_link_libraries(taskling_llm PUBLIC qm_net qm_log qm_browser_agent nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto PkgConfig::RE2)
quillomark_warnings(taskling_llm)

quillomark_test(NAME taskling_llm_tests
  SOURCES tests/llm/extract_json_test.cpp tests/llm/proxied_llm_test.cpp tests/llm/anthropic_llm_test.cpp
          tests/llm/image_aware_llm_test.cpp tests/llm/result_formatter_test.cpp tests/llm/web_search_test.cpp
          tests/llm/duckduckgo_page_test.cpp tests/llm/text_test.cpp
  LIBS taskling_llm qm_fakes_client
  LABELS integration)
