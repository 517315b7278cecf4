// A fake environment for the rules that read locale variables.
#pragma once

#include <map>
#include <string>

#include "env.hpp"

namespace rix::testing {

inline EnvLookup fake_env(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

}  // namespace rix::testing
