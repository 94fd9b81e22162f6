// In-process checks of document-file locks, the save check that refuses a file changed by a
// program that does not lock, bounded reads, and JSON texts with stray NUL bytes.
#include <filesystem>
#include <span>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zuv_cli/cli_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/serialize/save.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/host/file_lock.hpp"
#include "zuv_cli/host/host.hpp"
#include "zuv_cli/host/text_util.hpp"

namespace zuv::test {
namespace {

using namespace std::chrono_literals;
using zuv_cli::FileLock;

std::string_view as_text(const kernel::FileBytes& b) {
  return {reinterpret_cast<const char*>(b.bytes().data()), b.size};
}

TEST(FileLock, OnlyRegularFilesAreLockedAndHoldersTakeTurns) {
  TempDir dir;
  const std::string path = dir.file("m.zuv");
  // Nothing to lock: the reader that follows reports these in its own words.
  for (const std::string& p : {path, dir.path().string(), std::string("/dev/null")}) {
    auto none = FileLock::acquire(p, 10ms);
    ASSERT_TRUE(none) << p;
    EXPECT_FALSE(*none) << p;
  }
  write_text(path, "first");
  auto held = FileLock::acquire(path, 10ms);
  ASSERT_TRUE(held && *held);
  EXPECT_TRUE((*held)->unchanged());

  // A second holder, even in the same process, waits and then gives up with a reason.
  auto busy = FileLock::acquire(path, 30ms);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with("another process kept the file locked")) << busy.error();
  held->reset();
  auto next = FileLock::acquire(path, 10ms);
  EXPECT_TRUE(next && *next);
}

TEST(FileLock, UnchangedSeesWritersThatDoNotLock) {
  TempDir dir;
  const std::string path = dir.file("m.zuv");
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"same size, written in place", [](const std::string& p) { write_text(p, "secnd"); }},
      {"replaced by a rename",
       [](const std::string& p) {
         write_text(p + ".new", "first");
         std::filesystem::rename(p + ".new", p);
       }},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }},
      {"grown", [](const std::string& p) { write_text(p, "first and more"); }},
  };
  for (const Case& c : cases) {
    write_text(path, "first");
    auto lock = FileLock::acquire(path, 10ms);
    ASSERT_TRUE(lock && *lock) << c.name;
    c.change(path);
    auto verdict = (*lock)->unchanged();
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_EQ(verdict.error(), zuv_cli::changed_on_disk_text) << c.name;
  }
}

// A file of several read blocks, its length not a whole number of words: one byte changed in
// place anywhere (the first block, a later one, the last odd bytes) is seen, and the file left
// alone is not taken for changed.
// A lock that keeps the bytes it read takes its digest from them in one piece, and `unchanged`
// from the file in blocks: the two agree, and the bytes kept are the file's.
TEST(FileLock, UnchangedSeesOneByteChangedInALargeFile) {
  TempDir dir;
  const std::string path = dir.file("big.zuv");
  std::string text(200003, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  for (const auto keep : {FileLock::KeepBytes::no, FileLock::KeepBytes::yes}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{13}, std::size_t{70000}, text.size() - 1}) {
      write_text(path, text);
      auto lock = FileLock::acquire(path, 10ms, keep);
      ASSERT_TRUE(lock && *lock) << at;
      EXPECT_TRUE((*lock)->unchanged()) << at;
      const kernel::FileBytes kept = (*lock)->take_bytes();
      EXPECT_EQ(kept.size, keep == FileLock::KeepBytes::yes ? text.size() : 0u) << at;
      if (keep == FileLock::KeepBytes::yes) {
        EXPECT_TRUE(as_text(kept) == text) << at;
      }
      EXPECT_EQ((*lock)->take_bytes().size, 0u) << at;  // handed over once
      std::string changed = text;
      changed[at] = changed[at] == 'z' ? 'y' : 'z';
      write_text(path, changed);
      EXPECT_FALSE((*lock)->unchanged()) << at;
    }
  }
  // An empty file is locked and kept as no bytes; it stays unchanged until written.
  write_text(path, "");
  auto lock = FileLock::acquire(path, 10ms, FileLock::KeepBytes::yes);
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ((*lock)->take_bytes().size, 0u);
  EXPECT_TRUE((*lock)->unchanged());
  write_text(path, "x");
  EXPECT_FALSE((*lock)->unchanged());
}

