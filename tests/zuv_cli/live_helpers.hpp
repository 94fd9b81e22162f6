// Test helpers of live mode: a private runtime folder for each test and the stand-in
// application started in it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.hpp"

namespace zuv::test {

/// Sets an environment variable for the lifetime of the object, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A test with its own runtime folder (ZUV_RUNTIME_DIR) and no ZUV_APP, so that no test sees
/// an application of the user or of another test. `zuv()` is the folder instances go into.
class LiveTest : public ::testing::Test {
 protected:
  LiveTest() : runtime_("ZUV_RUNTIME_DIR", tmp_.path().string()), app_("ZUV_APP", std::nullopt) {}

  std::string zuv() const { return (tmp_.path() / "zuv").string(); }
  void make_zuv_dir() const { std::filesystem::create_directories(zuv()); }
  std::string file(const std::string& name) const { return tmp_.file(name); }
  const std::filesystem::path& tmp() const { return tmp_.path(); }

 private:
  TempDir tmp_;
  ScopedEnv runtime_;
  ScopedEnv app_;
};

inline std::string standin_binary() {
  const char* dir = std::getenv("ZUV_BUILD_DIR");
  return (std::filesystem::path(dir ? dir : "build/release") / "tests/zuv-live-standin").string();
}

/// Number of open descriptors of this process.
inline std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

/// Resident memory of this process in bytes.
inline std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

/// The stand-in application, started with `args` in the current runtime folder; stopped
/// (SIGTERM, then reaped) when the object goes.
class Standin {
 public:
  explicit Standin(const std::vector<std::string>& args = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    const std::string binary = standin_binary();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Wait for "ready <pid>\n": the announcement is then in place.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10'000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready_ = line.starts_with("ready ");
  }
  ~Standin() { stop(); }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  /// Stops it and returns its exit status (as waitpid gives it).
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

  /// Waits for it to end by itself (a fault that makes it exit).
  int wait() {
    if (pid_ <= 0) return status_;
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ready_ = false;
};

}  // namespace zuv::test
