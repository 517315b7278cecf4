// Canonical forms of a pattern's literal text: each component's text as the
// URL parser would serialize it, so that matching compares serialized
// components. Hosts and paths go through the URL parser itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pattern_syntax.hpp"
#include "weburl/url.hpp"

namespace weburl::pattern_detail {
namespace {

std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets of the URL Standard (section 1.3).
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char b, EncodeSet set) {
    // The C0 control percent-encode set: C0 controls and everything above
    // U+007E, which every other set contains.
    if (b <= 0x1F || b > 0x7E) return true;
    std::string_view extra;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: extra = " \"<>`"; break;
        case EncodeSet::Query: extra = " \"#<>"; break;
        case EncodeSet::SpecialQuery: extra = " \"#<>'"; break;
        case EncodeSet::Path: extra = " \"#<>?^`{}"; break;
        case EncodeSet::Userinfo: extra = " \"#<>?^`{}/:;=@[\\]|"; break;
    }
    return extra.find(static_cast<char>(b)) != std::string_view::npos;
}

// Byte by byte: every non-ASCII byte is in every set, so this equals
// encoding each code point's UTF-8 form.
std::string percent_encode(std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (in_encode_set(b, set)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
    if (scheme == "ftp") return "21";
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    return {};
}

// Forbidden host code points (URL Standard, section 3.2).
bool is_forbidden_host_byte(char c) {
    return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

// Forbidden domain code points: the host ones, C0 controls, "%" and DEL.
bool is_forbidden_domain_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_byte(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::expected<std::string, std::string> canonical_protocol(std::string_view text, bool first) {
    std::string out;
    for (char c : text) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return refuse("the protocol " + quoted(text) + " is not a valid scheme");
        }
        out += ascii_lower(c);
    }
    if (first && !out.empty() && !is_ascii_alpha(out[0])) {
        return refuse("the protocol " + quoted(text) + " does not start with a letter");
    }
    return out;
}

// A whole hostname, or a run of whole labels, through the URL parser's
// host parser. The syntax leaves out "/", "?", "#", "\" and ":"; "@" is
// refused here, so the text stays the host of the URL built around it.
std::expected<Url, std::string> parse_host(std::string_view scheme, std::string_view host) {
    if (host.find('@') != std::string_view::npos) {
        return refuse("the hostname " + quoted(host) + " is not valid");
    }
    std::string input(scheme);
    input += "://";
    input += host;
    input += '/';
    auto url = parse(input);
    if (!url || url->hostname().empty()) return refuse("the hostname " + quoted(host) + " is not valid");
    return std::move(*url);
}

// Literal host text right beside a wildcard: a part of a label, which the
// host parser cannot judge alone. ASCII text is canonical once lower-cased;
// anything else would have to be written in its "xn--" form.
std::expected<std::string, std::string> canonical_partial_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return refuse("the hostname label " + quoted(label) +
                          " next to a wildcard must be ASCII (write it in its \"xn--\" form)");
        }
        if (is_forbidden_domain_byte(c)) {
            return refuse("the hostname label " + quoted(label) + " holds a character no host may contain");
        }
        out += ascii_lower(c);
    }
    return out;
}

// Literal text between wildcards of a special-scheme hostname. Whole labels
// (those not touching a wildcard) go through the host parser together;
// the partial labels at either end are lower-cased.
std::expected<std::string, std::string> canonical_host_piece(std::string_view text, bool wildcard_before,
                                                             bool wildcard_after) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        labels.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::size_t last = labels.size() - 1;
    const std::size_t whole_begin = wildcard_before ? 1 : 0;
    const std::size_t whole_end = wildcard_after ? last : last + 1;

    std::string out;
    if (whole_begin >= whole_end) {
        for (std::size_t i = 0; i <= last; ++i) {
            auto label = canonical_partial_label(labels[i]);
            if (!label) return label;
            if (i > 0) out += '.';
            out += *label;
        }
        return out;
    }
    if (wildcard_before) {
        auto label = canonical_partial_label(labels[0]);
        if (!label) return label;
        out += *label;
        out += '.';
    }
    const std::size_t run_begin = static_cast<std::size_t>(labels[whole_begin].data() - text.data());
    const std::size_t run_end =
        static_cast<std::size_t>(labels[whole_end - 1].data() - text.data()) + labels[whole_end - 1].size();
    const std::string_view run = text.substr(run_begin, run_end - run_begin);
    if (!run.empty()) {
        auto url = parse_host("https", run);
        if (!url) return std::unexpected(url.error());
        // Alone, a run such as "1.2" reads as an IPv4 address; inside a
        // longer host it is only labels, so it has no canonical form here.
        if (url->host_kind() != HostKind::Domain) {
            return refuse("the hostname text " + quoted(run) + " next to a wildcard reads as an IP address");
        }
        out += url->hostname();
    }
    if (wildcard_after) {
        auto label = canonical_partial_label(labels[last]);
        if (!label) return label;
        out += '.';
        out += *label;
    }
    return out;
}

// An opaque host (non-special schemes): no forbidden host code point, and
// C0-control percent-encoding.
std::expected<std::string, std::string> canonical_opaque_host(std::string_view text) {
    for (char c : text) {
        if (is_forbidden_host_byte(c)) {
            return refuse("the hostname " + quoted(text) + " holds a character no host may contain");
        }
    }
    return percent_encode(text, EncodeSet::C0Control);
}