// A file read to its end from a size taken before: grown or shrunk since (the size given is
// stale), empty, at the limit exactly or past it, before the read or only during it.
TEST(BoundedRead, ReadToEndWhateverTheSizeTakenBefore) {
  TempDir dir;
  const std::string path = dir.file("f");
  std::string big(200003, 'a');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 11) % 26);
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t size_taken;
    std::size_t limit;
    bool too_large;
  };
  const Case cases[] = {
      {"kept its size", big, big.size(), 1u << 20, false},
      {"grew by a byte", big, big.size() - 1, 1u << 20, false},
      {"grew from nothing, over several reads", big, 0, 1u << 20, false},
      {"shrank", "short", big.size(), 1u << 20, false},
      {"shrank to nothing", "", 100, 1u << 20, false},
      {"empty", "", 0, 1u << 20, false},
      {"exactly the limit", big, big.size(), big.size(), false},
      {"grew to exactly the limit", big, 10, big.size(), false},
      {"a byte past the limit", big, big.size(), big.size() - 1, true},
      {"grew past the limit", big, 10, big.size() - 1, true},
      {"taken as past the limit, shrank below", "small", big.size(), 1u << 10, false},
  };
  for (const Case& c : cases) {
    write_text(path, c.text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = zuv_cli::read_to_end(fd, c.size_taken, c.limit);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    auto mapped = zuv_cli::read_to_end_mapped(fd, c.size_taken, c.limit);
    ::close(fd);
    if (c.too_large) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), zuv_cli::too_large_text(c.limit)) << c.name;
      ASSERT_FALSE(mapped) << c.name;
      EXPECT_EQ(mapped.error(), read.error()) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_TRUE(*read == c.text) << c.name << ": " << read->size() << " bytes";
      ASSERT_TRUE(mapped) << c.name << ": " << mapped.error();
      EXPECT_TRUE(as_text(*mapped) == c.text) << c.name << ": " << mapped->size << " bytes";
    }
  }
  // A descriptor that cannot be read gives the system's words.
  EXPECT_EQ(zuv_cli::read_to_end(-1, 10, 1u << 20).error(), "Bad file descriptor");
  EXPECT_EQ(zuv_cli::read_to_end_mapped(-1, 10, 1u << 20).error(), "Bad file descriptor");
}

// A save over a file whose document was read under its lock is refused once another program has
// written, replaced or removed the file, whichever name the save gives it: the one the lock was
// taken with, another spelling of it, a symbolic link to it, another hard link. The other
// program's version is kept. A save elsewhere is not checked.
TEST(FileLock, GuardedSaveKeepsTheOtherProgramsVersion) {
  struct Change {
    const char* name;
    void (*apply)(const std::string& path);
    bool in_place;  ///< every hard link of the file sees the change
  };
  const Change changes[] = {
      {"written in place", [](const std::string& p) { write_text(p, "other program"); }, true},
      {"replaced by a rename",
       [](const std::string& p) {
         write_text(p + ".new", "other program");
         std::filesystem::rename(p + ".new", p);
       },
       false},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, false},
  };
  struct Spelling {
    const char* name;
    std::string (*of)(const TempDir& dir);
  };
  const Spelling spellings[] = {
      {"the lock's own", [](const TempDir& d) { return d.file("m.zuv"); }},
      {"through ./ and ..", [](const TempDir& d) { return d.file("sub/.././m.zuv"); }},
      {"a symbolic link", [](const TempDir& d) { return d.file("link.zuv"); }},
      {"another hard link", [](const TempDir& d) { return d.file("twin.zuv"); }},
  };
  for (const Change& change : changes) {
    for (const Spelling& spelling : spellings) {
      SCOPED_TRACE(std::string(change.name) + ", " + spelling.name);
      TempDir dir;
      const std::string path = dir.file("m.zuv");
      write_text(path, "opened bytes");
      std::filesystem::create_directory(dir.file("sub"));
      std::filesystem::create_symlink("m.zuv", dir.file("link.zuv"));
      const bool twin = std::string(spelling.name) == "another hard link";
      if (twin) {
        ASSERT_EQ(::link(path.c_str(), dir.file("twin.zuv").c_str()), 0);
      }
      auto lock = FileLock::acquire(path, 10ms);
      ASSERT_TRUE(lock && *lock);
      zuv_cli::host::CliHost host;
      host.hold_lock(std::move(**lock), zuv_cli::host::LockUse::edited);
      change.apply(path);
      const bool gone = !std::filesystem::exists(path);
      const std::string kept = gone ? "" : read_text(path);

      const std::string save_path = spelling.of(dir);
      auto saved = host.save_document(kernel::Document(), save_path);
      // A file replaced or removed keeps the opened bytes under its other hard link, which is no
      // longer the file at the lock's path: that save is refused as well.
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().refusal, "save_failed");
      EXPECT_EQ(saved.error().explanation, save_path + ": " + std::string(zuv_cli::changed_on_disk_text));
      EXPECT_EQ(std::filesystem::exists(path), !gone);
      if (!gone) {
        EXPECT_EQ(read_text(path), kept);
      }
      if (twin) {
        EXPECT_EQ(read_text(dir.file("twin.zuv")), change.in_place ? "other program" : "opened bytes");
      }
      // Saves elsewhere are not guarded.
      EXPECT_TRUE(host.save_document(kernel::Document(), dir.file("copy.zuv")));
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
      EXPECT_EQ(entries, (gone ? 3u : 4u) + (twin ? 1u : 0u));  // no refused temporary file left
    }
  }
}

