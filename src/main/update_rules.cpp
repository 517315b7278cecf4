#include "update_rules.hpp"

#include <array>
#include <cmath>

namespace rix {

namespace {

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_ci(std::string_view text, std::string_view lower_suffix)
{
    if (text.size() < lower_suffix.size())
        return false;
    std::string_view tail = text.substr(text.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (ascii_lower(tail[i]) != lower_suffix[i])
            return false;
    }
    return true;
}

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kBad = 0xFF;
constexpr std::uint8_t kEnd = 0xFD;

constexpr std::array<std::uint8_t, 256> make_decode_table()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kBad;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::uint8_t>(i);
        table['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::uint8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['\t'] = table['\n'] = table['\r'] = table[' '] = kSkip;
    table['='] = kEnd;
    return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string clean_installer_name(std::string_view filename)
{
    if (std::size_t slash = filename.find_last_of("/\\"); slash != std::string_view::npos)
        filename.remove_prefix(slash + 1);
    std::string name;
    name.reserve(filename.size());
    for (char c : filename) {
        if (is_name_char(c))
            name += c;
    }
    std::size_t first = name.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    std::size_t last = name.find_last_not_of('.');
    return name.substr(first, last - first + 1);
}

std::optional<InstallerKind> installer_kind(std::string_view name)
{
    if (ends_with_ascii_ci(name, ".exe"))
        return InstallerKind::Exe;
    if (ends_with_ascii_ci(name, ".msi"))
        return InstallerKind::Msi;
    if (ends_with_ascii_ci(name, ".appimage"))
        return InstallerKind::AppImage;
    if (ends_with_ascii_ci(name, ".deb"))
        return InstallerKind::Deb;
    return std::nullopt;
}

std::size_t decoded_capacity(std::size_t encoded_size) { return encoded_size / 4 * 3 + 3; }

std::optional<std::size_t> decode_chunk(std::string_view data, std::uint8_t* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    std::uint8_t* dst = out;
    std::uint32_t bits = 0;
    int pending = 0;
    std::size_t i = 0;
    while (i < size) {
        // Whole groups of four characters, the common case, three bytes at
        // a time; anything else goes through the one-character steps below.
        if (pending == 0) {
            while (i + 4 <= size) {
                std::uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                              d = kDecode[in[i + 3]];
                if ((a | b | c | d) >= 64)
                    break;
                std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
                dst[0] = static_cast<std::uint8_t>(group >> 16);
                dst[1] = static_cast<std::uint8_t>(group >> 8);
                dst[2] = static_cast<std::uint8_t>(group);
                dst += 3;
                i += 4;
            }
            if (i == size)
                break;
        }
        std::uint8_t v = kDecode[in[i++]];
        if (v < 64) {
            bits = (bits << 6) | v;
            pending += 6;
            if (pending >= 8) {
                pending -= 8;
                *dst++ = static_cast<std::uint8_t>(bits >> pending);
                bits &= (1u << pending) - 1;
            }
        } else if (v == kSkip) {
            continue;
        } else if (v == kEnd) {
            break;
        } else {
            return std::nullopt;
        }
    }
    return static_cast<std::size_t>(dst - out);
}

bool decode_chunk(std::string_view data, std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    out.resize(start + decoded_capacity(data.size()));
    auto written = decode_chunk(data, out.data() + start);
    out.resize(start + written.value_or(0));
    return written.has_value();
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return -1;
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    if (percent > 100.0)
        percent = 100.0;
    return static_cast<std::int32_t>(percent);
}

std::string update_progress_json(std::uint64_t received, std::uint64_t total)
{
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
           ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

}  // namespace rix