std::expected<std::vector<std::string>, std::string> canonical_hostname(const RawComponent& raw,
                                                                        const CanonContext& context) {
    std::vector<std::string> out;
    const std::size_t count = raw.pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = raw.pieces[i].fixed;
        if (!context.special) {
            auto host = canonical_opaque_host(text);
            if (!host) return std::unexpected(host.error());
            out.push_back(std::move(*host));
        } else if (count == 1) {
            if (text.empty()) {
                if (is_special_scheme(context.scheme) && context.scheme != "file") {
                    return refuse("a pattern for the scheme " + quoted(context.scheme) + " needs a hostname");
                }
                out.emplace_back();
                continue;
            }
            // "file" has hosts of its own ("localhost" is the empty host);
            // every other special scheme parses hosts alike.
            const std::string_view scheme = context.scheme == "file" ? "file" : "https";
            auto url = parse_host(scheme, text);
            if (!url) return std::unexpected(url.error());
            out.emplace_back(url->hostname());
        } else {
            auto piece = canonical_host_piece(text, i > 0, i + 1 < count);
            if (!piece) return std::unexpected(piece.error());
            out.push_back(std::move(*piece));
        }
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> canonical_port(const RawComponent& raw,
                                                                    const CanonContext& context) {
    std::vector<std::string> out;
    for (const RawPiece& piece : raw.pieces) {
        const std::string& text = piece.fixed;
        for (char c : text) {
            if (!is_ascii_digit(c)) return refuse("the port " + quoted(text) + " is not a number");
        }
        out.push_back(text);
    }
    if (out.size() == 1 && !out[0].empty()) {
        // The URL parser writes a port as a plain decimal number and leaves
        // out the scheme's default port.
        std::string& port = out[0];
        const std::size_t nonzero = port.find_first_not_of('0');
        port = nonzero == std::string::npos ? "0" : port.substr(nonzero);
        std::uint32_t value = 0;
        for (char c : port) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return refuse("the port " + quoted(port) + " is out of range");
        }
        if (port == default_port(context.scheme)) port.clear();
    }
    return out;
}

// A path piece through the URL parser's path state. Text that does not
// start with "/" gets "/-" in front, so that it cannot be taken for a dot
// segment, and loses it again afterwards. The special schemes other than
// "file" (with its drive letters) parse paths alike, and so does every
// non-special scheme with an authority.
std::expected<std::string, std::string> canonical_path_piece(std::string_view text, const CanonContext& context) {
    if (text.empty()) return std::string();
    const bool leading_slash = text[0] == '/';
    std::string input = context.scheme == "file" ? "file://pattern.invalid"
                        : context.special        ? "https://pattern.invalid"
                                                 : "x-pattern://pattern.invalid";
    if (!leading_slash) input += "/-";
    // A space or control at the end would be trimmed from a whole URL, but
    // not from a path piece; the path set encodes them all anyway.
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            input += '%';
            input += kHex[b >> 4];
            input += kHex[b & 0xF];
        } else {
            input += c;
        }
    }
    auto url = parse(input);
    if (!url) return refuse("the pathname text " + quoted(text) + " is not valid");
    std::string_view path = url->pathname();
    if (!leading_slash) {
        // Dot segments that climb above the piece's own start ("e/..") have
        // no meaning for a piece on its own: refuse rather than guess.
        if (!path.starts_with("/-"))
            return refuse("the pathname text " + quoted(text) + " climbs above its own start with \"..\"");
        path.remove_prefix(2);
    }
    return std::string(path);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> canonicalize(UrlPatternComponent which,
                                                                  const RawComponent& raw,
                                                                  const CanonContext& context) {
    switch (which) {
        case UrlPatternComponent::Hostname: return canonical_hostname(raw, context);
        case UrlPatternComponent::Port: return canonical_port(raw, context);
        default: break;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < raw.pieces.size(); ++i) {
        const std::string& text = raw.pieces[i].fixed;
        switch (which) {
            case UrlPatternComponent::Protocol: {
                auto protocol = canonical_protocol(text, i == 0);
                if (!protocol) return std::unexpected(protocol.error());
                out.push_back(std::move(*protocol));
                break;
            }
            case UrlPatternComponent::Username:
            case UrlPatternComponent::Password:
                out.push_back(percent_encode(text, EncodeSet::Userinfo));
                break;
            case UrlPatternComponent::Pathname:
                if (context.hierarchical_path) {
                    auto path = canonical_path_piece(text, context);
                    if (!path) return std::unexpected(path.error());
                    out.push_back(std::move(*path) + raw.pieces[i].prefix);
                } else {
                    out.push_back(percent_encode(text, EncodeSet::C0Control) + raw.pieces[i].prefix);
                }
                break;
            case UrlPatternComponent::Search:
                out.push_back(percent_encode(text, context.special ? EncodeSet::SpecialQuery : EncodeSet::Query));
                break;
            case UrlPatternComponent::Hash:
                out.push_back(percent_encode(text, EncodeSet::Fragment));
                break;
            case UrlPatternComponent::Hostname:
            case UrlPatternComponent::Port:
                break;
        }
    }
    return out;
}

}  // namespace weburl::pattern_detail
