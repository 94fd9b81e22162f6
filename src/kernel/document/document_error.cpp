// DocumentError texts and names.
#include "kernel/document/document_error.hpp"

#include <utility>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

namespace {

// Fixed message of every variant without payload.
std::string_view fixed_message(DocErrorKind k) {
  // The texts are string literals, so the returned view stays valid for the whole run and needs no
  // owner. A kind belongs here only if its text needs no data from the error; message() handles
  // the others before it calls this function.
  switch (k) {
    case DocErrorKind::UnknownSketch: return "no such sketch in this document";
    case DocErrorKind::UnknownObject: return "no such object in this document";
    case DocErrorKind::DuplicateTag: return "a tag with that path already exists";
    case DocErrorKind::InvalidTagPath: return "tag path is empty or nested under itself";
    case DocErrorKind::UnknownScene: return "no such scene in this document";
    case DocErrorKind::DuplicateSceneName: return "a scene with that name already exists";
    case DocErrorKind::EmptySceneName: return "a scene name must not be empty";
    case DocErrorKind::InvalidSectionPlane: return "section plane normal must be unit length and finite";
    case DocErrorKind::UnknownFace: return "no such face in the target object";
    case DocErrorKind::UnknownMaterial: return "no such material in this document";
    case DocErrorKind::UnknownGroup: return "no such group in this document";
    case DocErrorKind::UnknownComponent: return "no such component definition in this document";
    case DocErrorKind::ComponentCycle: return "a component cannot contain itself, directly or through other components";
    case DocErrorKind::ComponentDepthExceeded: return "components are nested too deeply to place this instance";
    // The limit is spelled out inside the text and follows no constant, so a change of the
    // expansion budget has to be repeated here by hand.
    case DocErrorKind::ComponentExpansionExceeded: return "this would multiply past 1000000 rendered component parts";
    case DocErrorKind::UnknownInstance: return "no such instance in this document";
    case DocErrorKind::UnknownGuide: return "no such guide in this document";
    case DocErrorKind::UnknownAnnotation: return "no such annotation in this document";
    case DocErrorKind::DegenerateAnnotation:
      // Adjacent literals are joined with nothing between them, so the space that ends each piece
      // is what keeps the words apart: "non-positive " and "radius)" give "non-positive radius)".
      // The same holds for the other split texts below.
      return "annotation geometry is degenerate (non-finite value, coincident dimension anchors, or non-positive "
             "radius)";
    case DocErrorKind::MismatchedAnnotationKind: return "update_annotation cannot change an annotation's kind";
    case DocErrorKind::SketchGestureAlreadyOpen: return "a sketch gesture is already open";
    case DocErrorKind::SketchGestureNotOpen: return "no open sketch gesture for this sketch";
    case DocErrorKind::DegenerateGuide:
      return "guide geometry is degenerate (zero-length direction or non-finite coordinate)";
    case DocErrorKind::EmptyGroup: return "cannot group an empty selection";
    case DocErrorKind::EmptySelection: return "cannot transform an empty selection";
    case DocErrorKind::EmptyComponent: return "cannot make a component from an empty selection";
    case DocErrorKind::CannotExplodeReflected: return "cannot explode a mirrored instance (would invert winding)";
    case DocErrorKind::CannotExplodeNonUniformScale:
      // The dash in this text is not an ASCII character, so its byte length is greater than its
      // character count. Code that cuts or pads messages must not split it.
      return "cannot explode an instance with a live in-progress sketch through a non-uniformly-scaled pose — the "
             "sketch's curves cannot map exactly; even out the instance's scale first, or extrude/finish the sketch "
             "before exploding";
    case DocErrorKind::DuplicateMember: return "a node was listed twice in a group";
    case DocErrorKind::MixedParents: return "only sibling nodes (sharing one parent) can be grouped";
    case DocErrorKind::GroupedOperand:
      return "cannot combine, slice, or push-through an object inside a group — ungroup it first";
    case DocErrorKind::BooleanOperandHasInstance:
      return "cannot combine a component instance — explode it (or make it unique, then explode) first";
    case DocErrorKind::BooleanOperandEmpty: return "the selection contains no solids to combine";
    case DocErrorKind::NothingToUndo: return "nothing to undo";
    case DocErrorKind::NothingToRedo: return "nothing to redo";
    // Unlike InverseFailed, which wraps the error of the step that failed, this kind has no inner
    // error: the replay ran, but its result did not match the recorded state.
    case DocErrorKind::InverseDiverged: return "replayed op diverged from the recorded state (kernel bug)";
    case DocErrorKind::AmbiguousInstanceScale:
      return "cannot map a typed distance through a non-uniformly-scaled instance — the world length is ambiguous per "
             "axis; drag instead of typing, or unscale the instance";
    case DocErrorKind::LastDefinitionMember:
      return "cannot delete a component definition's last member — delete its instances instead";
    case DocErrorKind::UnexpectedGestureState:
      return "expected the just-closed sketch-drawing gesture at the top of the undo stack";
    case DocErrorKind::InvalidRescaleFactor: return "rescale factor must be a positive, finite number";
    // This text and the next two tell the user that the transaction was rolled back. They only
    // report it, so code that returns one of these kinds must have restored the document itself.
    case DocErrorKind::TransactionHistoryDisturbed:
      return "the undo stack was disturbed inside the transaction (an undo ran mid-bracket); the transaction was "
             "rolled back";
    case DocErrorKind::TransactionSessionUnbalanced:
      return "the transaction left the editing-session stack holding different frames than when it began (opened, "
             "closed, or swapped a session it shouldn't have); the transaction was rolled back";
    case DocErrorKind::TransactionGestureUnbalanced:
      return "the transaction left a sketch-drawing gesture open that it never closed (or closed one it never opened); "
             "the transaction was rolled back";
    case DocErrorKind::UnknownTag: return "no such tag is registered";
    case DocErrorKind::InvalidAttrName: return "attribute namespaces and keys must be non-empty";
    case DocErrorKind::NonFiniteAttrValue: return "attribute numbers must be finite (no NaN or infinity)";
    // As with the expansion limit, the depth is plain text here and must be kept equal to the one
    // the attribute check enforces.
    case DocErrorKind::AttrValueTooDeep: return "attribute value nests deeper than 64 levels";
    case DocErrorKind::UnknownAttr: return "no such attribute namespace or key on this target";
    case DocErrorKind::ReplaceMaterialReplayStale:
      return "a replace-material undo/redo target no longer resolves live (a later edit consumed it)";
    case DocErrorKind::DegenerateUvFrame:
      return "texture positioning frame is degenerate (non-finite, zero-length, or parallel gradients)";
    case DocErrorKind::ExplodeSessionOpen: return "an explode session is already open";
    case DocErrorKind::ExplodeSessionNotOpen: return "no explode session is open";
    case DocErrorKind::ExplodeSessionPoseUnsupported:
      return "instance pose is not a similarity with positive determinant (non-uniform scale or a mirror), which an "
             "explode session requires";
    case DocErrorKind::ExplodeSessionScope:
      return "not available while a component is open for editing: the operation would restructure the document or "
             "reach geometry outside the component being edited";
    case DocErrorKind::ExplodeSessionGroupedInstance:
      return "a placement of this component is inside a group; it opens in the in-context editing mode instead";
    case DocErrorKind::ExplodeSessionNestedGroup:
      return "cannot open a nested group for editing directly — enter its enclosing group first";
    // Ten kinds land here: the eight that is_wrapping() lists, InverseFailed and
    // BooleanOperandNotSolid. Because of this default, a compiler does not warn about a forgotten
    // case, so a new kind without payload must be added above by hand or its first message() call
    // ends in the failure below.
    default: break;
  }
  // No return follows, so this call must not come back to the function; otherwise it would end
  // without a value.
  invariant_failed("DocumentError variant has no fixed message");
}

}  // namespace

