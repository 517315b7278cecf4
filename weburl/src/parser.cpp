// The basic URL parser (URL Standard, section 4.4), without state override.
//
// The parser writes the serialization as it goes: components arrive in
// the order the serializer emits them, so the output buffer is the href
// and each component is a pair of offsets into it. A list path is kept
// serialized ("/a/b"), which makes "shorten a path" a truncation at the
// last "/".
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "host.hpp"
#include "percent_encoding.hpp"
#include "weburl/url.hpp"

namespace weburl {
namespace {

using detail::EncodeSet;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

enum class State : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_scheme_code_point(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The special schemes and their default ports (0: none, for "file").
struct SpecialScheme {
    std::string_view name;
    std::uint16_t default_port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", 0}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.name == scheme) return &s;
    }
    return nullptr;
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
constexpr bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Whether `s` starts with a Windows drive letter: its first two code
// points are one, and it ends there or goes on with /, \, ? or #.
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot_segment(std::string_view s) {
    if (s.size() == 2) return s == "..";
    const auto is_dot_escape = [](std::string_view t) { return t == "%2e" || t == "%2E"; };
    if (s.size() == 4) return (s[0] == '.' && is_dot_escape(s.substr(1))) || (is_dot_escape(s.substr(0, 3)) && s[3] == '.');
    if (s.size() == 6) return is_dot_escape(s.substr(0, 3)) && is_dot_escape(s.substr(3));
    return false;
}

// The code points that end a run in some state.
using StopSet = std::array<bool, 256>;

constexpr StopSet make_stop_set(std::string_view stops) {
    StopSet set{};
    for (char c : stops) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr StopSet kAuthorityStops = make_stop_set("@/?#");
constexpr StopSet kHostStops = make_stop_set(":/?#[]");
constexpr StopSet kPathStops = make_stop_set("/?#");
constexpr StopSet kOpaquePathStops = make_stop_set("?# ");
constexpr StopSet kQueryStops = make_stop_set("#");

// Length of the UTF-8 sequence starting at s[i], or 0 when ill-formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (i + k >= s.size()) return false;
        const auto c = static_cast<unsigned char>(s[i + k]);
        return c >= lo && c <= hi;
    };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b >= 0xE1 && b <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Prepares the input the way the parser's first steps ask. The result is
// a view of `input` when nothing had to change, else of `storage`.
std::string_view preprocess(std::string_view input, std::string& storage) {
    // 1.2. Remove any leading and trailing C0 control or space.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

    // 3. Remove all ASCII tab or newline from input. The input is a string
    //    of scalar values: ill-formed UTF-8 becomes U+FFFD, as decoding
    //    bytes into a string would make it.
    bool clean = true;
    for (std::size_t i = 0; i < input.size() && clean; ++i) {
        const char c = input[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            clean = false;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const auto length = utf8_sequence_length(input, i);
            if (length == 0) clean = false;
            else i += length - 1;
        }
    }
    if (clean) return input;

    storage.clear();
    storage.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            storage.push_back(c);
            ++i;
        } else if (const auto length = utf8_sequence_length(input, i); length != 0) {
            storage.append(input.substr(i, length));
            i += length;
        } else {
            storage.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return storage;
}

}  // namespace

class UrlBuilder {
public:
    UrlBuilder(std::string_view input, const Url* base) : in_(input), base_(base) {}

    std::expected<Url, ParseError> run();

private:
    // The code point at `pointer_`, '\0' at EOF (check eof() where a NUL
    // in the input would matter).
    [[nodiscard]] bool eof() const { return pointer_ >= in_.size(); }
    [[nodiscard]] char c() const { return eof() ? '\0' : in_[pointer_]; }
    [[nodiscard]] std::string_view remaining() const {
        return pointer_ + 1 < in_.size() ? in_.substr(pointer_ + 1) : std::string_view{};
    }
    [[nodiscard]] bool remaining_starts_with(char ch) const {
        return pointer_ + 1 < in_.size() && in_[pointer_ + 1] == ch;
    }
    [[nodiscard]] bool is_slash() const { return c() == '/' || (special_ && c() == '\\'); }
    // Index of the first byte after pointer_ that is one of `stops` (or
    // "\\" in a special URL when `backslash` says so); in_.size() if none.
    // A state that consumes c uses it to take the run of ordinary code
    // points behind c in the same step.
    [[nodiscard]] std::size_t find_stop(const StopSet& stops, bool backslash) const {
        for (std::size_t i = pointer_ + 1; i < in_.size(); ++i) {
            const char b = in_[i];
            if (stops[static_cast<unsigned char>(b)] || (backslash && special_ && b == '\\')) return i;
        }
        return in_.size();
    }
    // Percent-encodes c with `set`, and with it the run behind c up to the
    // next of `stops` (see find_stop), so that one step takes the run.
    void append_encoded_run(const StopSet& stops, bool backslash, EncodeSet set) {
        const std::size_t end = find_stop(stops, backslash);
        detail::append_percent_encoded(out_, in_.substr(pointer_, end - pointer_), set);
        pointer_ = end - 1;
    }

