// Refusals (the typed "no" of a command) and CmdError, what a command handler returns instead of a result.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zuv::kernel {
class DocumentError;
}

namespace zuv::api {

using Json = nlohmann::json;

/// The edit a grouped operand stood in the way of: the document error does not say which, and
/// the refusal names it.
enum class GroupedEdit : std::uint8_t { combine, slice, push_through, follow_me };

/// A refusal: a snake_case code, an explanation for the user and a detail object for the client.
struct Refusal {
  std::string refusal;
  std::string explanation;
  Json detail = Json::object();

  /// A refusal with an empty-object detail.
  static Refusal api(std::string code, std::string explanation);
  /// The same refusal with its detail replaced.
  [[nodiscard]] Refusal with_detail(Json new_detail) &&;
  [[nodiscard]] Refusal with_detail(Json new_detail) const&;
  /// The refusal data object of a -32000 reply:
  /// {detail, explanation, failed_index, failed_method, refusal}.
  Json into_data(std::uint64_t failed_index, std::string_view failed_method) const;

  /// The one conversion of a document error (and the kernel error it wraps) into a refusal.
  static Refusal from_document_error(const kernel::DocumentError& error);
  /// The same conversion for an edit whose operand may sit in a group: `grouped_operand` then
  /// names `edit` in its explanation.
  static Refusal from_document_error(const kernel::DocumentError& error, GroupedEdit edit);
  /// The core of that conversion: `name` is the CamelCase variant name of the error chosen (wrapped
  /// errors looked through), `display` the document error's display text, used when the catalogue has
  /// no sentence for the name.
  static Refusal from_error_name(std::string_view name, std::string_view display);
  bool operator==(const Refusal&) const = default;
};

/// The catalogue sentence for a CamelCase variant name, or an empty view when it has none.
std::string_view catalogue_explanation(std::string_view name);
/// The sentence for a CamelCase variant name met by an operation on geometry so far from the
/// origin that its coordinates round by more than the kernel's point tolerance, or an empty view
/// when that distance changes nothing about the refusal.
std::string_view far_catalogue_explanation(std::string_view name);

/// The explanation of `grouped_operand` for `edit`, naming what was refused.
std::string_view grouped_operand_explanation(GroupedEdit edit);

/// The error of a command handler.
struct CmdError {
  enum class Kind { InvalidParams, Refused, Internal };
  Kind kind = Kind::Internal;
  std::string message;  ///< InvalidParams and Internal.
  Refusal refusal;      ///< Refused.

  static CmdError invalid_params(std::string message) { return CmdError{Kind::InvalidParams, std::move(message), {}}; }
  static CmdError refused(Refusal r) { return CmdError{Kind::Refused, {}, std::move(r)}; }
  static CmdError internal(std::string message) { return CmdError{Kind::Internal, std::move(message), {}}; }
  static CmdError from_document_error(const kernel::DocumentError& e) {
    return refused(Refusal::from_document_error(e));
  }
  static CmdError from_document_error(const kernel::DocumentError& e, GroupedEdit edit) {
    return refused(Refusal::from_document_error(e, edit));
  }

  bool is_invalid_params() const { return kind == Kind::InvalidParams; }
  bool is_refused() const { return kind == Kind::Refused; }
  bool operator==(const CmdError&) const = default;
};

/// The result of a command handler.
using CmdResult = std::expected<Json, CmdError>;

/// Shorthand for `std::unexpected(CmdError::...)` in handlers.
inline std::unexpected<CmdError> params_error(std::string message) {
  return std::unexpected(CmdError::invalid_params(std::move(message)));
}
inline std::unexpected<CmdError> refuse(Refusal r) { return std::unexpected(CmdError::refused(std::move(r))); }
inline std::unexpected<CmdError> doc_refusal(const kernel::DocumentError& e) {
  return std::unexpected(CmdError::from_document_error(e));
}
inline std::unexpected<CmdError> doc_refusal(const kernel::DocumentError& e, GroupedEdit edit) {
  return std::unexpected(CmdError::from_document_error(e, edit));
}
inline std::unexpected<CmdError> internal_error(std::string message) {
  return std::unexpected(CmdError::internal(std::move(message)));
}

}  // namespace zuv::api
