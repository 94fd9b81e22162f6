// Every command's served params schema against what its handler reads. For each declared member,
// at every depth the schema spells out, params built from the declaration are varied in that
// member alone: leaving out a required one, and giving any one a value of a JSON type its schema
// does not admit, must be refused as invalid params (the reader's texts quote the member or the
// value); a value of the declared type for an optional one must be read; and an undeclared member
// beside the declared ones must be refused, with the reader's list of members equal to the
// declared one. The requests go through a Connection with the built-in handlers, as the binary
// sends them; each starts from the same small document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/api_helpers.hpp"
#include "api/envelope.hpp"
#include "api/params.hpp"
#include "api/registry.hpp"

namespace zuv::api::schema_agreement {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;
using testing::env;
using testing::send;

constexpr std::string_view kUndeclared = "undeclared_member";

/// Members a command serves otherwise than the rule, by design
/// (a JSON pointer into the params; it covers the members below it).
enum class Departure {
  Unread,      ///< the member is not read: any value, or none, is accepted
  AbsentNull,  ///< listed as required, yet a request without it is served as if it carried null
};

struct Exception {
  std::string_view method;
  std::string_view pointer;
  Departure departure;
};

constexpr Exception exceptions[] = {
    // The connection answers the hello itself: it reads only `protocol`; the client's name,
    // encodings and token are for the application.
    {"zuv.meta.hello", "/client", Departure::Unread},
    {"zuv.meta.hello", "/encodings", Departure::Unread},
    {"zuv.meta.hello", "/token", Departure::Unread},
    {"zuv.meta.hello", "/undeclared_member", Departure::Unread},
    // The connection answers the capabilities whatever params come.
    {"zuv.meta.capabilities", "/undeclared_member", Departure::Unread},
    // The connection attaches without reading params; `document` is declared for the application.
    {"zuv.doc.attach", "/document", Departure::Unread},
    {"zuv.doc.attach", "/undeclared_member", Departure::Unread},
    // A transaction and its steps are open objects: the runner skips keys it does not list.
    {"zuv.doc.transact", "/undeclared_member", Departure::Unread},
    {"zuv.doc.transact", "/commands/0/undeclared_member", Departure::Unread},
    {"zuv.material.paint", "/material", Departure::AbsentNull},
    {"zuv.material.set_default", "/material", Departure::AbsentNull},
};

/// Optional members of which a request gives exactly one form, which the schema cannot say:
/// the params are built with the first form, and a member of another form is checked with its own.
struct Choice {
  std::string_view method;
  std::vector<std::string_view> forms;  ///< JSON objects
};

const Choice choices[] = {
    {"zuv.entity.move", {R"({"translation":[1,0,0]})", R"({"from":[0,0,0],"to":[1,0,0]})"}},
    {"zuv.material.paint", {R"({"id":"obj_1"})", R"({"face":{"object":"obj_1","at":[0,0,0]}})"}},
    {"zuv.query.resolve",
     {R"({"point":[0,0,1]})", R"({"face":{"object":"obj_1","at":[0,0,0]}})", R"({"edge":"edg_1"})"}},
    {"zuv.view.camera", {R"({"view":"iso"})", R"({"camera":{"eye":[1,1,1],"target":[0,0,0]}})"}},
};

const Exception* exception_at(std::string_view method, std::string_view pointer) {
  for (const Exception& e : exceptions) {
    if (e.method != method || !pointer.starts_with(e.pointer)) continue;
    if (pointer.size() == e.pointer.size() || pointer[e.pointer.size()] == '/') return &e;
  }
  return nullptr;
}

std::vector<std::string> schema_types(const json& schema) {
  std::vector<std::string> out;
  if (const auto t = schema.find("type"); t != schema.end()) {
    if (t->is_string()) out.push_back(*t);
    for (const json& e : t->is_array() ? *t : json::array()) out.push_back(e);
  }
  return out;
}

bool admits(const json& schema, const json& value) {
  if (const auto alts = schema.find("oneOf"); alts != schema.end())
    return std::ranges::any_of(*alts, [&](const json& a) { return admits(a, value); });
  const std::vector<std::string> types = schema_types(schema);
  if (types.empty()) return true;
  return std::ranges::any_of(types, [&](const std::string& t) {
    return (t == "string" && value.is_string()) || (t == "number" && value.is_number()) ||
           (t == "integer" && value.is_number_integer()) || (t == "boolean" && value.is_boolean()) ||
           (t == "array" && value.is_array()) || (t == "object" && value.is_object()) ||
           (t == "null" && value.is_null());
  });
}

/// A value `schema` admits: a value by the member's name in `named` where the schema admits it (a
/// plane spec, a locator, ids of the document), else the first alternative of a choice, the first
/// enum value, the smallest allowed number, the required members of an object, a point for a
/// free value.
json sample(const json& schema, const std::string& name, const json& named) {
  if (const auto n = named.find(name); n != named.end() && admits(schema, *n) && !schema.contains("properties"))
    return *n;
  if (const auto alts = schema.find("oneOf"); alts != schema.end()) return sample(alts->front(), name, named);
  if (const auto values = schema.find("enum"); values != schema.end()) return values->front();
  const std::vector<std::string> types = schema_types(schema);
  const std::string type = types.empty() ? "" : types.front();
  if (type == "string") return "x";
  if (type == "number") return 1.5;
  if (type == "integer") return std::max<std::uint64_t>(schema.value("minimum", std::uint64_t{1}), 1);
  if (type == "boolean") return true;
  if (type == "array") {
    json out = json::array();
    const json items = schema.value("items", json::object());
    const std::uint64_t n = std::max<std::uint64_t>(schema.value("minItems", std::uint64_t{1}), 1);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(items.empty() ? json("x") : sample(items, name, named));
    return out;
  }
  if (type == "object") {
    json out = json::object();
    for (const json& r : schema.value("required", json::array()))
      out[r.get<std::string>()] = sample(schema["properties"][r.get<std::string>()], r, named);
    return out;
  }
  return {0, 0, 1};  // from, to, pivot, anchor, origin, position, direction, point, ...
}

/// Values of JSON types `schema` does not admit, each with the text the reader's message must
/// hold: a string of its own, else an integer of its own; and a fraction where only integers are
/// admitted. None for a free value.
std::vector<std::pair<json, std::string>> wrong_values(const json& schema, const std::string& pointer, int serial) {
  std::vector<std::pair<json, std::string>> out;
  const json text = "wrong at " + pointer;
  const int n = 90000 + serial;
  if (!admits(schema, text))
    out.emplace_back(text, text.dump());
  else if (!admits(schema, n))
    out.emplace_back(n, "`" + std::to_string(n) + "`");
  if (admits(schema, n) && !admits(schema, n + 0.5)) out.emplace_back(n + 0.5, json(n + 0.5).dump());
  return out;
}

/// One member the schema declares, at `pointer` in the params; `context` is params that hold the
/// object holding it (the declared params, with samples of the optional objects on the way).
struct Member {
  std::string pointer;
  std::string name;
  json schema;
  bool required = false;
  json context;
};

/// An object whose members the schema declares, at `pointer` in `context` ("" for the params).
struct Level {
  std::string pointer;
  json schema;
  json context;
};

/// The declared members of `schema`, the object at `at` in `context`, depth first, and the objects
/// that hold them: the properties of objects, of objects inside them and of the first element of
/// arrays of objects. Choices (oneOf) are not entered.
void collect(const json& schema, const std::string& at, const json& context, const json& named,
             std::vector<Member>& members, std::vector<Level>& levels) {
  if (const auto items = schema.find("items"); items != schema.end() && items->contains("properties")) {
    collect(*items, at + "/0", context, named, members, levels);
    return;
  }
  const auto props = schema.find("properties");
  if (props == schema.end()) return;
  levels.push_back({at, schema, context});
  const json required = schema.value("required", json::array());
  for (const auto& [name, sub] : props->items()) {
    const std::string pointer = at + "/" + name;
    members.push_back({pointer, name, sub, std::ranges::find(required, json(name)) != required.end(), context});
    json inner = context;
    if (!inner.contains(Pointer(pointer))) inner[Pointer(pointer)] = sample(sub, name, named);
    collect(sub, pointer, inner, named, members, levels);
  }
}

/// The field names an "unknown field" message lists after "expected", sorted.
std::vector<std::string> expected_fields(const std::string& message) {
  std::vector<std::string> out;
  const std::size_t from = message.find(", expected ");
  if (from == std::string::npos) return out;
  for (std::size_t open = message.find('`', from); open != std::string::npos;) {
    const std::size_t close = message.find('`', open + 1);
    if (close == std::string::npos) break;
    out.push_back(message.substr(open + 1, close - open - 1));
    open = message.find('`', close + 1);
  }
  std::ranges::sort(out);
  return out;
}

/// Whether `message` is one of the params reader's texts (after a transaction's "command N: "),
/// which quote the member or the value at fault; a handler's own texts name what they check.
bool reader_text(std::string_view message) {
  if (message.starts_with("command ")) message.remove_prefix(std::min(message.size(), message.find(": ") + 2));
  return message.starts_with("invalid type: ") || message.starts_with("invalid value: ") ||
         message.starts_with("missing field `") || message.starts_with("unknown field `");
}

enum class Fault { Missing, WrongType, Undeclared };

/// The reply to one request, as the checks see it.
struct Reply {
  bool invalid_params = false;
  std::string message;
  std::string text;
};

/// Sends every command that a profile grants its declared params, varied member by member, and
/// lists each disagreement between the declaration and the handler in words.
class Checker {
 public:
  Checker(Profile profile, const commands::HandlerTable& handlers) {
    conn_.set_profile(profile);
    conn_.use_handlers(handlers);
    send(conn_, doc_, host_, env(0, "zuv.meta.hello", R"({"protocol":1})"));
    send(conn_, doc_, host_, env(0, "zuv.doc.attach"));
    // A box standing alone and one inside a group: ids that resolve, so that members a handler
    // reads after looking an entity up are read too.
    const std::string box = make_box(0);
    const std::string grouped = make_box(3);
    group_ = call_fixture("zuv.group.create", {{"members", {grouped}}})["group"];
    fixture_ = doc_;
    named_ = {
        {"object", box},
        {"plane", {{"ground", true}}},
        {"face", {{"object", box}, {"at", {0.5, 0.5, 1}}}},
        {"edge", "edg_1"},
        {"method", "zuv.query.scene"},
        {"value", "v"},
        {"pose", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"camera", {{"eye", {4, 4, 4}}, {"target", {0, 0, 0}}}},
        {"paper", "a4"},
        {"path", {{"face", {{"object", box}, {"at", {0.5, 0.5, 1}}}}}},
        {"base_dir", {1, 0, 0}},
        {"plane_normal", {0, 0, 1}},
        {"end_angle", 3.0},
    };
  }

