# Shared build rules for the project's own targets.

# Warnings as errors apply to our code only, never to third-party headers (pulled in as SYSTEM).
function(quillomark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations
    # GCC 12 misreads the frame allocator of Asio coroutines as a new/delete mismatch.
    -Wno-mismatched-new-delete
    # Designated initializers leave members at their defaults on purpose.
    -Wno-missing-field-initializers)
endfunction()

# A GoogleTest executable registered with CTest. Usage:
#   quillomark_test(NAME net_tests SOURCES a.cpp b.cpp LIBS qm_net [LABELS unit])
function(quillomark_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  quillomark_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# Embeds a text file (a page script, a SQL file) as a C++ string_view constant so that scripts
# stay real .js files in the tree. Generates <out_dir>/<name>.hpp declaring
#   inline constexpr std::string_view <symbol> = R"...(<contents>)...";
function(quillomark_embed_text target symbol source)
  get_filename_component(name ${source} NAME_WE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(out ${out_dir}/${name}.hpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${source} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${source}")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
