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
function(pxne_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_test GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endfunction()

# pxne_jni_test(name SOURCES ...): a GoogleTest binary that starts a real JVM and System.loads the library.
function(pxne_jni_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_jvm_harness pxne_test GTest::gtest GTest::gmock ${T_LIBS})
  add_dependencies(${name} pxne pxne_host_jars)
  # Checked JNI only warns: a warning fails the test.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300
    FAIL_REGULAR_EXPRESSION "WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method")
endfunction()

# pxne_benchmark(name SOURCES ...): a Google Benchmark binary, built but not run by ctest.
function(pxne_benchmark name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pxne_test benchmark::benchmark benchmark::benchmark_main ${T_LIBS})
endfunction()

# pxne_glob_module(dir): adds every source of dir to the library, makes one unit-test binary of
# its *_test.cc files and one benchmark binary per *_benchmark.cc, then does the same for each
# subdirectory (a subdirectory with its own CMakeLists.txt is added as it says instead).
function(pxne_glob_module dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" id "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_(test|benchmark)\\.cc$")
  if(srcs)
    target_sources(pxne_objs PRIVATE ${srcs})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  if(tests)
    pxne_unit_test(${id}_test SOURCES ${tests})
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/*_benchmark.cc)
  foreach(b ${benches})
    get_filename_component(bn ${b} NAME_WE)
    pxne_benchmark(${id}_${bn} SOURCES ${b})
  endforeach()
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      if(EXISTS ${child}/CMakeLists.txt)
        file(RELATIVE_PATH crel ${CMAKE_SOURCE_DIR} ${child})
        add_subdirectory(${child} ${CMAKE_BINARY_DIR}/${crel})
      else()
        pxne_glob_module(${child})
      endif()
    endif()
  endforeach()
endfunction()
