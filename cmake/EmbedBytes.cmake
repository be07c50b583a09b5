# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P EmbedBytes.cmake
# Writes a C++ source defining `std::span<const unsigned char> NAME()` over the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <span>\n\n"
  "namespace quillmere {\n\n"
  "namespace {\nconst unsigned char kBytes[] = {\n${bytes}};\n}  // namespace\n\n"
  "std::span<const unsigned char> ${NAME}() { return kBytes; }\n\n"
  "}  // namespace quillmere\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
