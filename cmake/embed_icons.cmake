# Writes a C++ source holding the PNG files of the brand mark's square sizes, for the window icon.
#   cmake -DFOLDER=icons/hicolor -DSIZES="16;22;256" -DOUTPUT=out.cpp -P embed_icons.cmake
# Reads FOLDER/<size>x<size>.png for each size.
set(arrays "")
set(entries "")
foreach(size IN LISTS SIZES)
  set(input "${FOLDER}/${size}x${size}.png")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "embed_icons: ${input} does not exist")
  endif()
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "constexpr std::uint8_t kPng${size}[] = {${bytes}};\n")
  string(APPEND entries "    {${size}, kPng${size}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${FOLDER}; do not edit.\n"
  "#include \"platform/linux/window_icon_files.hpp\"\n\n"
  "namespace velno::platform {\n\n"
  "namespace {\n\n"
  "${arrays}\n"
  "}  // namespace\n\n"
  "std::span<const IconFile> window_icon_files() {\n"
  "  static constexpr IconFile kFiles[] = {\n"
  "${entries}"
  "  };\n"
  "  return kFiles;\n"
  "}\n\n"
  "}  // namespace velno::platform\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
