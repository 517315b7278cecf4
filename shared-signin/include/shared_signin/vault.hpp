// The keyring entry that holds the shared record, through the freedesktop
// Secret Service. Every operation goes to the keyring again: nothing is
// cached here. Callers serialise read-modify-write sequences with the
// device lock (dir.hpp); nothing here takes it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.hpp"

namespace shared_signin {

// The name of the one entry that every program of the maker uses.
class VaultEntry {
 public:
  // Service "ir.tolva.desktop.signin", user "shared".
  [[nodiscard]] static VaultEntry create() { return VaultEntry{}; }

  [[nodiscard]] std::string_view service() const { return "ir.tolva.desktop.signin"; }
  [[nodiscard]] std::string_view user() const { return "shared"; }

 private:
  VaultEntry() = default;
};

// An entry opened on the user's Secret Service. Items are found by the
// attributes `service`, `username` and `target` ("default"), whatever
// schema or program created them.
class OpenVaultEntry {
 public:
  OpenVaultEntry(OpenVaultEntry&&) noexcept;
  OpenVaultEntry& operator=(OpenVaultEntry&&) noexcept;
  ~OpenVaultEntry();

  // The secret as stored; none when there is no such item.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_secret();
  // Replaces the secret of the matching item(s), or creates the item.
  [[nodiscard]] std::expected<void, std::string> store_secret(std::string_view text);
  // Deletes every matching item; no item is success.
  [[nodiscard]] std::expected<void, std::string> remove();

 private:
  struct Impl;
  explicit OpenVaultEntry(std::unique_ptr<Impl> impl);
  friend std::expected<OpenVaultEntry, std::string> open_vault_entry(const VaultEntry& entry);

  std::unique_ptr<Impl> impl_;
};

// Errors are the keyring client's own descriptions.
[[nodiscard]] std::expected<OpenVaultEntry, std::string> open_vault_entry(const VaultEntry& entry);
[[nodiscard]] std::expected<void, std::string> vault_set(const VaultEntry& entry,
                                                         std::string_view json);
// Deleting an entry that does not exist succeeds.
[[nodiscard]] std::expected<void, std::string> vault_delete(const VaultEntry& entry);
// None for a missing entry and for a secret that is not a valid record (the
// secret is then left as it is); an error only when the keyring fails.
[[nodiscard]] std::expected<std::optional<SharedRecord>, std::string> load_shared_record(
    const VaultEntry& entry);

}  // namespace shared_signin
