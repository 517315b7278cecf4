#include "window_rules.hpp"

#include <algorithm>

namespace rix {

std::string clean_panel_label(const std::optional<std::string>& label)
{
    std::string out;
    if (label) {
        for (char c : *label) {
            if (out.size() == kMaxLabelChars)
                break;
            bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
            if (allowed)
                out += c;
        }
    }
    if (out.empty())
        return std::string(kDefaultPanelLabel);
    return out;
}

std::pair<double, double> ctl_size(std::optional<double> width, std::optional<double> height)
{
    double w = std::max(width.value_or(1280.0), 320.0);
    double h = std::max(height.value_or(800.0), 240.0);
    return {std::min(w, 7680.0), std::min(h, 4320.0)};
}

std::pair<double, double> panel_window_size(std::optional<double> width, std::optional<double> height)
{
    return {std::min(7680.0, std::max(480.0, width.value_or(1280.0))),
            std::min(4320.0, std::max(360.0, height.value_or(800.0)))};
}

}  // namespace rix
