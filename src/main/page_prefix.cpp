#include "page_prefix.hpp"

#include <weburl/unicode.hpp>

namespace rix {

std::string boot_language(const EnvLookup& env)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (!value)
            continue;
        std::string_view code = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
        std::string lowered = weburl::to_lower_full(code);
        if (lowered.size() == 2)
            return lowered;
    }
    return {};
}

namespace {

void append_assignment(std::string& out, std::string_view global, std::string_view value)
{
    out += "window.";
    out += global;
    out += '=';
    out += weburl::quoted_form(value);
    out += ";\n";
}

}  // namespace

std::string main_window_prefix(std::string_view start_url, std::string_view boot_lang)
{
    std::string out;
    append_assignment(out, "__TV_PANEL_URL", start_url);
    append_assignment(out, "__TV_BOOT_LANG", boot_lang);
    return out;
}

std::string panel_window_prefix(std::string_view panel_url)
{
    std::string out;
    append_assignment(out, "__TV_PANEL_URL", panel_url);
    return out;
}

}  // namespace rix
