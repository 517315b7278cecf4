// The program's entry: arguments, WebKit defaults, start address, title,
// the application context on its own thread, then the window shell.

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <manifest/asset_table.hpp>
#include <manifest/context.hpp>
#include <shell/app.hpp>
#include <weburl/unicode.hpp>

#include "commands.hpp"
#include "process.hpp"
#include "setup.hpp"
#include "start_address.hpp"
#include "switches.hpp"
#include "title.hpp"

namespace rix {
namespace {

[[noreturn]] void stop(const std::string& message)
{
    std::cerr << message << std::endl;
    std::abort();
}

std::vector<std::string> collect_arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!weburl::is_valid_utf8(argv[i]))
            stop("argument " + std::to_string(i) + " is not valid UTF-8");
        args.emplace_back(argv[i]);
    }
    return args;
}

void set_webkit_env_default(const char* name)
{
    if (setenv(name, "1", 1) != 0)
        stop(std::string("failed to set environment variable ") + name + "=1: " + system_error_text(errno));
}

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::unique_ptr<shell::Assets> assets;
    std::optional<shell::AppContext> context;
};

// Builds the context on a thread with a large stack and waits for it.
shell::AppContext build_context_on_thread(std::unique_ptr<shell::Assets> assets)
{
    ContextJob job{std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            job->context.emplace(manifest::generated_context(std::move(job->assets)));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (error != 0)
        stop("unable to create thread with 8MiB stack: " + system_error_text(error));
    pthread_setname_np(thread, "generated-ctx");
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

}  // namespace
}  // namespace rix

int main(int argc, char** argv)
{
    using namespace rix;
    std::vector<std::string> args = collect_arguments(argc, argv);
    run_command_line_switches(args);

    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        if (std::getenv(name) == nullptr)
            set_webkit_env_default(name);
    }

    SetupArgs setup_args{window_title_for_locale(), choose_start_address(args)};

    shell::AppContext context = build_context_on_thread(std::make_unique<manifest::AssetTable>());

    auto app = shell::AppBuilder(std::move(context))
                   .invoke_handler(invoke_handler)
                   .setup([setup_args = std::move(setup_args)](shell::App& app) mutable {
                       return setup_app(app, std::move(setup_args));
                   })
                   .build();
    if (!app)
        stop("error while running tolva desktop shell: " + app.error());
    app->run();
}
