# The change stream (/realtime/v1), file storage (/storage/v1) and the model proxy: their sources
# in localbase_core, their tests. Included by CMakeLists.txt beside this file.

target_sources(localbase_core PRIVATE
  src/model_proxy/chat_translation.cpp
  src/model_proxy/model_proxy.cpp)

quillomark_test(NAME localbase_service_unit_tests
  SOURCES tests/unit/chat_translation_test.cpp
  LIBS localbase_core
  LABELS unit)

quillomark_test(NAME localbase_model_proxy_tests
  SOURCES tests/integration/model_proxy_test.cpp
  LIBS localbase_core qm_fakes_client qm_test_support
  LABELS integration)
