// Writing to the standard streams without signals: a closed output is an error value.
#include "zuv_cli/host/output.hpp"

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

namespace zuv::zuv_cli {

void ignore_fatal_io_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
// Whether the last bytes written to standard output left a line open.
bool line_open = false;
}  // namespace

bool print_line(std::string_view text) {
  line_open = false;
  // A long line is written as it is held, its line feed after it, rather than copied whole.
  if (text.size() >= std::size_t{1} << 16) return write_all(STDOUT_FILENO, text) && write_all(STDOUT_FILENO, "\n");
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return write_all(STDOUT_FILENO, line);
}

bool print_raw(std::string_view text) {
  if (!text.empty()) line_open = text.back() != '\n';
  return write_all(STDOUT_FILENO, text);
}

bool end_open_line() { return !line_open || print_raw("\n"); }

void eprint_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
}

void eprint_raw(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace zuv::zuv_cli