// Saves of one process in a row, under whatever name: each expects what the one before wrote, not
// the file as it was locked, whether a save replaced the file by a rename or (a file with a second
// name) wrote it in place. The lock follows a replaced file, so another process waits for it. A
// write by a program that does not lock, after a save, still cancels the next one.
TEST(FileLock, GuardedSavesExpectTheBytesTheyWrote) {
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "two names" : "one name");
    TempDir dir;
    const std::string path = dir.file("m.zuv");
    write_text(path, "opened bytes");
    if (second_name) {
      ASSERT_EQ(::link(path.c_str(), dir.file("twin.zuv").c_str()), 0);
    }
    std::filesystem::create_symlink("m.zuv", dir.file("link.zuv"));
    auto lock = FileLock::acquire(path, 10ms);
    ASSERT_TRUE(lock && *lock);
    zuv_cli::host::CliHost host;
    host.hold_lock(std::move(**lock), zuv_cli::host::LockUse::edited);
    kernel::Document doc;
    for (const std::string& name : {path, dir.file("link.zuv"), dir.file("./m.zuv"), path}) {
      ASSERT_TRUE(host.save_document(doc, name)) << name;
      auto busy = FileLock::acquire(path, 20ms);
      EXPECT_FALSE(busy) << name;
    }
    ASSERT_TRUE(host.save_document(doc, std::nullopt));
    const std::string saved = read_text(path);
    EXPECT_TRUE(saved.starts_with("PK"));

    write_text(path, std::string(saved.size(), 'x'));  // in place, the same size
    auto refused = host.save_document(doc, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().explanation, path + ": " + std::string(zuv_cli::changed_on_disk_text));
    EXPECT_EQ(read_text(path), std::string(saved.size(), 'x'));
  }
}

// The lock of a run's --out file stays on the file through the script's saves to it, by any name,
// without checking what the file holds; a file not there when the run starts is locked by the save
// that makes it.
TEST(FileLock, OutputLockFollowsTheSavesThatReplaceTheFile) {
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "the file is there" : "no file yet");
    TempDir dir;
    const std::string path = dir.file("out.zuv");
    if (there) write_text(path, "old output");
    auto lock = FileLock::acquire(path, 10ms);
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->has_value(), there);
    zuv_cli::host::CliHost host;
    host.hold_lock(there ? std::move(**lock) : FileLock::unheld(path), zuv_cli::host::LockUse::output);
    if (there) write_text(path, "another program");  // an output is written whatever it holds
    for (const std::string& name : {dir.file("./out.zuv"), path}) {
      ASSERT_TRUE(host.save_document(kernel::Document(), name)) << name;
      EXPECT_FALSE(FileLock::acquire(path, 20ms)) << name;
    }
    EXPECT_TRUE(read_text(path).starts_with("PK"));
  }
}

