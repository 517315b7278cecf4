// The URL Pattern Standard's tokenizer (lenient policy, as the constructor
// string parser runs it) and its constructor string parser, for patterns
// made of literal text and "*". Groups, names, regular expressions and
// escapes are refused as soon as the tokenizer meets them: none of them can
// ever be a separator between components, so refusing early never changes
// how the rest is split.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pattern_syntax.hpp"

namespace weburl::pattern_detail {
namespace {

// Apart from End, a token stands for exactly one code point.
enum class TokenType : std::uint8_t {
    Char,
    Asterisk,
    // "?" or "+".
    OtherModifier,
    // A ":" that does not start a name: the separator after the protocol,
    // before the password and before the port.
    InvalidChar,
    // An empty token that closes the list. Lookahead past the end lands on it, and run() needs it
    // to store the last component.
    End,
};

// The value is a view into the pattern text, which must stay alive until parsing is over.
struct Token {
    TokenType type;
    std::string_view value;
};

// Moves i past one code point and returns it. The caller makes sure that i is below the size;
// ill-formed bytes would give a negative value, but compile() has refused those by then.
UChar32 code_point_at(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return c;
}

// ECMAScript's IdentifierStartChar and IdentifierPartChar.
bool is_name_code_point(UChar32 c, bool first) {
    // "$" and "_" may stand anywhere in a name. Digits and the two joiners, U+200C and U+200D, may
    // only follow the first code point, which is why ":80" is no name while ":a1" is.
    if (c == U'$' || c == U'_') return true;
    if (first) return u_hasBinaryProperty(c, UCHAR_ID_START) != 0;
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) != 0;
}

std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

// Cuts the text into tokens from left to right and stops at the first unsupported construct. A
// successful result ends with End and so is never empty, which token() and run() depend on.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view input) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t at = i;
        const UChar32 c = code_point_at(input, i);
        const std::string_view value = input.substr(at, i - at);
        switch (c) {
            case U'*': tokens.push_back({TokenType::Asterisk, value}); continue;
            case U'+':
            case U'?': tokens.push_back({TokenType::OtherModifier, value}); continue;
            case U'\\': return refuse("escapes (\"\\\") are not supported");
            case U'{':
            case U'}': return refuse("groups (\"{...}\") are not supported");
            case U'(': return refuse("regular-expression groups (\"(...)\") are not supported");
            case U':': {
                std::size_t end = i;
                bool first = true;
                while (end < input.size()) {
                    // The scan works on a copy, so the code point that ends the name is not
                    // counted into it.
                    std::size_t next = end;
                    if (!is_name_code_point(code_point_at(input, next), first)) break;
                    end = next;
                    first = false;
                }
                if (end > i) {
                    return refuse("named groups (\"" + std::string(input.substr(at, end - at)) +
                                  "\") are not supported");
                }
                tokens.push_back({TokenType::InvalidChar, value});
                continue;
            }
            default: tokens.push_back({TokenType::Char, value}); continue;
        }
    }
    // A substr() at exactly size() is valid and gives an empty view.
    tokens.push_back({TokenType::End, input.substr(input.size())});
    return tokens;
}

// The order of the enumerators matters: run() compares states with "<" to tell which components
// may still follow, so Port, Pathname, Search and Hash must stay in URL order.
enum class State : std::uint8_t {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
};

std::size_t slot(UrlPatternComponent which) { return static_cast<std::size_t>(which); }

// The component that a state collects, if any.
bool component_of(State state, UrlPatternComponent& which) {
    switch (state) {
        case State::Protocol: which = UrlPatternComponent::Protocol; return true;
        case State::Username: which = UrlPatternComponent::Username; return true;
        case State::Password: which = UrlPatternComponent::Password; return true;
        case State::Hostname: which = UrlPatternComponent::Hostname; return true;
        case State::Port: which = UrlPatternComponent::Port; return true;
        case State::Pathname: which = UrlPatternComponent::Pathname; return true;
        case State::Search: which = UrlPatternComponent::Search; return true;
        case State::Hash: which = UrlPatternComponent::Hash; return true;
        // Init, Authority and Done collect nothing, and "which" is left as it was.
        default: return false;
    }
}

