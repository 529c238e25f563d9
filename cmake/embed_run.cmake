file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR nbytes "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"#include <string_view>\nnamespace { const unsigned char data[] = {${bytes} 0}; }\n"
"extern const std::string_view ${NAME};\n"
"const std::string_view ${NAME}(reinterpret_cast<const char*>(data), ${nbytes});\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
