# Turns a text file into a C++ source defining its bytes as a constant (run with cmake -P):
#   cmake -DINPUT=in.md -DOUTPUT=out.cpp -DNAMESPACE=editor -DNAME=help_manual -P embed_text.cmake
# The array ends in a NUL that `<NAME>_size` does not count.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Keep the lines of the generated file short.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const std::size_t ${NAME}_size;\n\n"
  "const unsigned char ${NAME}[] = {\n${bytes}0x00};\n"
  "const std::size_t ${NAME}_size = ${size};\n\n"
  "} // namespace ${NAMESPACE}\n")
