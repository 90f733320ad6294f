# The web interface built by the native build whenever one of its sources changes, so that the
# program never embeds pages older than the code beside them: a native build alone (after a merge,
# say) used to embed whatever web/dist last held.
#
# ql_web_build(<web folder> <stamp>) adds a rule that runs `npm run build` in <web folder> and then
# touches <stamp>; depend on <stamp> to get the interface built from the sources as they are.
# QL_NPM names the npm to run.
function(ql_web_build root stamp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${root}/src/*" "${root}/public/*" ${ARGN})
  foreach(file index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS "${root}/${file}")
      list(APPEND sources "${root}/${file}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${QL_NPM}" run --silent build
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${root}"
    DEPENDS ${sources}
    COMMENT "Building the web interface"
    VERBATIM)
endfunction()
