# korvana_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                [SERIAL_TESTS <test file names...>] [HEAVY_TESTS <test file names...>]
#                [HEAVY_GROUP_TESTS <test file names...>])
# One static library per module: sources are the module folder's *.cpp
# (public headers in include/), tests are tests/*_test.cpp, linked into one
# test program per module (<target>_tests; see korvana_add_tests).
function(korvana_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;SERIAL_TESTS;HEAVY_TESTS;HEAVY_GROUP_TESTS" ${ARGN})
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
    korvana_add_tests(${M_NAME} SOURCES ${_tests} LIBS ${M_NAME} korvana_testing ${M_TEST_DEPS}
                      SERIAL ${M_SERIAL_TESTS} HEAVY ${M_HEAVY_TESTS}
                      HEAVY_GROUP ${M_HEAVY_GROUP_TESTS})
  endif()
endfunction()

# korvana_add_tests(<prefix> SOURCES <test files...> LIBS <targets...>
#                   [SERIAL <test file names...>] [HEAVY <test file names...>]
#                   [HEAVY_GROUP <test file names...>])
# Links the test files into one GoogleTest program, <prefix>_tests: a build
# pays for one link and one test listing per module instead of one per file.
# ctest runs each test suite of a program on its own (the program with a
# filter, see cmake/KorvanaSuites.cmake): a sanitised program takes a few
# tenths of a second to start and to check for leaks at its end, which one
# process per test paid thousands of times.
# A file named in SERIAL (name without .cpp) gets a program of its own,
# <prefix>_<name>, whose tests run with no other test beside them: end-to-end
# runs of several processes whose checks include a real-time figure (a delay)
# that a loaded machine distorts. A file named in HEAVY also gets a program
# of its own, whose tests each count as two of ctest's parallel jobs: runs
# of the whole program with its servers and media, several processes each,
# which starve one another when ctest starts a row of them at once.
# The files named in HEAVY_GROUP are such runs too, linked together into one
# program, <prefix>_heavy_tests: they need nothing of their own before main,
# and one program compiles and links once instead of once per file.
# Under GCC every test program reuses a precompiled header of its kind (see
# korvana_precompiled_headers below).
function(korvana_add_tests PREFIX)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;SERIAL;HEAVY;HEAVY_GROUP" ${ARGN})
  set(_combined)
  set(_heavy)
  foreach(_t ${T_SOURCES})
    get_filename_component(_n ${_t} NAME_WE)
    if(_n IN_LIST T_SERIAL)
      _korvana_test_program(${PREFIX}_${_n} SERIAL "${T_LIBS}" ${_t})
    elseif(_n IN_LIST T_HEAVY)
      _korvana_test_program(${PREFIX}_${_n} HEAVY "${T_LIBS}" ${_t})
    elseif(_n IN_LIST T_HEAVY_GROUP)
      list(APPEND _heavy ${_t})
    else()
      list(APPEND _combined ${_t})
    endif()
  endforeach()
  if(_combined)
    _korvana_test_program(${PREFIX}_tests PLAIN "${T_LIBS}" ${_combined})
  endif()
  if(_heavy)
    _korvana_test_program(${PREFIX}_heavy_tests HEAVY "${T_LIBS}" ${_heavy})
  endif()
endfunction()

function(_korvana_test_program EXE MODE LIBS)
  add_executable(${EXE} ${ARGN})
  target_link_libraries(${EXE} PRIVATE ${LIBS} GTest::gmock GTest::gtest_main)
  # Some libraries' flags bring -pthread (which defines _REENTRANT): every
  # test program compiles with it, so all share the precompiled header.
  target_compile_options(${EXE} PRIVATE -pthread)
  _korvana_test_code_flags(${EXE})
  if(KORVANA_UNITY_TESTS)
    # Test files compiled a few at a time in one unit: the GoogleTest and
    # GoogleMock templates they all instantiate are generated once per batch,
    # not once per file. Fixtures in anonymous namespaces are then "in a
    # header" for the compiler's linkage warning, which does not apply here.
    set_target_properties(${EXE} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVANA_UNITY_TESTS})
    target_compile_options(${EXE} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # Files whose file-local helpers share a name with another test file's
    # (cmake/unity-own-unit.txt) stay units of their own.
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-own-unit.txt _own REGEX "^[^#]")
    foreach(_f ${ARGN})
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_f})
      if(_rel IN_LIST _own)
        set_source_files_properties(${_f} TARGET_DIRECTORY ${EXE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # Its precompiled header is chosen once every target is known (it depends
  # on whether the program links Qt; see korvana_precompiled_headers).
  set_property(GLOBAL APPEND PROPERTY KORVANA_TEST_PROGRAMS ${EXE})
  # One ctest test per suite, listed once the program is linked. A suite
  # runs its tests one after another, so it gets more time than one test.
  set(_ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${EXE}_suites.cmake)
  add_custom_command(TARGET ${EXE} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${EXE}> -D OUT=${_ctest_file}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D MODE=${MODE} -D TIMEOUT=${KORVANA_SUITE_TIMEOUT}
            -P ${PROJECT_SOURCE_DIR}/cmake/KorvanaSuites.cmake
    BYPRODUCTS ${_ctest_file}
    VERBATIM)
  # A program not built yet shows as one test that says so.
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${EXE}_include.cmake)
  file(WRITE ${_include}
       "if(EXISTS \"${_ctest_file}\")\n  include(\"${_ctest_file}\")\nelse()\n"
       "  add_test(${EXE}_NOT_BUILT ${EXE}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# Precompiled headers: the system headers (the standard library, Qt's
# widgets, GoogleTest) make three quarters of what a compiled unit parses.
# A precompiled header serves only compiles of the same kind (sanitised or
# not, position-independent code or executable, the same macros), so there is
# one per kind, each built once by a target of its own with that kind's
# flags, and every target of the kind reuses it:
#   korvana_lib_pch     Qt-free libraries: the standard headers
#   korvana_lib_qt_pch  libraries linking Qt: those and Qt's widgets
#   korvana_test_pch    test programs: those, GoogleTest and GoogleMock
#   korvana_test_qt_pch test programs linking Qt (Qt makes them
#                       position-independent code, another kind): all three
# Qt's headers stay out of the Qt-free kinds (they define "signals", "slots"
# and "emit"), and QtTest out of all (its macros name each program's own
# folders).
set(KORVANA_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <functional> <limits> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <vector>)
set(KORVANA_PCH_QT
    <QAbstractButton> <QApplication> <QColor> <QEvent> <QFont> <QFontMetrics> <QFontMetricsF>
    <QGuiApplication> <QHBoxLayout> <QIcon> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
    <QMouseEvent> <QObject> <QPainter> <QPainterPath> <QPalette> <QPixmap> <QPointer>
    <QPushButton> <QResizeEvent> <QScrollArea> <QScrollBar> <QString> <QTimer> <QToolButton>
    <QVBoxLayout> <QWheelEvent> <QWidget>)
set(KORVANA_PCH_TEST <gmock/gmock.h> <gtest/gtest.h>)

function(_korvana_pch_target NAME KIND)
  set(_src ${CMAKE_BINARY_DIR}/${NAME}.cpp)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "// Builds a precompiled header.\n")
  endif()
  set(_headers ${KORVANA_PCH_STD})
  if(KIND MATCHES "^TEST")
    add_executable(${NAME} ${_src})
    target_link_libraries(${NAME} PRIVATE GTest::gmock GTest::gtest_main)
    target_compile_options(${NAME} PRIVATE -pthread)
    _korvana_test_code_flags(${NAME})
    list(APPEND _headers ${KORVANA_PCH_TEST})
  else()
    add_library(${NAME} STATIC ${_src})
    target_compile_options(${NAME} PRIVATE -pthread)
  endif()
  if(KIND MATCHES "QT$")
    target_link_libraries(${NAME} PRIVATE Qt6::Widgets)
    list(APPEND _headers ${KORVANA_PCH_QT})
  endif()
  target_precompile_headers(${NAME} PRIVATE ${_headers})
endfunction()

function(korvana_test_pch)
  _korvana_pch_target(korvana_test_pch TEST)
  _korvana_pch_target(korvana_test_qt_pch TEST_QT)
endfunction()

# Whether the target links Qt, directly or through its libraries.
function(_korvana_links_qt TARGET OUT)
  set(_seen)
  set(_todo ${TARGET})
  set(_qt FALSE)
  while(_todo AND NOT _qt)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    if(_t MATCHES "^Qt6::")
      set(_qt TRUE)
      break()
    endif()
    if(NOT TARGET ${_t})
      continue()
    endif()
    get_target_property(_imported ${_t} IMPORTED)
    if(_imported)
      continue()
    endif()
    set(_deps)
    foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_l ${_t} ${_prop})
      if(_l)
        list(APPEND _deps ${_l})
      endif()
    endforeach()
    foreach(_d ${_deps})
      # $<LINK_ONLY:x> and the like: the target inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" _d "${_d}")
      list(APPEND _todo ${_d})
    endforeach()
  endwhile()
  set(${OUT} ${_qt} PARENT_SCOPE)
