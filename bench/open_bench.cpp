// Opening a file of 60,000 boxes side by side with reading its entries (`unzip -p` of the same
// file into /dev/null): wall seconds of each and their ratio (the open must stay within 3×), and
// the memory the open costs per box, as its peak resident set above the process before it and as
// the heap still in use once the document is open. Then what the rooms a file's solids share
// keep once nine solids in ten are gone.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kernel/serialize/load.hpp"
#include "kernel/serialize/parallel_decode.hpp"
#include "kernel/serialize/save.hpp"
#include "support/solids.hpp"

namespace open_bench {

using namespace zuv::kernel;
namespace fs = std::filesystem;

constexpr int kOpenBoxes = 60000;

/// Writes the file in a child process, so the documents built for it leave nothing in this
/// process's heap to flatter the memory figures.
bool write_box_file(const fs::path& path, int n) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    Document d;
    for (int i = 0; i < n; ++i) {
      const double x = 2.0 * (i % 300), y = 2.0 * (i / 300);
      d.insert_object_record(zuv::fixtures::make_box({x, y, 0}, {x + 1, y + 1, 1}));
    }
    const auto bytes = save_document(d);
    if (!bytes) _exit(1);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    _exit(out ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return 1024.0 * std::strtod(line.c_str() + prefix.size(), nullptr);
  return 0;
}

/// Sets the peak resident set back to the current one.
void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::vector<std::uint8_t> out(fs::file_size(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

void BM_Open60kBoxesBesideUnzip(benchmark::State& state) {
  // As the zuv-cli binary does: the archive reader's date conversions read the zone once.
  setenv("TZ", ":/etc/localtime", 0);
  const fs::path path = fs::temp_directory_path() / fmt::format("zuv_open_bench_{}.zuv", getpid());
  if (!write_box_file(path, kOpenBoxes)) {
    state.SkipWithError("writing the file failed");
    return;
  }
  const std::string unzip = fmt::format("unzip -p '{}' > /dev/null", path.string());
  double unzip_s = 0, open_s = 0, peak = 0, held = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(unzip.c_str()) != 0) {
      state.SkipWithError("unzip failed (is it installed?)");
      break;
    }
    unzip_s = seconds_since(t0);

    reset_peak_rss();
    const double rss0 = status_bytes("VmRSS");
    const std::size_t heap0 = mallinfo2().uordblks;
    t0 = std::chrono::steady_clock::now();
    auto doc = load_document(read_all(path));
    open_s = seconds_since(t0);
    if (!doc) {
      state.SkipWithError("the file did not open");
      break;
    }
    // The first open is the one that meets a fresh heap: the figures keep the largest.
    peak = std::max(peak, status_bytes("VmHWM") - rss0);
    held = std::max(held, static_cast<double>(mallinfo2().uordblks - heap0));
  }
  std::error_code ignored;
  fs::remove(path, ignored);
  state.counters["unzip_s"] = unzip_s;
  state.counters["open_s"] = open_s;
  state.counters["open_over_unzip"] = open_s / unzip_s;
  state.counters["peak_KB_per_box"] = peak / 1024.0 / kOpenBoxes;
  state.counters["held_KB_per_box"] = held / 1024.0 / kOpenBoxes;
}
BENCHMARK(BM_Open60kBoxesBesideUnzip)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

/// The heap the 60,000 boxes of a file hold once decoded, and once all but every tenth box are
/// released: with their slots in rooms shared by runs of solids (`decode_objects`, as a file
/// opens) and with a room of its own for each solid (`decode_object` one by one). A shared room
/// stays while any of its solids lives, so with one box in ten kept every room stays: the most
/// the rooms can keep, the slots the open put in them.
void BM_HeldOnceEveryTenthBoxStays(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> buffers;
  for (int i = 0; i < kOpenBoxes; ++i) {
    const double x = 2.0 * (i % 300), y = 2.0 * (i / 300);
    buffers.push_back(encode_object(zuv::fixtures::make_box({x, y, 0}, {x + 1, y + 1, 1}), {}));
  }
  const std::vector<std::span<const std::uint8_t>> spans(buffers.begin(), buffers.end());
  double held[2][2] = {};  // [shared rooms][every tenth kept]
  for (auto _ : state) {
    for (const bool shared : {false, true}) {
      const std::size_t heap0 = mallinfo2().uordblks;
      std::vector<std::shared_ptr<const Object>> boxes;
      if (shared) {
        boxes = decode_objects(spans, {}).value();
      } else {
        boxes.reserve(spans.size());
        for (const auto& b : spans) boxes.push_back(std::make_shared<const Object>(decode_object(b, {}).value()));
      }
      held[shared][0] = static_cast<double>(mallinfo2().uordblks - heap0);
      for (std::size_t i = 0; i < boxes.size(); ++i)
        if (i % 10 != 0) boxes[i].reset();
      held[shared][1] = static_cast<double>(mallinfo2().uordblks - heap0);
    }
  }
  const double per_box = 1024.0 * kOpenBoxes;
  state.counters["own_rooms_all_KB_per_box"] = held[0][0] / per_box;
  state.counters["own_rooms_tenth_KB_per_box"] = held[0][1] / per_box;
  state.counters["shared_rooms_all_KB_per_box"] = held[1][0] / per_box;
  state.counters["shared_rooms_tenth_KB_per_box"] = held[1][1] / per_box;
}
BENCHMARK(BM_HeldOnceEveryTenthBoxStays)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace open_bench
