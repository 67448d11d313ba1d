# Installs the build tree into a fresh prefix and uses the result as a
# stranger would: checks the library's file, SONAME and links, builds the
# consumer against it through pkg-config and through find_package, runs
# both, and runs the installed sample host; each must load the library
# through its SONAME from the prefix, with no build-tree path.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=<this directory>
#         -DINCLUDE_DIR=<public include root> -DFACTORIES=a|b -DLIBDIR=lib
#         -DBINDIR=bin -DREAL_NAME=... -DSONAME=... -DLINKER_NAME=...
#         -DPACKAGE=vexa_kavo -DVERSION=1.0.0 -DCXX=... -DGENERATOR=Ninja
#         [-DSANITIZE=address] [-DHOST_PROGRAM=ae_host]
#         [-DDENOISE_HOST_PROGRAM=denoise_host] -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(ARG "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${WORK_DIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARG_COMMAND}")
    message(FATAL_ERROR "Failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# Every "factory NAME in PATH" line of `output` must name the installed
# SONAME, and every factory must be there.
function(expect_loaded_from_prefix road output)
  set(want "${PREFIX}/${LIBDIR}/${SONAME}")
  foreach(name IN LISTS FACTORIES)
    string(FIND "${output}" "factory ${name} in ${want}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${road}: ${name} was not loaded from ${want}:\n${output}")
    endif()
  endforeach()
  message(STATUS "${road}:\n${output}")
endfunction()

set(PREFIX "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPLACE "|" ";" FACTORIES "${FACTORIES}")

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT installed)

# The library: one real file, the SONAME and linker-name links to it, and
# the SONAME recorded in it.
set(lib "${PREFIX}/${LIBDIR}")
if(NOT EXISTS "${lib}/${REAL_NAME}" OR IS_SYMLINK "${lib}/${REAL_NAME}")
  message(FATAL_ERROR "${lib}/${REAL_NAME} is not installed as a file:\n${installed}")
endif()
foreach(link IN ITEMS ${SONAME} ${LINKER_NAME})
  file(REAL_PATH "${lib}/${link}" target)
  if(NOT IS_SYMLINK "${lib}/${link}" OR NOT target STREQUAL "${lib}/${REAL_NAME}")
    message(FATAL_ERROR "${lib}/${link} is not a link to ${REAL_NAME}")
  endif()
endforeach()
run(COMMAND readelf -d ${lib}/${REAL_NAME} OUTPUT dynamic)
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${SONAME}\\]")
  message(FATAL_ERROR "${REAL_NAME} does not carry the SONAME ${SONAME}:\n${dynamic}")
endif()

# The consumer includes every public header from the prefix and takes the
# address of every exported factory.
file(GLOB_RECURSE headers RELATIVE "${INCLUDE_DIR}" "${INCLUDE_DIR}/*.h")
list(SORT headers)
set(CONSUMER_INCLUDES "")
foreach(h IN LISTS headers)
  string(APPEND CONSUMER_INCLUDES "#include \"${h}\"\n")
endforeach()
set(CONSUMER_FACTORIES "")
foreach(name IN LISTS FACTORIES)
  string(REGEX REPLACE "\\(.*$" "" function "${name}")
  string(APPEND CONSUMER_FACTORIES
         "      {\"${name}\", reinterpret_cast<const void*>(&${function})},\n")
endforeach()
set(consumer "${WORK_DIR}/consumer.cc")
configure_file("${SOURCE_DIR}/consumer.cc.in" "${consumer}" @ONLY)

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()

# pkg-config, with the library found at run time by LD_LIBRARY_PATH.
set(pc_env PKG_CONFIG_PATH=${lib}/pkgconfig)
run(COMMAND ${CMAKE_COMMAND} -E env ${pc_env} pkg-config --modversion ${PACKAGE} OUTPUT pc_version)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version '${pc_version}', not ${VERSION}")
endif()
run(COMMAND ${CMAKE_COMMAND} -E env ${pc_env} pkg-config --cflags --libs ${PACKAGE} OUTPUT pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(COMMAND ${CXX} -std=c++17 -fPIE -pie ${sanitize_flags} ${consumer} ${pc_flags}
            -o ${WORK_DIR}/consumer_pkg_config)
run(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib} ${WORK_DIR}/consumer_pkg_config
    OUTPUT pc_run)
expect_loaded_from_prefix("pkg-config" "${pc_run}")

# find_package, with the library found at run time through the RUNPATH
# CMake gives the program.
set(cm_build "${WORK_DIR}/find_package")
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${cm_build} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
            "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
            -DCONSUMER_SOURCE=${consumer})
run(COMMAND ${CMAKE_COMMAND} --build ${cm_build})
run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${cm_build}/consumer OUTPUT cm_run)
expect_loaded_from_prefix("find_package" "${cm_run}")

# The installed sample host finds the installed library by itself.
if(HOST_PROGRAM)
  set(frame "${WORK_DIR}/grey.nv12")
  string(REPEAT "x" 18432 grey)  # one flat 128 x 96 NV12 frame
  file(WRITE "${frame}" "${grey}")
  run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
              ${PREFIX}/${BINDIR}/${HOST_PROGRAM} ${frame} 128 96
              --out-dir ${WORK_DIR}/ae_host_out
      OUTPUT host_run)
  # It prints the path the loader found, e.g. <prefix>/bin/../lib/<SONAME>.
  set(found "")
  if(host_run MATCHES "libvexa_kavo: ([^\n]*/${SONAME})\n")
    file(REAL_PATH "${CMAKE_MATCH_1}" found)
  endif()
  if(NOT found STREQUAL "${lib}/${REAL_NAME}")
    message(FATAL_ERROR "The installed ${HOST_PROGRAM} did not load ${lib}/${SONAME}:\n${host_run}")
  endif()
  message(STATUS "installed ${HOST_PROGRAM}:\n${host_run}")
endif()

# The installed denoiser host, on its generated sequence.
if(DENOISE_HOST_PROGRAM)
  run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
              ${PREFIX}/${BINDIR}/${DENOISE_HOST_PROGRAM} --out-dir ${WORK_DIR}/denoise_host_out
      OUTPUT denoise_run)
  set(found "")
  if(denoise_run MATCHES "libvexa_kavo: ([^\n]*/${SONAME})\n")
    file(REAL_PATH "${CMAKE_MATCH_1}" found)
  endif()
  if(NOT found STREQUAL "${lib}/${REAL_NAME}")
    message(FATAL_ERROR "The installed ${DENOISE_HOST_PROGRAM} did not load ${lib}/${SONAME}:\n${denoise_run}")
  endif()
  message(STATUS "installed ${DENOISE_HOST_PROGRAM}:\n${denoise_run}")
endif()
