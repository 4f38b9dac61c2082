# Writes the WGSL files of a shader tree into one C++ source as raw string
# literals, so shader text reaches the library without reading files at run
# time. Run as a script:
#   cmake -DSHADER_ROOT=<dir> -DOUTPUT=<file.cpp> -P EmbedShaders.cmake
# Files are listed by their path below SHADER_ROOT in ascending byte order,
# which keeps the generated source (and any lookup over it) independent of
# the order the file system returns.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files RELATIVE ${SHADER_ROOT} ${SHADER_ROOT}/*.wgsl)
list(SORT files COMPARE STRING)

set(delimiter "wgsl")
set(body "")
foreach(path IN LISTS files)
  file(READ ${SHADER_ROOT}/${path} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string terminator )${delimiter}\"")
  endif()
  string(APPEND body "    {\"${path}\"sv, R\"${delimiter}(${text})${delimiter}\"sv},\n")
endforeach()

set(content "// Generated from the WGSL files below vexora-render/shaders; do not edit.
#include \"vexora/render/shaders/shader_library.hpp\"

#include <string_view>

namespace vexora::render::shaders {

std::span<const ShaderFile> files() {
  // The sv literals take their length from the compiler; measuring these
  // long texts in a constant expression would exceed some compilers' step
  // limits.
  using namespace std::literals::string_view_literals;
  static constexpr ShaderFile table[] = {
${body}  };
  return table;
}

}  // namespace vexora::render::shaders
")

# Rewrite only on change, so an unchanged tree rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
