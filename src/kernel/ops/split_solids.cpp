// Splitting an object into separate objects.
#include "kernel/ops/split_solids.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <optional>
#include <utility>
#include <cmath>
#include <limits>

#include "kernel/geom/geom2d.hpp"
#include "kernel/geom/local_frame.hpp"

namespace zuv::kernel {

namespace {

// One face for the point-in-shell test.
struct FaceGeom {
  // Points x with normal · x = d lie on this plane; the ray cast reads its signed distances from
  // that equation.
  Plane plane;
  std::vector<Point3> outer;
  // One ring of positions per hole; a ray hit inside any of them is not a hit on the face.
  std::vector<std::vector<Point3>> holes;
};

// The modulo joins the last point back to the first, so the ring is stored without a repeated end
// point. An empty ring gives false.
bool on_ring(const Point3& q, const std::vector<Point3>& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i)
    if (point_on_segment(q, ring[i], ring[(i + 1) % ring.size()])) return true;
  return false;
}

// Crossing count of a ray against the faces, and whether some face made it ambiguous.
std::pair<std::size_t, bool> shell_face_ray_cast(const std::vector<FaceGeom>& faces, const Point3& p, const Vec3& dir) {
  std::size_t count = 0;
  bool ambiguous = false;
  for (const auto& f : faces) {
    // With m the ray's speed along the normal and g the signed distance of p, the ray meets the
    // plane at t = -g / m. For the plane z = 5, p at the origin and dir (0, 0, 1): m = 1, g = -5,
    // t = 5.
    const double m = f.plane.normal.dot(dir);
    const double g = f.plane.normal.dot(p.to_vec()) - f.plane.d;
    // A parallel ray has no single crossing, and dividing by m would blow up. It misses the face
    // unless p lies in the plane, where the ray may run along the face.
    if (std::fabs(m) < tol::DEGENERACY) {
      if (std::fabs(g) <= tol::POINT_MERGE) ambiguous = true;
      continue;
    }
    const double t = -g / m;
    // Planes behind p, or passing through it within the tolerance, add no crossing.
    if (t <= tol::POINT_MERGE) continue;
    const Point3 q = p + dir * t;
    bool on_edge = on_ring(q, f.outer);
    for (const auto& h : f.holes) on_edge = on_edge || on_ring(q, h);
    // A hit on an edge could be counted by both faces sharing it or by neither, which spoils the
    // parity. It is left out of the count and the cast is marked, so that the caller can try
    // another direction.
    if (on_edge) {
      ambiguous = true;
      continue;
    }
    if (!geom2d::point_inside_polygon(q, f.outer, f.plane.normal)) continue;
    bool in_hole = false;
    for (const auto& h : f.holes) in_hole = in_hole || geom2d::point_inside_polygon(q, h, f.plane.normal);
    if (!in_hole) ++count;
  }
  return {count, ambiguous};
}

// Ray parity over fixed directions; the first unambiguous cast decides.
bool point_in_shell_faces(const std::vector<FaceGeom>& faces, const Point3& p) {
  static constexpr std::array<Vec3, 4> kDirs = {Vec3{0.4651, 0.7345, 0.4949}, Vec3{0.8012, -0.3461, 0.4877},
                                                Vec3{-0.3299, 0.5813, 0.7438}, Vec3{0.1234, -0.5678, 0.8137}};
  std::optional<std::size_t> first;
  for (const Vec3& d : kDirs) {
    auto [count, ambiguous] = shell_face_ray_cast(faces, p, d);
    // Kept as the fallback: when all four casts are ambiguous, the parity of the first one is the
    // answer.
    if (!first) first = count;
    // An odd number of crossings means inside: a ray from within a box leaves once, and one
    // passing right through it crosses twice.
    if (!ambiguous) return count % 2 == 1;
  }
  return *first % 2 == 1;
}

// Copies planes and ring positions out once per shell, because the rings are then walked again for
// each test point and ray direction.
std::vector<FaceGeom> shell_description(const Object& o, const std::vector<FaceId>& faces) {
  std::vector<FaceGeom> out;
  for (FaceId f : faces) {
    const Face& face = o.faces.at(f);
    FaceGeom g{face.plane, o.loop_positions(face.outer_loop), {}};
    for (LoopLink h : face.holes()) g.holes.push_back(o.loop_positions(h));
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

// The first loop finds the root, the second points each node on the path straight at it. With
// parents {0, 0, 1} and i = 2 the root is 0 and the list becomes {0, 0, 0}. The list must hold no
// cycle other than roots naming themselves.
std::size_t face_components_find(std::vector<std::size_t>& parents, std::size_t i) {
  std::size_t r = i;
  while (parents[r] != r) r = parents[r];
  while (parents[i] != r) i = std::exchange(parents[i], r);
  return r;
}

// Union-find over face positions: two faces join when a half-edge of one has its twin in the
// other. Faces that touch at a vertex alone stay apart.
std::vector<std::vector<FaceId>> face_components(const Object& object) {
  const std::vector<FaceId> faces = object.faces.key_list();
  if (faces.size() < 2) return {faces};
  // Position of each live face by slot index: a flat table, as slots are dense.
  constexpr std::size_t kNoFace = std::numeric_limits<std::size_t>::max();
  // Sized by slot capacity, not by face count, because it is indexed by slot number and free slots
  // may lie between live ones.
  std::vector<std::size_t> index(object.faces.slot_capacity(), kNoFace);
  for (std::size_t i = 0; i < faces.size(); ++i) index[faces[i].index] = i;
  auto position = [&](FaceLink f) {
    ZUV_INVARIANT(object.faces.contains(f), "loop face key is live");
    return index[f.index];
  };
  // Each half-edge's face position first, in one pass in slot order, so joining the faces
  // across a twin reads a small table rather than the twin's record.
  std::vector<std::size_t> face_at(object.half_edges.slot_capacity(), kNoFace);
  for (auto [he_id, he] : object.half_edges)
    if (he.twin) face_at[he_id.index] = position(object.loops.at(he.loop).face);
  std::vector<std::size_t> parents(faces.size());
  for (std::size_t i = 0; i < parents.size(); ++i) parents[i] = i;
  for (auto [he_id, he] : object.half_edges) {
    if (!he.twin) continue;
    std::size_t twin_face = face_at[he.twin->index];
    // The table has no entry for a twin that names no twin itself, and a slot number does not show
    // whether the link is live. Both cases go through the twin's own record.
    if (twin_face == kNoFace || !object.half_edges.contains(*he.twin))
      twin_face = position(object.loops.at(object.half_edges.at(*he.twin).loop).face);
    const std::size_t r1 = face_components_find(parents, face_at[he_id.index]);
    const std::size_t r2 = face_components_find(parents, twin_face);
    if (r1 != r2) parents[r1] = r2;
  }
  std::vector<std::vector<FaceId>> out;
  // Groups are numbered as their first face comes up, whichever face is the root. If faces 0 and 2
  // are joined under root 2 and face 1 is alone, the result is {0, 2}, {1}.
  std::vector<std::size_t> component_of_root(faces.size(), kNoFace);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const std::size_t r = face_components_find(parents, i);
    if (component_of_root[r] == kNoFace) {
      component_of_root[r] = out.size();
      out.emplace_back();
    }
    out[component_of_root[r]].push_back(faces[i]);
  }
  return out;
}

// The pool and map must be shared by all loops of one component: that is how neighbouring faces
// come to name the same vertex index and stay connected.
std::vector<std::size_t> rebuild_component_loop_indices(const Object& object, LoopLink loop, std::vector<Point3>& pool,
                                                        std::map<VertexId, std::size_t>& index) {
  std::vector<std::size_t> out;
  for (HalfEdgeId he : object.loop_half_edges(loop)) {
    const VertexId v = object.key(object.half_edges.at(he).origin);
    // The pool size is the index a new vertex would get. With five points in the pool a new vertex
    // is recorded as 5 and then pushed; a known one keeps its old index and the pool does not
    // grow.
    auto [it, fresh] = index.emplace(v, pool.size());
    if (fresh) pool.push_back(object.vertices.at(v).pos);
    out.push_back(it->second);
  }
  return out;
}

// Turns the faces into index lists over a fresh point pool and builds a new object from them, so
// keys of the source must not be used on the result.
Object rebuild_component(const Object& object, const std::vector<FaceId>& faces) {
  std::vector<Point3> pool;
  std::map<VertexId, std::size_t> index;
  std::vector<FaceInput> inputs;
  inputs.reserve(faces.size());
  for (FaceId f : faces) {
    const Face& face = object.faces.at(f);
    FaceInput in;
    in.outer = rebuild_component_loop_indices(object, face.outer_loop, pool, index);
    for (LoopLink h : face.holes()) in.holes.push_back(rebuild_component_loop_indices(object, h, pool, index));
    in.uv_frame = face.uv_frame();
    in.surface = face.surface();
    in.plane = face.plane;
    in.material = face.material;
    inputs.push_back(std::move(in));
  }
  Object out = Object::from_faces_with_holes(pool, inputs);
  out.material = object.material;
  out.tolerance = object.tolerance;
  return out;
}

// Looks at connectivity alone, so a cavity shell becomes an object of its own here, unlike in
// split_solids.
std::vector<Object> split_connected_components(const Object& object) {
  auto components = face_components(object);
  if (components.size() <= 1) return {object};
  std::vector<Object> out;
  out.reserve(components.size());
  for (const auto& c : components) out.push_back(rebuild_component(object, c));
  return out;
}

// Sums the signed volumes of tetrahedra from the origin to the triangles of each loop. Hole loops
// are added with the same sign and subtract because they run opposite to the outer ring.
double component_signed_volume(const Object& object, const std::vector<FaceId>& faces) {
  double sum = 0.0;
  auto add_loop = [&](LoopLink loop) {
    const auto p = object.loop_positions(loop);
    // Fans the loop from its first point: a quad gives (p0, p1, p2) and (p0, p2, p3). A triple
    // product is six times the tetrahedron's volume, hence the division at the end.
    for (std::size_t k = 2; k < p.size(); ++k) sum += p[0].to_vec().dot((p[k - 1].to_vec()).cross(p[k].to_vec()));
  };
  for (FaceId f : faces) {
    const Face& face = object.faces.at(f);
    add_loop(face.outer_loop);
    for (LoopLink h : face.holes()) add_loop(h);
  }
  return sum / 6.0;
}

namespace {

// The face lists of the solids `split_solids` makes, or nothing when the object stays whole.
std::optional<std::vector<std::vector<FaceId>>> plan_in_place(const Object& object) {
  auto components = face_components(object);
  if (components.size() < 2) return std::nullopt;
  std::vector<double> volume;
  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < components.size(); ++i) {
    volume.push_back(component_signed_volume(object, components[i]));
    if (volume.back() > 0.0) positive.push_back(i);  // NaN is not positive
  }
  if (positive.empty()) return std::nullopt;
  // With no cavity to place, the components are already the answer and no shell geometry is
  // needed.
  if (positive.size() == components.size()) return components;
  // Both lists run parallel to `positive`: entry k belongs to component positive[k].
  std::vector<std::vector<FaceId>> lists;
  std::vector<std::vector<FaceGeom>> shells;
  for (std::size_t p : positive) {
    lists.push_back(components[p]);
    shells.push_back(shell_description(object, components[p]));
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Zero, negative and NaN volumes go on to be placed as cavities.
    if (volume[i] > 0.0) continue;
    // One vertex stands for the whole cavity, which holds as long as shells do not cross one
    // another.
    const Face& first = object.faces.at(components[i].front());
    const Loop& outer = object.loops.at(first.outer_loop);
    const Point3 test = object.vertices.at(object.half_edges.at(outer.first).origin).pos;
    std::optional<std::size_t> choice;
    for (std::size_t k = 0; k < positive.size(); ++k) {
      if (!point_in_shell_faces(shells[k], test)) continue;
      // A total order on the volumes; on equal volumes the earlier shell stays.
      if (!choice || std::strong_order(volume[positive[k]], volume[positive[*choice]]) < 0) choice = k;
    }
    // One cavity without a home drops the whole plan, including cavities already placed.
    if (!choice) return std::nullopt;
    lists[*choice].insert(lists[*choice].end(), components[i].begin(), components[i].end());
  }
  return lists;
}

// The same plan, worked out near the origin for an object whose coordinates round by more than
// the point tolerance: the shells' volumes (sums of products of three coordinates) and the
// inside tests keep their precision there. The copy keeps every key, so the face lists name the
// object's own faces.
std::optional<std::vector<std::vector<FaceId>>> split_plan(const Object& object) {
  const std::optional<LocalFrame> frame = LocalFrame::around(object.vertex_box());
  if (!frame) return plan_in_place(object);
  Object local = object;
  local.to_local(*frame);
  return plan_in_place(local);
}

}  // namespace

std::vector<Object> split_solids(const Object& object) {
  auto plan = split_plan(object);
  if (!plan) return {object};
  std::vector<Object> out;
  out.reserve(plan->size());
  for (const auto& l : *plan) out.push_back(rebuild_component(object, l));
  return out;
}

// The plan holds face keys and no references into the object, so the object can still be moved out
// after planning.
std::vector<Object> split_solids(Object&& object) {
  auto plan = split_plan(object);
  std::vector<Object> out;
  if (!plan) {
    // Pushed rather than returned in braces, because the elements of an initializer list are const
    // and would be copied.
    out.push_back(std::move(object));
    return out;
  }
  out.reserve(plan->size());
  for (const auto& l : *plan) out.push_back(rebuild_component(object, l));
  return out;
}

}  // namespace zuv::kernel
