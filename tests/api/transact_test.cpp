// Transactions driven through a Connection: static pass, references, face tokens, rollback, commit checks
// and the compound undo entry.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/transact.hpp"
#include "kernel/document/attributes.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

// Tests the transaction layer apart from the real commands: a table of small scripted handlers
// takes their place under the same method names. The handlers record attribute edits, fail
// halfway, disturb the undo stack or leave a gesture open, and the tests check what
// zuv.doc.transact makes of it. A request first passes static checks on its commands and
// references, then its commands run in order, then the commit is checked. Success leaves at most
// one undo entry; failure must return the document and both history stacks to their earlier state.
// The last two tests call the reference and pointer functions directly.
CmdResult record_attr(commands::Ctx& ctx, const std::string& key, const Json& value) {
  // The value is stored as JSON text under the app namespace. Going through set_attr is what gives
  // the handlers an action in history that the tests can count and undo.
  auto ch = set_attr(ctx.doc, kernel::AttrTarget::document(), "app", key, kernel::AttrValue(value.dump()));
  if (!ch) return std::unexpected(CmdError::from_document_error(ch.error()));
  return Json::object();
}

// The names must be those of known methods, because the static pass rejects others such as
// zuv.nope. What each handler does is chosen for the tests and differs from the real command.
commands::HandlerTable stand_ins() {
  commands::HandlerTable t;
  // Draws: records an edit and answers a region id.
  t.add("zuv.sketch.draw_rect", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    if (auto r = record_attr(ctx, "rect", p); !r) return r;
    // The list offers targets for pointers: /list/1 is a value containing a slash, and the key ~k
    // in /list/2 has to be written ~0k.
    return Json{{"region_id", "rgn_1_2"}, {"list", {"a", "b/c", {{"~k", 5}}}}};
  });
  // Extrudes: records an edit, mints a face token and echoes the params it received.
  t.add("zuv.solid.extrude", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    if (auto r = record_attr(ctx, "extrude", p); !r) return r;
    // The same key is minted twice, for face index 7 and then 8, so a later lookup reveals which
    // of the two is kept.
    ctx.mint_face_token("top", kernel::ObjectId{1, 1}, kernel::FaceId{7, 1});
    ctx.mint_face_token("top", kernel::ObjectId{1, 1}, kernel::FaceId{8, 1});
    // Returns the params as the handler received them, so a test can see the references already
    // replaced by values.
    return Json{{"echo", p}};
  });
  // Reads the face-token table the way the face locator does.
  t.add("zuv.solid.push_pull", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    const std::string token = p.value("token", "");
    // Splits "ext#top" into the label ext and the key top. Without a '#', find gives npos and npos
    // + 1 wraps to 0, so the whole text is used both as label and as key.
    const auto hash = token.find('#');
    auto l = ctx.face_tokens.find(token.substr(0, hash));
    if (l == ctx.face_tokens.end() || !l->second.contains(token.substr(hash + 1)))
      return std::unexpected(CmdError::refused(Refusal::api("face_token_unknown", token)));
    return Json{{"face", l->second.at(token.substr(hash + 1)).second.index}};
  });
  // Fails after changing the document.
  t.add("zuv.entity.delete", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    // Two changes come before the error, an attribute with its history action and a guide record,
    // so a rollback has to restore both the attributes and the guides.
    if (auto r = record_attr(ctx, "deleted", p); !r) return r;
    ctx.doc.insert_guide_record(kernel::GuideRecord{});
    return std::unexpected(CmdError::from_document_error(kernel::DocErrorKind::UnknownObject));
  });
  // Changes nothing and records nothing.
  t.add("zuv.entity.rename", [](commands::Ctx&, const Json&) -> CmdResult { return Json::object(); });
  // Enter and exit do nothing here, so tests that use them see just the pairing check made before
  // execution.
  t.add("zuv.context.enter", [](commands::Ctx&, const Json&) -> CmdResult { return Json::object(); });
  t.add("zuv.context.exit", [](commands::Ctx&, const Json&) -> CmdResult { return Json::object(); });
  // Disturbs history inside the bracket.
  t.add("zuv.entity.scale", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    // Records an edit and at once undoes it, so the stack no longer holds what the transaction
    // added. The handler itself succeeds, which leaves it to the commit check to notice.
    if (auto r = record_attr(ctx, "scaled", 1); !r) return r;
    (void)ctx.doc.undo();
    return Json::object();
  });
  // Leaves a drawing gesture open.
  t.add("zuv.sketch.draw_line", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    const kernel::SketchId s = ctx.doc.insert_sketch_record(kernel::Sketch{});
    // The gesture is begun on a new sketch and not closed. The handler reports success, so this
    // too surfaces at commit.
    if (auto r = kernel::begin_sketch_gesture(ctx.doc, s); !r)
      return std::unexpected(CmdError::from_document_error(r.error()));
    return Json::object();
  });
  // Reports the stack sizes at the moment the command runs, which gives a view from inside an open
  // transaction.
  t.add("zuv.query.scene", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    return Json{{"undo", ctx.doc.stores().undo_stack.size()}, {"redo", ctx.doc.stores().redo_stack.size()}};
  });
  t.add("zuv.history.undo", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    // Passes the document's own error on, so an empty undo stack becomes a refusal.
    if (auto r = ctx.doc.undo(); !r) return std::unexpected(CmdError::from_document_error(r.error()));
    return Json::object();
  });
  return t;
}

