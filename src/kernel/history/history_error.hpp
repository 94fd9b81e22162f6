// HistoryError: why an object's history could not undo or redo an edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/history/kernel_op.hpp"

namespace zuv::kernel {

enum class HistoryErrorKind : std::uint8_t { NothingToUndo, NothingToRedo, InverseFailed, Diverged };

/// A failed undo or redo; `InverseFailed` carries the replayed operation's error.
class HistoryError {
 public:
  HistoryError(HistoryErrorKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  [[nodiscard]] static HistoryError inverse_failed(KernelOpError e) { return HistoryError(std::move(e)); }

  [[nodiscard]] HistoryErrorKind kind() const { return kind_; }
  /// The replayed operation's error, for `InverseFailed`.
  [[nodiscard]] const std::optional<KernelOpError>& op_error() const { return op_error_; }
  /// The fixed message, with the operation's message filled in for `InverseFailed`.
  [[nodiscard]] std::string message() const;
  /// The name, with the operation error's debug form in parentheses for `InverseFailed`.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const HistoryError&, const HistoryError&) = default;

 private:
  explicit HistoryError(KernelOpError e) : kind_(HistoryErrorKind::InverseFailed), op_error_(std::move(e)) {}
  HistoryErrorKind kind_;
  std::optional<KernelOpError> op_error_;
};

/// "NothingToUndo", "NothingToRedo", "InverseFailed", "Diverged" (an inverse that failed is named so,
/// not after the operation's error).
[[nodiscard]] std::string_view error_name(const HistoryError& e);
[[nodiscard]] inline std::string error_message(const HistoryError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const HistoryError& e) { return e.debug(); }

}  // namespace zuv::kernel
