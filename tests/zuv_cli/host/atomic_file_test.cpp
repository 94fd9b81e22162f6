// In-process checks of file replacement: a rewrite in place of a file with other hard links,
// killed halfway, leaves the complete new bytes beside the torn file under its recovery name.
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zuv_cli/cli_helpers.hpp"
#include "zuv_cli/host/atomic_file.hpp"

namespace zuv::test {
namespace {

namespace fs = std::filesystem;

struct Stat {
  ino_t inode = 0;
  mode_t mode = 0;
};

Stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mode & 07777};
}

TEST(AtomicFile, RewriteInPlaceKilledHalfwayLeavesItsCompleteCopy) {
  TempDir dir;
  const std::string path = dir.file("box.zuv");
  const std::string twin = dir.file("twin.zuv");
  const std::string copy = path + ".saving";
  // Three blocks of old bytes, two and a half of new ones: the kill after the first block of the
  // copy leaves a file that is neither.
  const std::string old_bytes(3 << 20, 'o');
  const std::string new_bytes((5 << 20) / 2, 'n');
  write_text(path, old_bytes);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::link(path.c_str(), twin.c_str()), 0);
  const Stat before = stat_of(path);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    zuv_cli::testing::copy_block_hook = [](std::uint64_t) { ::_exit(42); };
    (void)zuv_cli::write_file_atomic(path, new_bytes);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;

  const std::string torn = read_text(path);
  EXPECT_EQ(torn, std::string(1 << 20, 'n') + std::string(2 << 20, 'o'));
  EXPECT_EQ(read_text(twin), torn);
  EXPECT_EQ(read_text(copy), new_bytes);
  EXPECT_EQ(stat_of(copy).mode, 0640u);
  // The copy is found by every name of the file: a symbolic link to it, its other hard link.
  const std::vector<std::string> found{copy};
  EXPECT_EQ(zuv_cli::recovery_copies_beside(path), found);
  ASSERT_EQ(::symlink(path.c_str(), dir.file("link.zuv").c_str()), 0);
  EXPECT_EQ(zuv_cli::recovery_copies_beside(dir.file("link.zuv")), found);
  EXPECT_EQ(zuv_cli::recovery_copies_beside(twin), found);

  // The next save completes: the links stay, and nothing it made is left beside them. The copy of
  // the interrupted save is not its own: it keeps its name and bytes, and the save keeps its new
  // contents under the next recovery name meanwhile.
  ASSERT_TRUE(zuv_cli::write_file_atomic(path, new_bytes));
  EXPECT_EQ(read_text(twin), new_bytes);
  EXPECT_EQ(stat_of(path).inode, before.inode);
  EXPECT_EQ(stat_of(path).mode, 0640u);
  EXPECT_EQ(read_text(copy), new_bytes);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);  // box.zuv, twin.zuv, link.zuv and the earlier copy

  // Killed again: this copy has the next free recovery name, and is found beside the first.
  const pid_t again = ::fork();
  ASSERT_GE(again, 0);
  if (again == 0) {
    zuv_cli::testing::copy_block_hook = [](std::uint64_t) { ::_exit(42); };
    (void)zuv_cli::write_file_atomic(twin, old_bytes);
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(again, &status, 0), again);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
  const std::string second = twin + ".saving";
  EXPECT_EQ(read_text(second), old_bytes);
  const std::vector<std::string> both{copy, second};
  EXPECT_EQ(zuv_cli::recovery_copies_beside(path), both);
  // Nothing with a recovery name is taken for a copy unless it is a file of its own.
  fs::create_directory(path + ".saving-1");
  ASSERT_EQ(::symlink(second.c_str(), (path + ".saving-2").c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), (path + ".saving-3").c_str()), 0);
  write_text(dir.file("other.zuv.saving"), "beside another file");
  EXPECT_EQ(zuv_cli::recovery_copies_beside(twin), both);
}

TEST(AtomicFile, FileWithOneNameIsReplacedByARenameWithoutACopy) {
  TempDir dir;
  const std::string path = dir.file("box.zuv");
  write_text(path, "old");
  const Stat before = stat_of(path);
  zuv_cli::testing::copy_block_hook = [](std::uint64_t) { ADD_FAILURE() << "copied in place"; };
  ASSERT_TRUE(zuv_cli::write_file_atomic(path, "new"));
  zuv_cli::testing::copy_block_hook = nullptr;
  EXPECT_EQ(read_text(path), "new");
  EXPECT_NE(stat_of(path).inode, before.inode);
  EXPECT_FALSE(fs::exists(path + ".saving"));
}

}  // namespace
}  // namespace zuv::test
