# Writes a file's bytes as one C++ array, so that data the program carries is compiled once and
# needs no interpreter at build time.
# cmake -DIN=<file> -DOUT=<source.cpp> -DNAMESPACE=<ns> -DNAME=<symbol> -P embed_bytes.cmake
# declares `extern const unsigned char NAME[]` and `extern const std::size_t NAME_SIZE` in NAMESPACE.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
     "// Made from ${IN} by cmake/embed_bytes.cmake.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n"
     "extern const unsigned char ${NAME}[${size}];\nextern const std::size_t ${NAME}_SIZE;\n"
     "alignas(16) const unsigned char ${NAME}[${size}] = {\n${bytes}\n};\n"
     "const std::size_t ${NAME}_SIZE = ${size};\n}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
