#include "percent_encoding.hpp"

#include <array>

namespace weburl::detail {
namespace {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(set); }

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&table](EncodeSet set, std::string_view chars) {
        for (char c : chars) table[static_cast<unsigned char>(c)] |= bit(set);
    };
    for (unsigned b = 0; b < 256; ++b) {
        // The C0 control percent-encode set: C0 controls and all code points
        // greater than U+007E (~). Every other set contains it.
        if (b <= 0x1F || b > 0x7E) {
            table[b] = 0x7F;
        }
    }
    add(EncodeSet::Fragment, " \"<>`");
    add(EncodeSet::Query, " \"#<>");
    add(EncodeSet::SpecialQuery, " \"#<>'");
    // The path percent-encode set is the query set and ?, ^, `, {, }.
    add(EncodeSet::Path, " \"#<>?^`{}");
    // The userinfo set is the path set and /, :, ;, =, @, [ to ^, |.
    add(EncodeSet::Userinfo, " \"#<>?^`{}/:;=@[\\]|");
    // The component set is the userinfo set and $ to &, +, ",".
    add(EncodeSet::Component, " \"#<>?^`{}/:;=@[\\]|$%&+,");
    return table;
}

}  // namespace

constinit const std::array<std::uint8_t, 256> kEncodeTable = make_table();

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(encoded, 3);
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    // Copy runs that need no encoding in one go; most text is one run.
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run_end = i;
        while (run_end < bytes.size() && !in_encode_set(static_cast<unsigned char>(bytes[run_end]), set)) ++run_end;
        out.append(bytes.data() + i, run_end - i);
        if (run_end == bytes.size()) break;
        append_percent_encoded_byte(out, static_cast<unsigned char>(bytes[run_end]));
        i = run_end + 1;
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // 1. If byte is not "%", append it.
        // 2. Otherwise, if byte is "%" and the next two bytes are not both
        //    ASCII hex digits, append byte.
        // 3. Otherwise, append the decoded byte and skip the two digits.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) && is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

}  // namespace weburl::detail
