// A JSON reader for large call payloads. nlohmann's parser takes a long
// string one character at a time; this one copies the runs between
// escapes in one go, which is what a base64 chunk of a few hundred KiB
// inside `{"data": "..."}` needs.
//
// It gives exactly the value that nlohmann::json::parse gives, or leaves
// the text to it: anything it is not sure of (an error, a number out of
// range, a byte order mark, very deep nesting) goes to nlohmann.
#pragma once

#include <string_view>

#include "shell/result.hpp"

namespace shell::detail {

// The value, or discarded (is_discarded()) when the text is not JSON.
[[nodiscard]] Json read_json(std::string_view text);

}  // namespace shell::detail
