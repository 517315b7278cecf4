// The value types every part of the shell's interface shares: JSON values
// and results that carry an error text.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// A result whose failure is a display text, ready to be handed to a page
// as the rejection of its call.
template <class T = void>
using Result = std::expected<T, std::string>;

}  // namespace shell
