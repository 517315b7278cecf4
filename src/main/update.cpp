#include "update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <memory>
#include <span>
#include <vector>

#include "process.hpp"
#include "update_rules.hpp"

namespace rix {

namespace {

constexpr std::size_t kKeptBuffer = 8u << 20;

// A path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path)
{
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && length > 1) {
            std::uint32_t cp = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The folder lies in a directory that other users can write to (/tmp): an
// installer must only ever be written to, and started from, a folder of our
// own, never from one that someone else made or pointed elsewhere.
shell::Result<void> check_folder_is_ours(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(system_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(system_error_text(EPERM));
    return {};
}

shell::Result<void> create_empty_file(const std::filesystem::path& path)
{
    // O_NOFOLLOW: the folder is shared, so never write through a link that
    // someone else planted under the installer's name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return std::unexpected(system_error_text(errno));
    ::close(fd);
    return {};
}

shell::Result<void> append_all(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::unexpected(system_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(system_error_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(system_error_text(errno));
    return {};
}

void update_exit_thread(shell::App app)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    if (!app.exit(0))
        shell::App::exit_now(0);
}

}  // namespace

std::filesystem::path update_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return base / "tolva-update";
}

shell::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total)
{
    std::string name = clean_installer_name(filename);
    if (name.empty() || name.size() > kMaxInstallerName)
        return std::unexpected(std::string("bad installer name"));
    if (!installer_kind(name))
        return std::unexpected(std::string("unsupported installer kind"));

    std::filesystem::path folder = update_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(system_error_text(error.value()));
    if (auto safe = check_folder_is_ours(folder); !safe)
        return std::unexpected(safe.error());
    std::filesystem::path path = folder / name;
    if (auto created = create_empty_file(path); !created)
        return std::unexpected(created.error());

    auto guard = slot.lock();
    if (!guard)
        return std::unexpected(std::string("state poisoned"));
    **guard = PendingDownload{path, total, 0};
    return path_text(path);
}

shell::Result<std::uint64_t> update_chunk(const shell::App* app, UpdateSlot& slot, std::string_view data)
{
    // One buffer per thread, kept between chunks: a fresh one for every
    // chunk costs more in page faults than the decoding itself.
    static thread_local std::unique_ptr<std::uint8_t[]> buffer;
    static thread_local std::size_t capacity = 0;
    if (std::size_t needed = decoded_capacity(data.size()); needed > capacity) {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        capacity = needed;
    }
    auto decoded = decode_chunk(data, buffer.get());
    if (!decoded)
        return std::unexpected(std::string("bad base64"));
    std::span<const std::uint8_t> bytes(buffer.get(), *decoded);
    // A rare huge chunk does not keep its buffer for the program's life.
    struct Trim {
        ~Trim()
        {
            if (capacity > kKeptBuffer) {
                buffer.reset();
                capacity = 0;
            }
        }
    } trim;

    std::uint64_t received = 0;
    std::uint64_t total = 0;
    {
        auto guard = slot.lock();
        if (!guard)
            return std::unexpected(std::string("state poisoned"));
        auto& pending = **guard;
        if (!pending)
            return std::unexpected(std::string("no download in progress"));
        if (auto written = append_all(pending->path, bytes); !written)
            return std::unexpected(written.error());
        pending->received += bytes.size();
        received = pending->received;
        total = pending->total;
    }
    if (app != nullptr)
        (void)app->emit("tolva://update-progress", shell::Json::parse(update_progress_json(received, total)));
    return received;
}

shell::Result<std::string> update_install(const shell::App& app, UpdateSlot& slot)
{
    PendingDownload download;
    {
        auto guard = slot.lock();
        if (!guard)
            return std::unexpected(std::string("state poisoned"));
        if (!**guard)
            return std::unexpected(std::string("no download in progress"));
        download = ***guard;
    }

    struct stat info {};
    if (::stat(download.path.c_str(), &info) != 0 || info.st_size == 0 ||
        static_cast<std::uint64_t>(info.st_size) != download.received)
        return std::unexpected(std::string("incomplete download"));
    if (download.total != 0 && download.total != download.received)
        return std::unexpected(std::string("size mismatch"));

    std::string file = download.path.native();
    std::vector<std::string> argv;
    switch (installer_kind(path_text(download.path.filename())).value_or(InstallerKind::Deb)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
        argv = {file, "/S", "/UPDATE", "/R"};
        break;
    case InstallerKind::AppImage:
        (void)::chmod(file.c_str(), 0755);
        argv = {file};
        break;
    case InstallerKind::Deb:
        argv = {"xdg-open", file};
        break;
    }
    if (auto started = spawn_detached(argv, Output::Discard); !started)
        return std::unexpected("Failed to start installer: " + started.error());

    try {
        std::thread(update_exit_thread, app).detach();
    } catch (const std::system_error&) {
        std::cerr << "failed to spawn thread" << std::endl;
        std::abort();
    }
    return path_text(download.path);
}

}  // namespace rix