// Gives the enumerator's own spelling, as a literal that outlives the error. Both debug() and
// refusal_name() build on it, so renaming a string here changes what both of them report.
std::string_view error_name(DocErrorKind k) {
  // There is no default on purpose of coverage: every enumerator needs its own case, and compilers
  // that check enum switches can then point out a missing one.
  switch (k) {
    case DocErrorKind::UnknownSketch: return "UnknownSketch";
    case DocErrorKind::UnknownObject: return "UnknownObject";
    case DocErrorKind::DuplicateTag: return "DuplicateTag";
    case DocErrorKind::InvalidTagPath: return "InvalidTagPath";
    case DocErrorKind::UnknownScene: return "UnknownScene";
    case DocErrorKind::DuplicateSceneName: return "DuplicateSceneName";
    case DocErrorKind::EmptySceneName: return "EmptySceneName";
    case DocErrorKind::InvalidSectionPlane: return "InvalidSectionPlane";
    case DocErrorKind::UnknownFace: return "UnknownFace";
    case DocErrorKind::UnknownMaterial: return "UnknownMaterial";
    case DocErrorKind::UnknownGroup: return "UnknownGroup";
    case DocErrorKind::UnknownComponent: return "UnknownComponent";
    case DocErrorKind::ComponentCycle: return "ComponentCycle";
    case DocErrorKind::ComponentDepthExceeded: return "ComponentDepthExceeded";
    case DocErrorKind::ComponentExpansionExceeded: return "ComponentExpansionExceeded";
    case DocErrorKind::UnknownInstance: return "UnknownInstance";
    case DocErrorKind::UnknownGuide: return "UnknownGuide";
    case DocErrorKind::UnknownAnnotation: return "UnknownAnnotation";
    case DocErrorKind::DegenerateAnnotation: return "DegenerateAnnotation";
    case DocErrorKind::MismatchedAnnotationKind: return "MismatchedAnnotationKind";
    case DocErrorKind::SketchGestureAlreadyOpen: return "SketchGestureAlreadyOpen";
    case DocErrorKind::SketchGestureNotOpen: return "SketchGestureNotOpen";
    case DocErrorKind::DegenerateGuide: return "DegenerateGuide";
    case DocErrorKind::EmptyGroup: return "EmptyGroup";
    case DocErrorKind::EmptySelection: return "EmptySelection";
    case DocErrorKind::EmptyComponent: return "EmptyComponent";
    case DocErrorKind::CannotExplodeReflected: return "CannotExplodeReflected";
    case DocErrorKind::CannotExplodeNonUniformScale: return "CannotExplodeNonUniformScale";
    case DocErrorKind::DuplicateMember: return "DuplicateMember";
    case DocErrorKind::MixedParents: return "MixedParents";
    case DocErrorKind::GroupedOperand: return "GroupedOperand";
    case DocErrorKind::BooleanOperandHasInstance: return "BooleanOperandHasInstance";
    case DocErrorKind::BooleanOperandNotSolid: return "BooleanOperandNotSolid";
    case DocErrorKind::BooleanOperandEmpty: return "BooleanOperandEmpty";
    case DocErrorKind::Sketch: return "Sketch";
    case DocErrorKind::Extrude: return "Extrude";
    case DocErrorKind::FollowMe: return "FollowMe";
    case DocErrorKind::Boolean: return "Boolean";
    case DocErrorKind::Slice: return "Slice";
    case DocErrorKind::Transform: return "Transform";
    case DocErrorKind::Op: return "Op";
    case DocErrorKind::NothingToUndo: return "NothingToUndo";
    case DocErrorKind::NothingToRedo: return "NothingToRedo";
    case DocErrorKind::InverseFailed: return "InverseFailed";
    case DocErrorKind::InverseDiverged: return "InverseDiverged";
    case DocErrorKind::AmbiguousInstanceScale: return "AmbiguousInstanceScale";
    case DocErrorKind::LastDefinitionMember: return "LastDefinitionMember";
    case DocErrorKind::UnexpectedGestureState: return "UnexpectedGestureState";
    case DocErrorKind::InvalidRescaleFactor: return "InvalidRescaleFactor";
    case DocErrorKind::TransactionHistoryDisturbed: return "TransactionHistoryDisturbed";
    case DocErrorKind::TransactionSessionUnbalanced: return "TransactionSessionUnbalanced";
    case DocErrorKind::TransactionGestureUnbalanced: return "TransactionGestureUnbalanced";
    case DocErrorKind::UnknownTag: return "UnknownTag";
    case DocErrorKind::InvalidAttrName: return "InvalidAttrName";
    case DocErrorKind::NonFiniteAttrValue: return "NonFiniteAttrValue";
    case DocErrorKind::AttrValueTooDeep: return "AttrValueTooDeep";
    case DocErrorKind::UnknownAttr: return "UnknownAttr";
    case DocErrorKind::InvalidAxesFrame: return "InvalidAxesFrame";
    case DocErrorKind::ReplaceMaterialReplayStale: return "ReplaceMaterialReplayStale";
    case DocErrorKind::DegenerateUvFrame: return "DegenerateUvFrame";
    case DocErrorKind::ExplodeSessionOpen: return "ExplodeSessionOpen";
    case DocErrorKind::ExplodeSessionNotOpen: return "ExplodeSessionNotOpen";
    case DocErrorKind::ExplodeSessionPoseUnsupported: return "ExplodeSessionPoseUnsupported";
    case DocErrorKind::ExplodeSessionScope: return "ExplodeSessionScope";
    case DocErrorKind::ExplodeSessionGroupedInstance: return "ExplodeSessionGroupedInstance";
    case DocErrorKind::ExplodeSessionNestedGroup: return "ExplodeSessionNestedGroup";
  }
  // With a case for each enumerator, this is reached only by a value outside them, such as a bad
  // integer cast to DocErrorKind.
  invariant_failed("DocumentError variant out of range");
}