  /// Checks `method` against its served params schema.
  void check(const std::string& method, const json& schema) {
    ++commands_;
    const Choice* choice = nullptr;
    for (const Choice& c : choices)
      if (c.method == method) choice = &c;
    json base = sample(schema, "", named_);
    if (choice != nullptr) base.update(json::parse(choice->forms.front()));
    if (const Reply r = call(method, base); r.invalid_params) {
      fault(method, "", "params built from the declaration are refused: " + r.text);
      return;
    }
    std::vector<Member> members;
    std::vector<Level> levels;
    collect(schema, "", base, named_, members, levels);
    for (Member& m : members) {
      ++members_;
      if (choice != nullptr) in_own_form(*choice, m);
      const Pointer at(m.pointer);
      json with = m.context;
      if (!with.contains(at)) with[at] = sample(m.schema, m.name, named_);
      if (m.required) {
        json without = with;
        without[at.parent_pointer()].erase(m.name);
        expect_refused(method, m.pointer, Fault::Missing, without, "missing field `" + m.name + "`",
                       "declared required");
      } else if (const Reply r = call(method, with); r.invalid_params && !departs(method, m.pointer, Fault::Missing)) {
        fault(method, m.pointer,
              "declared optional, a value of its declared type " + with[at].dump() + " is refused: " + r.text);
      }
      const int serial = static_cast<int>(members_);
      for (const auto& [wrong, naming] : wrong_values(m.schema, m.pointer, serial)) {
        json bad = with;
        bad[at] = wrong;
        expect_refused(method, m.pointer, Fault::WrongType, bad, naming, "declared " + m.schema.dump());
      }
      // An element of a list of typed values.
      const json items = m.schema.value("items", json::object());
      if (!with[at].is_array() || with[at].empty() || items.contains("properties")) continue;
      for (const auto& [wrong, naming] : wrong_values(items, m.pointer + "/0", serial)) {
        json bad = with;
        bad[at][0] = wrong;
        expect_refused(method, m.pointer + "/0", Fault::WrongType, bad, naming, "declared " + m.schema.dump());
      }
    }
    // An undeclared member beside the declared ones of each object: refused, and the members the
    // reader names in its refusal are the declared ones.
    for (const Level& level : levels) {
      const std::string pointer = level.pointer + "/" + std::string(kUndeclared);
      json extra = level.context;
      extra[Pointer(pointer)] = 1;
      const Reply r = expect_refused(method, pointer, Fault::Undeclared, extra, "`" + std::string(kUndeclared) + "`",
                                     "not declared");
      if (!r.invalid_params || r.message.find("unknown field `") == std::string::npos) continue;
      std::vector<std::string> declared;
      for (const auto& [name, sub] : level.schema["properties"].items()) declared.push_back(name);
      if (const std::vector<std::string> read = expected_fields(r.message); read != declared)
        fault(method, pointer, "declared members " + json(declared).dump() + ", the reader's " + json(read).dump());
    }
  }