    // Component writers. Each appends to out_ in serialization order.
    void set_scheme(std::string_view scheme);
    void copy_scheme_from_base();
    void begin_authority(std::size_t buffer_start);
    void end_credentials();
    void set_empty_host();
    void copy_host_from_base();
    void copy_file_host_from_base();
    void copy_path_from_base();
    void copy_query_from_base();
    void begin_query();
    void begin_fragment();
    void shorten_path();

    // Host state 2.3-2.5 and 3.3-3.5, alike on both ways out of the state:
    // parses buffer as url's host; false for failure.
    [[nodiscard]] bool set_host_from_buffer();
    // Relative state 5.2-5.4 and file state 4.2-4.4, once base's path is
    // url's: "?" starts an empty query, "#" keeps base's query and starts an
    // empty fragment, EOF keeps base's query. False for any other c: its
    // step ("set url's query to null, ...") is the caller's, as the two
    // states differ there.
    [[nodiscard]] bool end_after_base_path(char ch, State& state);

    // Path segments: the buffer of the path state lives in out_ right
    // after its "/".
    void open_segment();
    void close_segment();

    [[nodiscard]] std::string_view base_href() const { return base_->href_; }

    std::string_view in_;
    const Url* base_;
    std::size_t pointer_ = 0;

    std::string out_;
    std::size_t scheme_end_ = 0;
    std::size_t credentials_start_ = kNone;
    std::size_t password_start_ = kNone;
    std::size_t username_end_ = kNone;
    std::size_t host_start_ = kNone;
    std::size_t host_end_ = kNone;
    std::size_t port_end_ = kNone;
    std::size_t path_start_ = kNone;
    std::size_t path_end_ = kNone;
    std::size_t query_end_ = kNone;
    std::size_t segment_start_ = kNone;
    std::size_t buffer_start_ = 0;  // start of the state's buffer in in_
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::None;
    const SpecialScheme* special_scheme_ = nullptr;
    bool special_ = false;
    bool opaque_path_ = false;
};

void UrlBuilder::set_scheme(std::string_view scheme) {
    out_.clear();
    out_.reserve(in_.size() + 16);
    for (char ch : scheme) out_.push_back(to_ascii_lower(ch));
    scheme_end_ = out_.size();
    out_.push_back(':');
    special_scheme_ = find_special_scheme(std::string_view(out_).substr(0, scheme_end_));
    special_ = special_scheme_ != nullptr;
}

void UrlBuilder::copy_scheme_from_base() {
    out_.clear();
    out_.reserve(in_.size() + base_->path_end_ + 16);
    out_.append(base_href().substr(0, base_->scheme_end_ + 1));
    scheme_end_ = base_->scheme_end_;
    special_scheme_ = find_special_scheme(base_->scheme());
    special_ = base_->special_;
}

void UrlBuilder::begin_authority(std::size_t buffer_start) {
    out_.append("//");
    credentials_start_ = out_.size();
    buffer_start_ = buffer_start;
    pointer_ = buffer_start - 1;  // the loop steps onto buffer_start
}

void UrlBuilder::end_credentials() {
    // An empty password is not serialized, and neither is its ":".
    if (password_start_ != kNone && password_start_ == out_.size()) {
        out_.pop_back();
        password_start_ = kNone;
    }
    username_end_ = password_start_ != kNone ? password_start_ - 1 : out_.size();
    if (out_.size() > credentials_start_) out_.push_back('@');
    host_start_ = out_.size();
}

void UrlBuilder::set_empty_host() {
    out_.append("//");
    credentials_start_ = username_end_ = host_start_ = host_end_ = port_end_ = out_.size();
    host_kind_ = HostKind::Empty;
}

void UrlBuilder::copy_host_from_base() {
    // Username, password, host and port: the authority part of the base.
    if (base_->host_kind_ == HostKind::None) {
        username_end_ = host_start_ = host_end_ = port_end_ = out_.size();
        return;
    }
    const std::size_t shift = out_.size() - (base_->scheme_end_ + 1);
    out_.append(base_href().substr(base_->scheme_end_ + 1, base_->port_end_ - (base_->scheme_end_ + 1)));
    credentials_start_ = base_->scheme_end_ + 3 + shift;
    username_end_ = base_->username_end_ + shift;
    host_start_ = base_->host_start_ + shift;
    host_end_ = base_->host_end_ + shift;
    port_end_ = base_->port_end_ + shift;
    host_kind_ = base_->host_kind_;
    port_ = base_->port_;
}

void UrlBuilder::copy_file_host_from_base() {
    out_.resize(host_start_);
    out_.append(base_->hostname());
    host_end_ = port_end_ = out_.size();
    host_kind_ = base_->host_kind_;
}

void UrlBuilder::copy_path_from_base() {
    path_start_ = out_.size();
    out_.append(base_href().substr(base_->path_start_, base_->path_end_ - base_->path_start_));
}

void UrlBuilder::copy_query_from_base() {
    path_end_ = out_.size();
    out_.append(base_href().substr(base_->path_end_, base_->query_end_ - base_->path_end_));
}

void UrlBuilder::begin_query() {
    path_end_ = out_.size();
    out_.push_back('?');
}

void UrlBuilder::begin_fragment() {
    if (path_end_ == kNone) path_end_ = out_.size();
    query_end_ = out_.size();
    out_.push_back('#');
}

bool UrlBuilder::set_host_from_buffer() {
    const auto kind = detail::parse_host(in_.substr(buffer_start_, pointer_ - buffer_start_),
                                         special_ ? detail::IsOpaque::No : detail::IsOpaque::Yes, out_);
    if (!kind) return false;
    host_kind_ = *kind;
    host_end_ = out_.size();
    return true;
}

bool UrlBuilder::end_after_base_path(char ch, State& state) {
    if (!eof() && ch == '?') {
        begin_query();
        state = State::Query;
    } else if (!eof() && ch == '#') {
        copy_query_from_base();
        begin_fragment();
        state = State::Fragment;
    } else if (eof()) {
        copy_query_from_base();
    } else {
        return false;
    }
    return true;
}

void UrlBuilder::shorten_path() {
    // 1. Assert: url does not have an opaque path.
    const std::string_view path = std::string_view(out_).substr(path_start_);
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a
    //    normalized Windows drive letter, then return.
    if (special_scheme_ != nullptr && special_scheme_->name == "file" && path.size() == 3 &&
        is_normalized_windows_drive_letter(path.substr(1))) {
        return;
    }
    // 4. Remove path's last item, if any.
    if (path.empty()) return;
    out_.resize(path_start_ + path.rfind('/'));
}

void UrlBuilder::open_segment() {
    if (segment_start_ != kNone) return;
    segment_start_ = out_.size();
    out_.push_back('/');
}

void UrlBuilder::close_segment() {
    open_segment();
    const std::string_view buffer = std::string_view(out_).substr(segment_start_ + 1);
    const bool slash = is_slash();
    if (is_double_dot_segment(buffer)) {
        // 1.2. If buffer is a double-dot URL path segment: shorten url's
        //      path; then, unless c is a slash, append "" to the path.
        out_.resize(segment_start_);
        shorten_path();
        if (!slash) out_.push_back('/');
    } else if (is_single_dot_segment(buffer)) {
        // 1.3. A single-dot segment: append "" unless c is a slash.
        out_.resize(slash ? segment_start_ : segment_start_ + 1);
    } else if (special_scheme_ != nullptr && special_scheme_->name == "file" && segment_start_ == path_start_ &&
               is_windows_drive_letter(buffer)) {
        // 1.4.1. The first segment of a file path that is a Windows drive
        //        letter is normalized: "C|" becomes "C:".
        out_[segment_start_ + 2] = ':';
    }
    segment_start_ = kNone;
}

std::expected<Url, ParseError> UrlBuilder::run() {
    const auto failure = std::unexpected(ParseError::Failure);
    State state = State::SchemeStart;

    // 12. Keep running the state machine until pointer points past the
    //     EOF code point (one step with c being EOF).
    for (; pointer_ <= in_.size(); ++pointer_) {
        const char ch = c();
        switch (state) {
        case State::SchemeStart:
            // 1. If c is an ASCII alpha, it starts the scheme.
            if (!eof() && is_ascii_alpha(ch)) {
                buffer_start_ = pointer_;
                state = State::Scheme;
            } else {
                // 2. Otherwise, no scheme state, decrease pointer by 1.
                state = State::NoScheme;
                --pointer_;
            }
            break;

        case State::Scheme:
            // 1. An ASCII alphanumeric, "+", "-" or ".": part of the scheme.
            if (!eof() && is_scheme_code_point(ch)) {
                while (pointer_ + 1 < in_.size() && is_scheme_code_point(in_[pointer_ + 1])) ++pointer_;
                break;
            }
            if (!eof() && ch == ':') {
                // 2.5. Set url's scheme to buffer.
                set_scheme(in_.substr(buffer_start_, pointer_ - buffer_start_));
                const std::string_view scheme = std::string_view(out_).substr(0, scheme_end_);
                if (scheme == "file") {
                    // 2.8. file state.
                    state = State::File;
                } else if (special_ && base_ != nullptr && base_->scheme() == scheme) {
                    // 2.9. Assert: base is special.
                    state = State::SpecialRelativeOrAuthority;
                } else if (special_) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++pointer_;
                } else {
                    // 2.12. An opaque path: url's path is the empty string.
                    opaque_path_ = true;
                    path_start_ = out_.size();
                    state = State::OpaquePath;
                }
            } else {
                // 3. Start over from the first code point in no scheme state.
                out_.clear();
                state = State::NoScheme;
                pointer_ = static_cast<std::size_t>(-1);
            }
            break;

        case State::NoScheme:
            // 1. If base is null, or base has an opaque path and c is not
            //    "#", return failure.
            if (base_ == nullptr || (base_->opaque_path_ && !(!eof() && ch == '#'))) return failure;
            if (base_->opaque_path_) {
                // 2. Base's scheme, path and query, and an empty fragment.
                copy_scheme_from_base();
                opaque_path_ = true;
                username_end_ = host_start_ = host_end_ = port_end_ = out_.size();
                copy_path_from_base();
                copy_query_from_base();
                begin_fragment();
                state = State::Fragment;
            } else if (base_->scheme() != "file") {
                state = State::Relative;
                --pointer_;
            } else {
                state = State::File;
                --pointer_;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (!eof() && ch == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state = State::Relative;
                --pointer_;
            }
            break;

        case State::PathOrAuthority:
            if (!eof() && ch == '/') {
                begin_authority(pointer_ + 1);
                state = State::Authority;
            } else {
                username_end_ = host_start_ = host_end_ = port_end_ = path_start_ = out_.size();
                state = State::Path;
                --pointer_;
            }
            break;

        case State::Relative:
            // 1-2. Set url's scheme to base's scheme.
            copy_scheme_from_base();
            if (!eof() && is_slash()) {
                // 3-4. "/" (or "\" when special): relative slash state.
                state = State::RelativeSlash;
                break;
            }
            // 5. Otherwise, url takes base's username, password, host,
            //    port, path and query.
            copy_host_from_base();
            copy_path_from_base();
            if (!end_after_base_path(ch, state)) {
                // 5.4. Query null, shorten the path, path state.
                shorten_path();
                state = State::Path;
                --pointer_;
            }
            break;

        case State::RelativeSlash:
            if (special_ && !eof() && (ch == '/' || ch == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (!eof() && ch == '/') {
                begin_authority(pointer_ + 1);
                state = State::Authority;
            } else {
                // 3. Base's username, password, host and port; path state.
                copy_host_from_base();
                path_start_ = out_.size();
                state = State::Path;
                --pointer_;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (!eof() && ch == '/' && remaining_starts_with('/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (eof() || (ch != '/' && ch != '\\')) {
                begin_authority(pointer_);
                state = State::Authority;
            }
            break;

        case State::Authority:
            if (!eof() && ch == '@') {
                // 1.2. A second "@" belongs to the credentials: prepend
                //      "%40" to buffer.
                if (at_sign_seen_) {
                    out_.append("%40");
                }
                at_sign_seen_ = true;
                // 1.4. For each codePoint in buffer: the first ":" starts
                //      the password; everything else is encoded with the
                //      userinfo set into the username or the password.
                for (char b : in_.substr(buffer_start_, pointer_ - buffer_start_)) {
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        out_.push_back(':');
                        password_start_ = out_.size();
                        continue;
                    }
                    detail::append_percent_encoded(out_, b, EncodeSet::Userinfo);
                }
                buffer_start_ = pointer_ + 1;
            } else if (eof() || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
                // 2.1. If atSignSeen is true and buffer is the empty string,
                //      host-missing: return failure.
                if (at_sign_seen_ && buffer_start_ == pointer_) return failure;
                // 2.2. Back up to the buffer's start and parse the host.
                end_credentials();
                pointer_ = buffer_start_ - 1;
                state = State::Host;
            } else {
                // 3. Append c to buffer: skip to the next code point that ends it.
                pointer_ = find_stop(kAuthorityStops, true) - 1;
            }
            break;

        case State::Host:
            if (!eof() && ch == ':' && !inside_brackets_) {
                // 2.1. If buffer is the empty string, return failure.
                if (buffer_start_ == pointer_) return failure;
                if (!set_host_from_buffer()) return failure;
                buffer_start_ = pointer_ + 1;
                state = State::Port;
            } else if (eof() || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
                // 3.1-3.2. A special URL needs a host.
                if (special_ && buffer_start_ == pointer_) return failure;
                if (!set_host_from_buffer()) return failure;
                port_end_ = host_end_;
                state = State::PathStart;
                --pointer_;
            } else if (ch == '[') {
                inside_brackets_ = true;
            } else if (ch == ']') {
                inside_brackets_ = false;
            } else {
                pointer_ = find_stop(kHostStops, true) - 1;
            }
            break;

        case State::Port:
            if (!eof() && is_ascii_digit(ch)) break;
            if (eof() || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
                const std::string_view digits = in_.substr(buffer_start_, pointer_ - buffer_start_);
                if (!digits.empty()) {
                    // 2.1.1-2.1.2. The port must fit in 16 bits.
                    std::uint32_t port = 0;
                    for (char d : digits) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535) return failure;
                    }
                    // 2.1.3. A scheme's default port is null.
                    if (special_scheme_ == nullptr || special_scheme_->default_port != port ||
                        special_scheme_->name == "file") {
                        port_ = static_cast<std::uint16_t>(port);
                        out_.push_back(':');
                        char text[5];
                        out_.append(text, std::to_chars(text, text + sizeof text, port).ptr);
                    }
                }
                port_end_ = out_.size();
                state = State::PathStart;
                --pointer_;
            } else {
                // 3. Otherwise, port-invalid: return failure.
                return failure;
            }
            break;

        case State::File:
            // 1-2. Set url's scheme to "file" and its host to "".
            if (out_.empty()) set_scheme("file");
            set_empty_host();
            if (!eof() && (ch == '/' || ch == '\\')) {
                state = State::FileSlash;
            } else if (base_ != nullptr && base_->scheme() == "file") {
                // 4.1. Base's host, path and query.
                copy_file_host_from_base();
                copy_path_from_base();
                if (!end_after_base_path(ch, state)) {
                    // 4.4. Query null; shorten the path unless the rest
                    //      starts with a drive letter, which replaces it.
                    if (!starts_with_windows_drive_letter(in_.substr(pointer_))) {
                        shorten_path();
                    } else {
                        out_.resize(path_start_);
                    }
                    state = State::Path;
                    --pointer_;
                }
            } else {
                path_start_ = out_.size();
                state = State::Path;
                --pointer_;
            }
            break;

        case State::FileSlash:
            if (!eof() && (ch == '/' || ch == '\\')) {
                buffer_start_ = pointer_ + 1;
                state = State::FileHost;
            } else {
                if (base_ != nullptr && base_->scheme() == "file") {
                    // 2.1.1. Base's host.
                    copy_file_host_from_base();
                    path_start_ = out_.size();
                    // 2.1.2. Keep base's drive letter unless the input
                    //        brings its own.
                    const std::string_view base_path = base_->pathname();
                    if (!starts_with_windows_drive_letter(in_.substr(pointer_)) && base_path.size() >= 3 &&
                        (base_path.size() == 3 || base_path[3] == '/') &&
                        is_normalized_windows_drive_letter(base_path.substr(1, 2))) {
                        out_.append(base_path.substr(0, 3));
                    }
                } else {
                    path_start_ = out_.size();
                }
                state = State::Path;
                --pointer_;
            }
            break;

        case State::FileHost:
            if (eof() || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                --pointer_;
                const std::string_view buffer = in_.substr(buffer_start_, pointer_ + 1 - buffer_start_);
                if (is_windows_drive_letter(buffer)) {
                    // 1.2. The drive letter quirk: buffer is not reset but
                    //      becomes the path's first segment.
                    path_start_ = out_.size();
                    open_segment();
                    out_.append(buffer);
                    state = State::Path;
                } else if (buffer.empty()) {
                    // 1.3. The host stays the empty string.
                    state = State::PathStart;
                } else {
                    // 1.4. Parse the host; "localhost" is the empty host.
                    out_.resize(host_start_);
                    const auto kind = detail::parse_host(buffer, detail::IsOpaque::No, out_);
                    if (!kind) return failure;
                    host_kind_ = *kind;
                    if (std::string_view(out_).substr(host_start_) == "localhost") {
                        out_.resize(host_start_);
                        host_kind_ = HostKind::Empty;
                    }
                    host_end_ = port_end_ = out_.size();
                    state = State::PathStart;
                }
            }
            break;

        case State::PathStart:
            path_start_ = out_.size();
            if (special_) {
                // 1. Path state; a "/" or "\" is the path's first slash.
                state = State::Path;
                if (eof() || (ch != '/' && ch != '\\')) --pointer_;
            } else if (!eof() && ch == '?') {
                begin_query();
                state = State::Query;
            } else if (!eof() && ch == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (!eof()) {
                state = State::Path;
                if (ch != '/') --pointer_;
            }
            break;

        case State::Path:
            if (eof() || is_slash() || ch == '?' || ch == '#') {
                close_segment();
                if (!eof() && ch == '?') {
                    begin_query();
                    state = State::Query;
                } else if (!eof() && ch == '#') {
                    begin_fragment();
                    state = State::Fragment;
                }
            } else {
                // 2.3. UTF-8 percent-encode c with the path set into buffer
                //      (and every code point up to the segment's end).
                open_segment();
                append_encoded_run(kPathStops, true, EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (eof()) break;
            if (ch == '?') {
                begin_query();
                state = State::Query;
            } else if (ch == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (ch == ' ') {
                // A space right before the query or fragment is encoded,
                // so that the path does not end in a space.
                const auto rest = remaining();
                if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) {
                    out_.append("%20");
                } else {
                    out_.push_back(' ');
                }
            } else {
                append_encoded_run(kOpaquePathStops, false, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            // The encoding is always UTF-8, so the query is encoded as it
            // comes rather than buffered until "#" or EOF.
            if (eof()) break;
            if (ch == '#') {
                begin_fragment();
                state = State::Fragment;
            } else {
                append_encoded_run(kQueryStops, false, special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            if (!eof()) {
                detail::append_percent_encoded(out_, in_.substr(pointer_), EncodeSet::Fragment);
                pointer_ = in_.size() - 1;
            }
            break;
        }
    }

    // Fill in what the input ended before.
    if (host_start_ == kNone) username_end_ = host_start_ = host_end_ = port_end_ = scheme_end_ + 1;
    if (path_start_ == kNone) path_start_ = out_.size();
    if (path_end_ == kNone) path_end_ = out_.size();
    if (query_end_ == kNone) query_end_ = out_.size();

    // URL serializer 3: without a host, a list path whose first segment is
    // empty would read as a host; "/." keeps it a path.
    if (host_kind_ == HostKind::None && !opaque_path_ && out_.compare(path_start_, 2, "//") == 0 &&
        path_end_ - path_start_ >= 2) {
        out_.insert(path_start_, "/.");
        path_start_ += 2;
        path_end_ += 2;
        query_end_ += 2;
    }

    if (out_.size() > std::numeric_limits<std::uint32_t>::max()) return failure;
    Url url;
    url.href_ = std::move(out_);
    url.scheme_end_ = static_cast<std::uint32_t>(scheme_end_);
    url.username_end_ = static_cast<std::uint32_t>(username_end_);
    url.host_start_ = static_cast<std::uint32_t>(host_start_);
    url.host_end_ = static_cast<std::uint32_t>(host_end_);
    url.port_end_ = static_cast<std::uint32_t>(port_end_);
    url.path_start_ = static_cast<std::uint32_t>(path_start_);
    url.path_end_ = static_cast<std::uint32_t>(path_end_);
    url.query_end_ = static_cast<std::uint32_t>(query_end_);
    url.port_ = port_;
    url.host_kind_ = host_kind_;
    url.special_ = special_;
    url.opaque_path_ = opaque_path_;
    return url;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
    std::string storage;
    return UrlBuilder(preprocess(input, storage), base).run();
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
    const auto base_url = parse(base);
    if (!base_url) return std::unexpected(base_url.error());
    return parse(input, &*base_url);
}

}  // namespace weburl
