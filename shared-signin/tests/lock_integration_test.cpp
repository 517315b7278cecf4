// The device lock and the sign-out marker on real files, with other
// processes (lock_helper) competing for the lock.
#include "shared_signin/dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support.hpp"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using signin_test::Child;
using signin_test::TempDir;
using Clock = std::chrono::steady_clock;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets the file's modification time `age` before now (negative: ahead).
void age_file(const std::filesystem::path& path, std::chrono::nanoseconds age) {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto then = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - age;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(then);
  const std::timespec times[2] = {
      {seconds.count(), (then - seconds).count()},
      {seconds.count(), (then - seconds).count()},
  };
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

DeviceLock take(const std::filesystem::path& dir, std::chrono::milliseconds timeout = 0ms) {
  auto lock = acquire_device_lock(dir, timeout);
  EXPECT_TRUE(lock) << lock.error();
  EXPECT_TRUE(lock && *lock);
  return std::move(**lock);
}

// A lock helper process that has taken the lock and holds it for `ms`.
Child hold_in_other_process(const std::filesystem::path& dir, int ms) {
  Child child = Child::spawn({signin_test::lock_helper_path(), "hold", dir.string(), std::to_string(ms)},
                             /*capture_stdout=*/true);
  EXPECT_EQ(child.read_line(), "held");
  return child;
}

// ---- taking and releasing ----

TEST(DeviceLock, TakesCreatesOwnerOnlyDirectoryAndReleases) {
  TempDir temp;
  const auto dir = temp.path() / "a" / "b" / "tolva-signin-test";
  auto lock = take(dir);
  ASSERT_TRUE(lock.held());
  EXPECT_EQ(lock.path(), dir / "device.lock");
  EXPECT_EQ(read_text(lock.path()), std::to_string(::getpid()) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  lock.release();  // a second release does nothing
}

TEST(DeviceLock, ExistingDirectoryIsMadeOwnerOnly) {
  TempDir temp;
  const auto dir = temp.path() / "signin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ::chmod(temp.path().c_str(), 0751);
  auto lock = take(dir);
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  struct stat parent {};
  ASSERT_EQ(::stat(temp.path().c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 07777, 0751u);  // parents keep their modes
}

TEST(DeviceLock, DestructionReleasesAndMoveReleasesOnce) {
  TempDir temp;
  {
    auto lock = take(temp.path());
    DeviceLock moved = std::move(lock);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(moved.held());
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "device.lock"));
}

TEST(DeviceLock, ReleaseLeavesANewerHoldersFile) {
  TempDir temp;
  auto old_holder = take(temp.path());
  const auto path = old_holder.path();
  // A waiter found the old lock stale, removed it and took the lock.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto new_holder = take(temp.path());
  const ino_t new_inode = inode_of(path);

  old_holder.release();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(inode_of(path), new_inode);

  new_holder.release();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DeviceLock, LiveLockWithZeroTimeOutGivesNothingAtOnce) {
  TempDir temp;
  auto holder = take(temp.path());
  const auto start = Clock::now();
  auto second = acquire_device_lock(temp.path(), 0ms);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_LT(Clock::now() - start, kLockPollInterval);  // one attempt, no poll
  EXPECT_TRUE(holder.held());
  EXPECT_TRUE(std::filesystem::exists(holder.path()));
}

TEST(DeviceLock, DirectoryThatCannotBeMadeIsAnErrorAtOnce) {
  TempDir temp;
  write_text(temp.path() / "file", "x");
  const auto start = Clock::now();
  auto lock = acquire_device_lock(temp.path() / "file" / "signin", 3s);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().empty());
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(DeviceLock, LockFileThatCannotBeMadeIsAnErrorAtOnce) {
  // A directory that exists but takes no new files, even for root.
  const auto start = Clock::now();
  auto lock = acquire_device_lock("/proc/self", 3s);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().empty());
  EXPECT_LT(Clock::now() - start, 1s);
}

// ---- stale locks ----

TEST(DeviceLock, StaleLockIsTakenOverAtOnce) {
  TempDir temp;
  const auto path = temp.path() / "device.lock";
  write_text(path, "999999\n");
  age_file(path, 20s + 1ms);
  const auto start = Clock::now();
  auto lock = take(temp.path(), 3s);
  EXPECT_LT(Clock::now() - start, kLockPollInterval);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(read_text(path), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, LockJustUnderTwentySecondsIsNotStale) {
  TempDir temp;
  const auto path = temp.path() / "device.lock";
  write_text(path, "999999\n");
  // The nearest to 20 s exactly that a running clock allows: the attempt
  // comes a little later, never 50 ms later.
  age_file(path, 20s - 50ms);
  auto lock = acquire_device_lock(temp.path(), 0ms);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(*lock);
  EXPECT_EQ(read_text(path), "999999\n");
}

TEST(DeviceLock, FutureModificationTimeIsNeverStale) {
  TempDir temp;
  const auto path = temp.path() / "device.lock";
  write_text(path, "999999\n");
  age_file(path, -std::chrono::hours(1));
  const auto start = Clock::now();
  auto lock = acquire_device_lock(temp.path(), 300ms);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(*lock);
  EXPECT_GE(Clock::now() - start, 300ms);  // waited its whole time-out
  EXPECT_EQ(read_text(path), "999999\n");
}

// ---- other processes ----

TEST(DeviceLock, SlowLockOfAnotherProcessGivesNothingAfterTheTimeOut) {
  TempDir temp;
  Child other = hold_in_other_process(temp.path(), 10'000);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(temp.path(), 3s);
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(*lock);
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 4s);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "device.lock"));
}

TEST(DeviceLock, SlowLockIsTakenOnceTheOtherProcessReleasesIt) {
  TempDir temp;
  Child other = hold_in_other_process(temp.path(), 500);
  auto lock = take(temp.path(), 3s);
  EXPECT_TRUE(lock.held());
  const int status = other.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DeviceLock, SlowSixteenProcessesNeverOverlap) {
  TempDir temp;
  std::vector<Child> workers;
  for (int i = 0; i < 16; ++i) {
    workers.push_back(Child::spawn({signin_test::lock_helper_path(), "stress", temp.path().string(), "50"}));
  }
  for (auto& worker : workers) {
    const int status = worker.wait();
    // 3: two holders at once; 2: the lock was not taken within 60 s.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "device.lock"));
}

// ---- the marker on disk ----

TEST(MarkerFile, ReadsTheFileOrZero) {
  TempDir temp;
  const auto path = temp.path() / "signed-out-at";
  EXPECT_EQ(read_signed_out_at(temp.path()), 0);  // missing
  write_text(path, " 1700000000123\n");
  EXPECT_EQ(read_signed_out_at(temp.path()), 1700000000123);
  write_text(path, "-5");
  EXPECT_EQ(read_signed_out_at(temp.path()), -5);
  write_text(path, "12\xFF");
  EXPECT_EQ(read_signed_out_at(temp.path()), 0);
  EXPECT_EQ(read_signed_out_at(temp.path() / "missing-dir"), 0);
}

TEST(MarkerFile, DirectoryOrFifoAtThePathReadsAsZero) {
  TempDir temp;
  const auto path = temp.path() / "signed-out-at";
  std::filesystem::create_directory(path);
  EXPECT_EQ(read_signed_out_at(temp.path()), 0);
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_signed_out_at(temp.path()), 0);  // and does not block
}

}  // namespace
}  // namespace shared_signin