  [[nodiscard]] const std::vector<std::string>& faults() const { return faults_; }
  [[nodiscard]] std::size_t commands() const { return commands_; }
  [[nodiscard]] std::size_t members() const { return members_; }
  /// The exceptions some request came upon.
  [[nodiscard]] const std::vector<const Exception*>& used() const { return used_; }

 private:
  json call_fixture(const std::string& method, const json& params) {
    const json reply = json::parse(send(conn_, doc_, host_, env(1, method, params.dump())));
    EXPECT_TRUE(reply.contains("result")) << method << " " << reply.dump();
    const json result = reply.value("result", json::object());
    return result.contains("results") ? result["results"][0] : result;
  }

  std::string make_box(double x) {
    const json r = call_fixture("zuv.sketch.draw_rect",
                                {{"plane", {{"ground", true}}}, {"corner_a", {x, 0, 0}}, {"corner_b", {x + 1, 1, 0}}});
    return call_fixture("zuv.solid.extrude", {{"region", r["region_id"]}, {"distance", 1}})["object_id"];
  }

  /// Sends `method` with `params` to the fixture document. Entering and leaving an editing
  /// context must pair up within one transaction: each is sent beside its partner.
  Reply call(const std::string& method, const json& params) {
    doc_ = fixture_;
    std::string sent = method;
    json sent_params = params;
    if (method == "zuv.context.enter" || method == "zuv.context.exit") {
      sent = "zuv.doc.transact";
      const json enter = method == "zuv.context.enter" ? params : json{{"id", group_}};
      const json exit = method == "zuv.context.exit" ? params : json::object();
      sent_params = {
          {"commands",
           {{{"method", "zuv.context.enter"}, {"params", enter}}, {{"method", "zuv.context.exit"}, {"params", exit}}}}};
    }
    const json reply = json::parse(send(conn_, doc_, host_, env(1, sent, sent_params.dump())));
    Reply r;
    r.text = reply.dump();
    if (const auto e = reply.find("error"); e != reply.end()) {
      r.invalid_params = e->value("code", 0) == code::invalid_params;
      r.message = e->value("message", "");
    }
    return r;
  }

