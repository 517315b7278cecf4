#include <gtest/gtest.h>

#include "update_rules.hpp"

namespace rix {
namespace {

TEST(InstallerName, Cleaning)
{
    const struct {
        const char* filename;
        const char* name;
    } cases[] = {
        {"C:\\Users\\me\\Downloads\\Setup 2.0.EXE", "Setup2.0.EXE"},
        {"../../x.deb", "x.deb"},
        {"....", ""},
        {"..exe", "exe"},
        {"a.tar.gz", "a.tar.gz"},
        {"App.AppImage", "App.AppImage"},
        {"نصب.deb", "deb"},  // non-ASCII letters dropped, then the leading dot
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        EXPECT_EQ(clean_installer_name(c.filename), c.name);
    }
}

TEST(InstallerName, LengthLimitCountsTheCleanedName)
{
    std::string name128 = std::string(124, 'a') + ".deb";
    EXPECT_EQ(clean_installer_name(name128).size(), kMaxInstallerName);
    EXPECT_EQ(clean_installer_name("  " + name128 + "!!").size(), kMaxInstallerName);
    EXPECT_EQ(clean_installer_name("b" + name128).size(), kMaxInstallerName + 1);
}

TEST(InstallerKind, ByEndingInLowerCase)
{
    EXPECT_EQ(installer_kind("Setup2.0.EXE"), InstallerKind::Exe);
    EXPECT_EQ(installer_kind("x.msi"), InstallerKind::Msi);
    EXPECT_EQ(installer_kind("App.AppImage"), InstallerKind::AppImage);
    EXPECT_EQ(installer_kind("x.deb"), InstallerKind::Deb);
    EXPECT_EQ(installer_kind("exe"), std::nullopt);
    EXPECT_EQ(installer_kind("a.tar.gz"), std::nullopt);
}

TEST(ChunkDecoder, Rules)
{
    const struct {
        const char* data;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"aGk=", true, "hi"},
        {"aGk", true, "hi"},
        {"aG k=\n", true, "hi"},
        {"aGk=!!", true, "hi"},  // everything after "=" is ignored
        {"aG-k", false, ""},
        {"a", true, ""},          // one value makes no byte
        {"aG", true, "h"},        // two values make one
        {"aGVs", true, "hel"},    // four make three
        {"\t\r\n ", true, ""},
        {"", true, ""},
        {"aGk=\xff", true, "hi"},
        {"\xff", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(decode_chunk(c.data, out), c.ok);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
}

TEST(ChunkDecoder, AppendsAndLeavesEarlierBytesOnError)
{
    std::vector<std::uint8_t> out{'x'};
    ASSERT_TRUE(decode_chunk("aGk=", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "xhi");
    EXPECT_FALSE(decode_chunk("aG*k", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "xhi");
}

TEST(UpdatePercent, RoundsHalfUpAndCaps)
{
    EXPECT_EQ(update_percent(994, 1000), 99);
    EXPECT_EQ(update_percent(995, 1000), 100);
    EXPECT_EQ(update_percent(1500, 1000), 100);
    EXPECT_EQ(update_percent(0, 1000), 0);
    EXPECT_EQ(update_percent(5, 0), -1);
    EXPECT_EQ(update_progress_json(1024, 4096), R"({"received":1024,"total":4096,"percent":25})");
}

}  // namespace
}  // namespace rix

namespace rix {
namespace {

std::string encode_base64(const std::string& bytes, std::size_t line = 0)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(v >> shift) & 63];
        if (line != 0 && out.size() % (line + 1) == line)
            out += '\n';
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST(ChunkDecoder, WholeGroupsAndBrokenUpGroupsAgree)
{
    // Every byte value, at every length mod 3, plain and broken by blanks
    // (which knock the decoder out of its four-at-a-time steps).
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>((i * 37) & 0xFF);
    for (std::size_t length : {0u, 1u, 2u, 3u, 998u, 999u, 1000u}) {
        std::string part = bytes.substr(0, length);
        for (std::size_t line : {0u, 76u, 5u}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " line " << line);
            std::vector<std::uint8_t> out;
            ASSERT_TRUE(decode_chunk(encode_base64(part, line), out));
            EXPECT_EQ(std::string(out.begin(), out.end()), part);
        }
    }
    // 999 bytes need no "=", so a bad byte at the end is still read.
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(decode_chunk(encode_base64(bytes.substr(0, 999)) + "*", out));
    std::string bad = encode_base64(bytes);
    bad[600] = '.';
    EXPECT_FALSE(decode_chunk(bad, out));
}

}  // namespace
}  // namespace rix
