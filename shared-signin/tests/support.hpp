// Helpers shared by the sign-in library's tests: scratch folders, the
// environment, standard error, child processes and the scripted HTTPS
// server (tls_server.py).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signin_test {

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with none, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Everything written to file descriptor 2 from construction to `take`.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string take();

 private:
  int saved_fd_ = -1;
  std::filesystem::path file_;
  bool taken_ = false;
};

// A child process; killed and reaped on destruction if still running.
class Child {
 public:
  // With `capture_stdout`, the child's standard output can be read by line.
  static Child spawn(const std::vector<std::string>& argv, bool capture_stdout = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // One line of its output without the line feed; none at end of file.
  std::optional<std::string> read_line();
  // Its exit status (as from waitpid).
  int wait();

 private:
  Child(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

// Path of the lock helper executable (lock_helper.cpp).
[[nodiscard]] std::string lock_helper_path();

struct Route {
  int status = 200;
  std::string body;
  double head_delay = 0;  // seconds before anything is sent
  double body_stall = 0;  // seconds between the two halves of the body
  std::map<std::string, std::string> headers;
};

struct Request {
  std::string method;
  std::string path;
  std::string head;  // the raw request head, as received
  std::string body;
  // The raw value of the first header `name` (case-insensitive), exactly as
  // it came after "Name: " up to the line's CR LF.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// The scripted server on 127.0.0.1, started for one test. Needs the
// environment of with-test-ca.sh.
class TestServer {
 public:
  enum class Mode { Trusted, Untrusted, Plain };
  explicit TestServer(Mode mode = Mode::Trusted);
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  // "https://127.0.0.1:PORT"
  [[nodiscard]] const std::string& origin() const { return origin_; }
  void set_route(const std::string& path, const Route& route);
  void clear_routes();
  [[nodiscard]] std::vector<Request> requests() const;
  void clear_requests();

 private:
  void write_routes();
  TempDir dir_;
  std::map<std::string, Route> routes_;
  std::optional<Child> process_;
  std::string origin_;
};

// An https origin on 127.0.0.1 where nothing listens.
[[nodiscard]] std::string closed_port_origin();

}  // namespace signin_test
