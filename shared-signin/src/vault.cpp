#include "shared_signin/vault.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace shared_signin {
namespace {

// The item's attributes are what the maker's other programs look for.
constexpr const char* kTarget = "default";
constexpr const char* kApplication = "tolva-shared-signin";
constexpr const char* kLabelNote = "(tolva shared-signin 0.1.0)";

// Lookups match `service`, `username` and `target` only
// (SECRET_SCHEMA_DONT_MATCH_NAME), so an item made by any other client with
// those three attributes is the same entry.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "ir.tolva.desktop.signin.Entry";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  explicit ItemList(GList* list) : items(list) {}
  ItemList(ItemList&& other) noexcept : items(other.items) { other.items = nullptr; }
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// How long one keyring call may take. A Secret Service that holds its bus
// name but answers nothing would otherwise hold the caller for D-Bus's
// 25 s default, with the device lock taken or the window waiting.
constexpr std::chrono::milliseconds kKeyringTimeout{3000};

// A cancellable that a watchdog thread cancels when the time is up; the
// watchdog ends at once when the call returns first.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, kKeyringTimeout, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

std::string describe(const GError* error, std::string_view fallback) {
  if (error != nullptr && error->message != nullptr) return error->message;
  return std::string(fallback);
}

}  // namespace

struct OpenVaultEntry::Impl {
  SecretService* service = nullptr;
  std::string service_name;
  std::string user;

  ~Impl() {
    if (service != nullptr) g_object_unref(service);
  }

  Attributes lookup_attributes() const {
    return Attributes(secret_attributes_build(entry_schema(), "service", service_name.c_str(),
                                              "username", user.c_str(), "target", kTarget,
                                              nullptr));
  }

  // Every matching item, unlocked; `load_secrets` also fetches their secrets.
  std::expected<ItemList, std::string> search(bool load_secrets) const {
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
        (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    g_autoptr(GError) error = nullptr;
    const Attributes attributes = lookup_attributes();
    const Deadline deadline;
    GList* items = secret_service_search_sync(service, entry_schema(), attributes.get(), flags,
                                              deadline.cancellable(), &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(describe(error, "keyring search failed"));
    }
    return ItemList(items);
  }
};

OpenVaultEntry::OpenVaultEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenVaultEntry::OpenVaultEntry(OpenVaultEntry&&) noexcept = default;
OpenVaultEntry& OpenVaultEntry::operator=(OpenVaultEntry&&) noexcept = default;
OpenVaultEntry::~OpenVaultEntry() = default;

std::expected<std::optional<std::string>, std::string> OpenVaultEntry::read_secret() {
  auto found = impl_->search(/*load_secrets=*/true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->items == nullptr) return std::optional<std::string>();
  // Our own writes keep every matching item alike; the first one stands
  // for the entry.
  auto* item = static_cast<SecretItem*>(found->items->data);
  const Value value(secret_item_get_secret(item));
  if (!value) return std::unexpected(std::string("keyring item is locked"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, std::string> OpenVaultEntry::store_secret(std::string_view text) {
  const Value value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  auto found = impl_->search(/*load_secrets=*/false);
  if (!found) return std::unexpected(std::move(found.error()));

  if (found->items != nullptr) {
    // Replace the secret in place, whichever client made the item, instead
    // of adding a second one beside it.
    for (GList* node = found->items; node != nullptr; node = node->next) {
      g_autoptr(GError) error = nullptr;
      const Deadline deadline;
      if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value.get(), deadline.cancellable(),
                                       &error)) {
        return std::unexpected(describe(error, "keyring write failed"));
      }
    }
    return {};
  }

  const Attributes attributes(secret_attributes_build(
      entry_schema(), "service", impl_->service_name.c_str(), "username", impl_->user.c_str(),
      "target", kTarget, "application", kApplication, nullptr));
  const std::string label =
      impl_->user + "@" + impl_->service_name + ":" + kTarget + " " + kLabelNote;
  g_autoptr(GError) error = nullptr;
  const Deadline deadline;
  if (!secret_service_store_sync(impl_->service, entry_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), deadline.cancellable(),
                                 &error)) {
    return std::unexpected(describe(error, "keyring write failed"));
  }
  return {};
}

std::expected<void, std::string> OpenVaultEntry::remove() {
  auto found = impl_->search(/*load_secrets=*/false);
  if (!found) return std::unexpected(std::move(found.error()));
  for (GList* node = found->items; node != nullptr; node = node->next) {
    g_autoptr(GError) error = nullptr;
    const Deadline deadline;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), deadline.cancellable(), &error)) {
      return std::unexpected(describe(error, "keyring delete failed"));
    }
  }
  return {};
}

std::expected<OpenVaultEntry, std::string> open_vault_entry(const VaultEntry& entry) {
  g_autoptr(GError) error = nullptr;
  const Deadline deadline;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
  if (service == nullptr) return std::unexpected(describe(error, "keyring unavailable"));
  auto impl = std::make_unique<OpenVaultEntry::Impl>();
  impl->service = service;
  impl->service_name = entry.service();
  impl->user = entry.user();
  return OpenVaultEntry(std::move(impl));
}

std::expected<void, std::string> vault_set(const VaultEntry& entry, std::string_view json) {
  auto open = open_vault_entry(entry);
  if (!open) return std::unexpected(std::move(open.error()));
  return open->store_secret(json);
}

std::expected<void, std::string> vault_delete(const VaultEntry& entry) {
  auto open = open_vault_entry(entry);
  if (!open) return std::unexpected(std::move(open.error()));
  return open->remove();
}

std::expected<std::optional<SharedRecord>, std::string> load_shared_record(
    const VaultEntry& entry) {
  auto open = open_vault_entry(entry);
  if (!open) return std::unexpected(std::move(open.error()));
  auto secret = open->read_secret();
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret) return std::optional<SharedRecord>();
  return parse_shared_record(**secret);
}

}  // namespace shared_signin
