#include "host.hpp"

#include <unicode/uidna.h>

#include <algorithm>

#include "ipv4.hpp"
#include "ipv6.hpp"
#include "percent_encoding.hpp"

namespace weburl::detail {
namespace {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// One UTS #46 processor for the process, created on first use. ICU's
// UIDNA is immutable after creation and safe to share between threads.
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The URL Standard's options: non-transitional processing,
        // CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules
        // and VerifyDnsLength off (ICU has no flag for the last two being
        // off; their errors are filtered below).
        const UIDNA* created = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                               &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    return idna;
}

// Errors ICU reports that the Standard's options switch off: hyphen
// placement (CheckHyphens false) and label/name lengths, including empty
// labels (VerifyDnsLength false).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::expected<HostKind, ParseError> parse_opaque_host(std::string_view input, std::string& out) {
    // 1. If input contains a forbidden host code point, return failure.
    if (std::ranges::any_of(input, is_forbidden_host_code_point)) return std::unexpected(ParseError::Failure);
    // 2-3. Non-URL code points and stray "%" are only validation errors.
    // 4. Return the result of running UTF-8 percent-encode on input using
    //    the C0 control percent-encode set.
    append_percent_encoded(out, input, EncodeSet::C0Control);
    return input.empty() ? HostKind::Empty : HostKind::Opaque;
}

}  // namespace

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::expected<void, ParseError> domain_to_ascii(std::string_view domain, std::string& out) {
    const auto failure = std::unexpected(ParseError::Failure);
    const std::size_t start = out.size();
    // With beStrict false an ASCII domain is only ASCII-lower-cased: when
    // ToASCII succeeds that is its result, and when it fails (an "xn--"
    // label that is not valid Punycode, say) the Standard falls back to the
    // lower-cased domain so that such hosts on the web stay reachable.
    // Forbidden domain code points are still rejected by the host parser.
    if (std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : domain) out.push_back(to_ascii_lower(c));
    } else {
        // 1. Let result be the result of running UTS #46's ToASCII.
        const UIDNA* idna = uts46();
        if (idna == nullptr || domain.size() > INT32_MAX / 4) return failure;
        std::int32_t capacity = static_cast<std::int32_t>(domain.size()) * 2 + 16;
        for (int attempt = 0; attempt < 2; ++attempt) {
            out.resize(start + static_cast<std::size_t>(capacity));
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const std::int32_t length =
                uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                       out.data() + start, capacity, &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                capacity = length;
                continue;
            }
            // 2. If result is a failure value, return failure.
            if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
                out.resize(start);
                return failure;
            }
            out.resize(start + static_cast<std::size_t>(length));
            break;
        }
    }
    // 3. If result is the empty string, return failure.
    if (out.size() == start) return failure;
    return {};
}

std::expected<HostKind, ParseError> parse_host(std::string_view input, IsOpaque is_opaque, std::string& out) {
    const auto failure = std::unexpected(ParseError::Failure);
    // 1. If input starts with "[": it must end with "]", and the text
    //    between is an IPv6 address.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return failure;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        out.push_back('[');
        serialize_ipv6(*address, out);
        out.push_back(']');
        return HostKind::Ipv6;
    }
    // 2. If isOpaque is true, return the opaque-host parse of input.
    if (is_opaque == IsOpaque::Yes) return parse_opaque_host(input, out);
    // 3. Assert: input is not the empty string.
    // 4. Let domain be the UTF-8 decoding without BOM of the
    //    percent-decoding of input.
    const std::size_t start = out.size();
    if (input.find('%') != std::string_view::npos) {
        const std::string domain = percent_decode(input);
        // 5-6. Let asciiDomain be domain to ASCII; failure fails.
        if (!domain_to_ascii(domain, out)) return failure;
    } else if (!domain_to_ascii(input, out)) {
        return failure;
    }
    const std::string_view ascii_domain = std::string_view(out).substr(start);
    // 7. If asciiDomain contains a forbidden domain code point, return
    //    failure.
    if (std::ranges::any_of(ascii_domain, is_forbidden_domain_code_point)) return failure;
    // 8. If asciiDomain ends in a number, return the result of IPv4
    //    parsing asciiDomain.
    if (ends_in_a_number(ascii_domain)) {
        const auto address = parse_ipv4(ascii_domain);
        if (!address) return std::unexpected(address.error());
        out.resize(start);
        serialize_ipv4(*address, out);
        return HostKind::Ipv4;
    }
    // 9. Return asciiDomain.
    return HostKind::Domain;
}

}  // namespace weburl::detail