// The bytes a lock read are opened in place of the file, once and only for its own path; any
// other open reads the file and drops them.
TEST(FileLock, HostOpensTheBytesTheLockRead) {
  TempDir dir;
  const std::string path = dir.file("m.zuv");
  auto saved = kernel::save_document(kernel::Document());
  ASSERT_TRUE(saved);
  const std::string document(saved->begin(), saved->end());
  write_text(path, document);
  auto lock = FileLock::acquire(path, 10ms, FileLock::KeepBytes::yes);
  ASSERT_TRUE(lock && *lock);
  zuv_cli::host::CliHost host;
  host.supply_bytes(path, (*lock)->take_bytes());
  write_text(path, "not an archive");  // a writer that ignores the lock
  kernel::Document doc;
  EXPECT_TRUE(host.open_document(doc, path));
  EXPECT_EQ(host.remembered_path(), path);
  auto again = host.open_document(doc, path);  // the bytes were taken: this one reads the file
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().refusal, "load_failed");
  EXPECT_FALSE((*lock)->unchanged());  // and the save check still sees the other writer

  // Bytes given for another path are not opened, and do not outlive the open that passed them.
  host.supply_bytes(dir.file("other.zuv"), kernel::FileBytes::copy_of(*saved));
  EXPECT_FALSE(host.open_document(doc, path));
  write_text(dir.file("other.zuv"), "not an archive either");
  EXPECT_FALSE(host.open_document(doc, dir.file("other.zuv")));
}

TEST(BoundedRead, LimitsAndFileKinds) {
  TempDir dir;
  write_text(dir.file("a"), std::string(2u << 20, 'x'));
  EXPECT_EQ(zuv_cli::read_file(dir.file("a"), 2u << 20).value().size(), 2u << 20);
  EXPECT_EQ(zuv_cli::read_file(dir.file("a"), 1u << 20).error(), "File too large (the limit is 1 MiB)");
  EXPECT_EQ(zuv_cli::read_file("/dev/zero", 1u << 20).error(), "Not a regular file");
  EXPECT_EQ(zuv_cli::read_file(dir.path().string(), 1u << 20).error(), "Is a directory");
  // The reader into a buffer of the file's own: the same bytes and the same refusals.
  EXPECT_TRUE(as_text(zuv_cli::read_file_mapped(dir.file("a"), 2u << 20).value()) == std::string(2u << 20, 'x'));
  for (const std::string& p : {dir.file("a"), std::string("/dev/zero"), dir.path().string(), dir.file("none")})
    EXPECT_EQ(zuv_cli::read_file_mapped(p, 1u << 20).error(), zuv_cli::read_file(p, 1u << 20).error()) << p;
  EXPECT_EQ(zuv_cli::write_file_atomic("/dev/null", std::string_view("x")).error(), "Not a regular file");
}

TEST(TextUtil, NulBytesAndCutCharactersInJsonTexts) {
  struct Case {
    std::string text;
    std::string error;  ///< empty: parses
  };
  const Case cases[] = {
      {std::string("{\"a\":1}\0{\"b\":2}", 15),
       "line 1, column 8: a NUL byte cannot appear in JSON text (inside a string, write \\u0000)"},
      {std::string("[1,\n 2\0]", 8),
       "line 2, column 3: a NUL byte cannot appear in JSON text (inside a string, write \\u0000)"},
      {std::string("\"a\0b\"", 5),
       "line 1, column 3: a NUL byte cannot appear in JSON text (inside a string, write \\u0000)"},
      // A fault before the NUL is reported as the reader found it.
      {std::string("[x\0]", 4),
       "line 1, column 2: syntax error while parsing value - invalid literal; last read: '[x'"},
      {"\"a\\u0000b\"", ""},
  };
  for (const Case& c : cases) {
    auto r = zuv_cli::parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The reader's excerpt stops before a character it read only part of.
  for (const std::string text : {"[\xC3\xA9]", "{\"\xE2\x82\xAC\xE2\x82\xAC\" 1}", "\xF0\x9F\x98\x80", "\"\xE2\x82"}) {
    auto r = zuv_cli::parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(zuv_cli::utf8_error(r.error()), std::nullopt) << r.error();
  }
}

}  // namespace
}  // namespace zuv::test
