// Refusals: building them, writing their data object, and the explanation catalogue of error variants.
#include "api/refusal.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "kernel/base/error.hpp"

namespace zuv::api {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Each use joins the noun into the sentence by literal concatenation, so both arguments must be
// string literals, and the finished text is one constant that the constexpr table can point at.
// With "UnknownPathEdge" and "path line" the sentence starts "That path line is no longer there".
// The noun follows "That" and is then called "it", so it has to be a singular without an article.
// Names that need other advice, such as UnknownMaterial and UnknownTag, have their rows written
// out in full.
#define ZUV_GONE(name, noun) \
  Entry { name, "That " noun " is no longer there — the model changed since it was picked. Click it again." }

// One sentence on what went wrong in the user's terms, one on what to do. Sorted by name.
constexpr auto kCatalogue = std::to_array<Entry>({
    {"AmbiguousInstanceScale",
     "That component instance is stretched differently along different directions, so the size can't be read "
     "unambiguously. Reset its scale or make it unique first."},
    {"AttrValueTooDeep", "That attribute value is nested too deeply to store. Flatten the value and try again."},
    {"BooleanOperandEmpty",
     "One of the selections holds no solid to combine. Select at least one object on each side."},
    {"BooleanOperandHasInstance",
     "Component instances can't be combined directly. Explode the instance or make it unique first, then try "
     "again."},
    {"BooleanOperandNotSolid",
     "Combining needs watertight solids, and one of the selections holds an object that isn't. Check each "
     "object's solid status in the Object Info panel."},
    {"BoundaryEdge",
     "That edge borders only one face, so there is nothing on its other side to work with. Pick an edge between "
     "two faces."},
    {"CannotExplodeNonUniformScale",
     "That instance is stretched unevenly, so its parts can't be released as they are. Reset its scale, then "
     "explode it."},
    {"CannotExplodeReflected",
     "That instance is mirrored, and mirrored parts can't be baked into solids. Un-mirror the instance, then "
     "explode it."},
    {"ComponentCycle", "That would place a component inside itself. Choose a different component to place here."},
    {"ComponentDepthExceeded",
     "That would nest components deeper than Zuv supports. Flatten one of the levels — explode an instance, or "
     "make it unique — before placing this one."},
    {"ComponentExpansionExceeded",
     "That would multiply past a million rendered component parts. Reduce how many copies the nested components "
     "repeat — explode or thin out a level — and try again."},
    {"CurveClaimOffLoop", "The curve doesn't follow the outline it was drawn on. Redraw the shape and try again."},
    {"CurveNotAnalytic",
     "That curve isn't a true arc or circle, so it has no radius to change. Pick an arc or a circle."},
    {"CurveNotRefacetable",
     "That curve can't be redrawn with a different number of segments. Redraw it with the segment count you "
     "want."},
    {"Degenerate", "The cut would produce pieces too thin to build. Move the slicing plane a little and try again."},
    {"DegenerateAnnotation",
     "That dimension or label would have no length or no anchor. Pick two distinct points for it."},
    {"DegenerateAxis", "The rotation axis has no direction. Pick two distinct points to define the axis."},
    {"DegenerateContact",
     "The objects only touch along a face, edge, or corner — combining needs real overlap. Nudge one object so "
     "their volumes intersect."},
    {"DegenerateCurve", "That curve would have no size. Drag out a radius larger than zero."},
    {"DegenerateGeometry",
     "The result would not be a valid solid. Check the shape for overlapping or touching edges and try again."},
    {"DegenerateGuide", "A guide needs a real position and direction. Pick two distinct points for the guide."},
    {"DegenerateSegment", "The line's two ends are the same point. Click a second, different point."},
    {"DegenerateUvFrame",
     "The texture can't be placed on that face because its alignment has no size. Reposition the texture and try "
     "again."},
    {"DistanceTooSmall", "That distance is too small to build anything. Drag further, or type an exact length."},
    {"DuplicateMember", "The same item was selected twice. Select each item only once."},
    {"DuplicateSceneName", "A Scene with that name already exists. Choose a different name."},
    {"DuplicateTag", "A tag with that name already exists. Choose a different name."},
    {"EmptyComponent", "A component needs at least one item inside it. Select some geometry first."},
    {"EmptyGroup", "A group needs at least one item inside it. Select some geometry first."},
    {"EmptyPath", "Follow Me needs a path. Select or click the line, curve, or face edge to follow."},
    {"EmptyResult",
     "The result would be empty — the objects don't overlap that way. Check that the solids actually intersect."},
    {"EmptySceneName", "A Scene needs a name."},
    {"EmptySelection", "Nothing is selected to work on. Select at least one object and try again."},
    {"EndpointNotOnBoundary",
     "The line must start and end on the face's edges to split it. Snap both ends to the face's outline."},
    {"ExplodeSessionGroupedInstance",
     "That component instance sits inside a group, so it can't be opened for editing this way. Open the group "
     "first, then the component."},
    {"ExplodeSessionNestedGroup",
     "That can't be edited from inside the group that is open. Close the group first, then try again."},
    {"ExplodeSessionNotOpen", "No component is open for editing. Double-click a component to open it first."},
    {"ExplodeSessionOpen", "A component is already open for editing. Close it first (Escape), then try again."},
    {"ExplodeSessionPoseUnsupported",
     "That instance is stretched or mirrored, so it can't be opened for editing in place. Reset its scale first."},
    {"ExplodeSessionScope",
     "That isn't available while a group or component is open for editing. Close it first (Escape, or "
     "double-click outside), then try again."},
    {"FacesNotCoplanar",
     "These two faces aren't in the same plane, so they can't be merged. Pick an edge whose two faces lie flat in "
     "one plane."},
    {"GroupedOperand",
     "That object sits inside a group, so it can't be combined, sliced, pushed through or swept into. Open the "
     "group and edit it there, or ungroup it, then try again."},
    {"InvalidAttrName",
     "Attribute names need both a namespace and a key. Give the attribute a non-empty name and try again."},
    {"InvalidRescaleFactor",
     "That scale factor can't be used — it must be a positive, finite number. Enter a different factor."},
    {"InvalidSectionPlane", "That section plane has no valid direction. Place the section plane again."},
    {"InvalidTagPath", "That isn't a valid tag name — it can't be empty, and a tag can't be moved inside itself."},
    {"InverseDiverged",
     "This step couldn't be undone exactly, so the model was left unchanged. If this keeps happening, use Report "
     "Bug to capture the session."},
    {"InverseFailed",
     "This step couldn't be undone safely, so the model was left unchanged. If this keeps happening, use Report "
     "Bug to capture the session."},
    {"LastDefinitionMember",
     "That is the last item of its component, and a component can't be left empty. Delete the component's "
     "instances instead."},
    {"LoopNotStrictlyInside",
     "The shape must lie completely inside the face, without touching its edges. Draw it a little further in."},
    {"LoopSelfIntersects", "The shape crosses itself. Draw an outline that doesn't cross over itself."},
    {"MalformedRegion", "That profile's outline is broken, so it can't be used. Redraw the shape and try again."},
    {"MismatchedAnnotationKind",
     "That change doesn't fit this kind of annotation. Pick a dimension for dimension edits and a label for label "
     "edits."},
    {"MixedParents", "The selected items live in different groups. Select items from one group at a time."},
    {"NonFiniteAttrValue", "Attribute numbers can't be NaN or infinity. Use a finite number and try again."},
    {"NonManifoldResult",
     "That push or pull would leave edges shared by more than two faces. Use a different distance, or simplify "
     "the geometry first."},
    {"NotASubFace",
     "That face isn't drawn inside another face, so it can't be extruded on its own. Push or pull the whole face "
     "instead."},
    {"NotAnInnerFace", "That face isn't drawn inside another face. Pick a face that was drawn on top of a larger one."},
    {"NotSolid", "Only a watertight solid can be sliced. Check its solid status in the Object Info panel."},
    {"NothingToRedo", "Nothing to redo."},
    {"NothingToUndo", "Nothing to undo."},
    {"ObjectNotSolid",
     "Push/Pull works on watertight solids, and this object isn't one. Check its solid status in the Object Info "
     "panel."},
    {"OffsetCollapsed", "Offsetting that far would make the shape vanish. Use a smaller offset distance."},
    {"OffsetTooSmall",
     "That offset distance is too small to make a new outline. Drag further, or type an exact distance."},
    {"OperandNotSolid",
     "Combining needs watertight solids on both sides. Check each object's solid status in the Object Info panel."},
    {"PartialSweepOnPole",
     "A partial turn can't sweep a profile that touches the rotation axis. Move the profile off the axis, or "
     "sweep a full turn."},
    {"PathBranches",
     "The path splits into branches, so Follow Me can't tell which way to go. Select a single unbranched path."},
    {"PathDetachedFromProfile", "The path doesn't start at the profile. Move the profile to the start of the path."},
    {"PathDisconnected", "The path has gaps between its pieces. Select lines that join end to end."},
    {"PathNotSimple", "The line crosses itself. Draw a line that doesn't cross over itself."},
    {"PathReverses", "The path doubles back on itself. Select a path that keeps going forward."},
    {"PathSegmentTooShort",
     "One piece of the path is too short to follow. Remove the tiny segment or redraw the path."},
    {"PathTooShort", "The line needs at least two distinct points. Draw a longer line."},
    {"PathTooTight",
     "The path bends too sharply for the size of the profile. Make the profile smaller or the bends wider."},
    {"PlaneMissesSolid",
     "The slicing plane doesn't pass through the object. Position the cut so it goes through the solid."},
    {"PointNotOnFace", "A point of the line lies off the face. Snap every point of the line to the face."},
    {"PointOffPlane", "That point isn't on the drawing's plane. Snap to the sketch surface and try again."},
    {"ProfileCrossesAxis",
     "The profile crosses the rotation axis, so sweeping it would turn it inside out. Move the profile to one side "
     "of the axis."},
    {"ProfileNotPerpendicular",
     "The profile isn't square to the start of the path. Rotate the profile so it faces along the path."},
    {"RadiusVanishes", "Pushing that far would shrink the curved wall to nothing. Use a shorter distance."},
    {"Reflection",
     "This would turn the object inside out (a mirror), which can't be baked into a solid. Mirror a component "
     "instance instead."},
    {"ReplaceMaterialReplayStale",
     "The material change can't be repeated because the model changed since. Apply the material again."},
    {"RestoreConflicts", "The drawing can't be put back because new lines now overlap it. Undo the newer lines first."},
    {"SameFaceOnBothSides",
     "That edge has the same face on both sides, so there is nothing to merge. Pick an edge between two "
     "different faces."},
    {"SegmentsAboveCap", "That is more segments than a circle can hold. Enter a smaller count."},
    {"SegmentsBelowFloor",
     "A circle needs at least 24 segments — below that it stops being a circle and becomes a polygon. Use the "
     "Polygon tool for a coarser shape."},
    {"SharedChainCoversBoundary",
     "Those faces share their whole outline, so merging them would leave nothing. Pick faces that share only part "
     "of their edges."},
    {"SharedChainDisconnected",
     "Those faces meet in more than one place, so they can't be merged in one step. Merge them one shared edge "
     "run at a time."},
    {"Singular", "That transform would scale the object down to nothing, so it was refused."},
    {"SingularTransform",
     "The object's placement squashes it flat, so it can't be combined. Reset its scale and try again."},
    {"SketchGestureAlreadyOpen", "The drawing tools got out of step. Press Escape and try again."},
    {"SketchGestureNotOpen", "The drawing tools got out of step. Press Escape and try again."},
    {"SweepDegenerate",
     "The sweep would produce a shape with no volume. Check the profile and the path and try again."},
    {"SweepSelfIntersects", "The swept shape would run into itself. Use a smaller profile or a gentler path."},
    {"TooManyEntries",
     "The model would hold more than the 65535 entries a .zuv file can save, so nothing was changed. Delete "
     "objects you no longer need, place fewer copies or import a smaller file."},
    {"TransactionGestureUnbalanced",
     "A connected tool left a drawing step unfinished at the end of its batch, so the whole batch was discarded "
     "and the model was left unchanged."},
    {"TransactionHistoryDisturbed",
     "A connected tool undid history in the middle of its own batch, so the whole batch was discarded and the "
     "model was left unchanged."},
    {"TransactionSessionUnbalanced",
     "A connected tool changed which group or component was open for editing without putting it back, so its "
     "whole batch was discarded and the model was left unchanged."},
    {"UnexpectedGestureState", "The drawing tools got out of step with the model. Press Escape and try again."},
    {"UnknownAttr", "That attribute doesn't exist on this item, so there was nothing to remove."},
    ZUV_GONE("UnknownAnnotation", "dimension or label"),
    ZUV_GONE("UnknownComponent", "component"),
    ZUV_GONE("UnknownCurve", "curve"),
    ZUV_GONE("UnknownEdge", "edge"),
    ZUV_GONE("UnknownFace", "face"),
    ZUV_GONE("UnknownGroup", "group"),
    ZUV_GONE("UnknownGuide", "guide"),
    ZUV_GONE("UnknownInstance", "component instance"),
    ZUV_GONE("UnknownIsland", "shape"),
    {"UnknownMaterial", "That material is no longer in the palette. Pick another swatch."},
    ZUV_GONE("UnknownObject", "object"),
    ZUV_GONE("UnknownPathEdge", "path line"),
    ZUV_GONE("UnknownRegion", "profile"),
    {"UnknownScene", "That Scene no longer exists — it may have been deleted."},
    ZUV_GONE("UnknownSketch", "sketch"),
    {"UnknownTag", "That tag doesn't exist in this model. Check the tag name and try again."},
    ZUV_GONE("UnknownVertex", "point"),
    {"WallNeighborNonPlanar",
     "A wall next to that face is curved, so it can't follow the push or pull. Pick a face whose neighbours are "
     "flat."},
    {"WouldCorrupt",
     "That edit would leave the solid broken, so it was refused. Try a slightly different line or position."},
    {"WouldRetopologize", "That change would reconnect the drawing's lines in a new way. Redraw the lines instead."},
    {"WouldVanish",
     "Pushing that far would remove the whole object. Push a shorter distance, or delete the object instead."},
});

#undef ZUV_GONE

// The same failures met where the geometry lies so far from the origin that its coordinates round
// by more than the kernel's tolerances: the operation works there at that rounding, so each
// sentence names both what it found and that the distance may be what stood in the way. Sorted
// by name.
constexpr auto kFarCatalogue = std::to_array<Entry>({
    {"Degenerate",
     "The cut would produce pieces too thin to build, or the object lies too far from the origin for a slice's "
     "precision: that far out its coordinates round too coarsely to cut it cleanly. Move the slicing plane a "
     "little, or move the model nearer the origin."},
    {"DegenerateContact",
     "The objects only touch along a face, edge, or corner, or they lie too far from the origin for a boolean's "
     "precision: that far out their coordinates round too coarsely to tell a thin overlap from a touch. Nudge one "
     "object so their volumes clearly intersect, or move the model nearer the origin."},
    {"EmptyResult",
     "The result would be empty: the objects don't overlap that way, or they lie too far from the origin for a "
     "boolean's precision to find their overlap. Check that the solids intersect, or move the model nearer the "
     "origin."},
    {"PathDetachedFromProfile",
     "The path doesn't start at the profile, or they lie too far from the origin for a sweep's precision to tell. "
     "Move the profile to the start of the path, or move the model nearer the origin."},
    {"PathReverses",
     "The path doubles back on itself, or it lies too far from the origin for a sweep's precision to follow it. "
     "Select a path that keeps going forward, or move the model nearer the origin."},
    {"PathSegmentTooShort",
     "One piece of the path is too short to follow at the precision coordinates keep this far from the origin. "
     "Remove the tiny segment or redraw the path, or move the model nearer the origin."},
    {"PathTooTight",
     "The path bends too sharply for the size of the profile, or they lie too far from the origin for a sweep's "
     "precision. Make the profile smaller or the bends wider, or move the model nearer the origin."},
    {"PlaneMissesSolid",
     "The slicing plane doesn't pass through the object by more than the precision its coordinates keep this far "
     "from the origin. Position the cut so it goes well through the solid, or move the model nearer the origin."},
    {"ProfileNotPerpendicular",
     "The profile isn't square to the start of the path, or they lie too far from the origin for a sweep's "
     "precision to tell. Rotate the profile so it faces along the path, or move the model nearer the origin."},
    {"SweepDegenerate",
     "The sweep would produce a shape with no volume, or the profile and path lie too far from the origin for a "
     "sweep's precision: that far out their coordinates round too coarsely to build it. Check the profile and the "
     "path, or move them nearer the origin."},
    {"SweepSelfIntersects",
     "The swept shape would run into itself, or it lies too far from the origin for a sweep's precision to keep "
     "its faces apart. Use a smaller profile or a gentler path, or move them nearer the origin."},
});

// Serves both tables: a span takes arrays of different lengths without copying their rows. The
// comparison is exact and case sensitive, so callers must pass the CamelCase name: "EmptyPath" is
// found, "empty_path" is not. The scan starts at the front and the first match wins, so the answer
// does not depend on how the rows are ordered, but a second row with the same key would never be
// reached. The returned view points at a string literal, not into `name`, so it outlives the
// argument.
std::string_view find_in(std::span<const Entry> table, std::string_view name) {
  // Whole names are compared: a search for "DegenerateAxis" passes over the shorter key
  // "Degenerate" and goes on to its own row.
  for (const auto& [key, text] : table)
    if (key == name) return text;
  // An empty view means that no row matched, and callers test for it with empty(). This holds only
  // while no row has an empty text, since such a row would look the same as a missing one.
  return {};
}

}  // namespace

