# Page scripts are TypeScript (webshell/js/src/inject/*.ts), bundled by esbuild into self-contained
# scripts and embedded into webshell_core as `webshell::injected_script("<file stem>")`.
# The bundler is the window shell's own (webshell/js/package.json), so the shell builds without
# any application beside it.
set(WEBSHELL_ESBUILD "${CMAKE_CURRENT_SOURCE_DIR}/js/node_modules/.bin/esbuild" CACHE FILEPATH
    "esbuild used for page scripts")
if(NOT EXISTS "${WEBSHELL_ESBUILD}")
  message(FATAL_ERROR "No esbuild at ${WEBSHELL_ESBUILD}: run `npm ci` in ${CMAKE_CURRENT_SOURCE_DIR}/js first.")
endif()
file(GLOB WEBSHELL_INJECT_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/js/src/inject/*.ts")
file(GLOB WEBSHELL_JS_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/js/src/*.ts")
set(_inject_dir "${CMAKE_CURRENT_BINARY_DIR}/inject")
set(_bundles)
set(_pairs)
foreach(src IN LISTS WEBSHELL_INJECT_SOURCES)
  get_filename_component(stem "${src}" NAME_WE)
  set(out "${_inject_dir}/${stem}.js")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${WEBSHELL_ESBUILD}" "${src}" --bundle --format=iife --target=chrome102 --charset=utf8
            --log-level=warning "--outfile=${out}"
    DEPENDS "${src}" ${WEBSHELL_JS_SOURCES}
    COMMENT "Bundling page script ${stem}"
    VERBATIM)
  list(APPEND _bundles "${out}")
  list(APPEND _pairs "${stem}=${out}")
endforeach()
set(WEBSHELL_INJECTED_CPP "${CMAKE_CURRENT_BINARY_DIR}/injected_scripts.cpp")
string(REPLACE ";" "\\;" _pairs_arg "${_pairs}")
add_custom_command(
  OUTPUT "${WEBSHELL_INJECTED_CPP}"
  COMMAND "${CMAKE_COMMAND}" "-DOUT=${WEBSHELL_INJECTED_CPP}" -DNAMESPACE=webshell
          -DFUNCTION=injected_script "-DFILES=${_pairs_arg}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake"
  DEPENDS ${_bundles} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake"
  COMMENT "Embedding page scripts"
  VERBATIM)