// Each test gets a fresh document and a connection that has already greeted and attached. The
// table is declared before the connection, so it is destroyed after it.
struct TransactTest : ::testing::Test {
  commands::HandlerTable table = stand_ins();
  Connection conn{"zuv-cli:test"};
  kernel::Document doc;
  testing::StubHost host;
  TransactTest() {
    // The scripted handlers are installed before the first request; then hello and attach run in
    // that order, ahead of any transaction.
    conn.use_handlers(table);
    send(conn, doc, host, env(0, "zuv.meta.hello", R"({"protocol":1})"));
    send(conn, doc, host, env(0, "zuv.doc.attach"));
  }
  std::string tx(const std::string& params) { return send(conn, doc, host, env(1, "zuv.doc.transact", params)); }
  // Expects success and returns the result part. On an error it records a failure showing the full
  // reply, and returns null.
  Json result(const std::string& params) {
    const Json r = Json::parse(tx(params));
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r.value("result", Json());
  }
  // Returns the error as text, so a comparison covers code, message, data and the absence of extra
  // fields at once.
  std::string error_of(const std::string& params) {
    const Json r = Json::parse(tx(params));
    EXPECT_TRUE(r.contains("error")) << r.dump();
    return r.value("error", Json()).dump();
  }
};

// Builds the expected text by dumping the same kind of object as error_of, so both sides are
// formatted alike.
std::string invalid(const std::string& message) { return Json{{"code", -32602}, {"message", message}}.dump(); }

TEST_F(TransactTest, DrawAndExtrudeWithReferenceIsOneEntry) {
  // The extrude uses three references to the first result: /region_id gives rgn_1_2, /list/1 gives
  // b/c, and /list/2/~0k reads the key ~k and gives 5. Two of them sit inside an array, so
  // replacement has to descend into nested params.
  const Json r = result(
      R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"rect","params":{"w":1}},
          {"method":"zuv.solid.extrude","params":{"region":{"$ref":"rect#/region_id"},"distance":0.5,
           "deep":[{"$ref":"rect#/list/1"},{"$ref":"rect#/list/2/~0k"}]}}]})");
  // Without a label of its own, a transaction takes the method name of its first command.
  EXPECT_EQ(r["label"], "zuv.sketch.draw_rect");
  ASSERT_EQ(r["results"].size(), 2u);
  const Json echo = r["results"][1]["echo"];
  EXPECT_EQ(echo["region"], "rgn_1_2");
  EXPECT_EQ(echo["deep"], (Json{"b/c", 5}));
  ASSERT_EQ(doc.stores().undo_stack.size(), 1u);
  // The two recorded edits are wrapped in one compound action, which also carries the label and
  // the name of the connection.
  const auto* c = doc.stores().undo_stack.top()->get_if<kernel::action::Compound>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->actions.size(), 2u);
  EXPECT_EQ(c->meta->label, "zuv.sketch.draw_rect");
  EXPECT_EQ(c->meta->connection, "zuv-cli:test");

  // A label in the request replaces the default, even for a single command.
  result(R"({"label":"Box","commands":[{"method":"zuv.sketch.draw_rect"}]})");
  EXPECT_EQ(doc.stores().undo_stack.top()->label(), "Box");
}