// The general GroupedOperand row has to mention all four edits in one sentence, because the error
// alone does not tell which was tried; here the caller supplies it. The two-argument
// from_document_error first builds the ordinary refusal, then overwrites just its explanation with
// this text when the error kind is GroupedOperand, so the code and the detail stay as they were.
// Each sentence therefore has to stand alone, with both the problem and the way out.
std::string_view grouped_operand_explanation(GroupedEdit edit) {
  // Opening the group works too: its members stand at the top level while it is open, and
  // what the edit makes of them goes back into the group when it closes.
  switch (edit) {
    // The switch has no default label, so a compiler that checks enum switches can point out an
    // enumerator left without a sentence. Each case returns, so none runs on into the next.
    case GroupedEdit::combine:
      return "That object sits inside a group, so it can't be combined. Open the group and edit it there, or "
             "ungroup it, then try again.";
    case GroupedEdit::slice:
      return "That object sits inside a group, so it can't be sliced. Open the group and edit it there, or ungroup "
             "it, then try again.";
    // Offers a third way out besides opening the group and ungrouping: a push has a distance, and
    // a shorter one may end before it reaches the grouped object.
    case GroupedEdit::push_through:
      return "That object sits inside a group, so the face can't be pushed through it. Open the group and edit it "
             "there, or ungroup it, or push a shorter distance.";
    // The grouped object is what the sweep would be merged into, not the profile or the path, so
    // the sentence speaks of the merge and leaves the drawn path alone.
    case GroupedEdit::follow_me:
      return "That object sits inside a group, so the Follow Me sweep can't be merged into it. Open the group and "
             "edit it there, or ungroup it, then try again.";
  }
  // Reached only when `edit` holds a value outside the enumerators, such as 4 cast to GroupedEdit,
  // since 0 to 3 have all returned above. No return statement follows, so the function relies on
  // this call not coming back. A new enumerator needs its own case above, and the count in this
  // message changed with it.
  kernel::invariant_failed("a grouped edit is one of four");
}

