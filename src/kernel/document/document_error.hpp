// DocumentError: the error of every document operation, undo, redo and transaction check.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::kernel {

/// The variants of `DocumentError`, in their fixed order (the index is part of the format of
/// refusals and of the protocol's inventories).
enum class DocErrorKind : std::uint8_t {
  UnknownSketch,
  UnknownObject,
  DuplicateTag,
  InvalidTagPath,
  UnknownScene,
  DuplicateSceneName,
  EmptySceneName,
  InvalidSectionPlane,
  UnknownFace,
  UnknownMaterial,
  UnknownGroup,
  UnknownComponent,
  ComponentCycle,
  ComponentDepthExceeded,
  ComponentExpansionExceeded,
  UnknownInstance,
  UnknownGuide,
  UnknownAnnotation,
  DegenerateAnnotation,
  MismatchedAnnotationKind,
  SketchGestureAlreadyOpen,
  SketchGestureNotOpen,
  DegenerateGuide,
  EmptyGroup,
  EmptySelection,
  EmptyComponent,
  CannotExplodeReflected,
  CannotExplodeNonUniformScale,
  DuplicateMember,
  MixedParents,
  GroupedOperand,
  BooleanOperandHasInstance,
  BooleanOperandNotSolid,
  BooleanOperandEmpty,
  Sketch,
  Extrude,
  FollowMe,
  Boolean,
  Slice,
  Transform,
  Op,
  NothingToUndo,
  NothingToRedo,
  InverseFailed,
  InverseDiverged,
  AmbiguousInstanceScale,
  LastDefinitionMember,
  UnexpectedGestureState,
  InvalidRescaleFactor,
  TransactionHistoryDisturbed,
  TransactionSessionUnbalanced,
  TransactionGestureUnbalanced,
  UnknownTag,
  InvalidAttrName,
  NonFiniteAttrValue,
  AttrValueTooDeep,
  UnknownAttr,
  InvalidAxesFrame,
  ReplaceMaterialReplayStale,
  DegenerateUvFrame,
  ExplodeSessionOpen,
  ExplodeSessionNotOpen,
  ExplodeSessionPoseUnsupported,
  ExplodeSessionScope,
  ExplodeSessionGroupedInstance,
  ExplodeSessionNestedGroup
};

/// Number of `DocErrorKind` variants.
inline constexpr std::size_t kDocErrorKindCount = 66;

/// Which selection of a two-operand edit an error is about.
enum class Operand : std::uint8_t { A, B };

/// An error of the geometry kernel or of an object's kernel history, held inside a
/// `DocumentError` with its texts unchanged.
struct InnerError {
  std::string type;     ///< the inner error type, e.g. "SketchError"
  std::string name;     ///< the innermost variant's name, e.g. "RestoreConflicts" (also for an error
                        ///< that wraps another: a refusal code is made from it as it stands)
  std::string message;  ///< the inner error's message, unchanged
  std::string debug;    ///< the inner error's debug form
  friend bool operator==(const InnerError&, const InnerError&) = default;
};

/// An error type that can be wrapped: it has the kernel's `error_name(e)` / `error_message(e)`
/// (kernel/base/error.hpp), the name being the innermost variant's for an error that wraps another.
template <class E>
concept WrappableError = requires(const E& e) {
  { error_name(e) } -> std::convertible_to<std::string_view>;
  { error_message(e) } -> std::convertible_to<std::string_view>;
};

/// Builds the `InnerError` of a wrappable error; its debug form is the error's own debug text
/// when it has one, otherwise its variant name.
template <WrappableError E>
[[nodiscard]] InnerError make_inner(const E& e, std::string_view type) {
  InnerError in{std::string(type),
                std::string(std::string_view(error_name(e))),
                std::string(std::string_view(error_message(e))),
                {}};
  if constexpr (requires { error_debug(e); })
    in.debug = std::string(error_debug(e));
  else if constexpr (requires { e.debug(); })
    in.debug = std::string(e.debug());
  else if constexpr (requires { debug(e); })
    in.debug = std::string(debug(e));
  else
    in.debug = in.name;
  return in;
}