TEST_F(TransactTest, StaticPassMessages) {
  struct Case {
    const char* params;
    std::string error;
  };
  // Each row fails before a command runs. Exit followed by enter has equal counts yet is rejected,
  // so order matters as well as number. A reference may name just an earlier label, which rules
  // out one defined further on. The lone undo shows that references are checked for a command that
  // must stand alone too. The method outside the profile has its own code and gives the position
  // as data.
  const Case cases[] = {
      {R"({"commands":[]})", invalid("a transaction needs at least one command")},
      {R"({"label":"x"})", invalid("malformed transact params: missing field `commands`")},
      {R"([])", invalid("malformed transact params: invalid length 1, expected struct TxParams with 2 elements")},
      {R"({"commands":[{"method":"zuv.nope"}]})", invalid("command 0: unknown method zuv.nope")},
      {R"({"commands":[{"method":"zuv.query.scene"},{"method":"zuv.history.undo"}]})",
       invalid("command 1: zuv.history.undo is solitary — it must be the sole command of its own envelope")},
      {R"({"commands":[{"method":"zuv.context.enter"}]})",
       invalid("unbalanced context: 1 enter(s) never exited in this envelope")},
      {R"({"commands":[{"method":"zuv.context.exit"},{"method":"zuv.context.enter"}]})",
       invalid("command 0: zuv.context.exit closes a frame this transaction never opened")},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"a"},{"method":"zuv.sketch.draw_rect","as":"a"}]})",
       invalid("command 1: duplicate label 'a'")},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"rect"},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"rect"}}}]})",
       invalid("command 1: $ref 'rect' lacks the '#' separator")},
      {R"({"commands":[{"method":"zuv.solid.extrude","params":{"r":{"$ref":"rect#/region_id"}}},{"method":"zuv.sketch.draw_rect","as":"rect"}]})",
       invalid("command 0: $ref 'rect#/region_id' names no earlier command label")},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"r"},{"method":"zuv.solid.extrude","params":[{"$ref":"r#/x","y":1}]}]})",
       invalid("command 1: a $ref object must contain exactly that one key")},
      {R"({"commands":[{"method":"zuv.solid.extrude","params":{"f":{"$face":5}}}]})",
       invalid("command 0: $face must be a string")},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"r"},{"method":"zuv.solid.extrude","params":{"f":{"$face":"r#"}}}]})",
       invalid("command 1: $face 'r#' names nothing after '#'")},
      {R"({"commands":[{"method":"zuv.history.undo","params":{"x":{"$ref":"a#/b"}}}]})",
       invalid("command 0: $ref 'a#/b' names no earlier command label")},
      {R"({"commands":[{"method":"zuv.query.scene"},{"method":"zuv.view.camera"}]})",
       Json{{"code", -32001}, {"data", {{"index", 1}}}, {"message", "method not in the granted profile"}}.dump()},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.params), c.error) << c.params;
  // Several rows have a valid draw ahead of the faulty command. Empty history and an unused id
  // counter show that it did not run.
  EXPECT_EQ(doc.stores().undo_stack.size(), 0u);
  EXPECT_EQ(doc.next_sid(), 0u);
}

