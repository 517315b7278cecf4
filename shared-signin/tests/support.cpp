/*
 * Gives tests scoped control of the environment, standard error, scratch folders and child
 * processes, and runs a scripted HTTPS server on top of them. The server fixture writes its routes
 * into a scratch folder, starts a Python child and learns the port from the first line it prints.
 * From then on the two processes exchange data through files in that folder: routes go in, logged
 * requests come out. Nested ScopedEnv or CapturedStderr objects must end in reverse order of
 * creation.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace signin_test {
namespace {

// Reads errno, so the failing call must come right before it; `spawn` sets errno by hand because
// posix_spawn returns its error number instead.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A file that cannot be opened reads as an empty string, so `requests` returns an empty list when
// there is no log yet.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made unwritable must not keep their content.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

CapturedStderr::CapturedStderr() {
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-stderr.XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail("mkstemp");
  file_ = pattern;
  // The copy of descriptor 2 must be made before dup2 redirects it, or there would be nothing to
  // restore. Child processes that inherit the descriptor are captured too.
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

std::string CapturedStderr::take() {
  // The first call puts standard error back; later ones, including the destructor's, only read the
  // file again. A second restore would use a descriptor number that is closed or already reused.
  if (!taken_) {
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    taken_ = true;
  }
  return read_file(file_);
}

CapturedStderr::~CapturedStderr() {
  take();
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

Child Child::spawn(const std::vector<std::string>& argv, bool capture_stdout) {
  std::vector<char*> args;
  // The pointers borrow from `argv`, which needs at least one entry. The first must be a path,
  // since posix_spawn does not search PATH.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (capture_stdout) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, `read_line` would block instead of seeing end of file.
  if (capture_stdout) ::close(pipe_fds[1]);
  if (error != 0) {
    errno = error;
    fail("posix_spawn " + argv[0]);
  }
  return Child(pid, pipe_fds[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), pending_(std::move(other.pending_)) {
  // With -1 in both fields, the moved-from object's destructor neither kills the child nor closes
  // the pipe.
  other.pid_ = -1;
  other.out_fd_ = -1;
}

Child::~Child() {
  // `wait` and the move constructor leave -1 here; passing that to kill would signal every process
  // the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> Child::read_line() {
  for (;;) {
    // Bytes after the line feed stay in `pending_` for the next call: if a read brings "port
    // 4000", a line feed and "ab", this returns "port 4000" and keeps "ab".
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[256];
    const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

int Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The status is raw: on Linux an exit code of 1 arrives as 256, so decode it with WIFEXITED and
  // WEXITSTATUS.
  return status;
}

std::string lock_helper_path() { return TOLVA_TEST_LOCK_HELPER; }

std::optional<std::string> Request::header(std::string_view name) const {
  std::string_view rest = head;
  // Skip the request line.
  if (const auto end = rest.find("\r\n"); end != std::string_view::npos) rest.remove_prefix(end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    const auto colon = line.find(':');
    // Also skips a line without a colon, because npos differs from the length of a name. For
    // "host", the line "Host: a" has its colon at 4 and goes on to the letter comparison.
    if (colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) !=
          std::tolower(static_cast<unsigned char>(name[i]))) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

TestServer::TestServer(Mode mode) {
  const char* tls_dir = std::getenv("TOLVA_TEST_TLS_DIR");
  if (tls_dir == nullptr) throw std::runtime_error("TOLVA_TEST_TLS_DIR is not set (with-test-ca.sh)");
  const std::filesystem::path tls(tls_dir);
  const std::string name = mode == Mode::Untrusted ? "untrusted" : "server";
  write_routes();
  std::vector<std::string> argv = {TOLVA_TEST_PYTHON,
                                   TOLVA_TEST_SERVER_SCRIPT,
                                   "--cert",
                                   (tls / (name + ".crt")).string(),
                                   "--key",
                                   (tls / (name + ".key")).string(),
                                   "--routes",
                                   (dir_.path() / "routes.json").string(),
                                   "--log",
                                   (dir_.path() / "requests.jsonl").string()};
  if (mode == Mode::Plain) argv.push_back("--plain");
  process_.emplace(Child::spawn(argv, /*capture_stdout=*/true));
  // Blocks until the child prints a line or closes its output; "port 4000" then yields "4000" from
  // offset 5.
  const auto line = process_->read_line();
  if (!line || !line->starts_with("port ")) throw std::runtime_error("test server did not start");
  origin_ = "https://127.0.0.1:" + line->substr(5);
}

// Members are destroyed in reverse order of declaration, so `process_` kills the server before
// `dir_` removes the folder it works in.
TestServer::~TestServer() = default;

void TestServer::set_route(const std::string& path, const Route& route) {
  routes_[path] = route;
  write_routes();
}

void TestServer::clear_routes() {
  routes_.clear();
  write_routes();
}

void TestServer::write_routes() {
  // An explicit object makes an empty table dump as {} rather than null.
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, route] : routes_) {
    routes[path] = {{"status", route.status},
                    {"body", route.body},
                    {"head_delay", route.head_delay},
                    {"body_stall", route.body_stall},
                    {"headers", route.headers}};
  }
  // Written aside and renamed, so the server never reads half a file.
  const auto file = dir_.path() / "routes.json";
  const auto temp = dir_.path() / "routes.json.new";
  std::ofstream(temp) << routes.dump();
  std::filesystem::rename(temp, file);
}

void TestServer::clear_requests() {
  std::ofstream(dir_.path() / "requests.jsonl", std::ios::trunc);
}

std::vector<Request> TestServer::requests() const {
  std::vector<Request> requests;
  std::istringstream lines(read_file(dir_.path() / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line);
    requests.push_back({entry.at("method"), entry.at("path"), entry.at("head"), entry.at("body")});
  }
  return requests;
}

std::string closed_port_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 from the zeroed address, so bind picks a free one and getsockname reports
  // which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("bind");
  }
  const int port = ntohs(address.sin_port);
  // Bound but never listening: connections to it are refused.
  static std::vector<int> kept_open;
  // The socket stays open until the process ends; closing it would free the port for another
  // listener, such as a later test server.
  kept_open.push_back(fd);
  return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace signin_test
