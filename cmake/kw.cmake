# Project-wide target settings, applied per target so no global flags are edited.

function(kw_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KW_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(KW_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  # The sanitizer build checks the standard library's preconditions everywhere; otherwise
  # only the test binaries do (kw_test), never the application or the benchmarks.
  if(KW_SANITIZE)
    target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
  endif()
endfunction()

# One static library per folder, its sources found by glob so that parallel work on one
# library never edits the same list.
function(kw_library name)
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A library folder may exist before its first source; keep the target linkable.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  kw_target_defaults(${name})
  if(KW_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
  if(KW_TSAN)
    target_link_options(${name} INTERFACE -fsanitize=thread)
  endif()
endfunction()

# One GoogleTest binary per library, from every .cpp in the current tests folder.
function(kw_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
  endif()
  add_executable(${name} ${sources})
  kw_target_defaults(${name})
  target_compile_definitions(${name} PRIVATE _GLIBCXX_ASSERTIONS)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock Threads::Threads Qt6::Core)
  target_compile_definitions(${name} PRIVATE
    KW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KW_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  if(KW_SANITIZE AND KW_TEST_WEB_ENGINE)
    # The web engine's own code frees some objects through a base of another size; the
    # delete-size check would report those instead of ours (its leaks are suppressed by name).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
