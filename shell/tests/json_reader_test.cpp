#include <gtest/gtest.h>

#include <random>

#include "json_reader.hpp"

namespace {

using shell::Json;
using shell::detail::read_json;

// Equal values of equal types all the way down: nlohmann's == alone takes
// 0 (unsigned) and -0 (signed) for the same, and a handler reading an
// unsigned argument would not.
bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_discarded()) return true;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) return std::memcmp(&a.get_ref<const double&>(), &b.get_ref<const double&>(), 8) == 0;
    return a == b;
}

void expect_as_nlohmann(std::string_view text) {
    const Json mine = read_json(text);
    const Json theirs = Json::parse(text, nullptr, false);
    EXPECT_TRUE(same(mine, theirs)) << "text: " << testing::PrintToString(std::string(text)) << "\nread:     "
                                    << (mine.is_discarded() ? "<not JSON>" : mine.dump())
                                    << "\nnlohmann: " << (theirs.is_discarded() ? "<not JSON>" : theirs.dump());
}

TEST(JsonReader, AgreesWithNlohmann) {
    const char* texts[] = {
        // The shape it is for, and plain values.
        R"({"data":"QUJDRA=="})", R"({"slot":null,"data":"","total":5})", "[]", "{}", " [ 1 , {\"a\" : [ ] } ] ",
        "true", "false", "null", "\"x\"", "\t\r\n 7 \n",
        // Strings: escapes, pairs of \u escapes, raw UTF-8.
        R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC")", R"("\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        R"("a long run before an escape: ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\n")",
        // Broken strings.
        R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\uZZZZ")", R"("\x")",
        "\"tab\there\"", "\"nl\nhere\"", "\"unterminated", "\"\\", "\"\\u",
        // UTF-8 that is not well formed: overlong, surrogate, past U+10FFFF,
        // cut short, a lone continuation byte, bytes never used.
        "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf0\x80\x80\x80\"",
        "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xe2\x82\"", "\"\x80\"", "\"\xff\"", "\"\xc3\"",
        "\"\xed\x9f\xbf\"", "\"\xf4\x8f\xbf\xbf\"",
        // Numbers at the edges of nlohmann's integer and double storage.
        "0", "-0", "1", "-1", "1.5", "-0.0", "2.5E-3", "1e5", "1E+5", "1e-5", "4.9e-324", "1e-400", "1e400", "-1e400",
        "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "123456789012345678901234567890", "0.1", "3.141592653589793238462643383279",
        // Not numbers.
        "01", "-01", "1.", ".5", "-", "+1", "1e", "1e+", "--1", "0x10", "1.5.5", "Infinity", "NaN",
        // Words cut short or run on, and trailing matter.
        "tru", "nul", "falsey", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "1 2", "", "   ",
        "{\"a\":1}x", "[", "{", "]", "\xef\xbb\xbf{}",
        // A repeated name keeps its last value.
        R"({"a":1,"a":[2],"b":0,"a":"three"})",
        // Comments are not JSON.
        "/* c */ 1", "1 // c",
    };
    for (const char* t : texts) expect_as_nlohmann(t);
    // NUL bytes inside and after a text.
    expect_as_nlohmann(std::string_view("\"a\0b\"", 5));
    expect_as_nlohmann(std::string_view("1\0", 2));
}

TEST(JsonReader, DeepNesting) {
    // Past its own depth the reader hands over to nlohmann, which has no
    // limit: the value is the same either way.
    for (int depth : {1, 199, 200, 201, 5000}) {
        SCOPED_TRACE(depth);
        std::string text = std::string(static_cast<std::size_t>(depth), '[') + "1" +
                           std::string(static_cast<std::size_t>(depth), ']');
        expect_as_nlohmann(text);
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += "{\"k\":";
        objects += "null" + std::string(static_cast<std::size_t>(depth), '}');
        expect_as_nlohmann(objects);
        expect_as_nlohmann(text.substr(0, text.size() - 1));  // one bracket short
    }
}

TEST(JsonReader, LongStrings) {
    // Runs that end at every offset within an 8-byte word, before each
    // kind of byte that stops a run.
    for (std::size_t n = 0; n < 40; ++n) {
        for (const char* stop : {"\"", "\\n\"", "\xc3\xa9\"", "\x01\"", "\\u0041\""}) {
            std::string text = "\"" + std::string(n, 'x') + stop;
            SCOPED_TRACE(text);
            expect_as_nlohmann(text);
        }
    }
    const std::string big(3 << 20, 'Q');
    const Json value = read_json("{\"data\":\"" + big + "\"}");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["data"], big);
}

Json random_value(std::mt19937& rng, int depth) {
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(rng)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 4096;
        case 3: return (static_cast<std::uint64_t>(rng()) << 32) | rng();
        case 4: return std::ldexp(static_cast<double>(rng()) - 2e9, static_cast<int>(rng() % 200) - 100);
        case 5: {
            std::string s;
            const std::size_t n = rng() % 24;
            for (std::size_t i = 0; i < n; ++i) {
                switch (rng() % 6) {
                    case 0: s += static_cast<char>(rng() % 32); break;          // escaped control
                    case 1: s += "\"\\/"[rng() % 3]; break;
                    case 2: s += "\xc3\xa9"; break;
                    case 3: s += "\xf0\x9f\x98\x80"; break;
                    default: s += static_cast<char>('a' + rng() % 26); break;
                }
            }
            return s;
        }
        case 6: {
            Json a = Json::array();
            for (std::size_t i = rng() % 5; i > 0; --i) a.push_back(random_value(rng, depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            for (std::size_t i = rng() % 5; i > 0; --i) o[std::string(1, static_cast<char>('a' + rng() % 6))] = random_value(rng, depth + 1);
            return o;
        }
    }
}

TEST(JsonReader, RandomTextsAndTheirMutations) {
    // Serialized values, in both forms of non-ASCII, then the same texts
    // with a byte changed, dropped or put in: whatever nlohmann makes of
    // each, the reader makes the same.
    std::mt19937 rng(20240611);
    const std::string alphabet = "{}[]\",:\\/ 0123456789-+.eEtrufalsn\x80\xc3\xed\xf4\t\nu";
    for (int i = 0; i < 4000; ++i) {
        const Json value = random_value(rng, 0);
        for (bool ascii : {false, true}) {
            std::string text = value.dump(rng() % 3 == 0 ? 1 : -1, ' ', ascii);
            expect_as_nlohmann(text);
            if (text.empty()) continue;
            std::string mutated = text;
            const std::size_t at = rng() % mutated.size();
            switch (rng() % 3) {
                case 0: mutated[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: mutated.erase(at, 1); break;
                default: mutated.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            }
            expect_as_nlohmann(mutated);
        }
        if (HasFailure()) return;
    }
}

}  // namespace
