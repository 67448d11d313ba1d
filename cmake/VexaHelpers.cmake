# Small helpers so every directory declares its targets the same way.

# _vexa_links_egl(<target> <out>): whether <target> links EGL, directly or
# through the libraries it links. Only through EGL can a program make a GL
# context, and so drive Mesa's llvmpipe.
function(_vexa_links_egl target out)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue AND NOT found)
    list(POP_FRONT queue item)
    # Private dependencies of static libraries are listed as $<LINK_ONLY:x>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "EGL")
      set(found TRUE)
    elseif(TARGET ${item} AND NOT item IN_LIST seen)
      list(APPEND seen ${item})
      get_target_property(type ${item} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libs ${item} LINK_LIBRARIES)
        if(libs)
          list(APPEND queue ${libs})
        endif()
      endif()
      get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
      if(libs)
        list(APPEND queue ${libs})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The time limit, in seconds, of tests marked LONG_UNDER_SANITIZERS in a
# sanitizer build: CTest's default 1,500 s is too short for them there.
# Under ThreadSanitizer ae_training_file_test, which regenerates the whole
# training file, took 1,680 to 1,809 s on 2 cores (taskset -c 0-1, alone
# and within ctest -j 2, the machine shared); twice that leaves room for a
# slower or busier machine and still ends a hung test within the hour.
set(VEXA_SANITIZED_LONG_TEST_TIMEOUT 3600)

# vexa_test_environment(<test> [LOADS_LIBRARY] [MAKES_GL_CONTEXT]
#                       [LONG_UNDER_SANITIZERS] [PROGRAM <target>])
# The sanitizer runtime options of a sanitizer build (-DVEXA_SANITIZE=...),
# the same for every test: vexa_test calls it, and every test added with a
# plain add_test must too (configuring fails otherwise, see
# vexa_check_test_environments). LOADS_LIBRARY marks tests whose program
# dlopens libvexa_kavo.so. MAKES_GL_CONTEXT marks tests that make a GL
# context; PROGRAM names the program the test runs, and the test is marked
# so when the program links EGL (a program defined in a directory added
# later is not known yet: mark its tests by hand). LONG_UNDER_SANITIZERS
# gives the test VEXA_SANITIZED_LONG_TEST_TIMEOUT in a sanitizer build (the
# default limit elsewhere). Appends to the test's ENVIRONMENT.
function(vexa_test_environment name)
  cmake_parse_arguments(ARG "LOADS_LIBRARY;MAKES_GL_CONTEXT;LONG_UNDER_SANITIZERS" "PROGRAM" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VEXA_TESTS_WITH_ENVIRONMENT ${name})
  set(env "")
  set(gl ${ARG_MAKES_GL_CONTEXT})
  if(VEXA_SANITIZE AND ARG_PROGRAM AND NOT gl)
    _vexa_links_egl(${ARG_PROGRAM} gl)
  endif()
  if(VEXA_SANITIZE MATCHES "thread")
    # Hide what the uninstrumented system libraries do internally (see the
    # file). The lock-order detector stays on, except for programs that
    # make a GL context: Mesa's llvmpipe holds more mutexes at once than
    # the detector's tables take, and the runtime's own check then aborts.
    set(tsan "suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan_suppressions.txt")
    if(gl)
      string(APPEND tsan ":detect_deadlocks=0")
    endif()
    list(APPEND env "TSAN_OPTIONS=${tsan}")
  endif()
  if(VEXA_SANITIZE MATCHES "address" AND ARG_LOADS_LIBRARY)
    # LeakSanitizer (gcc 12's and clang 14's) crashes in its exit-time
    # tracer ("Tracer caught signal 11") walking the dynamic TLS of a
    # dlopen'ed instrumented library; without the __tls_get_addr
    # interception it does not, and leak checking stays on.
    list(APPEND env "ASAN_OPTIONS=intercept_tls_get_addr=0")
  endif()
  if(VEXA_SANITIZE MATCHES "address" AND gl)
    # What Mesa's llvmpipe allocates for itself and still holds at exit
    # (see the file).
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan_suppressions.txt")
  endif()
  if(VEXA_SANITIZE MATCHES "undefined")
    # Undefined behaviour fails the test instead of only printing; the
    # file names one fault of a system header (see it).
    list(APPEND env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/ubsan_suppressions.txt")
  endif()
  if(env)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${env})
  endif()
  if(VEXA_SANITIZE AND ARG_LONG_UNDER_SANITIZERS)
    set_property(TEST ${name} PROPERTY TIMEOUT ${VEXA_SANITIZED_LONG_TEST_TIMEOUT})
  endif()
endfunction()

# vexa_check_test_environments(): called once, after every directory is
# added; fails configuring when a test was registered without
# vexa_test_environment, so that no test runs a sanitizer build without
# its options.
function(vexa_check_test_environments)
  get_property(covered GLOBAL PROPERTY VEXA_TESTS_WITH_ENVIRONMENT)
  set(missing "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(t IN LISTS tests)
      if(NOT t IN_LIST covered)
        list(APPEND missing ${t})
      endif()
    endforeach()
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
  endwhile()
  if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "Tests without vexa_test_environment: ${missing}")
  endif()
endfunction()

# vexa_test(<name> SOURCES <files...> LIBS <targets...> [LONG_UNDER_SANITIZERS])
# One GoogleTest binary, registered with CTest under its own name;
# LONG_UNDER_SANITIZERS as for vexa_test_environment.
function(vexa_test name)
  cmake_parse_arguments(ARG "LONG_UNDER_SANITIZERS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_LONG_UNDER_SANITIZERS)
    vexa_test_environment(${name} PROGRAM ${name} LONG_UNDER_SANITIZERS)
  else()
    vexa_test_environment(${name} PROGRAM ${name})
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vexa_embed_files(<target> SYMBOL <toc_symbol> [NAMESPACE <ns>] FILES <files...>)
# Compiles the files into a static library <target> holding a table of
# contents `const FileToc* <toc_symbol>_create()` (declared in the generated
# header <toc_symbol>.h, inside namespace <ns> when given, e.g. hdrnet::gl). The bytes are pulled in by the assembler with
# .incbin, so large files cost nothing at configure time; sizes and MD5
# digests are taken at build time.
function(vexa_embed_files target)
  cmake_parse_arguments(ARG "" "SYMBOL;NAMESPACE" "FILES" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_embed")
  set(out_cc "${out_dir}/${ARG_SYMBOL}.cc")
  set(out_h "${out_dir}/${ARG_SYMBOL}.h")
  set(abs_files "")
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE)
    list(APPEND abs_files "${abs}")
  endforeach()
  string(REPLACE ";" "|" files_arg "${abs_files}")
  add_custom_command(
    OUTPUT "${out_cc}" "${out_h}"
    COMMAND ${CMAKE_COMMAND} "-DOUT_CC=${out_cc}" "-DOUT_H=${out_h}"
            "-DSYMBOL=${ARG_SYMBOL}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DFILES=${files_arg}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    DEPENDS ${abs_files} "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    COMMENT "Embedding ${ARG_SYMBOL}"
    VERBATIM)
  add_library(${target} STATIC "${out_cc}" "${out_h}")
  set_source_files_properties("${out_cc}" PROPERTIES OBJECT_DEPENDS "${abs_files}")
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC vexa_base)
endfunction()
