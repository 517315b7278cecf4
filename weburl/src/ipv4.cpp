#include "ipv4.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace weburl::detail {
namespace {

// Anything above 2^32 fails the range checks; saturating there keeps the
// arithmetic from overflowing on absurdly long digit runs.
constexpr std::uint64_t kSaturated = (std::uint64_t{1} << 32) + 1;

// The IPv4 number parser. std::nullopt is its failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. If input is the empty string, then return failure.
    if (input.empty()) return std::nullopt;
    // 2-3. Pick the radix from the prefix and remove it.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // 4. If input is the empty string, then return (0, true).
    if (input.empty()) return 0;
    // 5. If input contains a code point that is not a radix-R digit, then
    //    return failure.
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        if (value > kSaturated) value = kSaturated;
    }
    return value;
}

// Splits on "." into at most five parts; more than four parts already
// means failure, so a fifth is enough to tell.
struct Parts {
    std::array<std::string_view, 5> items;
    std::size_t size = 0;
};

Parts split_on_dots(std::string_view input) {
    Parts parts;
    std::size_t start = 0;
    while (parts.size < parts.items.size()) {
        const auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.items[parts.size++] = input.substr(start);
            break;
        }
        parts.items[parts.size++] = input.substr(start, dot - start);
        start = dot + 1;
    }
    return parts;
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on ".".
    // 2. If the last item in parts is the empty string: if parts's size is
    //    1, return false; otherwise remove the last item.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) return false;
    }
    // 3. Let last be the last item in parts.
    const auto dot = input.rfind('.');
    const auto last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. If last is non-empty and contains only ASCII digits, return true.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    // 5. If parsing last as an IPv4 number does not return failure, return
    //    true. (This is equivalent to checking for a "0x" or "0X" prefix
    //    followed by only hex digits.)
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on ".".
    // 2. If the last item in parts is the empty string, remove it (when
    //    parts holds more than that one item).
    if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
    const auto parts = split_on_dots(input);
    // 3. If parts's size is greater than 4, return failure.
    if (parts.size > 4) return std::unexpected(ParseError::Failure);
    // 4-5. Parse every part; any failure fails the address.
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size; ++i) {
        const auto number = parse_ipv4_number(parts.items[i]);
        if (!number) return std::unexpected(ParseError::Failure);
        numbers[i] = *number;
    }
    // 7. If any but the last item in numbers is greater than 255, return
    //    failure.
    for (std::size_t i = 0; i + 1 < parts.size; ++i) {
        if (numbers[i] > 255) return std::unexpected(ParseError::Failure);
    }
    // 8. If the last item in numbers is greater than or equal to
    //    256^(5 - numbers's size), return failure.
    const std::uint64_t last = numbers[parts.size - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - parts.size)))) return std::unexpected(ParseError::Failure);
    // 9-11. ipv4 is the last number plus each earlier one times
    //       256^(3 - index).
    std::uint64_t ipv4 = last;
    for (std::size_t i = 0; i + 1 < parts.size; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        char digits[3];
        const auto byte = static_cast<unsigned>((address >> (8 * i)) & 0xFF);
        const auto end = std::to_chars(digits, digits + sizeof digits, byte).ptr;
        out.append(digits, end);
        if (i != 0) out.push_back('.');
    }
}

}  // namespace weburl::detail
