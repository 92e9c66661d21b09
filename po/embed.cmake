# cmake -DIN=file -DOUT=source.cpp -P embed.cmake: the file's bytes as the
# array intlCatalogue (common/intl_win32.cpp).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "#include <cstddef>\n"
  "extern const unsigned char intlCatalogue[];\nextern const size_t intlCatalogueSize;\n"
  "const unsigned char intlCatalogue[] = {\n${bytes}0};\n"
  "const size_t intlCatalogueSize = ${size};\n")
