# The web build rule in a project of its own, with an npm that turns src/page.txt into
# dist/index.html and counts its runs: a changed source is built again by the next build, an
# unchanged one is not. Run with -DRULE=<web_build.cmake> -DWORK=<scratch folder> -DGENERATOR=<...>.
file(REMOVE_RECURSE "${WORK}")
set(web "${WORK}/web")
file(MAKE_DIRECTORY "${web}/src")
file(WRITE "${web}/src/page.txt" "before\n")
file(WRITE "${WORK}/npm" "#!/bin/sh\nmkdir -p dist && cp src/page.txt dist/index.html && echo run >> \"${WORK}/runs\"\n")
file(CHMOD "${WORK}/npm" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(web_build_test NONE)
set(QL_NPM \"${WORK}/npm\")
include(\"${RULE}\")
ql_web_build(\"${web}\" \"\${CMAKE_BINARY_DIR}/web.stamp\")
add_custom_target(pages ALL DEPENDS \"\${CMAKE_BINARY_DIR}/web.stamp\")
")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${out}")
  endif()
endfunction()

# What the last build left: the built page and how often npm has run.
function(expect page runs what)
  file(READ "${web}/dist/index.html" built)
  file(STRINGS "${WORK}/runs" lines)
  list(LENGTH lines count)
  if(NOT built STREQUAL "${page}\n" OR NOT count EQUAL runs)
    message(FATAL_ERROR "${what}: page \"${built}\" after ${count} npm runs, wanted \"${page}\" after ${runs}")
  endif()
endfunction()

# A file's time is kept at the kernel's clock tick: a source changed in the same few milliseconds
# as the stamp was touched would look no newer than it, which no edit by hand ever is.
function(later)
  run("${CMAKE_COMMAND}" -E sleep 0.05)
endfunction()

run("${CMAKE_COMMAND}" -S "${WORK}" -B "${WORK}/build" -G "${GENERATOR}")
run("${CMAKE_COMMAND}" --build "${WORK}/build")
expect(before 1 "first build")
run("${CMAKE_COMMAND}" --build "${WORK}/build")
expect(before 1 "unchanged sources")
later()
file(WRITE "${web}/src/page.txt" "after\n")
run("${CMAKE_COMMAND}" --build "${WORK}/build")
expect(after 2 "a changed source")
# A source added after the configure counts too.
later()
file(WRITE "${web}/src/extra.txt" "new\n")
run("${CMAKE_COMMAND}" --build "${WORK}/build")
expect(after 3 "an added source")
