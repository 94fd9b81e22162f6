// Groups and editing sessions through the real binary: a `zuv-cli run` transcript that renames,
// groups, deletes, undoes, edits inside a group in one transaction and is refused outside it; and a
// save with a session open writes the document as it is with the session closed.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/serialize/load.hpp"
#include "zuv_cli/host/host.hpp"

namespace zuv::test {
namespace {

TEST(GroupsCli, TranscriptOfGroupingDeletingAndASession) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), golden("groups_script.jsonl"));
  const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("never.zuv")});
  // The last step is refused (an edit outside the open group), which ends the run unsaved.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\"refusal\":\"explode_session_scope\""), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.zuv")));
  const auto want = lines_of(golden("groups_replies.jsonl"));
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;
}

TEST(GroupsCli, SavingWithASessionOpenWritesItsClosedForm) {
  // Through the protocol a session never outlives its transaction, and saving is solitary; the
  // host itself still saves the closed form of whatever document it is handed.
  using namespace kernel;
  Document doc;
  std::vector<NodeId> boxes;
  for (double x : {0.0, 2.0}) {
    const SketchId s = doctest::draw_fresh(doc, doctest::rect(x, 0, x + 1, 1));
    auto made = extrude_region(doc, s, doctest::only_region(doc, s), 1.0);
    ASSERT_TRUE(made.has_value());
    boxes.emplace_back(made->first);
  }
  const auto g = group_nodes(doc, {boxes[0]});
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE(enter_group(doc, *g).has_value());
  ASSERT_TRUE(doc.stores().groups.at(*g).deleted);

  TempDir dir;
  zuv_cli::host::CliHost host;
  ASSERT_TRUE(host.save_document(doc, dir.file("open.zuv")).has_value());
  EXPECT_EQ(doc.stores().sessions.size(), 1u);  // the document keeps its session

  const std::string bytes = read_text(dir.file("open.zuv"));
  auto loaded = load_document(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_EQ(loaded->group_ids().size(), 1u);
  const GroupId saved = loaded->group_ids()[0];
  ASSERT_EQ(loaded->stores().groups.at(saved).members.size(), 1u);
  EXPECT_EQ(loaded->world_object_ids().size(), 2u);
  EXPECT_TRUE(loaded->stores().sessions.empty());
  const NodeId member = loaded->stores().groups.at(saved).members[0];
  EXPECT_EQ(loaded->node_parent(member), saved);
}

}  // namespace
}  // namespace zuv::test