  /// Puts a member of a choice's form into params of that form alone.
  static void in_own_form(const Choice& choice, Member& m) {
    const std::string top = m.pointer.substr(1, m.pointer.find('/', 1) - 1);
    for (const std::string_view text : choice.forms) {
      const json form = json::parse(text);
      if (!form.contains(top)) continue;
      for (const std::string_view other : choice.forms) {
        const json keys = json::parse(other);
        for (auto k = keys.begin(); k != keys.end(); ++k) m.context.erase(k.key());
      }
      m.context.update(form);
      return;
    }
  }

  /// Whether `method` is declared to serve `fault` at `pointer` otherwise than the rule, noting
  /// the exception as used.
  bool departs(const std::string& method, const std::string& pointer, Fault f) {
    const Exception* e = exception_at(method, pointer);
    if (e == nullptr) return false;
    const bool applies =
        e->departure == Departure::Unread || (e->departure == Departure::AbsentNull && f == Fault::Missing);
    if (applies && std::ranges::find(used_, e) == used_.end()) used_.push_back(e);
    return applies;
  }

  /// `params` must be refused as invalid params; a text of the params reader must hold `naming`.
  /// Answers the reply.
  Reply expect_refused(const std::string& method, const std::string& pointer, Fault f, const json& params,
                       const std::string& naming, const std::string& declared) {
    const Reply r = call(method, params);
    if (r.invalid_params ? !reader_text(r.message) || r.message.find(naming) != std::string::npos
                         : departs(method, pointer, f))
      return r;
    fault(method, pointer, declared + ", yet " + params.dump() + " → " + r.text);
    return r;
  }

