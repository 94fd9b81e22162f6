// Running a reader tool from a test and keeping what it prints. GoogleTest-free.
#pragma once
#include <cstdio>
#include <string>

namespace zuv::fixtures {

/// Standard output of `cmd` run by the shell; "\n<exit N>" is appended when it fails.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (rc != 0) out += "\n<exit " + std::to_string(rc) + ">";
  return out;
}

}  // namespace zuv::fixtures
