// The connection driven with envelopes only: gates in order, hello, capabilities, attach, routing.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "kernel/document/attributes.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

/// Stand-in handlers: a mutating command that records an attribute edit, a read-only query and the
/// document commands; the documents list is the real handler.
commands::HandlerTable stand_ins() {
  commands::HandlerTable t;
  // Moves nothing and looks up no id: the params text is stored as a document attribute, which is
  // enough to put one action on the undo stack.
  t.add("zuv.entity.move", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    auto ch = set_attr(ctx.doc, kernel::AttrTarget::document(), "app", "moved", kernel::AttrValue(p.dump()));
    if (!ch) return std::unexpected(CmdError::from_document_error(ch.error()));
    return Json::object();
  });
  // Answers the undo stack's size, so a test can read through a reply whether an edit was
  // recorded.
  t.add("zuv.query.scene", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    return Json{{"undo", ctx.doc.stores().undo_stack.size()}};
  });
  t.add("zuv.doc.new", [](commands::Ctx& ctx, const Json&) -> CmdResult {
    if (auto r = ctx.host.new_document(ctx.doc); !r) return std::unexpected(CmdError::refused(r.error()));
    return Json::object();
  });
  // StubHost refuses every open with load_failed, so this command takes the failure path whatever
  // the path is.
  t.add("zuv.doc.open", [](commands::Ctx& ctx, const Json& p) -> CmdResult {
    if (auto r = ctx.host.open_document(ctx.doc, p.value("path", "")); !r)
      return std::unexpected(CmdError::refused(r.error()));
    return Json::object();
  });
  // The lookup is dereferenced at once, so this name must have a registered handler.
  t.add("zuv.meta.documents", *commands::handler("zuv.meta.documents"));
  // Fails with the same params error whatever is sent, to show how such an error is worded in the
  // reply.
  t.add("zuv.entity.rename",
        [](commands::Ctx&, const Json&) -> CmdResult { return params_error("unknown field `foo`, expected `ids`"); });
  t.add("zuv.entity.rotate",
        [](commands::Ctx&, const Json&) -> CmdResult { return internal_error("sketch vanished mid-gesture"); });
  return t;
}

// The table is declared before the connection, so it is built before the constructor hands it over
// and is destroyed after the connection.
struct ConnectionTest : ::testing::Test {
  commands::HandlerTable table = stand_ins();
  Connection conn{"zuv-cli:test"};
  kernel::Document doc;
  testing::StubHost host;
  // Stops short of hello and attach, unlike ConnectedFixture, because the tests need the
  // connection in its earlier states.
  ConnectionTest() { conn.use_handlers(table); }
  std::string operator()(const std::string& envelope) { return send(conn, doc, host, envelope); }
};

