# Writes a C++ source whose function answers the text of one or more files, joined.
#   cmake -DINPUTS="a.pem;b.pem" -DOUTPUT=out.cpp -DHEADER=api/client.hpp
#         -DNAMESPACE=velno::api -DFUNCTION=public_web_roots -P embed_text.cmake
# Text only (certificates): it goes into a raw string literal.
set(text "")
foreach(input IN LISTS INPUTS)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "embed_text: ${input} does not exist")
  endif()
  file(READ "${input}" part)
  string(APPEND text "${part}")
endforeach()
string(FIND "${text}" ")velno_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed_text: the input contains the literal's closing delimiter")
endif()
set(header_line "")
if(HEADER)
  set(header_line "#include \"${HEADER}\"\n")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUTS}; do not edit.\n"
  "${header_line}"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr char kText[] = R\"velno_embed(${text})velno_embed\";\n"
  "  return {kText, sizeof kText - 1};\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
