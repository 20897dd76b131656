# Turns a text file into a C++ string constant (used for scripts the shell injects into the page).
file(READ "${IN}" content)
get_filename_component(name "${IN}" NAME_WE)
set(delim "LUMETRA_RAW")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace lumetra::generated {\nextern const std::string_view kBridgeScript;\nconst std::string_view kBridgeScript = R\"${delim}(${content})${delim}\";\n}\n")