// Walks one connection through its gates: protocol version, known method, hello, granted profile,
// attached document. Each step relies on the state left by the ones before, so the order of the
// envelopes matters. Where a request breaks several rules, the reply shows which gate comes first.
TEST_F(ConnectionTest, GatesInOrder) {
  auto& s = *this;
  // No id: nothing runs, nothing answers, even for a document command.
  EXPECT_EQ(s(R"({"jsonrpc":"2.0","method":"zuv.doc.new"})"), "");
  EXPECT_FALSE(conn.attached());
  // Both the version and the method are wrong here; the version is reported.
  EXPECT_EQ(s(R"({"jsonrpc":"1.0","id":1,"method":"nope"})"),
            R"({"error":{"code":-32602,"message":"jsonrpc must be \"2.0\""},"id":1,"jsonrpc":"2.0"})");
  // Sent before hello, yet answered as unknown and not with the demand for a hello.
  EXPECT_EQ(s(env(2, "zuv.nope")), R"({"error":{"code":-32601,"message":"unknown method"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(s(env(3, "zuv.query.scene")),
            R"({"error":{"code":-32004,"message":"zuv.meta.hello first"},"id":3,"jsonrpc":"2.0"})");
  EXPECT_EQ(
      s(env(4, "zuv.meta.hello", R"({"protocol":2})")),
      R"({"error":{"code":-32602,"data":{"speaks":[1]},"message":"unsupported protocol version"},"id":4,"jsonrpc":"2.0"})");
  // A refused hello must not open the gate.
  EXPECT_FALSE(conn.hello_done());
  EXPECT_EQ(
      s(env(5, "zuv.meta.hello", R"({"protocol":1,"client":"t"})")),
      R"({"id":5,"jsonrpc":"2.0","result":{"app":{"name":"zuv","version":"1.0.0"},"documents":[],"encoding":"json","profile":"core","protocol":1}})");
  // No document is attached yet either, so the profile is checked before the attachment.
  EXPECT_EQ(s(env(6, "zuv.view.camera", "{}")),
            R"({"error":{"code":-32001,"message":"method not in the granted profile"},"id":6,"jsonrpc":"2.0"})");
  EXPECT_EQ(s(env(7, "zuv.entity.move", "{}")),
            R"({"error":{"code":-32002,"message":"no document attached"},"id":7,"jsonrpc":"2.0"})");
  // A read-only query needs a document just as the mutating command above does.
  EXPECT_EQ(s(env(8, "zuv.query.scene")),
            R"({"error":{"code":-32002,"message":"no document attached"},"id":8,"jsonrpc":"2.0"})");
  // Served before a document is attached.
  EXPECT_EQ(s(env(9, "zuv.meta.documents")), R"({"id":9,"jsonrpc":"2.0","result":{"documents":[]}})");
  EXPECT_NE(s(env(10, "zuv.meta.capabilities")).find(R"("result":{"commands":[)"), std::string::npos);
  // Creating a document also attaches the connection, with no separate attach.
  EXPECT_EQ(s(env(11, "zuv.doc.new")), R"({"id":11,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(conn.attached());
  // A mutating command sent alone runs as a transaction of one: the label is its method name and
  // its own result {} sits in "results".
  EXPECT_EQ(s(env(12, "zuv.entity.move", R"({"ids":["obj_1"]})")),
            R"({"id":12,"jsonrpc":"2.0","result":{"label":"zuv.entity.move","results":[{}]}})");
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  // The entry is a compound action even for one command, and its meta holds the label and the name
  // given to the connection's constructor.
  const auto* top = doc.stores().undo_stack.top()->get_if<kernel::action::Compound>();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->meta->label, "zuv.entity.move");
  EXPECT_EQ(top->meta->connection, "zuv-cli:test");
  // A later failed hello leaves the connection greeted.
  EXPECT_NE(s(env(13, "zuv.meta.hello", R"({"protocol":1.0})")).find("-32602"), std::string::npos);
  // Reaching the handler proves that hello and the attachment both still hold.
  EXPECT_EQ(s(env(14, "zuv.query.scene")), R"({"id":14,"jsonrpc":"2.0","result":{"undo":1}})");
}

// An empty string leaves "params" out altogether. The number must be the JSON integer 1: the
// string "1", the float 1.0 and the positional array [1] are all refused.
TEST_F(ConnectionTest, HelloRejectsEveryOtherProtocolValue) {
  for (const char* p : {"", R"({})", R"({"protocol":"1"})", R"({"protocol":1.0})", R"({"protocol":-1})", R"([1])"}) {
    // A new connection for each value, so that one wrongly accepted could not affect the next. It
    // has no handler table, as hello is answered without one.
    Connection fresh("t");
    const std::string reply = send(fresh, doc, host, env(1, "zuv.meta.hello", p));
    EXPECT_EQ(
        reply,
        R"({"error":{"code":-32602,"data":{"speaks":[1]},"message":"unsupported protocol version"},"id":1,"jsonrpc":"2.0"})")
        << p;
    EXPECT_FALSE(fresh.hello_done());
  }
}

