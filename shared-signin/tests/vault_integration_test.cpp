// The keyring entry against gnome-keyring on a private session bus
// (with-keyring.sh). Items are inspected and planted with secret-tool, as
// another program of the maker would see and make them.
#include "shared_signin/vault.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace shared_signin {
namespace {

// Pasted unquoted into shell commands, where blanks separate names from values, so a value must
// hold no blank or shell character.
const std::string kAttributes = "service ir.tolva.desktop.signin username shared target default";

// The exit status is dropped and a failed popen gives an empty string, so callers can judge only
// by the text.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  return output;
}

// Every item with the three attributes, as `secret-tool search --all` lists them.
std::string search_items() {
  // Standard error is merged in, so what the tool prints there also reaches the searches and the
  // failure messages.
  return run("secret-tool search --all --unlock " + kAttributes + " 2>&1");
}

int count_items() {
  const std::string listing = search_items();
  int count = 0;
  // The leading line feed ties the match to the start of a line, so "label = " inside other text
  // does not count as an item.
  for (std::size_t at = listing.find("\nlabel = "); at != std::string::npos;
       at = listing.find("\nlabel = ", at + 1)) {
    ++count;
  }
  return count;
}

std::string lookup_secret(const std::string& attributes = kAttributes) {
  return run("secret-tool lookup " + attributes + " 2>/dev/null");
}

// The secret goes through standard input, so it needs no shell quoting, and no line feed is added
// that would spoil later comparisons. A failed ASSERT leaves only this helper, not the calling
// test.
void plant_item(const std::string& secret, const std::string& attributes = kAttributes) {
  FILE* pipe = ::popen(("secret-tool store --label=planted " + attributes).c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fputs(secret.c_str(), pipe);
  ASSERT_EQ(::pclose(pipe), 0);
}

// `user` is inserted without JSON escaping, so it must hold no quote or backslash.
std::string valid_json(const std::string& user, std::int64_t updated_at = 42) {
  return R"({"v":1,"user_id":")" + user + R"(","refresh_token":"0123456789abcdef+/=","updated_at":)" +
         std::to_string(updated_at) + "}";
}

// The tests share one fixed entry, so each clears it before and after itself, and two of them must
// not run at once on the same keyring. Clearing an empty keyring has to succeed for this to work.
class VaultTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vault_delete(entry_)); }
  void TearDown() override { ASSERT_TRUE(vault_delete(entry_)); }
  VaultEntry entry_ = VaultEntry::create();
};

// The result has two layers: the outer tells whether the read worked, the inner whether a record
// exists. That is why an empty keyring passes the first check and fails the second, and why the
// record itself is `**read`.
TEST_F(VaultTest, StoreReadReplaceAndDeleteTwice) {
  auto empty = load_shared_record(entry_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);

  const auto first = SharedRecord::create("first", "0123456789abcdef");
  ASSERT_TRUE(first);
  ASSERT_TRUE(vault_set(entry_, first->to_json()));
  auto read = load_shared_record(entry_);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, *first);
  EXPECT_EQ(lookup_secret(), first->to_json());

  const auto second = SharedRecord::create("second", "fedcba9876543210");
  ASSERT_TRUE(second);
  ASSERT_TRUE(vault_set(entry_, second->to_json()));
  read = load_shared_record(entry_);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *second);
  EXPECT_EQ(count_items(), 1) << search_items();

  ASSERT_TRUE(vault_delete(entry_));
  EXPECT_EQ(count_items(), 0);
  read = load_shared_record(entry_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  // Nothing left to delete: still a success.
  EXPECT_TRUE(vault_delete(entry_));
}

TEST_F(VaultTest, StoredItemCarriesTheSharedAttributes) {
  ASSERT_TRUE(vault_set(entry_, valid_json("u1")));
  const std::string listing = search_items();
  // The closing line feed pins the end of the value, so a longer one that merely starts the same
  // way does not match.
  EXPECT_NE(listing.find("attribute.service = ir.tolva.desktop.signin\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.username = shared\n"), std::string::npos);
  EXPECT_NE(listing.find("attribute.target = default\n"), std::string::npos);
  EXPECT_NE(listing.find("attribute.application = tolva-shared-signin\n"), std::string::npos);
  EXPECT_NE(listing.find("label = shared@ir.tolva.desktop.signin:default"), std::string::npos);
}

