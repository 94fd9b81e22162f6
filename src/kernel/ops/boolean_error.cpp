// The names and texts of a boolean's errors.
#include "kernel/ops/boolean_error.hpp"

#include "kernel/base/error.hpp"

namespace zuv::kernel::ops {

// Turns a boolean failure into text, as a sentence or as a variant name. Both come from one table
// indexed by the kind, except that the open-solid case is built in code to name its operand.
std::string_view debug_text(Operand o) { return o == Operand::A ? "A" : "B"; }

namespace {
// Rows must stay in the order of BooleanErrorKind, because the kind's numeric value is the index.
constexpr ErrorText kBooleanErrorTexts[] = {
    {"OperandNotSolid", "boolean operand {} is not watertight"},
    {"EmptyResult", "boolean result is empty"},
    {"SingularTransform", "operand transform is singular"},
    {"DegenerateContact", "operands touch degenerately; no manifold result exists"},
};
}  // namespace

std::string_view error_name(const BooleanError& e) { return kBooleanErrorTexts[static_cast<std::size_t>(e.kind)].name; }

std::string BooleanError::message() const {
  // Returns before the table lookup, whose text would still contain a bare {}.
  if (kind == BooleanErrorKind::OperandNotSolid) {
    std::string out = "boolean operand ";
    out += debug_text(which);
    out += " is not watertight";
    return out;
  }
  return std::string(kBooleanErrorTexts[static_cast<std::size_t>(kind)].message);
}

std::string BooleanError::debug() const {
  std::string out(error_name(*this));
  if (kind == BooleanErrorKind::OperandNotSolid) {
    out += " { which: ";
    out += debug_text(which);
    out += " }";
  }
  return out;
}

}  // namespace zuv::kernel::ops
