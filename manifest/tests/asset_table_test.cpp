/*
 * Checks the table of embedded assets in both directions: get() returns the page decompressed,
 * while iter() hands out the brotli bytes as stored. Both are compared with a copy of the page
 * embedded separately for the tests. The last test looks at the layout of the page text itself.
 */
#include "manifest/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

#include <brotli/decode.h>

#include "manifest_tests_embedded.hpp"

namespace {

const manifest::AssetTable kTable;

TEST(AssetTable, IndexPageComesBackWhole) {
    const auto page = kTable.get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->size(), 472u);
    EXPECT_EQ(*page, manifest_tests::embedded::index_html());
}

// The table matches paths exactly; normalising is the shell's business.
TEST(AssetTable, OnlyTheExactPathIsFound) {
    for (const auto* path : {"index.html", "/", "", "/index.htm", "/index.html/", "/INDEX.HTML",
                             "//index.html", "/index.html?x"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(kTable.get(path).has_value());
    }
    // The path has 11 characters; length 12 takes the NUL in as well. Passed as a plain C string,
    // it would end before the NUL and the page would be found.
    EXPECT_FALSE(kTable.get(std::string_view("/index.html\0", 12)).has_value());
}

TEST(AssetTable, IterYieldsTheStoredCompressedBytes) {
    EXPECT_EQ(kTable.size(), 1u);
    // Path and bytes are copied so that the checks after the iteration do not depend on how long
    // the views stay valid.
    std::vector<std::pair<std::string, std::string>> entries;
    kTable.iter([&](std::string_view path, std::string_view stored) {
        entries.emplace_back(path, stored);
    });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "/index.html");
    const std::string& stored = entries[0].second;
    EXPECT_LT(stored.size(), 472u);
    // Independently of the table: the stored bytes are a brotli stream of
    // the page.
    std::string page(472, '\0');
    // Goes in as the buffer's capacity and comes back as the decoded length. A longer stream makes
    // the decoder fail, a shorter one shows in the size check.
    std::size_t size = page.size();
    ASSERT_EQ(BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()),
                                      &size, reinterpret_cast<std::uint8_t*>(page.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(size, 472u);
    EXPECT_EQ(page, manifest_tests::embedded::index_html());
    std::cout << "[ info ] /index.html is stored in " << stored.size() << " bytes\n";
}

TEST(AssetTable, NoContentSecurityHashes) {
    EXPECT_TRUE(kTable.csp_hashes("/index.html").empty());
    EXPECT_TRUE(kTable.csp_hashes("/other").empty());
}

// The placeholder: a doctype line, one developer comment of eight lines,
// an empty document; nothing the webview would run or show.
TEST(AssetTable, PlaceholderLayout) {
    const std::string page = *kTable.get("/index.html");
    const std::string_view head = "<!doctype html>\n";
    const std::string_view tail = "\n<html><body></body></html>\n";
    // Both ends must be there before the lengths are subtracted below, as the subtraction is
    // unsigned.
    ASSERT_TRUE(page.starts_with(head));
    ASSERT_TRUE(page.ends_with(tail));
    const std::string_view comment =
        std::string_view(page).substr(head.size(), page.size() - head.size() - tail.size());
    // 472 bytes less 16 for the head and 28 for the tail.
    EXPECT_EQ(comment.size(), 428u);
    EXPECT_TRUE(comment.starts_with("<!--"));
    EXPECT_TRUE(comment.ends_with("-->"));
    // Eight lines have seven breaks between them; the break after the last line belongs to the
    // tail.
    EXPECT_EQ(std::count(comment.begin(), comment.end(), '\n'), 7);
    // The search starts behind "<!--", so the first "--" found has to be the one in the closing
    // "-->".
    EXPECT_EQ(comment.find("--", 4), comment.size() - 3);  // no early end of the comment
    EXPECT_EQ(page.find('\r'), std::string::npos);
    for (const auto* tag : {"<script", "<style", "<title"}) EXPECT_EQ(page.find(tag), std::string::npos);
}

}  // namespace
