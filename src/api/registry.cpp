// Command registry of protocol 1: construction from the declaration data, lookup and profile
// grants.
#include "api/registry.hpp"

#include <algorithm>
#include <cstring>

#include "api/decls/commands.hpp"
#include "kernel/base/error.hpp"

namespace zuv::api {
namespace {

/// One command as the declaration data gives it.
struct DeclData {
  std::string name;
  // Held as the enum, so a misspelled class is caught while the data is being read and not when a
  // command is looked up.
  CommandClass command_class;
  std::string summary;
  std::vector<std::string> refusals;
  nlohmann::json params;
  nlohmann::json result;
};

// The inverse of class_text: both must use the same three spellings, or a class read here would be
// reported under another name.
CommandClass class_from_text(std::string_view text) {
  if (text == "model_mutating") return CommandClass::model_mutating;
  if (text == "read_only") return CommandClass::read_only;
  if (text == "solitary") return CommandClass::solitary;
  kernel::invariant_failed("declaration data names an unknown command class");
}

/// The declaration data, built once per process; every registry copies from it.
const std::vector<DeclData>& decl_data() {
  // Initialising a function-local static is thread-safe, so concurrent first calls still run the
  // lambda once.
  static const std::vector<DeclData> data = [] {
    const auto doc = decls::commands();
    ZUV_INVARIANT(doc.is_array(), "declaration data is a JSON array");
    std::vector<DeclData> out;
    out.reserve(doc.size());
    for (const auto& e : doc) {
      // Checks only that the keys exist; a value of the wrong type makes the get calls below
      // throw.
      ZUV_INVARIANT(e.is_object() && e.contains("name") && e.contains("class") && e.contains("summary") &&
                        e.contains("refusals") && e.contains("params") && e.contains("result"),
                    "declaration data entry has name, class, summary, refusals, params, result");
      DeclData d;
      d.name = e.at("name").get<std::string>();
      d.command_class = class_from_text(e.at("class").get<std::string>());
      d.summary = e.at("summary").get<std::string>();
      d.refusals = e.at("refusals").get<std::vector<std::string>>();
      d.params = e.at("params");
      d.result = e.at("result");
      out.push_back(std::move(d));
    }
    return out;
  }();
  return data;
}

// The commands the connection answers itself before any handler exists: implemented, refusing
// nothing.
constexpr std::string_view connection_commands[] = {"zuv.meta.hello", "zuv.meta.capabilities", "zuv.doc.attach"};

// Solitary commands whose successful run changes the document. `zuv.doc.import` merges the
// imported file into the document and records an undo entry, so it belongs here too: otherwise
// the file front end would report success and drop the import.
constexpr std::string_view solitary_mutators[] = {"zuv.history.undo", "zuv.history.redo", "zuv.doc.new", "zuv.doc.open",
                                                  "zuv.doc.import"};

}  // namespace

std::string_view class_text(CommandClass c) noexcept {
  switch (c) {
    case CommandClass::model_mutating: return "model_mutating";
    case CommandClass::read_only: return "read_only";
    case CommandClass::solitary: return "solitary";
  }
  // Reached only by a value outside the enumerators.
  return "model_mutating";
}

std::string_view Profile::text() const noexcept { return value_ == App ? "app" : "core"; }

std::optional<Profile> Profile::from_text(std::string_view text) noexcept {
  if (text == "core") return Profile{Core};
  if (text == "app") return Profile{App};
  return std::nullopt;
}

// The core profile gets everything outside "zuv.view." plus the two view methods named here. Only
// the text is judged, so an unknown method can be granted too; Registry::get tells whether it
// exists.
bool Profile::grants(Profile profile, std::string_view method) noexcept {
  if (profile.value() == App) return true;
  if (method == "zuv.view.line_drawing" || method == "zuv.view.snapshot") return true;
  constexpr std::string_view view_prefix = "zuv.view.";
  // A shorter name cannot carry the prefix: "zuv.view" has 8 characters, the prefix 9.
  if (method.size() < view_prefix.size()) return true;
  return method.substr(0, view_prefix.size()) != view_prefix;
}

nlohmann::json obj() { return nlohmann::json{{"type", "object"}}; }

// Orders by bytes, then by length: "zuv.doc" comes before "zuv.doc.new", as their first 7 bytes
// agree. Equal names give false both ways, as a strict ordering must.
bool MethodOrder::operator()(std::string_view a, std::string_view b) const noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);  // memcmp compares unsigned bytes
  return c < 0 || (c == 0 && a.size() < b.size());
}

// Starts a command as unimplemented, with plain object schemas; protocol_1 then overwrites these
// defaults.
void Registry::declare(std::string_view name, CommandClass command_class, std::string_view summary) {
  CommandDecl d;
  d.refusals = {"unimplemented"};
  d.params = obj();
  d.result = obj();
  d.name = std::string(name);
  d.summary = std::string(summary);
  d.version = 1;
  d.implemented = false;
  d.mutates_document = command_class == CommandClass::model_mutating;
  d.command_class = command_class;
  // Declaring a name again replaces the earlier entry.
  decls_.insert_or_assign(std::string(name), std::move(d));
}

// For names that must already exist; use get for a method that may be unknown.
CommandDecl& Registry::declared(std::string_view name) {
  const auto it = decls_.find(name);
  ZUV_INVARIANT(it != decls_.end(), "declared above");
  return it->second;
}

// The first pass must finish before any call to declared, which fails on a missing name. So each
// connection command and solitary mutator needs an entry in the declaration data.
Registry Registry::protocol_1() {
  const auto& data = decl_data();
  Registry reg;
  // Pass one: every command with its defaults.
  for (const auto& d : data) reg.declare(d.name, d.command_class, d.summary);
  for (const auto name : connection_commands) {
    auto& decl = reg.declared(name);
    decl.implemented = true;
    decl.refusals.clear();
  }
  // Pass two: schemas, refusal inventories and the implemented mark.
  for (const auto& d : data) {
    auto& decl = reg.declared(d.name);
    decl.params = d.params;
    decl.result = d.result;
    decl.summary = d.summary;
    // Connection commands take their schemas from the data but keep the empty refusal list set
    // above, even if the data lists refusals.
    if (std::ranges::find(connection_commands, std::string_view(d.name)) == std::end(connection_commands)) {
      decl.refusals = d.refusals;
      decl.implemented = true;
    }
  }
  // declare sets this flag only for model_mutating, so solitary commands that change the document
  // are marked by name.
  for (const auto name : solitary_mutators) reg.declared(name).mutates_document = true;
  return reg;
}

// Returns null for an unknown method; otherwise the pointer refers into this registry and must not
// outlive it.
const CommandDecl* Registry::get(std::string_view method) const {
  const auto it = decls_.find(method);
  return it == decls_.end() ? nullptr : &it->second;
}

// mutates_document is left out, so clients see only the class.
nlohmann::json command_record(const CommandDecl& decl) {
  return nlohmann::json{
      {"class", class_text(decl.command_class)},
      {"implemented", decl.implemented},
      {"name", decl.name},
      {"params", decl.params},
      {"refusals", decl.refusals},
      {"result", decl.result},
      {"summary", decl.summary},
      {"version", decl.version},
  };
}

nlohmann::json Registry::capabilities(Profile profile) const {
  // Starts as an array, so a profile granted nothing would yield [] and not null.
  auto commands = nlohmann::json::array();
  for (const auto& [name, decl] : decls_)
    if (Profile::grants(profile, decl.name)) commands.push_back(command_record(decl));
  return nlohmann::json{{"commands", std::move(commands)}};
}

}  // namespace zuv::api
