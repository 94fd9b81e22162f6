// PDF files read back by real readers: qpdf checks the structure, poppler's pdftotext, pdfimages
// and pdfinfo report what a viewer would show.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zuv::test {

struct ToolRun {
  int exit_code = -1;
  std::string out;  ///< standard output and standard error together
};

/// Runs a shell command and collects what it prints.
inline ToolRun run_tool(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

/// A PDF written to a fresh temporary file, removed again at the end of the scope.
class PdfFile {
 public:
  explicit PdfFile(const std::vector<std::uint8_t>& bytes) {
    std::string templ = (std::filesystem::temp_directory_path() / "zuv-pdf-XXXXXX").string();
    const int fd = ::mkstemp(templ.data());
    if (fd >= 0) ::close(fd);
    path_ = templ + ".pdf";
    std::filesystem::rename(templ, path_);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  explicit PdfFile(const std::string& path, bool owned) : path_(path), owned_(owned) {}
  ~PdfFile() {
    if (owned_) std::filesystem::remove(path_);
  }
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  /// `qpdf --check`: exit 0 and the report.
  [[nodiscard]] ToolRun qpdf_check() const { return run_tool("qpdf --check '" + path_ + "'"); }
  /// `pdftotext` of every page in reading order (UTF-8).
  [[nodiscard]] std::string text() const { return run_tool("pdftotext -enc UTF-8 '" + path_ + "' -").out; }
  /// `pdfimages -list`: a table of the images of every page.
  [[nodiscard]] std::string images() const { return run_tool("pdfimages -list '" + path_ + "'").out; }
  /// `pdfinfo` (UTF-8): title, page count, page size.
  [[nodiscard]] std::string info() const { return run_tool("pdfinfo -enc UTF-8 '" + path_ + "'").out; }

 private:
  std::string path_;
  bool owned_ = true;
};

}  // namespace zuv::test
