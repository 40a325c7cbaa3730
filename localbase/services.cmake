# The change stream (/realtime/v1), file storage (/storage/v1) and the model proxy: their sources
# in localbase_core, their tests. Included by CMakeLists.txt beside this file.

target_sources(localbase_core PRIVATE
  src/api_caller.cpp
  src/model_proxy/chat_translation.cpp
  src/model_proxy/model_proxy.cpp
  src/realtime/bindings.cpp
  src/realtime/change_audience.cpp
  src/realtime/change_filter.cpp
  src/realtime/change_listener.cpp
  src/realtime/change_log.cpp
  src/realtime/phoenix_message.cpp
  src/realtime/published_tables.cpp
  src/realtime/realtime_hub.cpp
  src/realtime/realtime_session.cpp
  src/realtime/socket_watch.cpp
  src/storage/multipart.cpp
  src/storage/object_files.cpp
  src/storage/object_key.cpp
  src/storage/signed_links.cpp
  src/storage/storage_error.cpp
  src/storage/storage_service.cpp)
quillomark_embed_text(localbase_core localbase_change_capture_sql sql/change_capture.sql)

quillomark_test(NAME localbase_service_unit_tests
  SOURCES tests/unit/chat_translation_test.cpp tests/unit/storage_parts_test.cpp tests/unit/realtime_parts_test.cpp
  LIBS localbase_core
  LABELS unit)

quillomark_test(NAME localbase_model_proxy_tests
  SOURCES tests/integration/model_proxy_test.cpp
  LIBS localbase_core qm_fakes_client qm_test_support
  LABELS integration)

# End-to-end through the unmodified client, started like the suites in CMakeLists.txt.
if(NODE_EXECUTABLE)
  foreach(suite realtime storage model_proxy)
    add_test(NAME localbase_client_${suite}
      COMMAND ${NODE_EXECUTABLE} ${LOCALBASE_NODE_FLAGS} --test client/${suite}.test.mjs
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    set_tests_properties(localbase_client_${suite} PROPERTIES
      ENVIRONMENT "LOCALBASE_BIN=$<TARGET_FILE:localbase>;FAKE_SERVICES_BIN=$<TARGET_FILE:qm_fakes>"
      TIMEOUT 300 LABELS integration)
  endforeach()
endif()
