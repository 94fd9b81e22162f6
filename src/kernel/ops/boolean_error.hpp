// Why a boolean produced nothing: one variant per cause, and the operand the open-solid one names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv::kernel::ops {

/// A side of a boolean: the first operand (A) or the second (B).
enum class Operand : std::uint8_t { A, B };
/// "A" or "B".
std::string_view debug_text(Operand o);

/// The variants of `BooleanError`, in their fixed order.
enum class BooleanErrorKind : std::uint8_t { OperandNotSolid, EmptyResult, SingularTransform, DegenerateContact };

/// Why a boolean produced nothing. Only `OperandNotSolid` carries data: which operand is open.
struct BooleanError {
  BooleanErrorKind kind;
  Operand which = Operand::A;

  BooleanError(BooleanErrorKind k) : kind(k) {}  // NOLINT: implicit, `return BooleanErrorKind::EmptyResult;`
  [[nodiscard]] static BooleanError operand_not_solid(Operand which) {
    BooleanError e(BooleanErrorKind::OperandNotSolid);
    e.which = which;
    return e;
  }
  /// "boolean operand A is not watertight", "boolean result is empty", ...
  [[nodiscard]] std::string message() const;
  /// The variant name; "OperandNotSolid { which: B }" for the data variant.
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const BooleanError&, const BooleanError&) = default;
};
/// The variant's name, e.g. "EmptyResult".
[[nodiscard]] std::string_view error_name(const BooleanError& e);
[[nodiscard]] inline std::string error_message(const BooleanError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const BooleanError& e) { return e.debug(); }

}  // namespace zuv::kernel::ops

namespace zuv::kernel::boolean {

using ops::BooleanError;

}  // namespace zuv::kernel::boolean