// Lower case, as the protocol's pieces are lower-cased before they are compared with these.
constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// A state machine over the tokens that works on one range at a time, from component_start_ up to
// index_. Some states only scan ahead to learn what the range is, then rewind and let another
// state read it again. An object serves for one run(), which moves the result out.
class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::expected<SplitPattern, std::string> run();

private:
    // An index past the end gives the End token, so lookahead by one or two tokens needs no bounds
    // check. This relies on tokens_ not being empty.
    const Token& token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    // Wildcards and modifiers do not count as plain characters here; a ":" does, although it has a
    // token type of its own.
    bool is_non_special_pattern_char(std::size_t index, std::string_view c) const {
        const Token& t = token(index);
        return t.value == c && (t.type == TokenType::Char || t.type == TokenType::InvalidChar);
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(index_, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(index_ + 1, "/") && is_non_special_pattern_char(index_ + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(index_, "@"); }
    // The same test as for the protocol suffix and the port prefix. The current state alone
    // decides which of the three a ":" is.
    bool is_password_prefix() const { return is_non_special_pattern_char(index_, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(index_, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(index_, "/"); }
    // In "/a?x" the "?" opens the search. In "/a*?x" it stays in the pathname, where
    // store_component() then refuses it as a modifier.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(index_, "?")) return true;
        if (token(index_).value != "?") return false;
        // A "?" right after a wildcard is that wildcard's modifier.
        if (index_ == 0) return true;
        return token(index_ - 1).type != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(index_, "#"); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(index_, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(index_, "]"); }

    // The zero increment makes the main loop visit the range's first token again under the new
    // state; otherwise that token would be stepped over.
    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }
    std::expected<void, std::string> change_state(State next, std::size_t skip);
    std::expected<void, std::string> store_component(UrlPatternComponent which);
    bool has(UrlPatternComponent which) const { return result_.components[slot(which)].present; }
    // Present with one empty piece, which is a literal empty text. That differs from a component
    // left absent, which pattern.cpp later turns into a wildcard.
    void set_empty(UrlPatternComponent which) {
        RawComponent& component = result_.components[slot(which)];
        component.present = true;
        component.pieces.assign(1, RawPiece{});
    }
    void compute_protocol_matches_special_scheme();

    std::vector<Token> tokens_;
    SplitPattern result_;
    std::size_t index_ = 0;
    // The first token of the range being read. Rewinding returns to it, and storing begins at it.
    std::size_t component_start_ = 0;
    // How far the main loop moves after a step. A rewind or a state change has already placed
    // index_ and sets this to 0.
    std::size_t increment_ = 1;
    // Counts open "[" in the hostname, so that the colons of "[::1]" are not taken for a port
    // prefix. The refusal then speaks of the hostname and IPv6, not of a port.
    std::size_t hostname_ipv6_depth_ = 0;
    State state_ = State::Init;
};

// Turns the tokens from component_start_ up to index_ into pieces, starting a new piece after each
// "*". An empty range gives a present but empty component. The loop relies on a fresh component
// already holding one piece, as it appends to back() from the start.
std::expected<void, std::string> ConstructorStringParser::store_component(UrlPatternComponent which) {
    RawComponent component;
    component.present = true;
    for (std::size_t i = component_start_; i < index_; ++i) {
        const Token& t = tokens_[i];
        switch (t.type) {
            case TokenType::Char:
                // The URL parser drops every ASCII tab and newline from its
                // input, and so does the Standard's canonicalization.
                if (t.value != "\t" && t.value != "\n" && t.value != "\r") component.pieces.back().fixed += t.value;
                break;
            case TokenType::Asterisk: {
                const Token& next = token(i + 1);
                // Only a token inside this component counts as a modifier; one at index_ or later
                // belongs to what follows. "a**" is refused here, while a single "*" at the end of
                // the range passes.
                if (i + 1 < index_ && (next.type == TokenType::Asterisk || next.type == TokenType::OtherModifier)) {
                    return refuse("the modifier \"" + std::string(next.value) + "\" after \"*\" in the " +
                                  std::string(component_name(which)) + " is not supported");
                }
                RawPiece& before = component.pieces.back();
                if (which == UrlPatternComponent::Pathname && before.fixed.ends_with('/')) {
                    before.fixed.pop_back();
                    before.prefix = "/";
                }
                component.pieces.emplace_back();
                break;
            }
            case TokenType::OtherModifier:
                return refuse("the modifier \"" + std::string(t.value) + "\" in the " +
                              std::string(component_name(which)) + " is not supported");
            case TokenType::InvalidChar:
                return refuse("\"" + std::string(t.value) + "\" in the " + std::string(component_name(which)) +
                              " is not supported" +
                              (which == UrlPatternComponent::Hostname ? " (IPv6 addresses would need escapes)" : ""));
            case TokenType::End: break;
        }
    }
    // Replaces the whole slot, so the protocol can be stored twice over the same range without
    // doubling its text.
    result_.components[slot(which)] = std::move(component);
    return {};
}

// Asks whether the protocol can match at least one special scheme. "HTTP*" becomes the pieces
// "http" and "" and matches both "http" and "https", so the flag is set; "data" matches none. It
// reads the stored protocol, which must be in place before the call.
void ConstructorStringParser::compute_protocol_matches_special_scheme() {
    const RawComponent& protocol = result_.components[slot(UrlPatternComponent::Protocol)];
    std::vector<std::string> lowered;
    for (const RawPiece& piece : protocol.pieces) {
        std::string text = piece.fixed;
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        lowered.push_back(std::move(text));
    }
    const auto piece_at = [&lowered](std::size_t i) { return std::string_view(lowered[i]); };
    result_.protocol_matches_special_scheme = false;
    for (std::string_view scheme : kSpecialSchemes) {
        if (match_pieces(lowered.size(), piece_at, scheme)) result_.protocol_matches_special_scheme = true;
    }
}

// "change state" of the constructor string parser.
std::expected<void, std::string> ConstructorStringParser::change_state(State next, std::size_t skip) {
    UrlPatternComponent which{};
    // Has to come before index_ moves, because the stored range ends at index_.
    if (component_of(state_, which)) {
        if (auto stored = store_component(which); !stored) return stored;
    }
    // Components jumped over on the way to a later one are recorded as empty. Ending the pattern
    // records nothing, so whatever would have followed stays absent and matches anything.
    if (state_ != State::Init && next != State::Done) {
        const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                                 state_ == State::Username || state_ == State::Password;
        const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
        const bool before_search = before_path || state_ == State::Pathname;
        if (before_host && (next == State::Port || next == State::Pathname || next == State::Search ||
                            next == State::Hash) &&
            !has(UrlPatternComponent::Hostname)) {
            // In "data:*" the protocol leads straight to the pathname, so the hostname becomes a
            // literal empty one and the pattern does not match URLs that have a host.
            set_empty(UrlPatternComponent::Hostname);
        }
        // The Standard writes "/" for a special scheme and "" otherwise;
        // both stand for "any path" here, so either does.
        if (before_path && (next == State::Search || next == State::Hash) && !has(UrlPatternComponent::Pathname)) {
            set_empty(UrlPatternComponent::Pathname);
        }
        if (before_search && next == State::Hash && !has(UrlPatternComponent::Search)) {
            set_empty(UrlPatternComponent::Search);
        }
    }
    state_ = next;
    // Steps over the separator, so that it belongs to neither component. A skip of 0 leaves the
    // current token as the first of the next one.
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
    return {};
}

std::expected<SplitPattern, std::string> ConstructorStringParser::run() {
    while (index_ < tokens_.size()) {
        // Set anew for each token, as the step before may have left it at 0.
        increment_ = 1;
        if (tokens_[index_].type == TokenType::End) {
            if (state_ == State::Init) {
                // No protocol suffix anywhere: a relative pattern.
                return refuse("a pattern without a protocol (a relative pattern) is not supported");
            }
            if (state_ == State::Authority) {
                rewind_and_set_state(State::Hostname);
                index_ += increment_;
                continue;
            }
            if (auto changed = change_state(State::Done, 0); !changed) return std::unexpected(changed.error());
            break;
        }
        std::expected<void, std::string> step;
        switch (state_) {
            case State::Init:
                // Only the first ":" matters here. What stands before it is read again as the
                // protocol.
                if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                break;
            case State::Protocol:
                if (is_protocol_suffix()) {
                    // The flag needs the protocol's pieces, stored by the
                    // state change; compute it from a provisional store.
                    if (auto stored = store_component(UrlPatternComponent::Protocol); !stored) return refuse(stored.error());
                    compute_protocol_matches_special_scheme();
                    State next = State::Pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = State::Authority;
                        skip = 3;
                    } else if (result_.protocol_matches_special_scheme) {
                        next = State::Authority;
                    }
                    // compile() uses this to choose how the path is made canonical, which for a
                    // scheme that is not special depends on the authority.
                    result_.has_authority = next == State::Authority;
                    step = change_state(next, skip);
                }
                break;
            case State::Authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::Username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::Hostname);
                }
                break;
            case State::Username:
                if (is_password_prefix()) {
                    step = change_state(State::Password, 1);
                } else if (is_identity_terminator()) {
                    step = change_state(State::Hostname, 1);
                }
                break;
            case State::Password:
                // A ":" does not end the password; it stays in the range, and storing it is
                // refused.
                if (is_identity_terminator()) step = change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                if (is_ipv6_open()) {
                    ++hostname_ipv6_depth_;
                    break;
                }
                if (is_ipv6_close()) {
                    // The check keeps a stray "]" from wrapping the unsigned count around.
                    if (hostname_ipv6_depth_ > 0) --hostname_ipv6_depth_;
                    break;
                }
                if (is_port_prefix() && hostname_ipv6_depth_ == 0) {
                    step = change_state(State::Port, 1);
                    break;
                }
                [[fallthrough]];
            case State::Port:
            case State::Pathname:
            case State::Search:
                // The hostname, port, pathname and search states end alike:
                // a pathname start (kept as the path's first "/"), a search
                // prefix or a hash prefix, each checked only by the states
                // that come before its component.
                if (state_ < State::Pathname && is_pathname_start()) {
                    step = change_state(State::Pathname, 0);
                } else if (state_ < State::Search && is_search_prefix()) {
                    step = change_state(State::Search, 1);
                } else if (is_hash_prefix()) {
                    step = change_state(State::Hash, 1);
                }
                break;
            // The hash runs to the End token, so a further "/" or "#" is part of its text.
            case State::Hash:
            case State::Done:
                break;
        }
        // A step that changed no state holds success, the default value, and the loop simply moves
        // on.
        if (!step) return std::unexpected(step.error());
        index_ += increment_;
    }
    // A pattern that names a hostname but no port asks for the default port.
    if (has(UrlPatternComponent::Hostname) && !has(UrlPatternComponent::Port)) set_empty(UrlPatternComponent::Port);
    return std::move(result_);
}

}  // namespace

// These names go into the error messages.
std::string_view component_name(UrlPatternComponent which) {
    switch (which) {
        case UrlPatternComponent::Protocol: return "protocol";
        case UrlPatternComponent::Username: return "username";
        case UrlPatternComponent::Password: return "password";
        case UrlPatternComponent::Hostname: return "hostname";
        case UrlPatternComponent::Port: return "port";
        case UrlPatternComponent::Pathname: return "pathname";
        case UrlPatternComponent::Search: return "search";
        case UrlPatternComponent::Hash: return "hash";
    }
    return "component";
}

// The tokens point into the text, but the pieces hold their own copies, so the text needs to live
// only for the length of this call.
std::expected<SplitPattern, std::string> split_constructor_string(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return ConstructorStringParser(std::move(*tokens)).run();
}

}  // namespace weburl::pattern_detail
