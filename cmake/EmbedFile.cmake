# Script mode: writes OUT, a C++ source defining NS::SYMBOL() over the
# bytes of IN.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.
#include <string_view>
namespace ${NS} {
namespace {
alignas(16) constexpr unsigned char kData[${size} + 1] = {
${bytes}0};
}  // namespace
std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(kData), ${size}}; }
}  // namespace ${NS}
")
file(RENAME "${OUT}.tmp" "${OUT}")
