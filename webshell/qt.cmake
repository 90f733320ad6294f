# The Qt 6 backend (Widgets + WebEngine + WebChannel) and its integration tests, included by
# webshell/CMakeLists.txt when QL_BUILD_QT is on: the webshell_qt object library from src/qt, and
# the tests in tests/qt, each under a virtual display of its own (label qt), and the bytes
# benchmark.

find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Quick WebEngineWidgets WebChannel)

# An object library: its objects go into each program that links it, whole.
file(GLOB WEBSHELL_QT_SOURCES CONFIGURE_DEPENDS src/qt/*.cpp src/qt/*.h)
ql_platform_sources(WEBSHELL_QT_SOURCES)
# The byte socket's readers are built once, as webshell_bytes (webshell/CMakeLists.txt).
list(FILTER WEBSHELL_QT_SOURCES EXCLUDE REGEX "/bytes_(frames|head|session|uploads)\\.(cpp|h)$")
add_library(webshell_qt OBJECT ${WEBSHELL_QT_SOURCES})
set_target_properties(webshell_qt PROPERTIES AUTOMOC ON)
target_include_directories(webshell_qt PRIVATE src)
target_link_libraries(webshell_qt
  PUBLIC webshell_core webshell_bytes
  PRIVATE Qt6::Widgets Qt6::Network Qt6::Quick Qt6::WebEngineWidgets Qt6::WebChannel)
ql_warnings(webshell_qt)

if(QL_BUILD_TESTS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  # Each test runs under its own virtual display with a tray host (tests/qt/with_display.sh).
  set(WEBSHELL_QT_DISPLAY "${CMAKE_CURRENT_SOURCE_DIR}/tests/qt/with_display.sh")

  add_library(webshell_qt_test_support STATIC tests/qt/qt_test_support.cpp)
  set_target_properties(webshell_qt_test_support PROPERTIES AUTOMOC ON)
  target_include_directories(webshell_qt_test_support PUBLIC src tests/qt)
  # The backend's objects are linked into each program directly (see above), not through here.
  target_link_libraries(webshell_qt_test_support
    PUBLIC webshell_core Qt6::Widgets Qt6::Network Qt6::WebEngineWidgets Qt6::WebChannel Qt6::Test
           GTest::gtest)
  ql_warnings(webshell_qt_test_support)
  ql_test_code(webshell_qt_test_support)

  function(webshell_qt_test name timeout)
    add_executable(${name} tests/qt/${name}.cpp)
    target_link_libraries(${name} PRIVATE webshell_qt webshell_qt_test_support)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    ql_warnings(${name})
    ql_test_code(${name})
    add_test(NAME ${name} COMMAND "${WEBSHELL_QT_DISPLAY}" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS qt)
  endfunction()

  webshell_qt_test(webshell_qt_pages_test 180)
  webshell_qt_test(webshell_qt_desktop_test 180)
  webshell_qt_test(webshell_qt_storage_test 180)
  webshell_qt_test(webshell_qt_calls_test 120)

  add_executable(webshell_bytes_bench bench/bytes_bench.cpp)
  target_link_libraries(webshell_bytes_bench PRIVATE webshell_qt webshell_qt_test_support)
  ql_warnings(webshell_bytes_bench)
endif()
