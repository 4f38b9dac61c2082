# Shared helpers for the libraries of this project.

set(VX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(VEXORA_WERROR)
  list(APPEND VX_WARNINGS -Werror)
endif()
# Results must not depend on contraction choices of the compiler.
set(VX_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

# vx_library(<name> [DEPS <targets...>])
# Builds <name> from src/**/*.cpp with public headers in include/.
function(vx_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${VX_WARNINGS} ${VX_FLOAT_FLAGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vx_tests(<library> [DEPS <targets...>])
# One GoogleTest binary per library from tests/**/*.cpp; the folder with the
# shared test data is passed in as VX_TESTDATA_DIR. Sources under
# tests/own_process/ are left out: they need a process (an environment) of
# their own, and the library builds them itself.
function(vx_tests lib)
  if(NOT VEXORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/own_process/")
  if(NOT srcs)
    return()
  endif()
  set(exe ${lib}-tests)
  add_executable(${exe} ${srcs})
  target_compile_options(${exe} PRIVATE ${VX_WARNINGS} ${VX_FLOAT_FLAGS})
  # The lowest library's test support (growth measurements) serves every
  # binary; a library's own tests/ folder comes first.
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/trevanix-core/tests)
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    VX_TESTDATA_DIR="${VX_TESTDATA_DIR}"
    VX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

# Real structure files live beside the checkout, in ../shared/testdata (read-only);
# tests skip what is missing. The environment variable TREVANIX_TESTDATA, read
# only by the tests and their build, names another folder.
if(DEFINED ENV{TREVANIX_TESTDATA} AND NOT "$ENV{TREVANIX_TESTDATA}" STREQUAL "")
  get_filename_component(VX_TESTDATA_DIR "$ENV{TREVANIX_TESTDATA}" ABSOLUTE)
else()
  get_filename_component(VX_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata ABSOLUTE)
endif()
