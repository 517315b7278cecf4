#include "switches.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <shared_signin/dir.hpp>
#include <shared_signin/ops.hpp>
#include <shared_signin/vault.hpp>

namespace rix {

namespace {

namespace ss = shared_signin;

bool has(std::span<const std::string> args, std::string_view flag)
{
    return std::find(args.begin(), args.end(), flag) != args.end();
}

[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code)
{
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
    std::exit(code);
}

}  // namespace

void run_command_line_switches(std::span<const std::string> args)
{
    bool sign_out = has(args, "--tolva-signout");
    bool state = has(args, "--tolva-signin-state");
    if (!sign_out && !state)
        return;

    std::optional<ss::SigninConfig> config(ss::SigninConfig::create(ss::signin_dir()));
    if (state) {
        auto loaded = ss::load_shared_record(config->vault);
        bool signed_in = loaded && loaded->has_value();
        config.reset();
        finish(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n", 0);
    }
    auto result = ss::shared_sign_out(*config);
    config.reset();
    if (!result)
        finish(stderr, "shared sign-in: sign-out failed (" + std::string(result.error().text()) + ")\n", 2);
    finish(stdout, std::string("shared sign-in: signed out (") + (*result ? "record removed" : "no record") + ")\n",
           0);
}

}  // namespace rix
