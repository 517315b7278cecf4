#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <glib.h>

extern char** environ;

namespace rix {

std::string system_error_text(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, possibly not in `buffer`.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

namespace {

struct SpawnFileActions {
    posix_spawn_file_actions_t actions;
    SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

std::expected<pid_t, std::string> start(std::span<const std::string> argv, Output output)
{
    if (argv.empty())
        return std::unexpected(system_error_text(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnFileActions files;
    if (output == Output::Discard) {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ);
    if (error != 0)
        return std::unexpected(system_error_text(error));
    return pid;
}

}  // namespace

std::expected<int, std::string> run_and_wait(std::span<const std::string> argv, Output output)
{
    auto pid = start(argv, output);
    if (!pid)
        return std::unexpected(pid.error());
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(system_error_text(errno));
    }
    return status;
}

std::expected<void, std::string> spawn_detached(std::span<const std::string> argv, Output output)
{
    auto pid = start(argv, output);
    if (!pid)
        return std::unexpected(pid.error());
    // GLib's child watch reaps the process on the main loop when it ends.
    g_child_watch_add(*pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
}

}  // namespace rix