TEST_F(TransactTest, FailingLaterStepRestoresDocumentAndHistoryExactly) {
  // Two draws and one undo leave one entry on each stack, so damage to either of them can be seen
  // after a failed transaction.
  result(R"({"commands":[{"method":"zuv.sketch.draw_rect"}]})");
  result(R"({"commands":[{"method":"zuv.sketch.draw_rect","params":{"v":2}}]})");
  send(conn, doc, host, env(2, "zuv.history.undo"));
  ASSERT_EQ(doc.stores().redo_stack.size(), 1u);
  // A full copy taken before the failures, used as the reference for every case in the loop.
  const kernel::Document before = doc;

  struct Case {
    const char* params;
    std::string error;
  };
  // The first four rows fail at command 1, after a draw was recorded, and name the failed command.
  // The pointer list/0 lacks its leading slash but passes the static pass, and so fails when it is
  // resolved. zuv.query.faces is a known method without a handler in this table. The last two rows
  // run to the end and fail at commit, so they have another code and no failed index.
  const Case cases[] = {
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"r"},{"method":"zuv.entity.delete","params":{"a":1}}]})",
       R"({"code":-32000,"data":{"detail":{},"explanation":"That object is no longer there — the model changed since it was picked. Click it again.","failed_index":1,"failed_method":"zuv.entity.delete","refusal":"unknown_object"},"message":"refused"})"},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"rect"},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"rect#/nope"}}}]})",
       R"({"code":-32000,"data":{"detail":{"reference":"rect#/nope"},"explanation":"'rect#/nope' does not resolve: the command labeled 'rect' produced no value at /nope.","failed_index":1,"failed_method":"zuv.solid.extrude","refusal":"ref_resolution_failed"},"message":"refused"})"},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"rect"},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"rect#list/0"}}}]})",
       R"({"code":-32000,"data":{"detail":{"reference":"rect#list/0"},"explanation":"'rect#list/0' does not resolve: the command labeled 'rect' produced no value at list/0.","failed_index":1,"failed_method":"zuv.solid.extrude","refusal":"ref_resolution_failed"},"message":"refused"})"},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect"},{"method":"zuv.query.faces"}]})",
       R"({"code":-32000,"data":{"detail":{},"explanation":"zuv.query.faces is declared but not implemented yet in this build.","failed_index":1,"failed_method":"zuv.query.faces","refusal":"unimplemented"},"message":"refused"})"},
      {R"({"commands":[{"method":"zuv.sketch.draw_rect"},{"method":"zuv.entity.scale"}]})",
       R"({"code":-32003,"message":"commit failed after balanced execution: the undo stack was disturbed inside the transaction (an undo ran mid-bracket); the transaction was rolled back"})"},
      {R"({"commands":[{"method":"zuv.sketch.draw_line"}]})",
       R"({"code":-32003,"message":"commit failed after balanced execution: the transaction left a sketch-drawing gesture open that it never closed (or closed one it never opened); the transaction was rolled back"})"},
  };
  for (const Case& c : cases) {
    // All cases share one document, so whatever one rollback missed would also show up in the
    // cases after it.
    EXPECT_EQ(error_of(c.params), c.error) << c.params;
    EXPECT_TRUE(doc.stores().undo_stack.same_as(before.stores().undo_stack));
    // The draw in a failed transaction is a recorded edit, which normally clears the redo stack.
    // Rollback therefore has to bring the redo entry back and not just drop the new undo entry.
    EXPECT_TRUE(doc.stores().redo_stack.same_as(before.stores().redo_stack));
    EXPECT_EQ(doc.attrs(), before.attrs());
    // The id counter goes back as well, so ids taken during the failed attempt are not skipped.
    EXPECT_EQ(doc.next_sid(), before.next_sid());
    EXPECT_EQ(doc.stores().guides.size(), before.stores().guides.size());
    EXPECT_EQ(doc.stores().sketches.size(), before.stores().sketches.size());
    EXPECT_FALSE(doc.stores().sketch_gesture.has_value());
  }
}

TEST_F(TransactTest, NothingRecordedKeepsRedoStack) {
  // Draw and undo leave one entry to redo and none to undo.
  result(R"({"commands":[{"method":"zuv.sketch.draw_rect"}]})");
  send(conn, doc, host, env(2, "zuv.history.undo"));
  ASSERT_EQ(doc.stores().redo_stack.size(), 1u);
  const Json r = result(R"({"commands":[{"method":"zuv.query.scene"},{"method":"zuv.entity.rename"}]})");
  EXPECT_EQ(r["label"], "zuv.query.scene");
  // Seen from inside the transaction the redo entry is still there, so merely opening a
  // transaction does not clear it.
  EXPECT_EQ(r["results"][0], (Json{{"redo", 1}, {"undo", 0}}));
  // A transaction that recorded nothing adds no empty compound entry.
  EXPECT_EQ(doc.stores().undo_stack.size(), 0u);
  EXPECT_EQ(doc.stores().redo_stack.size(), 1u);
  // A recorded edit clears it.
  result(R"({"commands":[{"method":"zuv.sketch.draw_rect"}]})");
  EXPECT_EQ(doc.stores().redo_stack.size(), 0u);
}

