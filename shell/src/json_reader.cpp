/*
 * Reads a JSON text in one recursive descent over a pair of pointers and falls back to nlohmann
 * when that descent fails. Each reading step returns false on trouble, which unwinds the whole
 * attempt; read_json then parses the text again from its start. A false therefore means "not
 * settled here" and not "invalid", and a half-filled value is never handed out.
 */
#include "json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace shell::detail {

namespace {

// Deeper texts go to nlohmann, whose parser keeps its own stack.
constexpr int kMaxDepth = 200;

// One copy of 0x01, or of the top bit, in each byte; multiplying kOnes by a character spreads that
// character over all eight.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the 8 bytes is a quote, a backslash, a control character
// or not ASCII: the bytes a string's plain run stops at.
bool has_special(std::uint64_t w) {
    // The xor makes a matching byte zero, so the search for a character becomes a search for a
    // zero byte.
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // Subtracting 1 from a zero byte borrows and sets its top bit, while & ~quote drops bytes
    // whose top bit was set before. A borrow can mark a neighbour wrongly, but it starts at a real
    // match, so the yes or no for the whole word stays right.
    const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
    const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
    // The same trick with 0x20: a byte below it borrows and gets its top bit set, while 0x20 to
    // 0x7F do not. Non-ASCII bytes are masked out here and caught by the last test.
    const std::uint64_t control = (w - kOnes * 0x20) & ~w;
    return ((zero_quote | zero_backslash | control) & kHighs) != 0 || (w & kHighs) != 0;
}

bool is_plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is no surrogate and at most U+10FFFF, which escape ensures. U+20AC
// becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02, the last six 0x2C.
void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Holds pointers into the text, which must outlive the reader. p_ moves forward and stays within
// end_.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(Json& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        // Anything left after the value fails the attempt, as the second digit of "01" does.
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool word(std::string_view w) {
        // The length is compared first so that memcmp does not read past the end of a cut-off
        // text.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
        p_ += w.size();
        return true;
    }

    // Picks the reader by the first byte. The depth handed in is that of the enclosing container,
    // 0 at the top, so the outermost array or object counts as 1.
    bool value(Json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return number(out);
        }
    }

    bool object(Json& out, int depth) {
        // Bounds the recursion and with it the stack: 200 nested containers pass, the 201st gives
        // up.
        if (depth > kMaxDepth) return false;
        ++p_;
        out = Json::object();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            // Also reached after a comma, so a trailing comma as in {"a":1,} fails here.
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            Json member;
            if (!value(member, depth)) return false;
            // A repeated name keeps its last value, as nlohmann does.
            out[std::move(key)] = std::move(member);
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_space();
        }
    }

    bool array(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = Json::array();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        // Items go straight into the underlying vector; the reference stays valid because out is
        // not reassigned during the loop.
        auto& items = out.get_ref<Json::array_t&>();
        for (;;) {
            Json item;
            // For a trailing comma as in [1,] this sees the bracket, which number refuses.
            if (!value(item, depth)) return false;
            items.push_back(std::move(item));
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_space();
        }
    }

    // After the opening quote: runs of plain bytes, escapes and checked
    // UTF-8 sequences up to the closing quote.
    bool string(std::string& s) {
        ++p_;
        for (;;) {
            const char* run = p_;
            // Eight bytes at a time while none needs care; the bytewise loop below then finds the
            // exact stop inside the word, or handles the last bytes of the text.
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                // memcpy because p_ may have any alignment.
                std::memcpy(&w, p_, 8);
                if (has_special(w)) break;
                p_ += 8;
            }
            while (p_ != end_ && is_plain(static_cast<unsigned char>(*p_))) ++p_;
            s.append(run, p_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(s)) return false;
            } else if (c < 0x20) {
                return false;
            } else if (!utf8_sequence(s)) {
                return false;
            }
        }
    }

    bool hex4(std::uint32_t& unit) {
        // Checked up front so the loop can index four bytes freely; p_ moves only once all four
        // are hex digits.
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex_value(p_[i]);
            if (v < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(v);
        }
        p_ += 4;
        return true;
    }

    bool escape(std::string& s) {
        ++p_;
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"': s += '"'; return true;
            case '\\': s += '\\'; return true;
            case '/': s += '/'; return true;
            case 'b': s += '\b'; return true;
            case 'f': s += '\f'; return true;
            case 'n': s += '\n'; return true;
            case 'r': s += '\r'; return true;
            case 't': s += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        // A low surrogate with no high one before it is no character.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(s, unit);
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes (Unicode's table
    // of well-formed byte sequences): no overlong forms, no surrogates,
    // nothing past U+10FFFF.
    bool utf8_sequence(std::string& s) {
        const auto b0 = static_cast<unsigned char>(p_[0]);
        int more = 0;
        // The range allowed for the next continuation byte; some lead bytes narrow it for the
        // first one.
        unsigned char low = 0x80, high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            more = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            more = 2;
            // E0 followed by less than A0 would encode a value below U+0800, which fits in two
            // bytes; ED followed by more than 9F would be a surrogate.
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            more = 3;
            // F0 needs 90 or more to reach U+10000; F4 stops at 8F, which ends at U+10FFFF.
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end_ - p_ < more + 1) return false;
        for (int i = 1; i <= more; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if (b < low || b > high) return false;
            // The narrowed range applies to the first continuation byte; later ones take the full
            // 80 to BF.
            low = 0x80;
            high = 0xBF;
        }
        s.append(p_, static_cast<std::size_t>(more + 1));
        p_ += more + 1;
        return true;
    }

    // False when there is no digit, which refuses "1." and "1e".
    bool digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }

    // RFC 8259's number; integers as nlohmann keeps them (unsigned when
    // not negative, signed when negative), everything else as a double.
    bool number(Json& out) {
        const char* start = p_;
        // Reading *p_ is fine here because value has ruled out the end of the text.
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        // A leading zero stands alone: further digits stay unread, and the caller fails on them.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            digits();
        } else {
            return false;
        }
        bool fraction = false;
        if (p_ != end_ && *p_ == '.') {
            fraction = true;
            ++p_;
            if (!digits()) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            fraction = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        if (!fraction) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                // The scan above fixed the extent, so the conversion must use exactly those
                // characters. An integer beyond 64 bits, such as 18446744073709551616, ends here
                // and is left to nlohmann.
                if (r.ec != std::errc() || r.ptr != p_) return false;
                out = v;
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec != std::errc() || r.ptr != p_) return false;
                out = v;
            }
            return true;
        }
        // A fraction or an exponent makes a double even for a whole value, so 1.0 and 1e2 do not
        // become integers.
        double v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(v)) return false;
        out = v;
        return true;
    }
};

}  // namespace

Json read_json(std::string_view text) {
    Json out;
    if (Reader(text).document(out)) return out;
    // Starts over on the full text, so a failed attempt costs a second pass but leaves no trace in
    // the result. With exceptions off, invalid text gives a discarded value.
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace shell::detail
