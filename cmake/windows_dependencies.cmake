# The Windows cross build's third-party pieces, from the build machine's Debian packages.

# nlohmann/json: only its own headers are copied, so that no other header of /usr/include can
# shadow the Windows ones.
set(ql_json_include "${CMAKE_BINARY_DIR}/third_party/include")
file(COPY /usr/include/nlohmann DESTINATION "${ql_json_include}")
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${ql_json_include}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(QL_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third_party/googletest" EXCLUDE_FROM_ALL)
endif()