/// The error of the document model: a variant, plus the wrapped error for the eight wrapping
/// variants (Sketch, Extrude, FollowMe, Boolean, Slice, Transform, Op, InvalidAxesFrame) and for
/// `InverseFailed`, and the operand for `BooleanOperandNotSolid`. A plain, copyable value.
class DocumentError {
 public:
  /// A variant without payload. Passing a payload variant here is a caller bug and stops the program.
  DocumentError(DocErrorKind kind);  // NOLINT: implicit on purpose, `return DocErrorKind::UnknownSketch;`

  [[nodiscard]] static DocumentError boolean_operand_not_solid(Operand which);
  /// A wrapping variant (or `InverseFailed`) holding `inner`.
  [[nodiscard]] static DocumentError wrap(DocErrorKind kind, InnerError inner);
  template <WrappableError E>
  [[nodiscard]] static DocumentError wrap(DocErrorKind kind, const E& e, std::string_view type = {}) {
    return wrap(kind, make_inner(e, type));
  }
  template <WrappableError E>
  [[nodiscard]] static DocumentError sketch(const E& e) {
    return wrap(DocErrorKind::Sketch, e, "SketchError");
  }
  template <WrappableError E>
  [[nodiscard]] static DocumentError extrude(const E& e) {
    return wrap(DocErrorKind::Extrude, e, "ExtrudeError");
  }
  template <WrappableError E>
  [[nodiscard]] static DocumentError transform(const E& e) {
    return wrap(DocErrorKind::Transform, e, "TransformError");
  }
  template <WrappableError E>
  [[nodiscard]] static DocumentError op(const E& e) {
    return wrap(DocErrorKind::Op, e, "KernelOpError");
  }
  template <WrappableError E>
  [[nodiscard]] static DocumentError inverse_failed(const E& e) {
    return wrap(DocErrorKind::InverseFailed, e, "KernelOpError");
  }

  /// The variant; its own name, e.g. "UnknownSketch" or "Extrude", is `error_name(kind())`.
  [[nodiscard]] DocErrorKind kind() const { return kind_; }
  /// The display text: the fixed message, or the inner message unchanged for wrapping variants.
  [[nodiscard]] std::string message() const;
  /// The debug text: the variant name, the inner debug form in parentheses for wrapping variants
  /// and `InverseFailed`, and `BooleanOperandNotSolid { which: A }` for the operand variant.
  [[nodiscard]] std::string debug() const;
  [[nodiscard]] const std::optional<InnerError>& inner() const { return inner_; }
  [[nodiscard]] std::optional<Operand> which() const { return which_; }
  /// The same error, noted as met by an operation on geometry whose coordinates reach
  /// `magnitude`, so far from the origin that they round by more than the kernel's point
  /// tolerance: a refusal made from it can say that the operation's precision there may be what
  /// stood in the way. Code, message and debug text stay as they are.
  [[nodiscard]] DocumentError far_from_origin(double magnitude) &&;
  /// That magnitude, or 0 for an error not so noted.
  [[nodiscard]] double far_magnitude() const { return far_magnitude_; }
  /// True for the eight variants that show the inner message unchanged.
  [[nodiscard]] static bool is_wrapping(DocErrorKind kind);

  friend bool operator==(const DocumentError&, const DocumentError&) = default;

 private:
  DocumentError(DocErrorKind kind, std::optional<InnerError> inner, std::optional<Operand> which);
  DocErrorKind kind_;
  std::optional<InnerError> inner_;
  std::optional<Operand> which_;
  double far_magnitude_ = 0.0;
};

/// Name of a variant, e.g. "UnknownSketch".
[[nodiscard]] std::string_view error_name(DocErrorKind kind);
/// The name a refusal code is made from: the inner error's variant name for the eight wrapping
/// variants (e.g. "RestoreConflicts" for a `Sketch` error), otherwise the variant's own name (also
/// "InverseFailed", which keeps its own). The variant's own name is `error_name(e.kind())`.
[[nodiscard]] std::string_view refusal_name(const DocumentError& e);
/// The message and debug look-ups of every kernel error. `error_message` returns an owning string
/// here, as the message of a wrapped or operand variant is composed.
[[nodiscard]] inline std::string error_message(const DocumentError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const DocumentError& e) { return e.debug(); }

}  // namespace zuv::kernel