TEST_F(TransactTest, LoneSolitaryCommandRunsDirectly) {
  result(R"({"commands":[{"method":"zuv.sketch.draw_rect"}]})");
  // Undo can't share an envelope with other commands but is accepted alone, and its answer has the
  // usual form with label and results.
  EXPECT_EQ(result(R"({"commands":[{"method":"zuv.history.undo"}]})"),
            Json::parse(R"({"label":"zuv.history.undo","results":[{}]})"));
  // The undo moved the draw to the redo stack and left no entry for itself.
  EXPECT_EQ(doc.stores().undo_stack.size(), 0u);
  EXPECT_EQ(doc.stores().redo_stack.size(), 1u);
  // The stack is now empty, so the second undo is refused; the error still names command 0 as the
  // one that failed.
  EXPECT_EQ(
      error_of(R"({"commands":[{"method":"zuv.history.undo"}]})"),
      R"({"code":-32000,"data":{"detail":{},"explanation":"Nothing to undo.","failed_index":0,"failed_method":"zuv.history.undo","refusal":"nothing_to_undo"},"message":"refused"})");
}

TEST_F(TransactTest, FaceTokensLiveForOneTransaction) {
  // The label ext and the minted key top together form the token ext#top, which the second command
  // looks up.
  const Json r = result(R"({"commands":[{"method":"zuv.solid.extrude","as":"ext"},
      {"method":"zuv.solid.push_pull","params":{"token":"ext#top"}}]})");
  EXPECT_EQ(r["results"][1]["face"], 8);  // the second mint under the same key wins
  // A step without label mints nothing.
  EXPECT_NE(
      error_of(
          R"({"commands":[{"method":"zuv.solid.extrude"},{"method":"zuv.solid.push_pull","params":{"token":"ext#top"}}]})")
          .find("face_token_unknown"),
      std::string::npos);
  // Tokens of a command run alone are gone by the next request.
  send(conn, doc, host, env(3, "zuv.solid.extrude", "{}"));
  EXPECT_NE(send(conn, doc, host, env(4, "zuv.solid.push_pull", R"({"token":"ext#top"})")).find("face_token_unknown"),
            std::string::npos);
}

TEST(SubstituteRefs, AReplacedReferenceTakesWhatItRepeatedWithIt) {
  // {"region":{"$ref":"r#/x","$ref":"r#/region_id"},"other":[{"k":1,"k":2}]} as the reader leaves it.
  const Json params = Json::parse(R"({"region":{"$ref":"r#/region_id"},"other":[{"k":2}]})");
  // Notes by path which keys were given twice: $ref inside region, and k inside element 0 of
  // other.
  RepeatedKeys repeated;
  repeated.note({"region"}, "$ref");
  repeated.note({"other", "0"}, "k");
  const std::vector<Json> results{Json{{"region_id", "rgn_1_2"}}};
  // The map links the label r to index 0 of the results, where region_id is found. The record of
  // repeated keys is passed by pointer and updated along with the replacement.
  auto out = transact::substitute_refs(params, {{"r", 0}}, results, &repeated);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Json::parse(R"({"region":"rgn_1_2","other":[{"k":2}]})"));
  // The object that held the repeated $ref is now a plain string, so its note has to go; the note
  // for the untouched element must stay.
  EXPECT_TRUE(repeated.of_member("region").empty());
  EXPECT_EQ(repeated.of_member("other").of_element(0).keys(), std::vector<std::string>{"k"});
}

TEST(JsonPointer, Rfc6901) {
  const Json v = Json::parse(R"({"a":[10,{"b/c":1,"d~e":2}],"":3})");
  EXPECT_EQ(*transact::json_pointer_find(v, "/a/0"), 10);
  // In a pointer ~1 stands for a slash inside a key and ~0 for a tilde, so b~1c finds b/c and d~0e
  // finds d~e.
  EXPECT_EQ(*transact::json_pointer_find(v, "/a/1/b~1c"), 1);
  EXPECT_EQ(*transact::json_pointer_find(v, "/a/1/d~0e"), 2);
  // A single slash names the member with the empty key, here 3, while the empty pointer means the
  // whole document.
  EXPECT_EQ(*transact::json_pointer_find(v, "/"), 3);
  EXPECT_EQ(*transact::json_pointer_find(v, ""), v);
  // In turn: no leading slash, an index past the two elements, a leading zero, the position after
  // the end, an index that is no number, an invalid escape, a step into the number 10, and a
  // missing key. Each gives a null pointer and not an exception.
  for (const char* bad : {"a", "/a/2", "/a/01", "/a/-", "/a/x", "/a/1/~2", "/a/0/z", "/zz"})
    EXPECT_EQ(transact::json_pointer_find(v, bad), nullptr) << bad;
}

}  // namespace
}  // namespace zuv::api
