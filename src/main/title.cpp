#include "title.hpp"

#include <array>

#include <weburl/unicode.hpp>

namespace rix {

bool is_persian_tag(std::string_view tag)
{
    tag = weburl::trim_white_space(tag);
    if (tag.empty())
        return false;
    std::string_view code = tag.substr(0, tag.find_first_of("-.@_"));
    std::string lowered(code);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 5> kCodes = {"fa", "fas", "per", "pes", "prs"};
    for (std::string_view known : kCodes) {
        if (lowered == known)
            return true;
    }
    return false;
}

namespace {

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not blank, trimmed.
std::optional<std::string> locale_name(const EnvLookup& env)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(name)) {
            std::string_view trimmed = weburl::trim_white_space(*value);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    return std::nullopt;
}

bool is_c_locale(std::string_view locale)
{
    return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The first non-blank entry of the LANGUAGE priority list.
std::optional<std::string> first_language(const EnvLookup& env)
{
    auto value = env("LANGUAGE");
    if (!value)
        return std::nullopt;
    std::string_view rest = weburl::trim_white_space(*value);
    for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view piece = weburl::trim_white_space(rest.substr(0, colon));
        if (!piece.empty())
            return std::string(piece);
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string window_title_for_locale(const EnvLookup& env)
{
    auto locale = locale_name(env);
    if (!locale || is_c_locale(*locale))
        return std::string(kEnglishTitle);
    std::string tag = first_language(env).value_or(*locale);
    return std::string(is_persian_tag(tag) ? kPersianTitle : kEnglishTitle);
}

std::string default_window_title(std::optional<std::string> title)
{
    if (title)
        return std::move(*title);
    return std::string(kDefaultPanelWindowTitle);
}

}  // namespace rix
