# Shared helpers for the libraries of this project.

# -Wshadow=local is gcc's alone; clang's -Wshadow would also flag what gcc
# lets pass (a local naming a global), so clang builds go without it.
# clang's -Wbitwise-instead-of-logical flags the branch-free `&` of two
# comparisons that the hot loops use on purpose.
set(VX_WARNINGS -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor
  -Wno-missing-field-initializers $<$<CXX_COMPILER_ID:Clang>:-Wno-bitwise-instead-of-logical>)
if(VEXORA_WERROR)
  list(APPEND VX_WARNINGS -Werror)
endif()
# Results must not depend on contraction choices of the compiler.
set(VX_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

# Unity builds: each target's sources are compiled in batches, one compiler run
# per batch, so the headers they share (the standard library, GoogleTest, our
# own) are read and instantiated once per batch instead of once per file. Off
# (-DVEXORA_UNITY_BUILD=OFF) compiles file by file, which shows a file that
# does not include what it uses. A batch is one scope: names at file scope
# (anonymous namespaces included) and using-directives must not clash between
# the files of a target.
option(VEXORA_UNITY_BUILD "Compile each target's sources in batches" ON)
set(VEXORA_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

# vx_unity(<target>)
function(vx_unity target)
  if(NOT VEXORA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEXORA_UNITY_BATCH})
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 4.0)
    # Sources included by paths relative to the checkout, so that a clone in
    # another folder hits the compiler cache.
    set_target_properties(${target} PROPERTIES UNITY_BUILD_RELOCATABLE ON)
  endif()
  # Once the folder has added all its sources (support files come later);
  # a deferred call's arguments are read when it runs, so the name goes in
  # now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vx_unity_keep_apart [[${target}]])")
endfunction()

# A source that replaces the global operator new compiles alone: beside other
# code in one batch, the compiler sees that code's new and delete pair up with
# the replacement and warns about them.
function(vx_unity_keep_apart target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    if(path MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS ${path})
      file(STRINGS ${path} replaces REGEX "(^void\\* operator new\\(|counting_operator_new\\.hpp)")
      if(replaces)
        set_source_files_properties(${path} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# vx_compile_alone(<sources...>)
# Sources of the current folder left out of the unity batches: names they
# bring into a namespace (a using-declaration beside a header's alias of the
# same name, a macro) clash with another file of the target.
function(vx_compile_alone)
  foreach(src IN LISTS ARGN)
    set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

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
    vx_unity(${name})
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
  # The test sources compile at -O1 (after the build type's -O2, so it wins):
  # the libraries under test keep -O2, and what the tests count (allocations,
  # the ratio of two CPU times of the same library work) does not hang on how
  # the test bodies are optimised, while -O2 costs a quarter more compile
  # time on them.
  # At -O1 gcc's flow warnings see less than at -O2 and report what cannot
  # happen: the tests' own replacement operator new (the allocation counters)
  # taken for a mismatch with the free() of the matching delete, and vector
  # buffers "maybe uninitialized". The libraries keep every warning.
  target_compile_options(${exe} PRIVATE $<$<CONFIG:Release>:-O1>
    $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-mismatched-new-delete>
    $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
  # The lowest library's test support (growth measurements) serves every
  # binary; a library's own tests/ folder comes first.
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/trevanix-core/tests)
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  vx_unity(${exe})
  target_compile_definitions(${exe} PRIVATE
    VX_TESTDATA_DIR="${VX_TESTDATA_DIR}"
    VX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  vx_discover_suites(${exe} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

# vx_discover_suites(<test binary> <working directory>)
# One ctest test per GoogleTest suite, listed from the built binary when ctest
# starts. A suite's cases share one process: a GPU suite opens its device and
# builds its engine and pipelines once (on a CPU rasteriser that is seconds
# per process), where a process per case repeated that for every case.
function(vx_discover_suites exe workdir)
  set(VX_SUITES_EXE ${exe})
  set(VX_SUITES_WORKDIR ${workdir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/suites.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${exe}-suites.cmake.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${exe}-suites.cmake
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/${exe}-suites.cmake.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${exe}-suites.cmake)
endfunction()

# Real structure files live beside the checkout, in ../shared/testdata (read-only);
# tests skip what is missing. The environment variable TREVANIX_TESTDATA, read
# only by the tests and their build, names another folder.
if(DEFINED ENV{TREVANIX_TESTDATA} AND NOT "$ENV{TREVANIX_TESTDATA}" STREQUAL "")
  get_filename_component(VX_TESTDATA_DIR "$ENV{TREVANIX_TESTDATA}" ABSOLUTE)
else()
  get_filename_component(VX_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata ABSOLUTE)
endif()
