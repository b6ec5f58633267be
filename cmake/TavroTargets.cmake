# tavro_library(NAME DIR DEPS...): a static library of every source in DIR
# (a header-only DIR gives an interface library). Files are found by glob so
# that adding a class needs no edit here.
# A developer's own build may leave out areas that others have mid-change:
# -DTAVRO_SKIP_AREAS="Platform/UI;Classes/transfer" makes those empty.
function(tavro_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(dir IN_LIST TAVRO_SKIP_AREAS)
    set(_src "")
  endif()
  file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  if(_src)
    add_library(${name} STATIC ${_src} ${_hdr})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tavro_test(NAME DIR DEPS...): one GoogleTest executable of every test
# source in DIR, each test case registered with CTest. Tests whose NAME is in
# TAVRO_SERVICE_TESTS need the local test service (fixture TavroService).
# A ThreadSanitizer build (TAVRO_TSAN) has only the tests whose code runs
# threads: TAVRO_TSAN_TESTS.
function(tavro_test name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  if(TAVRO_TSAN AND NOT name IN_LIST TAVRO_TSAN_TESTS)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock tavro_test_support)
  # One variable only: a list would be split into separate properties. The
  # tests find the service of the run from their build folder.
  set(_env "QT_QPA_PLATFORM=offscreen")
  if(name IN_LIST TAVRO_SERVICE_TESTS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${_env}" FIXTURES_REQUIRED TavroService)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${_env}")
  endif()
endfunction()
