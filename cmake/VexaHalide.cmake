# Generated kernels. Every kernel of the library is a Halide generator run at
# build time; all of them share the one runtime built in src/halide
# (vexa_halide_runtime), so no kernel carries its own copy.
#
#   vexa_halide_generator(<gen_target> SOURCES foo_generator.cc bar_generator.cc)
#   vexa_halide_kernel(BoxDownsample2xU8Halide
#       FROM <gen_target> GENERATOR box_downsample_2x
#       TARGET x86-64-linux-c_plus_plus_name_mangling-no_runtime-sse41-trace_pipeline-user_context
#       PARAMS type=uint8)
#
# The kernel becomes the static library target `vexa_kernel_<Name>` whose
# header `<Name>.h` declares `vexa::<Name>`.

# Generators are build tools: keep sanitizers out of them, they only slow the
# build and would instrument the compiler, not our code.
function(_vexa_strip_sanitizer target)
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts ${target} ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "sanitize|fno-omit-frame-pointer")
      set_target_properties(${target} PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
endfunction()

function(vexa_halide_generator target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_halide_generator(${target} SOURCES ${ARG_SOURCES})
  _vexa_strip_sanitizer(${target})
endfunction()

function(vexa_halide_kernel name)
  cmake_parse_arguments(ARG "" "FROM;GENERATOR;TARGET" "PARAMS" ${ARGN})
  if(NOT ARG_TARGET MATCHES "^x86-64-linux-")
    message(FATAL_ERROR "vexa_halide_kernel(${name}): give an explicit x86-64-linux target string")
  endif()
  if(NOT ARG_TARGET MATCHES "no_runtime")
    message(FATAL_ERROR "vexa_halide_kernel(${name}): kernels must use the shared runtime (no_runtime)")
  endif()
  # add_halide_library appends no_runtime itself.
  string(REPLACE "-no_runtime" "" target_string "${ARG_TARGET}")
  add_halide_library(vexa_kernel_${name}
    FROM ${ARG_FROM}
    GENERATOR ${ARG_GENERATOR}
    FUNCTION_NAME vexa::${name}
    HEADER header_var
    TARGETS ${target_string}
    USE_RUNTIME vexa_halide_runtime
    PARAMS ${ARG_PARAMS})
  # The generated header is named after the target; give callers the
  # function's own name.
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/vexa_kernel_headers")
  add_custom_command(
    OUTPUT "${out_dir}/${name}.h"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${CMAKE_CURRENT_BINARY_DIR}/vexa_kernel_${name}.h" "${out_dir}/${name}.h"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/vexa_kernel_${name}.h"
    VERBATIM)
  add_custom_target(vexa_kernel_${name}.header DEPENDS "${out_dir}/${name}.h")
  add_dependencies(vexa_kernel_${name} vexa_kernel_${name}.header)
  target_include_directories(vexa_kernel_${name} INTERFACE "$<BUILD_INTERFACE:${out_dir}>")
endfunction()
