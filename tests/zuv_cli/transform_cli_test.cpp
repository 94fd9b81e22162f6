// Move, rotate and copies through the real binary: a `zuv-cli run` transcript whose saves before a
// move and after its undo are byte-identical (and likewise after the move and after its redo), and
// a `dispatch --file` move that saves the file back.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using json = nlohmann::json;

TEST(TransformCli, TranscriptOfCopiesRotationAndUndo) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), golden("transform_script.jsonl"));
  CliOptions in_dir;
  in_dir.cwd = dir.path().string();
  const CliRun r = run_cli({"run", dir.file("s.jsonl")}, in_dir);
  // The last step asks for 1,001 copies, which is refused and ends the run.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(json::parse(r.err)["data"]["refusal"], "array_count_too_large");
  const auto want = lines_of(golden("transform_replies.jsonl"));
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;

  const std::string before = read_text(dir.file("before.zuv")), after = read_text(dir.file("after.zuv"));
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before, after);
  EXPECT_EQ(read_text(dir.file("undone.zuv")), before);
  EXPECT_EQ(read_text(dir.file("redone.zuv")), after);
}

TEST(TransformCli, DispatchMovesAndSavesBack) {
  TempDir dir;
  const std::string model = dir.file("chair.zuv");
  write_text(dir.file("make.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);

  const CliRun d =
      run_cli({"dispatch", "zuv.entity.move", R"({"ids":["obj_1"],"translation":[0,0,0.5]})", "--file", model});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_EQ(d.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"label":"zuv.entity.move","results":[{}]}})"
                   "\n");
  const CliRun q = run_cli({"dispatch", "zuv.query.entity", R"({"id":"obj_1"})", "--file", model});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  EXPECT_EQ(json::parse(q.out)["result"]["bbox"]["min"], (json{0.0, 0.0, 0.5}));

  // A refused move leaves the file as it was.
  const std::string saved = read_text(model);
  const CliRun bad = run_cli(
      {"dispatch", "zuv.entity.scale", R"({"ids":["obj_1"],"anchor":[0,0,0],"factors":[1,0,1]})", "--file", model});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(read_text(model), saved);
}

}  // namespace
}  // namespace zuv::test
