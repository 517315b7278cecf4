#include "ipv6.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "percent_encoding.hpp"

namespace weburl::detail {
namespace {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input) {
    const auto failure = std::unexpected(ParseError::Failure);
    // 1-4. address is eight zero pieces; pieceIndex, compress, pointer.
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    const auto eof = [&] { return pointer >= input.size(); };

    // 5. If c is ":": it must start "::"; skip both and start compressing.
    if (at(pointer) == ':' && !eof()) {
        if (at(pointer + 1) != ':' || pointer + 1 >= input.size()) return failure;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. While c is not the EOF code point:
    while (!eof()) {
        // 6.1. If pieceIndex is 8, return failure.
        if (piece_index == 8) return failure;
        // 6.2. If c is ":": a second compression fails, else start one.
        if (input[pointer] == ':') {
            if (compress) return failure;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 6.3-6.4. Read up to four hex digits.
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !eof() && is_ascii_hex_digit(input[pointer])) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        // 6.5. If c is ".": the rest is an IPv4 address in the last two
        //      pieces.
        if (!eof() && input[pointer] == '.') {
            if (length == 0) return failure;
            pointer -= length;
            if (piece_index > 6) return failure;
            unsigned numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return failure;
                    }
                }
                if (eof() || !is_ascii_digit(input[pointer])) return failure;
                while (!eof() && is_ascii_digit(input[pointer])) {
                    const auto number = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return failure;
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return failure;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return failure;
            break;
        }
        // 6.6. Otherwise, if c is ":": skip it; the input must go on.
        if (!eof() && input[pointer] == ':') {
            ++pointer;
            if (eof()) return failure;
        } else if (!eof()) {
            // 6.7. Otherwise, if c is not the EOF code point, return failure.
            return failure;
        }
        // 6.8-6.9.
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7. If compress is non-null, move the pieces after it to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 8. Otherwise, if pieceIndex is not 8, return failure.
        return failure;
    }
    return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
    // 2. compress is the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    // 3-4. Write each piece, skipping the compressed run.
    bool ignore0 = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out.append(i == 0 ? "::" : ":");
            ignore0 = true;
            continue;
        }
        char digits[4];
        const auto end = std::to_chars(digits, digits + sizeof digits, address[i], 16).ptr;
        out.append(digits, end);
        if (i != 7) out.push_back(':');
    }
}

}  // namespace weburl::detail
