#include "env.hpp"

#include <cstdlib>

#include <weburl/unicode.hpp>

namespace rix {

std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !weburl::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

}  // namespace rix
