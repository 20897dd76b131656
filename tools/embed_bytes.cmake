# Turns a binary file into a C++ byte array (used for the default window icon).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR count "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\nnamespace lumetra::generated {\nextern const uint8_t ${NAME}[];\nextern const size_t ${NAME}Size;\nconst uint8_t ${NAME}[] = {${bytes}};\nconst size_t ${NAME}Size = ${count};\n}\n")