  void fault(const std::string& method, const std::string& pointer, const std::string& what) {
    faults_.push_back(method + " " + (pointer.empty() ? "(params)" : pointer) + ": " + what);
  }

  Connection conn_{"zuv-cli:test"};
  kernel::Document doc_;
  kernel::Document fixture_;
  testing::StubHost host_;
  std::string group_;
  json named_;
  std::vector<std::string> faults_;
  std::vector<const Exception*> used_;
  std::size_t commands_ = 0;
  std::size_t members_ = 0;
};

/// Checks every command `profile` serves in its capabilities.
void check_all(Checker& checker, Profile profile) {
  const json served = Registry::protocol_1().capabilities(profile);
  for (const json& record : served["commands"]) checker.check(record["name"], record["params"]);
}

TEST(SchemaAgreement, EveryHandlerReadsTheParamsItsCommandDeclares) {
  for (const Profile profile : {Profile::Core, Profile::App}) {
    SCOPED_TRACE(profile.text());
    Checker checker(profile, commands::handler_table());
    check_all(checker, profile);
    for (const std::string& f : checker.faults()) ADD_FAILURE() << f;
    EXPECT_EQ(checker.commands(), profile == Profile::Core ? 73u : 76u);
    // Every exception still departs as listed: a stale one would hide a later disagreement.
    for (const Exception& e : exceptions)
      EXPECT_NE(std::ranges::find(checker.used(), &e), checker.used().end())
          << e.method << " " << e.pointer << " no longer departs from its declaration";
    ::testing::Test::RecordProperty(std::string(profile.text()) + "_members", static_cast<int>(checker.members()));
  }
}

/// The params of a rename that disagrees with its declaration: `name` read as a boolean, and a
/// member `weight` the declaration does not have.
struct MisreadRename {
  std::string id;
  std::optional<bool> name;
  std::optional<double> weight;
  static constexpr std::string_view record_name = "MisreadRename";
  static constexpr auto fields() {
    return std::tuple{params::field("id", &MisreadRename::id), params::field("name", &MisreadRename::name),
                      params::field("weight", &MisreadRename::weight)};
  }
};

// The check itself finds handlers that read other members than their commands declare.
TEST(SchemaAgreement, FindsHandlersThatDisagreeWithTheirDeclarations) {
  commands::HandlerTable table;
  commands::register_all(table);
  table.set("zuv.entity.rename", [](commands::Ctx& ctx, const json& p) -> CmdResult {
    if (auto r = params::read_params<MisreadRename>(p, ctx.repeated_keys); !r) return std::unexpected(r.error());
    return json::object();
  });
  // Checks that `id` is there, and reads nothing else.
  table.set("zuv.entity.delete", [](commands::Ctx&, const json& p) -> CmdResult {
    if (!p.contains("id")) return std::unexpected(CmdError::invalid_params("missing field `id`"));
    return json::object();
  });
  Checker checker(Profile::Core, table);
  check_all(checker, Profile::Core);
  std::vector<std::string> found;
  for (const std::string& f : checker.faults())
    if (f.starts_with("zuv.entity.")) found.push_back(f.substr(0, f.find(':')));
  EXPECT_EQ(found, (std::vector<std::string>{"zuv.entity.delete /id", "zuv.entity.delete /undeclared_member",
                                             "zuv.entity.rename /name", "zuv.entity.rename /undeclared_member"}))
      << json(checker.faults()).dump(1);
}

}  // namespace
}  // namespace zuv::api::schema_agreement