TEST_F(ConnectionTest, CapabilitiesOnCoreListGrantedCommandsInOrder) {
  (*this)(env(1, "zuv.meta.hello", R"({"protocol":1})"));
  const Json caps = Json::parse((*this)(env(2, "zuv.meta.capabilities")))["result"]["commands"];
  // Three registered methods are held back on the core profile, zuv.view.camera among them.
  ASSERT_EQ(caps.size(), conn.registry().size() - 3);
  std::string prev;
  for (const Json& c : caps) {
    const std::string name = c["name"];
    // Strictly less proves both the order and that no name repeats; the first name is compared
    // with the empty string.
    EXPECT_LT(prev, name);
    EXPECT_NE(name, "zuv.view.camera");
    prev = name;
  }
}

TEST_F(ConnectionTest, AttachAndTransactionsOfOneSolitaryCommand) {
  auto& s = *this;
  s(env(1, "zuv.meta.hello", R"({"protocol":1})"));
  // An open that is refused leaves the connection unattached.
  EXPECT_EQ(
      s(env(2, "zuv.doc.transact", R"({"commands":[{"method":"zuv.doc.open","params":{"path":"/x.zuv"}}]})")),
      R"({"error":{"code":-32000,"data":{"detail":{},"explanation":"/x.zuv: no such file","failed_index":0,"failed_method":"zuv.doc.open","refusal":"load_failed"},"message":"refused"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_FALSE(conn.attached());
  // The label "x" is not used: a transaction of one document command is labelled with the method's
  // name.
  EXPECT_EQ(s(env(3, "zuv.doc.transact", R"({"label":"x","commands":[{"method":"zuv.doc.attach"}]})")),
            R"({"id":3,"jsonrpc":"2.0","result":{"label":"zuv.doc.attach","results":[{}]}})");
  EXPECT_TRUE(conn.attached());
  // Attaching again is no error. Sent alone, the command answers a bare {} without label or
  // results.
  EXPECT_EQ(s(env(4, "zuv.doc.attach")), R"({"id":4,"jsonrpc":"2.0","result":{}})");

  // Shares the document and the handlers with the first connection, but must be greeted and
  // attached on its own.
  Connection other("t");
  other.use_handlers(table);
  send(other, doc, host, env(1, "zuv.meta.hello", R"({"protocol":1})"));
  EXPECT_EQ(send(other, doc, host, env(2, "zuv.doc.transact", R"({"commands":[{"method":"zuv.doc.new"}]})")),
            R"({"id":2,"jsonrpc":"2.0","result":{"label":"zuv.doc.new","results":[{}]}})");
  EXPECT_TRUE(other.attached());
}

TEST_F(ConnectionTest, HandlerErrorsBecomeReplies) {
  auto& s = *this;
  s(env(1, "zuv.meta.hello", R"({"protocol":1})"));
  s(env(2, "zuv.doc.attach"));
  // A declared method without a handler.
  EXPECT_EQ(
      s(env(3, "zuv.query.faces", "{}")),
      R"({"error":{"code":-32000,"data":{"detail":{},"explanation":"zuv.query.faces is declared but not implemented yet in this build.","failed_index":0,"failed_method":"zuv.query.faces","refusal":"unimplemented"},"message":"refused"},"id":3,"jsonrpc":"2.0"})");
  // A lone mutating command's params error carries the step prefix of its transaction of one.
  EXPECT_EQ(
      s(env(4, "zuv.entity.rename", "{}")),
      R"({"error":{"code":-32602,"message":"command 0: unknown field `foo`, expected `ids`"},"id":4,"jsonrpc":"2.0"})");
  // An internal error keeps its message as it is, without the "command 0: " prefix that a params
  // error gets.
  EXPECT_EQ(s(env(5, "zuv.entity.rotate", "{}")),
            R"({"error":{"code":-32003,"message":"sketch vanished mid-gesture"},"id":5,"jsonrpc":"2.0"})");
  // A transaction whose one command is the hello has no handler to run.
  EXPECT_EQ(
      s(env(6, "zuv.doc.transact", R"({"commands":[{"method":"zuv.meta.hello","params":{"protocol":1}}]})")),
      R"({"error":{"code":-32000,"data":{"detail":{},"explanation":"zuv.meta.hello is declared but not implemented yet in this build.","failed_index":0,"failed_method":"zuv.meta.hello","refusal":"unimplemented"},"message":"refused"},"id":6,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace zuv::api