TEST_F(VaultTest, ItemOfAnotherClientIsFoundAndReplaced) {
  // Only the three lookup attributes, no schema: as another client makes it.
  plant_item(valid_json("other", 7));
  auto read = load_shared_record(entry_);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->user_id(), "other");
  EXPECT_EQ((*read)->updated_at(), 7);

  ASSERT_TRUE(vault_set(entry_, valid_json("ours", 8)));
  EXPECT_EQ(count_items(), 1) << search_items();
  EXPECT_EQ(lookup_secret(), valid_json("ours", 8));

  ASSERT_TRUE(vault_delete(entry_));
  EXPECT_EQ(count_items(), 0);
}

TEST_F(VaultTest, AllMatchingItemsAreReplacedAndDeleted) {
  // The differing `extra` attribute keeps these as two items, while both still match the three
  // shared attributes. A store must rewrite both, since a stale one could be returned by a later
  // lookup.
  plant_item(valid_json("one"), kAttributes + " extra 1");
  plant_item(valid_json("two"), kAttributes + " extra 2");
  ASSERT_EQ(count_items(), 2);
  ASSERT_TRUE(vault_set(entry_, valid_json("ours")));
  EXPECT_EQ(count_items(), 2);
  EXPECT_EQ(lookup_secret(kAttributes + " extra 1"), valid_json("ours"));
  EXPECT_EQ(lookup_secret(kAttributes + " extra 2"), valid_json("ours"));
  ASSERT_TRUE(vault_delete(entry_));
  EXPECT_EQ(count_items(), 0);
}

TEST_F(VaultTest, ItemWithAnotherTargetIsNotTheEntry) {
  const std::string other = "service ir.tolva.desktop.signin username shared target other";
  plant_item(valid_json("elsewhere"), other);
  auto read = load_shared_record(entry_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  ASSERT_TRUE(vault_set(entry_, valid_json("ours")));
  ASSERT_TRUE(vault_delete(entry_));
  EXPECT_EQ(lookup_secret(other), valid_json("elsewhere"));
  // `TearDown` deletes only items that match the entry, so this one has to be cleared by hand.
  run("secret-tool clear " + other);
}

TEST_F(VaultTest, InvalidSecretReadsAsNoneAndStaysUntouched) {
  // The rows are text that is not JSON, a record with another "v", and a valid record followed by
  // a stray comma. Each must read as no record rather than as an error, with the stored bytes
  // unchanged.
  for (const std::string& secret : {
           std::string("not json at all"),
           std::string(R"({"v":2,"user_id":"u1","refresh_token":"0123456789abcdef"})"),
           valid_json("u1") + ",",
       }) {
    SCOPED_TRACE(secret);
    plant_item(secret);
    auto read = load_shared_record(entry_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(*read);
    EXPECT_EQ(lookup_secret(), secret);
    EXPECT_EQ(count_items(), 1);
    ASSERT_TRUE(vault_delete(entry_));
  }
}

TEST_F(VaultTest, OpenEntryReadsStoresAndRemoves) {
  auto open = open_vault_entry(entry_);
  ASSERT_TRUE(open) << open.error();
  auto secret = open->read_secret();
  ASSERT_TRUE(secret);
  EXPECT_FALSE(*secret);
  // This text is no JSON record, yet it must come back unchanged: the open entry handles plain
  // text, and the two-byte character checks that UTF-8 survives the round trip.
  ASSERT_TRUE(open->store_secret("text \xC3\xA9"));
  secret = open->read_secret();
  ASSERT_TRUE(secret && *secret);
  EXPECT_EQ(**secret, "text \xC3\xA9");
  ASSERT_TRUE(open->remove());
  EXPECT_TRUE(open->remove());
}

}  // namespace
}  // namespace shared_signin
