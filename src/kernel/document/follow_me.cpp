// Follow-me on a document: resolving a path of sketch edges or a face loop, sweeping a region or a
// face along it, and combining a face swept along its own object with that object.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/boolean_error.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/follow_me.hpp"
#include "kernel/topo/profile_from_face.hpp"

namespace zuv::kernel {

namespace {

// Resolves a path argument into ordered points, sweeps a sketch region or an object's face along
// them, and puts the resulting solid into the document. Both edits take the same route: session
// gates, profile, path, sweep, then the insert, which comes after the last step that can refuse. A
// face swept along a loop of its own object goes one step further: the swept solid is combined
// with the source, and the source is retired in favour of the result. Sweep failures are wrapped
// as `FollowMe` errors and noted with the box in which the sweep lies.
DocumentError follow_me_error(FollowMeError e) {
  return DocumentError::wrap(DocErrorKind::FollowMe, e, "FollowMeError");
}

// A failed sweep of `profile` along `path`, noted with where they lie.
DocumentError sweep_error(FollowMeError e, const Profile& profile, const ResolvedFollowMePath& path) {
  return met_within(follow_me_error(e), sweep_box(profile, path.points));
}

// Treats the edges as a graph and walks it from one vertex, accepting a single open chain or a
// single loop. `circles[i]` belongs to the segment that starts at `points[i]`, so a chain of 3
// edges gives 4 points and 3 circles, and a loop of 4 edges gives 4 of both.
std::expected<ResolvedFollowMePath, DocumentError> resolve_sketch_edges(const Sketch& sk,
                                                                        const std::vector<SketchEdgeId>& given) {
  // Without the set, an edge given twice would be listed twice at both its ends, and a lone edge
  // would look like a closed loop.
  const std::set<SketchEdgeId> wanted(given.begin(), given.end());
  if (wanted.empty()) return std::unexpected(follow_me_error(FollowMeError::EmptyPath));
  std::map<SketchVertexId, std::vector<SketchEdgeId>> incident;
  for (SketchEdgeId e : wanted) {
    const SketchEdge* edge = sk.edges.get(e);
    if (edge == nullptr) return std::unexpected(follow_me_error(FollowMeError::UnknownPathEdge));
    for (SketchVertexId v : {edge->from, edge->to}) {
      auto& list = incident[v];
      list.push_back(e);
      // With at most two edges at a vertex, the walk below has at most one untaken way on after
      // its first step.
      if (list.size() > 2) return std::unexpected(follow_me_error(FollowMeError::PathBranches));
    }
  }
  std::vector<SketchVertexId> ends;
  for (const auto& [v, list] : incident)
    if (list.size() == 1) ends.push_back(v);
  // Each vertex now has one or two edges, so no ends means loops only and two ends mean one chain.
  // Four or more ends mean several chains. Neither accepted count proves the edges connected; the
  // check after the walk does that.
  if (!ends.empty() && ends.size() != 2) return std::unexpected(follow_me_error(FollowMeError::PathDisconnected));
  const bool closed = ends.empty();
  // The start comes from the map's key order, so the same edges listed in another order resolve to
  // the same points.
  const SketchVertexId start = closed ? incident.begin()->first : ends.front();

  ResolvedFollowMePath out;
  out.closed = closed;
  std::set<SketchEdgeId> taken;
  SketchVertexId at = start;
  out.points.push_back(sk.vertices.at(at).position);
  for (;;) {
    const auto& list = incident.at(at);
    const auto next = std::find_if(list.begin(), list.end(), [&](SketchEdgeId e) { return !taken.contains(e); });
    // An open chain stops here, at its far end, where the one edge is already taken.
    if (next == list.end()) break;
    taken.insert(*next);
    const SketchEdge& edge = sk.edges.at(*next);
    std::optional<CurveGeom> circle;
    if (edge.curve)
      if (const auto* rec = sk.curves.get(*edge.curve); rec && *rec && (*rec)->kind == CurveKind::Circle)
        circle = CurveGeom{(*rec)->center, (*rec)->radius};
    // Pushed even when empty, to keep the list in step with the segments.
    out.circles.push_back(circle);
    // An edge may be stored against the direction of the walk, so the next vertex is whichever end
    // we are not at.
    at = edge.from == at ? edge.to : edge.from;
    // Leaving before the push keeps the first point from being repeated at the end of a loop.
    if (closed && at == start) break;
    out.points.push_back(sk.vertices.at(at).position);
  }
  // Catches separate pieces: two disjoint triangles have no ends, but the walk takes only 3 of the
  // 6 edges.
  if (taken.size() < wanted.size()) return std::unexpected(follow_me_error(FollowMeError::PathDisconnected));
  return out;
}

}  // namespace

std::expected<ResolvedFollowMePath, DocumentError> resolve_follow_me_path(const Document& doc,
                                                                          const FollowMePath& path) {
  if (const auto* p = std::get_if<SketchEdgesPath>(&path)) {
    // A sketch listed in `def_sketches` is refused even when it is live.
    if (doc.live_sketch(p->sketch) == nullptr || doc.stores().def_sketches.contains(p->sketch))
      return std::unexpected(DocErrorKind::UnknownSketch);
    return resolve_sketch_edges(*doc.sketch(p->sketch), p->edges);
  }
  if (const auto* p = std::get_if<ObjectFaceLoopPath>(&path)) {
    const ObjectRecord* rec = doc.stores().objects.get(p->object);
    if (rec == nullptr || rec->deleted || !rec->in_world()) return std::unexpected(DocErrorKind::UnknownObject);
    const Face* face = rec->object->faces.get(p->face);
    if (face == nullptr) return std::unexpected(DocErrorKind::UnknownFace);
    // A face loop is closed by nature and carries no circles, so that list stays empty.
    return ResolvedFollowMePath{rec->object->loop_positions(face->outer_loop), true, {}};
  }
  const auto& p = std::get<InstanceFaceLoopPath>(path);
  const InstanceRecord* inst = doc.stores().instances.get(p.instance);
  if (inst == nullptr || inst->deleted) return std::unexpected(DocErrorKind::UnknownInstance);
  // A mirroring pose, such as a scale of (-1, 1, 1) with determinant -1, is refused before the
  // object is looked up.
  if (inst->pose.determinant() < 0.0) return std::unexpected(DocumentError::transform(TransformError::Reflection));
  const ObjectRecord* rec = doc.stores().objects.get(p.object);
  // The reverse of the object case above: here the object must have an owner.
  if (rec == nullptr || rec->deleted || !rec->owner()) return std::unexpected(DocErrorKind::UnknownObject);
  const Face* face = rec->object->faces.get(p.face);
  if (face == nullptr) return std::unexpected(DocErrorKind::UnknownFace);
  ResolvedFollowMePath out{rec->object->loop_positions(face->outer_loop), true, {}};
  // The loop is stored in the definition's frame; the pose brings it to where the instance stands.
  for (Point3& q : out.points) q = inst->pose.apply_point(q);
  return out;
}

std::expected<void, DocumentError> explode_scope_follow_path(const Document& doc, const FollowMePath& path) {
  if (doc.stores().sessions.empty()) return {};
  const bool group_frame = in_group_session(doc);
  if (const auto* p = std::get_if<SketchEdgesPath>(&path)) {
    // Within a group session a sketch path passes without a further check.
    if (group_frame) return {};
    return explode_scope_sketch(doc, p->sketch);
  }
  if (const auto* p = std::get_if<ObjectFaceLoopPath>(&path)) return explode_scope_object(doc, p->object);
  // An instance's loop is refused outright when the innermost session is not a group session.
  if (!group_frame) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  return explode_scope_node(doc, NodeId{std::get<InstanceFaceLoopPath>(path).instance});
}

std::expected<std::pair<ObjectId, DocChange>, DocumentError> follow_me(Document& doc, SketchId s, SketchRegionId region,
                                                                       const FollowMePath& path) {
  if (auto gate = explode_scope_sketch(doc, s); !gate) return std::unexpected(gate.error());
  if (auto gate = explode_scope_follow_path(doc, path); !gate) return std::unexpected(gate.error());
  auto cut = model_region_cut(doc, s, region);
  if (!cut) return std::unexpected(cut.error());
  auto resolved = resolve_follow_me_path(doc, path);
  if (!resolved) return std::unexpected(resolved.error());
  auto solid = from_follow_me(cut->profile, resolved->points, resolved->closed, resolved->circles);
  if (!solid) return std::unexpected(sweep_error(solid.error(), cut->profile, *resolved));
  DocChange c = commit_region_object_owned(doc, s, cut->scaffolding, std::move(*solid));
  // The id is copied out before `c` is moved into the result.
  const ObjectId id = c.objects.front();
  return std::pair{id, std::move(c)};
}

std::expected<std::pair<ObjectId, DocChange>, DocumentError> follow_me_face(Document& doc, ObjectId id, FaceId face,
                                                                            const FollowMePath& path) {
  if (auto gate = explode_scope_object(doc, id); !gate) return std::unexpected(gate.error());
  if (auto gate = explode_scope_follow_path(doc, path); !gate) return std::unexpected(gate.error());
  const ObjectRecord* rec = doc.stores().objects.get(id);
  if (rec == nullptr || rec->deleted || !rec->in_world()) return std::unexpected(DocErrorKind::UnknownObject);
  // Shared ownership keeps the source geometry alive whatever happens to its record.
  const std::shared_ptr<const Object> source = rec->object;
  const auto profile = profile_from_face(*source, face);
  if (!profile) return std::unexpected(DocErrorKind::UnknownFace);
  auto resolved = resolve_follow_me_path(doc, path);
  if (!resolved) return std::unexpected(resolved.error());
  auto swept = from_follow_me(*profile, resolved->points, resolved->closed, resolved->circles);
  if (!swept) return std::unexpected(sweep_error(swept.error(), *profile, *resolved));

  const auto* own_loop = std::get_if<ObjectFaceLoopPath>(&path);
  // An instance path also lands here. The sweep becomes a separate object, the source stays as it
  // is, and the action names no replaced object.
  if (own_loop == nullptr || own_loop->object != id) {
    const ObjectId created = doc.insert_object_record(std::move(*swept));
    doc.record(DocAction{action::FollowMeSweep{{}, created, std::nullopt}});
    DocChange c;
    c.objects.push_back(created);
    return std::pair{created, std::move(c)};
  }

  // Along its own object the sweep cuts a groove where the two overlap, else adds a moulding.
  if (rec->parent()) return std::unexpected(DocErrorKind::GroupedOperand);
  const bool overlaps = boolean::overlaps(*source, *swept);
  // Both solids already share one frame, hence the identity transform.
  auto combined =
      boolean::execute(overlaps ? boolean::kSubtract : boolean::kUnion, *source, *swept, Transform::identity());
  if (!combined) {
    Aabb3 box = source->vertex_box();
    box.add(swept->vertex_box());
    return std::unexpected(met_within(replace::boolean_error(combined.error()), box));
  }
  // Edges that already split coplanar faces in either operand stay; splits the cut made go.
  std::vector<ops::Seam> seams = ops::coplanar_edge_segments(*source);
  const std::vector<ops::Seam> swept_seams = ops::coplanar_edge_segments(*swept);
  seams.insert(seams.end(), swept_seams.begin(), swept_seams.end());
  ops::merge_coplanar_faces(*combined, seams, ops::SweepInput::Valid);

  const ObjectId created = doc.insert_object_record(std::move(*combined));
  DocumentEdit::of(doc).objects.at_mut(id).retire();
  // Must follow the retirement, because it judges annotations by whether their nodes are still
  // live. The result goes into the action.
  std::vector<AnnotationReanchor> reanchors = reevaluate_liveness_recorded(doc, {NodeId{id}});
  doc.record(DocAction{action::FollowMeSweep{std::move(reanchors), created, id}});
  DocChange c;
  c.objects = {id, created};
  return std::pair{created, std::move(c)};
}

}  // namespace zuv::kernel