// Tells whether a kind speaks through its inner error. For these kinds message() is the inner
// message alone and refusal_name() is the inner name, and the constructor from a bare kind refuses
// them.
bool DocumentError::is_wrapping(DocErrorKind k) {
  switch (k) {
    case DocErrorKind::Sketch:
    case DocErrorKind::Extrude:
    case DocErrorKind::FollowMe:
    case DocErrorKind::Boolean:
    case DocErrorKind::Slice:
    case DocErrorKind::Transform:
    case DocErrorKind::Op:
    case DocErrorKind::InvalidAxesFrame: return true;
    // InverseFailed falls here although wrap() accepts it: it holds an inner error but keeps its
    // own name and puts its own words before the inner message. A new wrapping kind left out of
    // the list would be refused by wrap() and would have no text in message().
    default: return false;
  }
}

// Builds the kinds that need nothing but themselves. Together with wrap() and
// boolean_operand_not_solid() it splits the kinds into three groups without overlap, so each kind
// has one proper way to be built.
DocumentError::DocumentError(DocErrorKind kind) : kind_(kind) {
  // Stops an error that could not explain itself: without its payload a wrapping kind would give
  // an empty message, and BooleanOperandNotSolid would always blame the first selection.
  ZUV_INVARIANT(
      !is_wrapping(kind) && kind != DocErrorKind::InverseFailed && kind != DocErrorKind::BooleanOperandNotSolid,
      "DocumentError variant with a payload built without it");
}

