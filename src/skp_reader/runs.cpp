// The geometry scan: learn class indices from content, find where stretches of the object stream
// start, read them with the archive reader, and keep the stretches whose references hang together.
#include "skp_reader/runs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "skp_reader/walk.hpp"

namespace zuv::tarvik {

namespace {

using carchive::CArchive;
using carchive::Child;
using carchive::SlotTable;
using walk::Bytes;
using walk::has;
using walk::rd16;
using walk::rdf64;
namespace en = entity;

using Names = std::unordered_map<std::size_t, std::string>;

// Every window the scan searches is fixed.
constexpr std::size_t kHeaderWindow = 31;
constexpr std::size_t kResyncWindow = 256;
constexpr std::size_t kNextRunWindow = 1499;
constexpr std::size_t kAnchorLookBack = 48;
constexpr std::size_t kAnchorClusterGap = 2048;
// The offset vote compares each expectation with every slot of its class, which grows with the
// square of a stretch. Expectations vote in order while their comparisons fit a budget linear in
// the stretch's slot count; the rest only count towards `satisfied`. One consistent shift explains
// every reference of an intact stretch, so the leading expectations find it; a crafted stretch
// cannot make the scan quadratic.
constexpr std::size_t kVoteBudgetPerSlot = 64;
// The floor applies below 1024 slots, where 64 comparisons per slot would come to less than
// 65,536.
constexpr std::size_t kVoteBudgetMin = std::size_t{1} << 16;

bool is_class_ref(Bytes d, std::size_t p) { return has(d, p, 2) && walk::is_class_tag(rd16(d, p)); }

// ---- step 1: class learning ----

struct IdRecord {
  std::size_t at = 0;
  std::uint16_t tag = 0;
  // Length of the two-byte tag plus the pid field, so the object's own content starts at at +
  // header_len.
  std::size_t header_len = 0;
};

// NaN fails every comparison here and is rejected along with tiny and huge values; exact zero is
// accepted because coordinates are often zero.
bool vertex_like(double x) {
  const double a = std::fabs(x);
  return x == 0.0 || (a > 0.0001 && a < 10000.0);
}

// Works in two passes over the tagged records. The first recognises vertices by three plausible
// coordinates and faces by a unit normal; the second recognises edges by the vertex they contain,
// so it needs the vertex classes complete. One matching record is enough to name a class.
Names learn_classes(Bytes d) {
  std::vector<IdRecord> records;
  const std::uint8_t* raw = d.data();
  for (std::size_t p = 0; p + 7 <= d.size();) {
    // A class tag has its top bit set and a pid field opens with two zero bytes.
    if (raw[p + 1] < 0x80 || raw[p + 2] != 0 || raw[p + 3] != 0) {
      ++p;
      continue;
    }
    if (walk::is_class_tag(rd16(d, p))) {
      if (auto f = walk::pid_field(d, p + 2)) {
        records.push_back({p, rd16(d, p), 2 + f->second});
        // Skips only the header just recorded; the object's content is still scanned, because
        // further objects may be nested in it.
        p += 2 + f->second;
        continue;
      }
    }
    ++p;
  }
  std::unordered_map<std::size_t, std::size_t> vertex_votes, edge_votes;
  Names names;
  for (const IdRecord& r : records) {
    const std::size_t b = r.at + r.header_len;
    // The top bit only marks a class tag; the rest is the class index, so 0x8005 stands for class
    // 5.
    const std::size_t c = r.tag & 0x7FFF;
    if (!has(d, b, 24)) continue;
    if (vertex_like(rdf64(d, b)) && vertex_like(rdf64(d, b + 8)) && vertex_like(rdf64(d, b + 16))) {
      ++vertex_votes[c];
      continue;
    }
    if (!has(d, b, 34)) continue;
    const double nx = rdf64(d, b + 10), ny = rdf64(d, b + 18), nz = rdf64(d, b + 26);
    const bool unit_parts = std::fabs(nx) <= 1.0001 && std::fabs(ny) <= 1.0001 && std::fabs(nz) <= 1.0001;
    // The comparison is negated so that a NaN length is rejected too.
    if (!unit_parts || !(std::fabs(std::sqrt(nx * nx + ny * ny + nz * nz) - 1.0) < 1e-6)) continue;
    // A face must be followed by a class tag at b + 46, which names the loop class; a tag at b +
    // 53 then names the edge-use class. A class that has already passed as a vertex is not taken
    // for a face.
    if (!has(d, b, 48) || !(rd16(d, b + 46) & 0x8000) || vertex_votes.contains(c)) continue;
    names[c] = "CFace";
    names[rd16(d, b + 46) & 0x7FFF] = "CLoop";
    if (has(d, b, 55) && (rd16(d, b + 53) & 0x8000)) names[rd16(d, b + 53) & 0x7FFF] = "CEdgeUse";
  }
  for (const IdRecord& r : records) {
    const std::size_t b = r.at + r.header_len;
    const std::size_t c = r.tag & 0x7FFF;
    if (vertex_votes.contains(c) || names.contains(c) || edge_votes.contains(c)) continue;
    if (!has(d, b, 12) || !walk::is_class_tag(rd16(d, b + 10))) continue;
    // An edge shows itself by a known vertex class tag ten bytes into its content, with a valid
    // pid field right after that tag.
    if (vertex_votes.contains(rd16(d, b + 10) & 0x7FFF) && walk::pid_field(d, b + 12)) ++edge_votes[c];
  }
  // try_emplace leaves the names found through faces in place, so they win over vertex and edge
  // votes for the same class.
  for (const auto& [c, n] : vertex_votes) names.try_emplace(c, "CVertex");
  for (const auto& [c, n] : edge_votes) names.try_emplace(c, "CEdge");
  return names;
}

// ---- steps 3 and 4: where runs start ----

std::vector<std::size_t> start_candidates(Bytes d) {
  std::vector<std::size_t> out;
  if (d.size() < 20) return out;
  const std::uint8_t* raw = d.data();
  for (std::size_t q = 0; q + 20 <= d.size(); ++q) {
    // p is the possible first object header and q lies 12 bytes before it. That distance fits a
    // list directly after an embedded PNG: the four letters IEND, a four-byte checksum, then the
    // four-byte count that ends at p.
    const std::size_t p = q + 12;
    // Counts up to 1,000,000 have a zero top byte; every header has a byte ≥ 0x80 at p + 1.
    if (raw[p - 1] != 0 || raw[p + 1] < 0x80) continue;
    if (!walk::list_frame(d, p)) continue;
    if (!walk::list_decl(d, p) && std::memcmp(d.data() + q, "IEND", 4) != 0) continue;
    if (p > d.size() - 7) continue;
    // Offsets are appended in ascending order, which the binary search in
    // geometry_runs_with_diagnostics depends on.
    if ((is_class_ref(d, p) && walk::pid_field(d, p + 2)) || walk::lazy_header_pid(d, p)) out.push_back(p);
  }
  return out;
}

bool anchor_class_name(Bytes d, std::size_t at, std::size_t n) {
  static constexpr std::string_view kNames[] = {"CEdge", "CVertex", "CFace", "CLoop", "CEdgeUse", "CCurve"};
  const std::string_view name(reinterpret_cast<const char*>(d.data() + at), n);
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Used when no list start was found. It collects pid fields that have a class header right before
// them, groups those headers by distance, and returns the first header of the largest group.
std::optional<std::size_t> anchor_start(Bytes d) {
  std::vector<std::size_t> anchors;  // header offsets
  if (d.size() < 5) return std::nullopt;
  const std::uint8_t* raw = d.data();
  for (std::size_t p = 0; p + 5 <= d.size(); ++p) {
    if (raw[p] != 0 || raw[p + 1] != 0 || raw[p + 2] < 2 || raw[p + 2] > 7) continue;
    auto f = walk::pid_field(d, p);
    if (!f || (f->first >= 0x4000 && f->first <= 0xFFFF)) continue;
    std::optional<std::size_t> h;
    if (p > 5) {
      const std::size_t low = p > kAnchorLookBack ? p - kAnchorLookBack : 0;
      // Searches backwards from p - 6, nearest first, for a header that introduces a class:
      // 0xFFFF, a two-byte schema, a two-byte name length and the name. The name must end exactly
      // at p, so for CEdge, with five letters, k is p - 11.
      for (std::size_t k = p - 6 + 1; k-- > low;) {
        if (d[k] != 0xFF || d[k + 1] != 0xFF) continue;
        const std::size_t n = rd16(d, k + 4);
        if (n < 3 || n > 40 || k + 6 + n != p) continue;
        if (anchor_class_name(d, k + 6, n)) {
          h = k;
          break;
        }
      }
    }
    // Without such a header, a two-byte tag of an already introduced class directly before the pid
    // field will do.
    if (!h && p >= 2 && walk::is_class_tag(rd16(d, p - 2))) h = p - 2;
    if (h) anchors.push_back(*h);
  }
  if (anchors.empty()) return std::nullopt;
  // Headers lie at varying distances before their pid fields, so their order is not given by the
  // scan; the unsigned gap below needs ascending offsets.
  std::sort(anchors.begin(), anchors.end());
  std::size_t best_first = 0, best_len = 0;
  for (std::size_t i = 0; i < anchors.size();) {
    std::size_t j = i + 1;
    while (j < anchors.size() && anchors[j] - anchors[j - 1] <= kAnchorClusterGap) ++j;
    // With >=, the later of two equally large groups wins. Anchors at 100, 500, 9000 and 9100 form
    // two groups of two, and 9000 is returned.
    if (j - i >= best_len) {
      best_len = j - i;
      best_first = i;
    }
    i = j;
  }
  return anchors[best_first];
}

std::optional<std::size_t> find_header(Bytes d, std::size_t from, std::size_t window) {
  for (std::size_t r = from; r < d.size() && r < from + window; ++r)
    if (walk::is_header(d, r)) return r;
  return std::nullopt;
}

// ---- step 5: reading one run ----

walk::Run read_run(Bytes d, std::size_t start, const std::shared_ptr<const Names>& names,
                   const std::shared_ptr<const ctx::Ctx>& ctx, std::optional<std::size_t> anchor) {
  // The reader starts with its own slot table at this offset, so references to objects in front of
  // the stretch cannot be resolved while reading. check_run works out the shift between the two
  // numberings afterwards.
  CArchive ar(d, start);
  ar.class_aliases = names;
  ar.ctx = ctx;
  walk::Run run;
  run.start = start;
  run.frame_count = walk::list_frame(d, start);
  if (!run.frame_count) run.diagnostics.push_back(diag::HeuristicFraming{start});
  if (anchor) run.diagnostics.push_back(diag::HeuristicAnchor{*anchor});
  if (run.frame_count) run.definition = walk::list_decl(d, start);
  // A framed run ends after the stated number of children; an unframed one goes on until no
  // further header is found or the data ends.
  const std::size_t limit = run.frame_count.value_or(SIZE_MAX);
  while (run.children.size() < limit && ar.pos < d.size() - 7) {
    if (!walk::is_header(d, ar.pos)) {
      // A short gap between objects is skipped without a diagnostic; a longer one ends the run.
      auto h = find_header(d, ar.pos + 1, kHeaderWindow);
      if (!h) break;
      ar.pos = *h;
    }
    auto child = ar.read_object();
    if (child) {
      run.children.push_back(*child);
      continue;
    }
    const carchive::Stall& s = child.error();
    if (s.reason == "<eof>") {
      run.diagnostics.push_back(diag::Truncated{s.at});
      break;
    }
    // The search starts beyond both the reader's position and the stall, so each retry moves
    // forward and the loop ends. Objects read earlier are kept, and the failed one does not count
    // towards the frame's limit.
    auto r = find_header(d, std::max(ar.pos, s.at) + 1, kResyncWindow);
    if (!r) break;
    run.diagnostics.push_back(diag::Resync{s.at, *r, s.reason});
    ar.pos = *r;
  }
  run.end = ar.pos;
  run.slots = std::move(ar.slots);
  return run;
}

// ---- step 6: checking a run ----

struct Expectation {
  // The index as stored in the file, which counts objects from before the stretch as well.
  std::size_t index = 0;
  std::string_view cls;
};

// Follows owned objects from the run's children and notes each unresolved reference whose class is
// fixed by its place, such as an edge's two ends. The visited set lets each slot contribute once
// and stops cycles.
std::vector<Expectation> expectations(const walk::Run& run) {
  std::vector<Expectation> out;
  std::vector<std::size_t> stack;
  for (const Child& c : run.children)
    if (c.is_obj()) stack.push_back(c.index);
  std::unordered_set<std::size_t> visited;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    if (i >= run.slots.size() || !visited.insert(i).second) continue;
    const en::Entity* e = run.slots.entity_at(i);
    if (e == nullptr) continue;
    if (const auto* edge = std::get_if<en::Edge>(e)) {
      // The third child is followed when it is an object, but an unresolved one gives no
      // expectation.
      for (const Child* c : {&edge->start, &edge->end, &edge->third})
        if (c->is_obj()) stack.push_back(c->index);
      for (const Child* c : {&edge->start, &edge->end})
        if (c->is_unresolved()) out.push_back({c->index, "CVertex"});
    } else if (const auto* face = std::get_if<en::Face>(e)) {
      for (const Child& c : face->loops)
        if (c.is_obj()) stack.push_back(c.index);
    } else if (const auto* loop = std::get_if<en::Loop>(e)) {
      for (const Child& c : loop->edge_uses)
        if (c.is_obj()) stack.push_back(c.index);
    } else if (const auto* use = std::get_if<en::EdgeUse>(e)) {
      if (use->edge.is_unresolved()) out.push_back({use->edge.index, "CEdge"});
      if (use->other.is_unresolved()) out.push_back({use->other.index, "CLoop"});
    }
  }
  return out;
}

struct Vote {
  std::optional<std::size_t> offset;
  std::size_t satisfied = 0;
};

// Each expectation votes for the difference between its index and every local object of its class.
// If vertices 105 and 108 are expected and local ones sit at 2 and 5, the differences are 103,
// 100, 106 and 103; 103 wins and satisfies both.
Vote offset_vote(const SlotTable& slots, const std::vector<Expectation>& exps) {
  Vote v;
  if (exps.empty()) return v;
  std::unordered_map<std::string_view, std::vector<std::size_t>> local_by_class;
  for (std::size_t s = slots.first_entity_index(); s < slots.size(); ++s) {
    // Local indices are slot numbers minus one, matching the + 1 in the lookup below and in
    // mesh::build_range.
    if (const en::Entity* e = slots.entity_at(s)) local_by_class[en::class_name(*e)].push_back(s - 1);
  }
  std::unordered_map<std::size_t, std::size_t> votes;
  std::vector<std::size_t> order;  // differences in the order of their first vote
  std::size_t budget = std::max(kVoteBudgetMin, kVoteBudgetPerSlot * slots.size());
  for (const Expectation& x : exps) {
    auto it = local_by_class.find(x.cls);
    if (it == local_by_class.end()) continue;
    if (it->second.size() > budget) break;
    budget -= it->second.size();
    for (std::size_t i : it->second) {
      auto [slot, fresh] = votes.try_emplace(x.index - i, 0);
      if (fresh) order.push_back(x.index - i);
      ++slot->second;
    }
  }
  std::size_t best = 0;
  // Goes through the differences in order of first vote rather than map order, so a tie is settled
  // the same way every time: the earliest one wins.
  for (std::size_t diff : order) {
    if (!v.offset || votes[diff] > best) {
      v.offset = diff;
      best = votes[diff];
    }
  }
  if (!v.offset) return v;
  for (const Expectation& x : exps) {
    // The unsigned difference may have wrapped when it was formed, and wraps back here: index 3
    // against local 5 gives 5 again. An index that lands before the stretch turns negative and is
    // skipped.
    const auto local = static_cast<std::int64_t>(x.index - *v.offset);
    if (local < 0 || static_cast<std::size_t>(local) >= slots.size() - 1) continue;
    const en::Entity* e = slots.entity_at(static_cast<std::size_t>(local) + 1);
    if (e != nullptr && en::class_name(*e) == x.cls) ++v.satisfied;
  }
  return v;
}

void count_classes(GeometryRun& g, const SlotTable& slots, std::size_t first, std::size_t end) {
  for (std::size_t i = std::max(first, slots.first_entity_index()); i < end; ++i) {
    const en::Entity* e = slots.entity_at(i);
    if (e == nullptr) continue;
    const std::string_view c = en::class_name(*e);
    std::size_t* counter = c == "CVertex"              ? &g.vertices
                           : c == "CEdge"              ? &g.edges
                           : c == "CFace"              ? &g.faces
                           : c == "CLoop"              ? &g.loops
                           : c == "CEdgeUse"           ? &g.edge_uses
                           : c == "CArcCurve"          ? &g.arc_curves
                           : c == "CDimensionLinear"   ? &g.dimensions
                           : c == "CText"              ? &g.texts
                           : c == "CSectionPlane"      ? &g.section_planes
                           : c == "CImage"             ? &g.images
                           : c == "CConstructionPoint" ? &g.construction_points
                                                       : nullptr;
    if (counter != nullptr) ++*counter;
  }
}

// Placements keep their slot order, which becomes the order of child nodes when the model is
// unfolded. The definition reference is copied as stored, without the voted offset.
void collect_instances(GeometryRun& g, const SlotTable& slots, std::size_t first, std::size_t end) {
  for (std::size_t i = std::max(first, slots.first_entity_index()); i < end; ++i) {
    const en::Entity* e = slots.entity_at(i);
    const auto* in = e ? std::get_if<en::Instance>(e) : nullptr;
    if (in != nullptr)
      g.instances.push_back({in->transform, in->definition, in->material, in->layer, in->is_group, in->flag2});
  }
}

// The accepted run, or the reason it is rejected.
std::variant<GeometryRun, RunFilterReason> check_run(const walk::Run& run) {
  GeometryRun g;
  count_classes(g, run.slots, 0, run.slots.size());
  if (g.vertices + g.edges == 0) return RunFilterReason{Degenerate{}};
  const auto exps = expectations(run);
  const Vote vote = offset_vote(run.slots, exps);
  g.constraints = exps.size();
  g.satisfied = vote.satisfied;
  // Without a stated count or any reference to test, a run needs at least four vertices, edges and
  // faces together to be believed.
  if (!run.frame_count && exps.empty() && g.vertices + g.edges + g.faces < 4) return RunFilterReason{Degenerate{}};
  // At least three quarters of the references must fit: 3 of 4 is accepted, 2 of 3 is not. When no
  // offset was found nothing is satisfied, so the run is rejected here.
  if (!exps.empty() && static_cast<double>(g.satisfied) < 0.75 * static_cast<double>(g.constraints)) {
    return RunFilterReason{LowConfidence{g.satisfied, g.constraints}};
  }
  g.frame_count = run.frame_count;
  g.definition = run.definition;
  // The offset can be absent at this point only when there were no expectations at all.
  g.mesh = mesh::build_range(run.slots, vote.offset, 0, run.slots.size());
  collect_instances(g, run.slots, 0, run.slots.size());
  g.start = run.start;
  g.end = run.end;
  g.objects_read = run.children.size();
  return g;
}

}  // namespace

std::pair<std::vector<GeometryRun>, std::vector<Diagnostic>> geometry_runs_with_diagnostics(Bytes d) {
  std::pair<std::vector<GeometryRun>, std::vector<Diagnostic>> out;
  // Also keeps d.size() - 7 from wrapping below zero here and in read_run.
  if (d.size() < 7) return out;
  const auto names = std::make_shared<const Names>(learn_classes(d));
  std::shared_ptr<const ctx::Ctx> ctx;
  if (auto c = ctx::Ctx::of(d)) ctx = std::make_shared<const ctx::Ctx>(std::move(*c));
  const std::vector<std::size_t> candidates = start_candidates(d);
  std::optional<std::size_t> start = candidates.empty() ? anchor_start(d) : candidates.front();
  // Set only for an anchored start and taken by the first read, so later runs do not report the
  // anchor again.
  std::optional<std::size_t> pending_anchor = candidates.empty() ? start : std::nullopt;

  std::unordered_set<std::size_t> started;
  // Each start is read at most once; meeting one a second time ends the scan.
  while (start && *start < d.size() - 7 && started.insert(*start).second) {
    walk::Run run = read_run(d, *start, names, ctx, std::exchange(pending_anchor, std::nullopt));
    auto checked = check_run(run);
    if (auto* g = std::get_if<GeometryRun>(&checked)) {
      for (auto& diag : run.diagnostics) out.second.push_back(std::move(diag));
      out.first.push_back(std::move(*g));
    } else {
      // A rejected run leaves this single diagnostic; those gathered while reading it are dropped.
      out.second.push_back(diag::RunFiltered{run.start, std::get<RunFilterReason>(checked)});
    }
    // A header shortly after the run's end is preferred; only without one does the scan jump to
    // the next list start beyond that end. This happens after rejected runs too.
    start = find_header(d, run.end + 1, kNextRunWindow);
    if (!start) {
      auto next = std::upper_bound(candidates.begin(), candidates.end(), run.end);
      if (next != candidates.end()) start = *next;
    }
  }
  return out;
}

GeometryRun run_from_slots(const SlotTable& slots, std::size_t first, std::size_t end, std::size_t start_offset,
                           std::size_t end_offset, std::size_t objects_read, std::optional<std::size_t> frame_count,
                           std::optional<std::size_t> definition) {
  // Clamping end before first turns a range outside the table, or a reversed one, into an empty
  // one.
  end = std::min(end, slots.size());
  first = std::min(first, end);
  GeometryRun g;
  g.frame_count = frame_count;
  g.definition = definition;
  g.start = start_offset;
  g.end = end_offset;
  g.objects_read = objects_read;
  count_classes(g, slots, first, end);
  // Here an unresolved index is itself a slot number and is looked up in the whole table, so it
  // may lie outside this range. The tallies are only recorded; unlike check_run, nothing is
  // rejected over them.
  auto expect = [&](const Child& c, std::string_view cls) {
    if (!c.is_unresolved()) return;
    ++g.constraints;
    const en::Entity* e = slots.entity_at(c.index);
    if (e != nullptr && en::class_name(*e) == cls) ++g.satisfied;
  };
  for (std::size_t i = std::max(first, slots.first_entity_index()); i < end; ++i) {
    const en::Entity* e = slots.entity_at(i);
    if (e == nullptr) continue;
    if (const auto* edge = std::get_if<en::Edge>(e)) {
      expect(edge->start, "CVertex");
      expect(edge->end, "CVertex");
    } else if (const auto* use = std::get_if<en::EdgeUse>(e)) {
      expect(use->edge, "CEdge");
      expect(use->other, "CLoop");
    } else if (const auto* curve = std::get_if<en::Curve>(e)) {
      g.curve_values.push_back(curve->value);
    }
  }
  // Offset 1 leaves indices unchanged: 40 maps to slot 40 - 1 + 1 = 40.
  g.mesh = mesh::build_range(slots, 1, first, end);
  collect_instances(g, slots, first, end);
  return g;
}

}  // namespace zuv::tarvik
