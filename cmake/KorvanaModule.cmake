# korvana_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                [SERIAL_TESTS <test file names...>])
# One static library per module: sources are the module folder's *.cpp
# (public headers in include/), tests are tests/*_test.cpp, one program each.
# The tests of a program named in SERIAL_TESTS (file name without .cpp) run
# with no other test beside them: end-to-end runs of several processes whose
# checks include a real-time figure (a delay) that a loaded machine distorts.
function(korvana_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;SERIAL_TESTS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${M_NAME} STATIC ${_srcs})
    target_include_directories(${M_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    # A module that so far only declares interfaces.
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  if(KORVANA_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    foreach(_t ${_tests})
      get_filename_component(_n ${_t} NAME_WE)
      set(_exe ${M_NAME}_${_n})
      add_executable(${_exe} ${_t})
      target_link_libraries(${_exe} PRIVATE ${M_NAME} korvana_testing ${M_TEST_DEPS}
                            GTest::gmock GTest::gtest_main)
      set(_serial FALSE)
      if(_n IN_LIST M_SERIAL_TESTS)
        set(_serial TRUE)
      endif()
      gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVANA_TEST=1" RUN_SERIAL ${_serial})
    endforeach()
  endif()
endfunction()
