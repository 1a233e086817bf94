find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

# OpenJDK 17 is the JVM the JNI tests run in, whatever else is installed.
if(NOT PXNE_JAVA_HOME)
  set(PXNE_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
endif()
set(JAVA_HOME ${PXNE_JAVA_HOME})
set(ENV{JAVA_HOME} ${PXNE_JAVA_HOME})
find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)
find_path(PXNE_JNI_INCLUDE jni.h PATHS ${PXNE_JAVA_HOME}/include NO_DEFAULT_PATH REQUIRED)
find_library(PXNE_LIBJVM jvm PATHS ${PXNE_JAVA_HOME}/lib/server NO_DEFAULT_PATH REQUIRED)

set(PXNE_TEST_ENV_FILE ${CMAKE_BINARY_DIR}/test_env.h)

# pxne_unit_test(name SOURCES ...): a GoogleTest binary against the test library.
# Its tests carry the binary's name as their label, for ctest -L (one label: a list value does
# not survive gtest_discover_tests' PROPERTIES).
function(pxne_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_test GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR})
  # Listing a binary's tests may take a while on a loaded machine under a sanitizer. No time limit
  # here: ctest's own (--timeout of scripts/test.sh) applies, and pxne_test_properties names longer ones.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${name})
endfunction()

# pxne_test_properties(binary TESTS test... | MATCHING regex  PROPERTIES name value...): properties
# of some discovered tests (Suite.Name, or every one whose full name matches) of a binary, such as a
# time limit of their own for tests longer than ctest's limit allows on a loaded machine under a
# sanitizer. Called after the binary is made, in the same directory: its file is read after the
# discovered tests', whose list it goes through for MATCHING.
function(pxne_test_properties binary)
  cmake_parse_arguments(P "" "MATCHING" "TESTS;PROPERTIES" ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_properties.cmake)
  get_property(started GLOBAL PROPERTY PXNE_TEST_PROPERTIES_${binary})
  if(NOT started)
    file(WRITE ${file} "")
    set_property(GLOBAL PROPERTY PXNE_TEST_PROPERTIES_${binary} 1)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
  string(JOIN " " props ${P_PROPERTIES})
  foreach(t ${P_TESTS})
    file(APPEND ${file} "set_tests_properties(\"${t}\" PROPERTIES ${props})\n")
  endforeach()
  if(P_MATCHING)
    file(APPEND ${file} "foreach(t IN LISTS ${binary}_TESTS)\n  if(t MATCHES \"${P_MATCHING}\")\n"
                        "    set_tests_properties(\"\${t}\" PROPERTIES ${props})\n  endif()\nendforeach()\n")
  endif()
endfunction()

# pxne_jni_test(name SOURCES ...): a GoogleTest binary that starts a real JVM and System.loads the library.
function(pxne_jni_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_jvm_harness pxne_test GTest::gtest GTest::gmock ${T_LIBS})
  add_dependencies(${name} pxne pxne_host_jars hostcodec hostmediacodec hostsurfacetexture)
  # Checked JNI only warns: a warning fails the test, the JVM's own ("... VM warning: ...", such as
  # a floating-point control changed by native code) as well. The JVM's own allocations are not
  # ours to leak-check: under the address sanitizer the leak check is off for these binaries
  # whatever the run's ASAN_OPTIONS say (the last setting of an option wins).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${name}
    FAIL_REGULAR_EXPRESSION "WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method|VM warning:"
    ENVIRONMENT_MODIFICATION ASAN_OPTIONS=string_append::detect_leaks=0)
endfunction()

# pxne_benchmark(name SOURCES ...): a Google Benchmark binary, built but not run by ctest.
# Sanitizer builds leave them out: some count allocations with their own operator new.
function(pxne_benchmark name)
  if(PXNE_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_test benchmark::benchmark benchmark::benchmark_main ${T_LIBS})
endfunction()

