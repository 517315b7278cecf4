// A second process for the device-lock tests.
//
//   lock_helper hold DIR MILLISECONDS   take the lock, print "held", keep it
//                                       for MILLISECONDS, release it
//   lock_helper stress DIR COUNT        take and release the lock COUNT
//                                       times; exit 3 if another holder is
//                                       ever inside at the same time
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "shared_signin/dir.hpp"

namespace {

using shared_signin::acquire_device_lock;

int hold(const std::filesystem::path& dir, long ms) {
  auto lock = acquire_device_lock(dir, std::chrono::seconds(5));
  if (!lock || !*lock) return 2;
  std::puts("held");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  (*lock)->release();
  return 0;
}

int stress(const std::filesystem::path& dir, long count) {
  const std::filesystem::path inside = dir / "inside";
  for (long i = 0; i < count; ++i) {
    auto lock = acquire_device_lock(dir, std::chrono::seconds(60));
    if (!lock || !*lock) return 2;
    // Only one holder may ever have made this file.
    const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? 3 : 4;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ::unlink(inside.c_str());
    (*lock)->release();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string_view mode = argv[1];
  const std::filesystem::path dir = argv[2];
  const long number = std::strtol(argv[3], nullptr, 10);
  if (mode == "hold") return hold(dir, number);
  if (mode == "stress") return stress(dir, number);
  return 64;
}
