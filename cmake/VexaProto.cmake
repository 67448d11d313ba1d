# vexa_proto_library(<target> PROTOS <files...>)
# Compiles .proto files under src/ with protoc into a static library. Imports
# and includes are relative to src/: a file src/hdrnet/protos/foo.proto
# imports "hdrnet/protos/bar.proto" and is included as
# "hdrnet/protos/foo.pb.h".
find_package(Protobuf REQUIRED)
find_program(VEXA_PROTOC protoc REQUIRED)

function(vexa_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS" ${ARGN})
  set(src_root "${PROJECT_SOURCE_DIR}/src")
  set(out_root "${PROJECT_BINARY_DIR}/proto_gen")
  set(srcs "")
  set(hdrs "")
  set(abs_protos "")
  foreach(f IN LISTS ARG_PROTOS)
    get_filename_component(abs "${f}" ABSOLUTE)
    file(RELATIVE_PATH rel "${src_root}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    list(APPEND srcs "${out_root}/${stem}.pb.cc")
    list(APPEND hdrs "${out_root}/${stem}.pb.h")
    list(APPEND abs_protos "${abs}")
  endforeach()
  add_custom_command(
    OUTPUT ${srcs} ${hdrs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_root}"
    COMMAND ${VEXA_PROTOC} "--proto_path=${src_root}" "--cpp_out=${out_root}" ${abs_protos}
    DEPENDS ${abs_protos}
    COMMENT "protoc ${target}"
    VERBATIM)
  add_library(${target} STATIC ${srcs} ${hdrs})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${target} PRIVATE -w)
  target_include_directories(${target} PUBLIC "${out_root}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
