# Writes a C++ source with one function returning a file's bytes.
# -DIN=<file> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name>
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "#include <span>\n\nnamespace ${NAMESPACE} {\nnamespace {\nconst unsigned char data[${size} + 1] = {${bytes}0};\n}\n"
  "std::span<const unsigned char> ${FUNCTION}() { return {data, ${size}}; }\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