endfunction()

# The targets of a folder and of every folder below it.
function(_korvana_targets_below DIR OUT)
  get_property(_targets DIRECTORY ${DIR} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY ${DIR} PROPERTY SUBDIRECTORIES)
  foreach(_s ${_subs})
    _korvana_targets_below(${_s} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${OUT} ${_targets} PARENT_SCOPE)
endfunction()

# Gives every library and test program the precompiled header of its kind.
# Runs once every folder is added, when every target and its links are known.
# Programs other than the tests (a handful of files) are left as they are.
function(korvana_precompiled_headers)
  _korvana_pch_target(korvana_lib_pch LIB)
  _korvana_pch_target(korvana_lib_qt_pch LIB_QT)
  get_property(_tests GLOBAL PROPERTY KORVANA_TEST_PROGRAMS)
  _korvana_targets_below(${PROJECT_SOURCE_DIR} _all)
  foreach(_t ${_all})
    if(_t MATCHES "^korvana_(lib|lib_qt|test|test_qt)_pch$")
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    _korvana_links_qt(${_t} _qt)
    if(_t IN_LIST _tests)
      if(_qt)
        target_precompile_headers(${_t} REUSE_FROM korvana_test_qt_pch)
      else()
        target_precompile_headers(${_t} REUSE_FROM korvana_test_pch)
      endif()
    elseif(_type STREQUAL "STATIC_LIBRARY")
      if(_qt)
        target_precompile_headers(${_t} REUSE_FROM korvana_lib_qt_pch)
      else()
        target_precompile_headers(${_t} REUSE_FROM korvana_lib_pch)
      endif()
    endif()
  endforeach()
