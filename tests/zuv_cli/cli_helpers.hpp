// Test helpers that run the built zuv-cli binary as a user would: arguments, standard input,
// captured standard output and error, exit code or killing signal.
#pragma once

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/shell.hpp"

namespace zuv::test {

struct CliRun {
  int exit_code = -1;  ///< -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct CliOptions {
  std::string stdin_text;
  std::optional<std::string> cwd;
  std::optional<rlim_t> file_size_limit;  ///< RLIMIT_FSIZE of the child, to make writes fail
  bool close_stdout = false;              ///< the child's standard output is a pipe already closed for reading
  std::optional<rlim_t> memory_limit;     ///< RLIMIT_AS of the child (`ulimit -v`), in bytes
  unsigned time_limit_s = 0;              ///< when not 0, the child is killed by SIGALRM after this many seconds
};

/// Sanitizer runtimes reserve far more address space than any `ulimit -v` worth testing.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline std::filesystem::path cli_binary() {
  const char* dir = std::getenv("ZUV_BUILD_DIR");
  return std::filesystem::path(dir ? dir : "build/release") / "src/zuv_cli/zuv-cli";
}

/// Runs zuv-cli with the arguments and returns what it printed and how it ended. Safe to call
/// from several threads at once: each child sees only its own pipes.
inline CliRun run_cli(const std::vector<std::string>& args, const CliOptions& options = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so a child started meanwhile by another thread holds none of them open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    std::abort();
  // Absolute, so that a child started in another folder (`cwd`) finds it.
  const std::string binary = std::filesystem::absolute(cli_binary()).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (!options.file_size_limit && !options.memory_limit && options.time_limit_s == 0) {
    // A spawned child shares the test's memory until it runs the program: no copy of the test
    // process's page tables, which under the sanitizers cost more than the program's own start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const int failed = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {  // as a child that cannot start the program: exit code 127
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
      CliRun none;
      none.exit_code = 127;
      return none;
    }
  } else {
    pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
      if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(127);
      if (options.file_size_limit) {
        rlimit lim{*options.file_size_limit, *options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      if (options.memory_limit) {
        rlimit lim{*options.memory_limit, *options.memory_limit};
        setrlimit(RLIMIT_AS, &lim);
      }
      if (options.time_limit_s != 0) alarm(options.time_limit_s);
      std::signal(SIGPIPE, SIG_DFL);
      std::signal(SIGXFSZ, SIG_DFL);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.close_stdout) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  CliRun run;
  char buf[65536];
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0 || in_fd >= 0) {
    std::vector<pollfd> fds;
    if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_pipe[0] >= 0) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        const ssize_t n = write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t n = read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out_pipe[0] ? run.out : run.err;
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else {
        close(p.fd);
        (p.fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

/// Runs zuv-cli once per argument list, all at the same time, and returns each run's outcome
/// in the order of the lists.
inline std::vector<CliRun> run_cli_all(const std::vector<std::vector<std::string>>& runs,
                                       const CliOptions& options = {}) {
  std::vector<CliRun> results(runs.size());
  std::vector<std::thread> threads;
  threads.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] { results[i] = run_cli(runs[i], options); });
  for (std::thread& t : threads) t.join();
  return results;
}

/// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-cli-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

/// A file's bytes (none when it cannot be read).
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}

/// The lines of a text, without their line feeds.
/// One JSON-RPC request as a line of a script or of a stdio stream.
inline std::string request_line(int id, const std::string& method, const nlohmann::json& params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

/// The JSON replies a run printed, one per line.
inline std::vector<nlohmann::json> replies(const CliRun& r) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_of(r.out)) out.push_back(nlohmann::json::parse(line));
  return out;
}

/// One MCP request line: method and params written out as text, so that repeated keys survive.
inline std::string mcp_line(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}\n";
}

/// A tools/call line whose arguments are written out as text.
inline std::string tool_call(int id, const std::string& tool, const std::string& arguments) {
  return mcp_line(id, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
}

/// The protocol reply carried in a tool result line.
inline nlohmann::json tool_reply(const std::string& line) {
  const nlohmann::json result = nlohmann::json::parse(line).at("result");
  return nlohmann::json::parse(result.at("content").at(0).at("text").get<std::string>());
}

/// One step of a transaction's "commands", labelled `as` when not empty.
inline nlohmann::json command(const std::string& method, nlohmann::json params, const std::string& as = "") {
  nlohmann::json c{{"method", method}, {"params", std::move(params)}};
  if (!as.empty()) c["as"] = as;
  return c;
}

/// A reference to `key` in the result of the step labelled `label`.
inline nlohmann::json ref(const std::string& label, const std::string& key) {
  return nlohmann::json{{"$ref", label + "#/" + key}};
}

/// The first two frames of a script: the hello and a new document.
inline const char* const kStart = R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})"
                                  "\n"
                                  R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})"
                                  "\n";

/// A frame that draws a unit square on the ground and extrudes it into the unit box, as one
/// transaction with id 3.
inline const char* const kBox =
    R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)"
    R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},)"
    R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1}}]}})"
    "\n";

/// The folder of the wire transcripts (scripts and their expected reply lines).
inline std::filesystem::path transcripts_dir() {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests/transcripts";
}

inline std::string golden(const std::string& name) {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  return read_text((std::filesystem::path(src ? src : ".") / "tests/zuv_cli/golden" / name).string());
}

/// A script builder: numbered envelopes, one per line, after the greeting and a new document.
class Script {
 public:
  using Json = nlohmann::json;
  Script() {
    add("zuv.meta.hello", Json{{"protocol", 1}});
    add("zuv.doc.new", Json::object());
  }
  Script& add(const std::string& method, Json params) {
    text_ += Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    return *this;
  }
  Script& save(const std::string& path) { return add("zuv.doc.save", Json{{"path", path}}); }
  Script& stl(const std::string& path) { return add("zuv.doc.export", Json{{"format", "stl"}, {"path", path}}); }
  Script& undo() { return add("zuv.history.undo", Json::object()); }
  Script& redo() { return add("zuv.history.redo", Json::object()); }
  Script& rect(Json plane, std::array<double, 3> a, std::array<double, 3> b) {
    return add("zuv.sketch.draw_rect", Json{{"plane", std::move(plane)}, {"corner_a", a}, {"corner_b", b}});
  }
  Script& push_pull(Json face, double distance) {
    return add("zuv.solid.push_pull", Json{{"face", std::move(face)}, {"distance", distance}});
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int id_ = 0;
};

/// A script's run and its replies, one per line of standard output.
struct Ran {
  CliRun run;
  std::vector<nlohmann::json> replies;
};

/// Runs `s` with `zuv-cli run` from a file in `dir`.
inline Ran run_script(const TempDir& dir, const Script& s) {
  write_text(dir.file("s.jsonl"), s.text());
  Ran r{run_cli({"run", dir.file("s.jsonl")}), {}};
  for (const auto& line : lines_of(r.run.out)) r.replies.push_back(nlohmann::json::parse(line));
  return r;
}

/// What admesh reports on an STL file.
inline std::string admesh_report(const std::string& stl) { return fixtures::shell_output("admesh '" + stl + "' 2>&1"); }

}  // namespace zuv::test