// Stores the parts without checking that they suit the kind; the two factories below pass matching
// ones, each leaving the other's payload empty.
DocumentError::DocumentError(DocErrorKind kind, std::optional<InnerError> inner, std::optional<Operand> which)
    : kind_(kind), inner_(std::move(inner)), which_(which) {}

DocumentError DocumentError::boolean_operand_not_solid(Operand which) {
  return DocumentError(DocErrorKind::BooleanOperandNotSolid, std::nullopt, which);
}

// Callable only on a temporary or a moved error, so it chains onto a factory, as in wrap(kind,
// inner).far_from_origin(m). It returns by value, so the result does not refer to the temporary
// that dies at the end of the expression.
DocumentError DocumentError::far_from_origin(double magnitude) && {
  // The magnitude is extra data beside the kind: message(), debug() and refusal_name() give the
  // same result with or without it.
  far_magnitude_ = magnitude;
  // *this is an lvalue even in an rvalue-qualified method, so without the move the inner error's
  // strings would be copied.
  return std::move(*this);
}

DocumentError DocumentError::wrap(DocErrorKind kind, InnerError inner) {
  // InverseFailed is named separately because is_wrapping() is false for it.
  // BooleanOperandNotSolid is refused, since its payload is an operand and not an inner error.
  ZUV_INVARIANT(is_wrapping(kind) || kind == DocErrorKind::InverseFailed,
                "DocumentError::wrap of a variant that wraps nothing");
  return DocumentError(kind, std::move(inner), std::nullopt);
}

std::string_view refusal_name(const DocumentError& e) {
  // Looks through one level only: a Boolean error whose inner name is "X" gives "X", while
  // InverseFailed around the same inner error gives "InverseFailed". The view points into e in the
  // first case, so e must outlive it.
  if (DocumentError::is_wrapping(e.kind()) && e.inner()) return e.inner()->name;
  return error_name(e.kind());
}

std::string DocumentError::message() const {
  // The kinds with a payload must be answered before the last line, because fixed_message() has no
  // text for them. A missing inner error gives an empty string instead of being dereferenced.
  if (is_wrapping(kind_)) return inner_ ? inner_->message : std::string{};
  if (kind_ == DocErrorKind::InverseFailed)
    return "inverse op failed (kernel bug): " + (inner_ ? inner_->message : std::string{});
  // Any value but B, an empty one included, reads as the first selection; debug() makes the same
  // choice.
  if (kind_ == DocErrorKind::BooleanOperandNotSolid)
    return std::string("an object in the ") + (which_ == Operand::B ? "second" : "first") +
           " selection is not a watertight solid";
  return std::string(fixed_message(kind_));
}

// Gives the form for logs and tests of structure: the kind's name, then its payload if it has one.
// A Boolean error whose inner debug text is "X" becomes "Boolean(X)", and a plain kind such as
// EmptyGroup stays "EmptyGroup".
std::string DocumentError::debug() const {
  std::string out(error_name(kind_));
  if (kind_ == DocErrorKind::BooleanOperandNotSolid) {
    out += which_ == Operand::B ? " { which: B }" : " { which: A }";
  } else if (inner_) {
    // Tests the inner error and not the kind, so InverseFailed shows its cause here in the same
    // form as the wrapping kinds.
    out += "(" + inner_->debug + ")";
  }
  return out;
}

}  // namespace zuv::kernel