endfunction()

# The tests' own code is compiled without the sanitizers' checks: they look
# for faults in the libraries under test, which keep them (and the programs
# still link the sanitizers' runtimes, so every allocation, leak and double
# free is checked). Checking the test code too would double the time the
# tests take to compile on a new machine and catch nothing of the product.
#
# In a debug build the test code keeps line tables only (-g1): a failure's
# stack still names files and lines, and a cold build compiles the tests
# about a seventh faster and links smaller programs.
function(_korvana_test_code_flags EXE)
  if(KORVANA_SANITIZE)
    target_compile_options(${EXE} PRIVATE -fno-sanitize=all)
  endif()
  target_compile_options(${EXE} PRIVATE $<$<CONFIG:Debug>:-g1>)
endfunction()

# Library and program files listed in cmake/unity-own-unit.txt stay units of
# their own in the unity build (test files are handled by their program):
# their file-local names clash with another file's of the same target. Runs
# once every folder is added, since a file's property belongs to the folder
# whose targets compile it.
function(korvana_unity_own_units)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/unity-own-unit.txt)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-own-unit.txt _own REGEX "^[^#]")
  foreach(_rel ${_own})
    get_filename_component(_dir ${PROJECT_SOURCE_DIR}/${_rel} DIRECTORY)
    get_filename_component(_leaf ${_dir} NAME)
    # The folder whose CMakeLists.txt compiles the file (a module may keep
    # sources in subfolders).
    while(NOT EXISTS ${_dir}/CMakeLists.txt AND NOT _dir STREQUAL PROJECT_SOURCE_DIR)
      get_filename_component(_dir ${_dir} DIRECTORY)
    endwhile()
    if(NOT _leaf STREQUAL "tests")
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${_rel} DIRECTORY ${_dir}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
