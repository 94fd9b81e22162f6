// Command registry of protocol 1: the declaration of every command and the profiles that grant
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::api {

/// How a command may be run. Served to clients as its text ("model_mutating", ...).
enum class CommandClass : std::uint8_t {
  model_mutating,  ///< edits the model; runs inside a transaction (alone: a transaction of one
                   ///< command)
  read_only,       ///< only reads; runs directly
  solitary,        ///< runs directly and never together with other commands in one transaction
};

/// The wire text of a class: "model_mutating", "read_only" or "solitary".
[[nodiscard]] std::string_view class_text(CommandClass c) noexcept;

/// The set of commands a connection may call.
/// Usage: `Profile p = Profile::Core; Profile::grants(p, "zuv.view.camera")`.
class Profile {
 public:
  enum Value : std::uint8_t { Core, App };

  constexpr Profile(Value v) noexcept : value_(v) {}  // NOLINT: implicit on purpose (Profile p = Profile::App)
  [[nodiscard]] constexpr Value value() const noexcept { return value_; }
  friend constexpr bool operator==(Profile, Profile) noexcept = default;

  /// "core" or "app".
  [[nodiscard]] std::string_view text() const noexcept;
  /// The profile whose text is exactly `text`, or nothing.
  [[nodiscard]] static std::optional<Profile> from_text(std::string_view text) noexcept;

  /// Whether `profile` grants `method`. Answers for any text; does not consult a registry.
  /// App grants everything; Core grants everything except names that begin with "zuv.view."
  /// other than "zuv.view.line_drawing" and "zuv.view.snapshot".
  [[nodiscard]] static bool grants(Profile profile, std::string_view method) noexcept;

 private:
  Value value_;
};

/// One command's declaration. Every declaration owns its two schema values.
/// Schemas are JSON Schema (draft-07) documents served to clients as descriptions; object keys are
/// kept sorted as on the wire, while "required", "enum" and "oneOf" keep their declared order.
struct CommandDecl {
  std::vector<std::string> refusals;  ///< refusal codes in served order; may be empty
  nlohmann::json params;              ///< JSON Schema of the params
  nlohmann::json result;              ///< JSON Schema of the result
  std::string name;                   ///< the method name, e.g. "zuv.entity.move"
  std::string summary;                ///< one-line description
  std::uint32_t version = 1;
  bool implemented = false;       ///< served to clients; dispatch does not consult it
  bool mutates_document = false;  ///< whether a successful run changes the document (file front end saves back)
  CommandClass command_class = CommandClass::model_mutating;

  friend bool operator==(const CommandDecl&, const CommandDecl&) = default;
};

/// The default params/result schema: a fresh {"type":"object"} at each call.
[[nodiscard]] nlohmann::json obj();

/// Byte-wise ascending order of method names (unsigned bytes; a proper prefix sorts first).
struct MethodOrder {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept;
};

/// The declaration table of protocol 1, keyed by method name. Immutable once built; each owner
/// (a connection, the MCP server) builds its own with `Registry::protocol_1()`.
class Registry {
 public:
  using Map = std::map<std::string, CommandDecl, MethodOrder>;
  using const_iterator = Map::const_iterator;

  /// Builds the complete protocol-1 table (76 commands). Cannot fail.
  [[nodiscard]] static Registry protocol_1();

  /// The declaration under exactly `method` (byte for byte, whole name), or nullptr.
  [[nodiscard]] const CommandDecl* get(std::string_view method) const;

  /// Iteration in ascending byte order of names; elements are (name, CommandDecl) pairs.
  [[nodiscard]] const_iterator begin() const noexcept { return decls_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return decls_.end(); }
  [[nodiscard]] std::size_t size() const noexcept { return decls_.size(); }

  /// The result of `zuv.meta.capabilities` for `profile`: {"commands":[record, ...]} with one
  /// record per granted declaration, in ascending name order (see `command_record`).
  [[nodiscard]] nlohmann::json capabilities(Profile profile) const;

  /// First construction step for one command: a declaration with the defaults (refusals
  /// ["unimplemented"], schemas `obj()`, version 1, not implemented, mutates_document exactly
  /// when the class is model_mutating). A name already present is replaced whole.
  void declare(std::string_view name, CommandClass command_class, std::string_view summary);

 private:
  /// The declaration under `name`, which must have been declared (aborts with "declared above").
  CommandDecl& declared(std::string_view name);

  Map decls_;
};

/// One capabilities record of a declaration: an object with keys class, implemented, name,
/// params, refusals, result, summary, version.
[[nodiscard]] nlohmann::json command_record(const CommandDecl& decl);

}  // namespace zuv::api
