// Materials, tags and their history through the real binary: a `zuv-cli run` transcript that
// creates a material and tags, hides one, paints and undoes, renames and deletes tags with undo,
// and checks that the registry-state commands leave the history alone; the saved file opens again
// with the same palette, tags and painted face.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

TEST(StyleCli, TranscriptOfMaterialsTagsAndTheirUndoSurvivesSaveAndOpen) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), golden("style_script.jsonl"));
  const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("styled.zuv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto want = lines_of(golden("style_replies.jsonl"));
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;

  // Registry-state commands (material and tag create, visibility, an unchanged opacity) leave
  // the history status exactly as it was.
  EXPECT_EQ(Json::parse(got[4])["result"], Json::parse(got[9])["result"]);

  const std::string reopen =
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})") + "\n" +
      Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "zuv.doc.open"}, {"params", {{"path", dir.file("styled.zuv")}}}}
          .dump() +
      "\n" + R"({"jsonrpc":"2.0","id":31,"method":"zuv.query.scene","params":{}})" + "\n" +
      R"({"jsonrpc":"2.0","id":32,"method":"zuv.query.faces","params":{"object":"obj_1"}})" + "\n";
  write_text(dir.file("open.jsonl"), reopen);
  const CliRun opened = run_cli({"run", dir.file("open.jsonl")});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const auto after = lines_of(opened.out);
  ASSERT_EQ(after.size(), 4u) << opened.out;
  EXPECT_EQ(after[2], want[want.size() - 2]) << "palette, tags and their ids after open";
  // Saving writes faces in a canonical order: compare the faces as a set of (ring, material).
  auto faces = [](const std::string& line) {
    std::multiset<std::string> out;
    const Json reply = Json::parse(line);  // kept alive: a range-for over a part of a temporary dangles
    for (const Json& f : reply["result"]["faces"]) out.insert(f["centroid"].dump() + f["material"].dump());
    return out;
  };
  const auto reopened = faces(after[3]);
  EXPECT_EQ(reopened, faces(want[want.size() - 1])) << "the painted face after open";
  EXPECT_EQ(reopened.count(Json{0.5, 0.5, 1.0}.dump() + "\"mat_2\""), 1u) << *reopened.begin();
}

}  // namespace
}  // namespace zuv::test