// Looks only at the general table and knows nothing of distance from the origin. An empty result
// is not a failure: from_error_name answers it with the error's own display text, so a variant
// without a row still reaches the user with some wording.
std::string_view catalogue_explanation(std::string_view name) { return find_in(kCatalogue, name); }

// from_document_error asks this table first, but only when the error's far_magnitude() is above
// 0.0; on an empty view it goes on to from_error_name. So a far "PathReverses" gets the sentence
// about the origin, while a far "ComponentCycle", which has no row here, gets the general one.
// Every key in this table also has a row in the general table, and the refusal code comes from the
// name in both cases, so distance changes the sentence and not the code.
std::string_view far_catalogue_explanation(std::string_view name) { return find_in(kFarCatalogue, name); }

// Takes `code` as it will be sent: nothing here converts or checks it, so the caller passes
// snake_case already, as from_error_name does by calling snake_case first. Both strings are taken
// by value and moved on, so a caller that hands over temporaries pays for no extra copy.
Refusal Refusal::api(std::string code, std::string explanation) {
  // The braces fill the members by position: refusal, explanation, detail. The first two have the
  // same type, so swapping them in the struct would still compile and would silently exchange code
  // and sentence. The detail is spelled out as an object because a default-constructed Json is
  // null, which a client would receive as a different type.
  return Refusal{std::move(code), std::move(explanation), Json::object()};
}

