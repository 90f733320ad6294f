# Writes a C++ source that holds text files as string views: `-DOUT=... -DNAMESPACE=... -DFUNCTION=...
# -DFILES=name1=path1;name2=path2`. Used for the page scripts and other embedded texts.
set(body "// Generated at build time; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n")
string(APPEND body "std::string_view ${FUNCTION}(std::string_view name) {\n")
# The list arrives with its separators escaped (it crosses a command line); make it a list again.
string(REPLACE "\\;" ";" FILES "${FILES}")
foreach(pair IN LISTS FILES)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(name "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" content HEX)
  # Hex bytes keep every character (quotes, backslashes, "…") exactly as written.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${content}")
  string(LENGTH "${content}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(APPEND body "  if (name == \"${name}\") {\n    static constexpr char text[] = \"${escaped}\";\n")
  string(APPEND body "    return std::string_view(text, ${len});\n  }\n")
endforeach()
string(APPEND body "  return {};\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
