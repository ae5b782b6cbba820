# Turns a file into a C++ source that defines its bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -P embed.cmake
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT}.tmp "#include <cstddef>\nextern const unsigned char ${SYMBOL}[] = {\n${_bytes}0};\nextern const size_t ${SYMBOL}Size = ${_size};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