// Chosen for temporaries, as in a call chained directly onto Refusal::api(...), and reuses their
// strings instead of copying them. A named refusal gets here only through std::move and must then
// be treated as moved from.
Refusal Refusal::with_detail(Json new_detail) && {
  // The old detail is dropped as a whole, not merged key by key: setting {"b": 2} over {"a": 1}
  // leaves only {"b": 2}. Any JSON value is accepted, so keeping the detail an object is up to the
  // caller.
  detail = std::move(new_detail);
  // `*this` is an lvalue even in a && method, so without std::move this return would copy both
  // strings and the detail. The result is a new object returned by value, so it does not dangle
  // when the temporary it came from ends.
  return std::move(*this);
}

// Chosen for a named or const refusal, which stays unchanged, so one base refusal can give several
// results with different details. The change exists only in the returned object, which is why the
// declaration is marked nodiscard.
Refusal Refusal::with_detail(Json new_detail) const& {
  // The copy takes the old detail along although it is replaced next; in return, a member added to
  // Refusal later is carried over with no change here.
  Refusal r = *this;
  r.detail = std::move(new_detail);
  // Returning the local by its plain name lets the compiler build it in place or move it; wrapping
  // it in std::move would rule out the first.
  return r;
}

// The two arguments say where the failure happened, which a Refusal does not store, so the same
// refusal can be reported for different positions. Members are copied and the refusal remains
// usable. With 2 and "zuv.doc.import" the object holds the three members plus failed_index 2 and
// failed_method "zuv.doc.import". Both values are passed through unchecked, so the caller must
// make sure that the index and the method belong together.
Json Refusal::into_data(std::uint64_t failed_index, std::string_view failed_method) const {
  Json data = Json::object();
  // A Json object keeps its keys sorted, so the order of these assignments does not show in the
  // output. The key strings are what the client reads: renaming a struct member leaves them alone,
  // while editing one of them changes the reply.
  data["refusal"] = refusal;
  data["explanation"] = explanation;
  // Set even when the detail is the empty object from api(), so each data object built here has
  // the same five keys and a client need not test for a missing one.
  data["detail"] = detail;
  // Stored as an unsigned 64-bit number, so a large index does not turn negative on its way into
  // the JSON.
  data["failed_index"] = failed_index;
  // The explicit string gives the data object its own copy, so it can outlive the buffer behind
  // the view.
  data["failed_method"] = std::string(failed_method);
  return data;
}

// Works from two pieces of text and never sees the error object, so it cannot tell whether the
// distance from the origin mattered; from_document_error settles that before calling here. The
// code is derived from `name` in either case, and only the explanation has a fallback.
Refusal Refusal::from_error_name(std::string_view name, std::string_view display) {
  // The lookup needs the CamelCase name, so it uses `name` itself and not its snake_case form,
  // which would match no row and send every error to the display text.
  const std::string_view sentence = catalogue_explanation(name);
  // For "EmptySceneName" the explanation is "A Scene needs a name."; for a name without a row it
  // is `display`, word for word. Either view is copied into a string here, so the refusal does not
  // depend on the lifetime of the error's message.
  return Refusal::api(kernel::snake_case(name), std::string(sentence.empty() ? display : sentence));
}

}  // namespace zuv::api
