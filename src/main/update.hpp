// Self-update: the page streams an installer in base64 chunks into the
// temporary directory; the program starts it by its kind and exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <shell/app.hpp>
#include <shell/result.hpp>

#include "update_slot.hpp"

namespace rix {

// "tolva-update" in TMPDIR (unchanged when set), else in /tmp.
[[nodiscard]] std::filesystem::path update_folder();

// Cleans the name, creates the empty installer file and makes it the
// pending download. Returns the file's path.
[[nodiscard]] shell::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                                      std::uint64_t total);

// Appends one decoded chunk; returns the bytes received so far. Emits
// "tolva://update-progress" through `app` when given.
[[nodiscard]] shell::Result<std::uint64_t> update_chunk(const shell::App* app, UpdateSlot& slot,
                                                        std::string_view data);

// Checks the download, starts the installer and has `app` exit 900 ms
// later. Returns the file's path.
[[nodiscard]] shell::Result<std::string> update_install(const shell::App& app, UpdateSlot& slot);

}  // namespace rix