# pxne_module(name [DIRS d...] [FILES f...] [DEPS module...] [LIBS target...])
# One subsystem: an object library pxne_<name> whose objects go into both shared libraries.
# Its own headers, one link each in an include directory of its own, are exposed only to the
# modules that name it in DEPS, so an include of a module left out of DEPS does not compile.
# Without FILES it takes every source and header below its directories, less tests,
# benchmarks, files that an earlier module claimed and subdirectories that are modules of their
# own; with FILES, the files named and the header beside each source.
function(pxne_module name)
  cmake_parse_arguments(M "" "" "DIRS;FILES;DEPS;LIBS" ${ARGN})
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT M_DIRS)
    set(M_DIRS ${here})
  endif()
  set(inc ${CMAKE_BINARY_DIR}/modinc/${name})
  file(REMOVE_RECURSE ${inc})
  get_property(claimed GLOBAL PROPERTY PXNE_CLAIMED_FILES)
  set(srcs)
  set(test_dirs)
  if(M_FILES)
    foreach(f ${M_FILES})
      get_filename_component(abs ${CMAKE_CURRENT_SOURCE_DIR}/${f} ABSOLUTE)
      list(APPEND srcs ${abs})
      # The header beside each source, and headers named outright.
      string(REGEX REPLACE "\\.(cc|c)$" ".h" hdr ${abs})
      if(NOT hdr STREQUAL abs AND EXISTS ${hdr})
        list(APPEND srcs ${hdr})
      endif()
    endforeach()
  else()
    foreach(d ${M_DIRS})
      set(root ${CMAKE_SOURCE_DIR}/${d})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cc ${root}/*.c ${root}/*.h ${root}/*.inc)
      # Subdirectories with a CMakeLists.txt of their own are other modules.
      file(GLOB_RECURSE lists ${root}/*/CMakeLists.txt)
      foreach(l ${lists})
        get_filename_component(sub ${l} DIRECTORY)
        list(FILTER found EXCLUDE REGEX "^${sub}/")
      endforeach()
      list(APPEND srcs ${found})
    endforeach()
  endif()
  if(claimed)
    list(REMOVE_ITEM srcs ${claimed})
  endif()
  list(REMOVE_DUPLICATES srcs)
  set(headers ${srcs})
  list(FILTER headers INCLUDE REGEX "\\.(h|inc)$")
  foreach(h ${headers})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${h})
    get_filename_component(reldir ${inc}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${reldir})
    file(CREATE_LINK ${h} ${inc}/${rel} SYMBOLIC)
  endforeach()
  # The include directory exists even for a module without headers.
  file(MAKE_DIRECTORY ${inc})
  set(all ${srcs})
  list(FILTER srcs INCLUDE REGEX "\\.(cc|c)$")
  list(FILTER srcs EXCLUDE REGEX "_(test|benchmark)\\.cc$")
  set_property(GLOBAL APPEND PROPERTY PXNE_CLAIMED_FILES ${srcs} ${headers})

  set(target pxne_${name})
  if(NOT srcs)
    # Headers only so far: an interface target carries the include directory.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${inc})
    foreach(dep ${M_DEPS})
      target_link_libraries(${target} INTERFACE pxne_${dep})
    endforeach()
  else()
    add_library(${target} OBJECT ${srcs})
    target_include_directories(${target} PUBLIC ${inc})
    target_link_libraries(${target} PUBLIC pxne_platform)
    foreach(dep ${M_DEPS})
      target_link_libraries(${target} PRIVATE pxne_${dep})
    endforeach()
    if(M_LIBS)
      target_link_libraries(${target} PRIVATE ${M_LIBS})
    endif()
    set_property(GLOBAL APPEND PROPERTY PXNE_MODULES ${target})
  endif()
  if(M_LIBS)
    set_property(GLOBAL APPEND PROPERTY PXNE_MODULE_LIBS ${M_LIBS})
  endif()

  # One test binary per directory with tests, one benchmark binary per benchmark source.
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")
  set(benches ${all})
  list(FILTER benches INCLUDE REGEX "_benchmark\\.cc$")
  foreach(t ${tests})
    get_filename_component(td ${t} DIRECTORY)
    list(APPEND test_dirs ${td})
  endforeach()
  list(REMOVE_DUPLICATES test_dirs)
  foreach(td ${test_dirs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${td})
    string(REPLACE "/" "_" id "${rel}")
    set(these ${tests})
    list(FILTER these INCLUDE REGEX "^${td}/[^/]+$")
    pxne_unit_test(${id}_test SOURCES ${these} LIBS ${M_LIBS})
  endforeach()
  foreach(b ${benches})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${b})
    string(REGEX REPLACE "\\.cc$" "" rel "${rel}")
    get_filename_component(bdir ${rel} DIRECTORY)
    get_filename_component(bn ${rel} NAME)
    string(REPLACE "/" "_" bid "${bdir}")
    pxne_benchmark(${bid}_${bn} SOURCES ${b} LIBS ${M_LIBS})
  endforeach()
endfunction()
