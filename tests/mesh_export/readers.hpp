// Real readers of exported files, run as programs: lib3mf (through the read3mf tool), xmllint,
// zipinfo and unzip, the Khronos glTF validator and TinyUSDZ (node, from tests/export_tools).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace zuv::mesh_export::testing {

/// A file under the temporary directory holding the given bytes, removed with the object.
class TempFile {
 public:
  TempFile(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("zuv_export_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + extension);
    std::ofstream f(path_, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;  ///< exit code; 124 when the time limit ended it
  std::string output;
};

/// Runs a shell command with a 60-second limit (a reader that hangs fails the test), standard
/// error folded into the output.
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  const std::string full = "timeout 60 " + command + " </dev/null 2>&1";
  if (FILE* p = ::popen(full.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (r.status == 124) ADD_FAILURE() << "timed out after 60 s: " << command;
  return r;
}

inline std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

/// The source tree, for the node tools.
inline std::string source_dir() {
  if (const char* dir = std::getenv("ZUV_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

/// The last line of a reader's output parsed as JSON (an empty object when it is not JSON).
inline nlohmann::json last_json_line(const std::string& output) {
  const std::size_t end = output.find_last_not_of('\n');
  if (end == std::string::npos) return nlohmann::json::object();
  const std::size_t nl = output.rfind('\n', end);
  const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
  nlohmann::json j = nlohmann::json::parse(output.substr(start, end + 1 - start), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

/// Runs one of the node tools of tests/export_tools on a file; fails the test when the tools
/// are not installed (scripts/test-setup installs them).
inline nlohmann::json run_node_tool(const std::string& script, const std::string& file) {
  const std::string dir = source_dir() + "/tests/export_tools";
  if (!std::filesystem::exists(dir + "/node_modules")) {
    ADD_FAILURE() << dir << "/node_modules is missing: run scripts/test-setup";
    return nlohmann::json::object();
  }
  const CommandResult r = run_command("node " + shell_quoted(dir + "/" + script) + " " + shell_quoted(file));
  nlohmann::json j = last_json_line(r.output);
  if (j.empty()) ADD_FAILURE() << script << " printed no report:\n" << r.output;
  return j;
}

/// The Khronos glTF validator's report of a GLB: errors, warnings, infos, messages.
inline nlohmann::json validate_glb(const std::vector<std::uint8_t>& bytes) {
  TempFile f(bytes, ".glb");
  return run_node_tool("validate_glb.mjs", f.path());
}

/// What TinyUSDZ reads from a USDZ package: ok, meshes, materials, prims (or ok false, error).
inline nlohmann::json read_usdz(const std::vector<std::uint8_t>& bytes) {
  TempFile f(bytes, ".usdz");
  return run_node_tool("read_usdz.mjs", f.path());
}

/// What lib3mf reads from a 3MF package (see tests/export_tools/read3mf.cpp).
inline nlohmann::json read_3mf(const std::vector<std::uint8_t>& bytes) {
#ifdef ZUV_READ3MF
  TempFile f(bytes, ".3mf");
  const CommandResult r = run_command(shell_quoted(ZUV_READ3MF) + " " + shell_quoted(f.path()));
  nlohmann::json j = last_json_line(r.output);
  if (j.empty()) ADD_FAILURE() << "read3mf printed no report:\n" << r.output;
  return j;
#else
  (void)bytes;
  ADD_FAILURE() << "the lib3mf reader was not built: install lib3mf-dev (scripts/install-deps)";
  return nlohmann::json::object();
#endif
}

/// One entry of an archive as `unzip` extracts it to standard output.
inline std::string unzip_entry(const std::string& archive, const std::string& entry) {
  std::string pattern;  // unzip takes entry names as wildcard patterns
  for (char c : entry) {
    if (c == '[' || c == ']' || c == '*' || c == '?') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return run_command("unzip -p " + shell_quoted(archive) + " " + shell_quoted(pattern)).output;
}

/// xmllint's verdict on a well-formed XML text: empty when it parses.
inline std::string xmllint_errors(const std::string& xml) {
  TempFile f(std::vector<std::uint8_t>(xml.begin(), xml.end()), ".xml");
  const CommandResult r = run_command("xmllint --noout " + shell_quoted(f.path()));
  return r.status == 0 ? std::string() : "xmllint failed (" + std::to_string(r.status) + "):\n" + r.output;
}

}  // namespace zuv::mesh_export::testing
