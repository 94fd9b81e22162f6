// Groups and editing sessions through the real binary: a `zuv-cli run` transcript that renames,
// groups, deletes, undoes, edits inside a group in one transaction and is refused outside it; the
// edits refused on a grouped object; and a save with a session open writes the document as it is
// with the session closed.
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

using Json = nlohmann::json;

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

// The edits that refuse an object inside a group say which edit it was: a boolean, a slice, a push
// through the solid and a follow-me along the object's own face. Each once said the object could
// not be "combined from here", and then only "ungroup it first"; opening the group works too (its
// members stand at the top level while it is open), so each says both, and each edit made with
// the group open succeeds.
TEST(GroupsCli, EditsRefusedOnAGroupedObjectNameTheEdit) {
  const auto rect = [&](const std::string& as, double z, std::array<double, 2> lo, std::array<double, 2> hi,
                        double height) {
    return std::vector<Json>{
        command("zuv.sketch.draw_rect",
                {{"plane", {{"origin", {0, 0, z}}, {"normal", {0, 0, 1}}}},
                 {"corner_a", {lo[0], lo[1], z}},
                 {"corner_b", {hi[0], hi[1], z}}},
                as + "_r"),
        command("zuv.solid.extrude", {{"region", ref(as + "_r", "region_id")}, {"distance", height}}, as)};
  };
  // A 4 × 4 × 1 slab with a fin through its front face (one solid, "u"), a square drawn on its
  // top, and a box beside it ("c"); then both are grouped.
  std::vector<Json> setup;
  for (const auto& part : {rect("slab", 0, {0, 0}, {4, 4}, 1), rect("fin", 0.4, {1, -1.2}, {1.2, 0.1}, 0.2),
                           rect("c", 0, {6, 0}, {7, 1}, 1)})
    setup.insert(setup.end(), part.begin(), part.end());
  setup.push_back(command("zuv.solid.union", {{"a", ref("slab", "object_id")}, {"b", ref("fin", "object_id")}}, "u"));
  const Json u = ref("u", "result");
  setup.push_back(command(
      "zuv.sketch.draw_rect",
      {{"plane", {{"face", {{"object", u}, {"at", {2, 2, 1}}}}}}, {"corner_a", {2, 2, 1}}, {"corner_b", {3, 3, 1}}}));
  setup.push_back(command("zuv.group.create", {{"members", {u, ref("c", "object_id")}}}, "g"));

  const std::string then = ". Open the group and edit it there, or ungroup it, then try again.";
  const std::pair<Json, std::string> cases[] = {
      {command("zuv.solid.union", {{"a", u}, {"b", ref("c", "object_id")}}),
       "That object sits inside a group, so it can't be combined" + then},
      {command("zuv.solid.slice", {{"object", u}, {"plane", {{"origin", {0, 0, 0.5}}, {"normal", {0, 0, 1}}}}}),
       "That object sits inside a group, so it can't be sliced" + then},
      {command("zuv.solid.push_pull", {{"face", {{"object", u}, {"at", {2.5, 2.5, 1}}}}, {"distance", -1}}),
       "That object sits inside a group, so the face can't be pushed through it. Open the group and edit it there, "
       "or ungroup it, or push a shorter distance."},
      {command("zuv.solid.follow_me", {{"profile", {{"face", {{"object", u}, {"at", {1.2, -0.5, 0.5}}}}}},
                                       {"path", {{"face", {{"object", u}, {"at", {0.5, 0.5, 1}}}}}}}),
       "That object sits inside a group, so the Follow Me sweep can't be merged into it" + then},
  };
  for (const auto& [edit, explanation] : cases) {
    SCOPED_TRACE(edit["method"].get<std::string>());
    TempDir dir;
    Json commands = setup;
    commands.push_back(edit);
    Script s;
    s.add("zuv.doc.transact", {{"commands", commands}});
    const Ran r = run_script(dir, s);
    EXPECT_EQ(r.run.exit_code, 1);
    ASSERT_EQ(r.replies.size(), 3u) << r.run.out;
    const Json data = r.replies.back()["error"]["data"];
    EXPECT_EQ(data["refusal"], "grouped_operand") << data;
    EXPECT_EQ(data["failed_index"], setup.size());
    EXPECT_EQ(data["explanation"], explanation);

    Json opened = setup;
    opened.push_back(command("zuv.context.enter", {{"id", ref("g", "group")}}));
    opened.push_back(edit);
    opened.push_back(command("zuv.context.exit", Json::object()));
    Script in_group;
    in_group.add("zuv.doc.transact", {{"commands", opened}});
    const Ran done = run_script(dir, in_group);
    EXPECT_EQ(done.run.exit_code, 0) << done.run.out.substr(0, 800);
  }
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
