// Randomized transactions over every mutating command family, with a failing step injected at every
// position: each failure must leave the document exactly as it was — saved bytes, keys, versions,
// free slots, stable ids, the bookkeeping sets, attributes and both undo stacks.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/ids.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/document/sessions.hpp"

namespace zuv::api {
namespace {

using Json = nlohmann::json;

/// Keys, versions, free slots and next key of one store, in slot order.
template <class Store>
std::string store_shape(const Store& m) {
  // Both next_key and the version of each key go in, so a key that was handed out and then dropped
  // shows up even when the same entities are left. For two live slots and one free slot the text
  // reads like "cap 3 size 2 next 1:4 keys 0:1 2:1 free 1".
  std::string out = fmt::format("cap {} size {} next {}:{} keys", m.slot_capacity(), m.size(), m.next_key().index,
                                m.next_key().version);
  for (const auto k : m.keys()) out += fmt::format(" {}:{}", k.index, k.version);
  out += " free";
  // Slots are printed in the order free_slots() yields them, so the same slots in another order
  // count as a difference.
  for (const std::uint32_t f : m.free_slots()) out += fmt::format(" {}", f);
  return out;
}

/// Everything a failed transaction must give back, taken from a document.
struct DocState {
  // Filled in the constructor body, as are `stores`, `objects` and `sketches`; the other fields
  // are set in the initializer list, in the order they are declared here.
  std::vector<std::uint8_t> saved;
  std::vector<std::string> stores;
  std::uint64_t next_sid = 0;
  std::vector<std::pair<kernel::EntityRef, kernel::Sid>> sids;
  // These are compared through same_as() in diff(), not with ==.
  kernel::ActionStack undo, redo;
  // A deep copy: a copy of the store itself would share its chunks with the document.
  std::vector<std::pair<kernel::AttrTarget, kernel::AttrNamespaces>> attrs;
  // The sets and maps from here down to `hidden_instances` are sorted copies, so comparing them
  // does not depend on the order in which the document's own containers iterate.
  std::set<kernel::SketchId> consumed, fresh;
  std::map<kernel::SketchId, kernel::ComponentId> def_sketches;
  std::map<kernel::TagPath, bool> tags;
  std::set<kernel::ObjectId> hidden_objects;
  std::set<kernel::GroupId> hidden_groups;
  std::set<kernel::InstanceId> hidden_instances;
  // A vector on purpose of order: two documents with the same scenes in a different sequence must
  // compare as different, since zuv.scenes.reorder is one of the steps under test.
  std::vector<kernel::Scene> scenes;
  std::optional<kernel::CameraState> camera;
  // Just the number of sessions is kept, and for the gesture just whether there is one; what they
  // contain is not compared.
  std::size_t sessions = 0;
  bool gesture = false;
  // Records compared value by value (solids, histories and sketches by identity).
  std::vector<std::tuple<const void*, const void*, std::optional<std::string>, std::vector<kernel::TagPath>,
                         kernel::Placement, bool>>
      objects;
  // Raw addresses that are compared and not dereferenced. A rollback that rebuilt an equal sketch
  // at another address would therefore count as a change.
  std::vector<const void*> sketches;
  // These four stores are copied whole and compared with ==. Taking the type by decltype keeps the
  // fields in step with DocumentStores.
  decltype(kernel::DocumentStores::groups) groups;
  decltype(kernel::DocumentStores::components) components;
  decltype(kernel::DocumentStores::instances) instances;
  decltype(kernel::DocumentStores::guides) guides;

  explicit DocState(const kernel::Document& d)
      : next_sid(d.next_sid()),
        sids(d.sid_entries()),
        undo(d.stores().undo_stack),
        redo(d.stores().redo_stack),
        attrs(d.attrs().begin(), d.attrs().end()),
        consumed(d.stores().consumed_sketches.begin(), d.stores().consumed_sketches.end()),
        fresh(d.stores().fresh_sketches.begin(), d.stores().fresh_sketches.end()),
        def_sketches(d.stores().def_sketches.begin(), d.stores().def_sketches.end()),
        tags(d.stores().tags.begin(), d.stores().tags.end()),
        hidden_objects(d.stores().hidden_objects.begin(), d.stores().hidden_objects.end()),
        hidden_groups(d.stores().hidden_groups.begin(), d.stores().hidden_groups.end()),
        hidden_instances(d.stores().hidden_instances.begin(), d.stores().hidden_instances.end()),
        scenes(d.stores().scenes.begin(), d.stores().scenes.end()),
        camera(d.stores().camera),
        sessions(d.stores().sessions.size()),
        gesture(d.stores().sketch_gesture.has_value()),
        groups(d.stores().groups),
        components(d.stores().components),
        instances(d.stores().instances),
        guides(d.stores().guides) {
    // A save that yields no bytes leaves `saved` empty, so a document that could be saved before
    // and cannot be saved after differs in the first check of diff().
    auto bytes = kernel::save_document(session_closed(d));
    if (bytes) saved = std::move(*bytes);
    // The order here is fixed and diff() compares the list element by element. Materials and
    // annotations have no record field of their own, so a change to their contents that keeps the
    // keys has to show in the saved bytes.
    stores = {store_shape(d.stores().sketches),   store_shape(d.stores().objects),    store_shape(d.stores().groups),
              store_shape(d.stores().components), store_shape(d.stores().instances),  store_shape(d.stores().materials),
              store_shape(d.stores().guides),     store_shape(d.stores().annotations)};
    // The key is left out of the tuple because store_shape() has already recorded it. Name, tags,
    // placement and the deleted flag are copied as values, while the solid and its history go in
    // as addresses.
    for (const auto& [k, r] : d.stores().objects)
      objects.emplace_back(r.object.get(), r.history.get(), r.name, r.tags, r.placement, r.deleted);
    for (const auto& [k, s] : d.stores().sketches) sketches.push_back(s.get());
  }

  /// The first field that differs from `o`, or "" when none does.
  std::string diff(const DocState& o) const {
    // Checks run in a fixed order and stop at the first mismatch, so the name returned is the
    // first symptom and other fields may differ as well. A changed object name, for example, can
    // be reported as "saved bytes" before "object records" is reached.
    if (saved != o.saved) return "saved bytes";
    // The shapes printed are those of `o`. The fixture calls DocState(doc).diff(before), so the
    // message lists the keys as they were before the transaction, not as they are now.
    if (stores != o.stores) return "store keys: " + fmt::format("{}", fmt::join(o.stores, " | "));
    if (next_sid != o.next_sid) return "next sid";
    if (sids != o.sids) return "sid map";
    if (!undo.same_as(o.undo)) return "undo stack";
    if (!redo.same_as(o.redo)) return "redo stack";
    if (attrs != o.attrs) return "attributes";
    if (consumed != o.consumed || fresh != o.fresh || def_sketches != o.def_sketches) return "sketch sets";
    if (tags != o.tags) return "tag registry";
    if (hidden_objects != o.hidden_objects || hidden_groups != o.hidden_groups ||
        hidden_instances != o.hidden_instances)
      return "hidden sets";
    if (scenes != o.scenes || camera != o.camera) return "view state";
    if (sessions != o.sessions || gesture != o.gesture) return "sessions or gesture";
    if (objects != o.objects) return "object records";
    if (sketches != o.sketches) return "sketch records";
    if (!(groups == o.groups) || !(components == o.components) || !(instances == o.instances)) return "node records";
    if (!(guides == o.guides)) return "guide records";
    return "";
  }
};

/// Draws random steps over the live entities of the committed document.
struct StepMaker {
  // The generator and `serial` are references to the fixture's own, so draws and numbering carry
  // on from round to round although a new StepMaker is built for each one.
  std::mt19937& rng;
  const kernel::Document& doc;
  int& serial;  // keeps new shapes apart and labels unique
  // Public ids read once in the constructor. They are not refreshed, so entities made by a step of
  // the same transaction are not in these pools and have to be reached through "$ref" labels.
  std::vector<std::string> objects, groups, instances, components, materials, guides, sketches, scenes;
  std::vector<Json> tags;

  StepMaker(std::mt19937& r, const kernel::Document& d, int& s) : rng(r), doc(d), serial(s) {
    // An entity without a public id gets the same placeholder that an empty object pool gives, so
    // a step that uses it names nothing.
    auto pub = [&](const kernel::EntityRef& e) { return IdResolver::public_of(doc, e).value_or("obj_fffffff"); };
    for (auto k : doc.world_object_ids()) objects.push_back(pub(k));
    for (auto k : doc.group_ids()) groups.push_back(pub(k));
    for (auto k : doc.instance_ids()) instances.push_back(pub(k));
    for (auto k : doc.component_ids()) components.push_back(pub(k));
    for (auto k : doc.material_ids()) materials.push_back(pub(k));
    for (auto k : doc.guide_ids()) guides.push_back(pub(k));
    for (auto k : doc.sketch_ids()) sketches.push_back(pub(k));
    for (const auto& sc : doc.stores().scenes) scenes.push_back(scene_id(sc.sid));
    for (const auto& [path, hidden] : doc.stores().tags) tags.push_back(Json(path));
  }

  // Uniform over 0 to n - 1, both ends included. `n` must be at least 1, because the distribution
  // requires its lower bound not to exceed its upper one; any() and tag_path() test for an empty
  // pool before they call this.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  /// A pooled id, or one that names nothing when the pool is empty.
  std::string any(const std::vector<std::string>& pool, const char* none) {
    return pool.empty() ? std::string(none) : pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
  }
  std::string node() {
    // A draw of 1 without groups, or of 2 without instances, falls through to the objects. A
    // document with objects alone thus always gives an object, and one with all three kinds gives
    // each a third of the time.
    const int k = pick(3);
    if (k == 1 && !groups.empty()) return any(groups, "grp_fffffff");
    if (k == 2 && !instances.empty()) return any(instances, "ins_fffffff");
    return any(objects, "obj_fffffff");
  }
  Json tag_path() {
    // With no tags yet, or one time in three, the path is one of ["T","0"] to ["T","3"]. So few
    // names make later steps meet tags that already exist. The two strings in braces become a JSON
    // array, not an object.
    return tags.empty() || pick(3) == 0 ? Json{"T", std::to_string(pick(4))}
                                        : tags[static_cast<std::size_t>(pick(static_cast<int>(tags.size())))];
  }
  static Json cmd(const std::string& method, Json params, const std::string& as = "") {
    // "as" is added only when a label is given. Later steps of the same transaction use that label
    // to reach the result, as in "r7#/region_id".
    Json c{{"method", method}, {"params", std::move(params)}};
    if (!as.empty()) c["as"] = as;
    return c;
  }

  /// One family's steps (one or a few commands), appended to `out`.
  void family(std::vector<Json>& out) {
    // The number goes up for each call, even if the transaction is later rolled back, so labels
    // and names are not reused. It also spaces new shapes along x: n = 4 draws a box from x 12 to
    // 13, and n = 5 starts at 15.
    const int n = ++serial;
    const double x = 3.0 * n;
    const std::string r = fmt::format("r{}", n), b = fmt::format("b{}", n);
    // Draws 0 to 23. Four of the 24 values lead to the box family, so it comes up one time in six
    // and keeps supplying objects for the families that need them.
    switch (pick(24)) {
      case 0:
      case 19:
      case 20:
      case 21: {  // a box, sometimes pushed and moved in the same transaction
        // The rectangle is labelled `r` and the extrusion takes its region from that label, so the
        // order of the steps matters. The extrusion is labelled `b` in turn for the optional push
        // and move.
        out.push_back(cmd("zuv.sketch.draw_rect",
                          {{"plane", {{"ground", true}}}, {"corner_a", {x, 0, 0}}, {"corner_b", {x + 1, 1, 0}}}, r));
        out.push_back(cmd("zuv.solid.extrude", {{"region", {{"$ref", r + "#/region_id"}}}, {"distance", 1}}, b));
        if (pick(2)) out.push_back(cmd("zuv.solid.push_pull", {{"face", {{"$face", b + "#top"}}}, {"distance", 0.5}}));
        // Drawn separately from the push, so a box may get neither, either or both. In the ids
        // value the inner two brace levels make the {"$ref": ...} object and the outer one makes
        // the array around it; dropping a level changes the JSON.
        if (pick(2))
          out.push_back(cmd("zuv.entity.move", {{"ids", {{{"$ref", b + "#/object_id"}}}}, {"translation", {0, 2, 0}}}));
        break;
      }
      case 1:
        // Circles are centred at y 5, lines run from y 8 to 9 and the boolean pairs start at y 20,
        // which keeps freshly drawn kinds apart in y as well as in x.
        out.push_back(cmd("zuv.sketch.draw_circle",
                          {{"plane", {{"ground", true}}}, {"center", {x, 5, 0}}, {"radius", 0.5}, {"segments", 24}}));
        break;
      case 2:
        out.push_back(
            cmd("zuv.sketch.draw_line", {{"plane", {{"ground", true}}}, {"points", {{x, 8, 0}, {x + 1, 9, 0}}}}));
        break;
      case 3: {
        Json p{{"ids", {node()}}, {"translation", {0, 0, 0.25}}};
        if (pick(3) == 0) p["copy"] = {{"count", 2}};
        out.push_back(cmd("zuv.entity.move", p));
        break;
      }
      case 4:
        out.push_back(
            cmd("zuv.entity.rotate", {{"ids", {node()}}, {"pivot", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"angle", 0.5}}));
        break;
      case 5:
        out.push_back(
            cmd("zuv.entity.scale", {{"ids", {node()}}, {"anchor", {0, 0, 0}}, {"factors", {1.5, 1.5, 1.5}}}));
        break;
      case 6: out.push_back(cmd("zuv.entity.rename", {{"id", node()}, {"name", fmt::format("n{}", n)}})); break;
      case 7: {
        // When the chosen pool is empty the id names nothing and this step fails by itself. That
        // is allowed: run_round() then expects the clean transaction to roll back too.
        const int k = pick(3);
        out.push_back(cmd("zuv.entity.delete", {{"id", k == 0   ? node()
                                                       : k == 1 ? any(guides, "gde_fffffff")
                                                                : any(sketches, "skt_fffffff")}}));
        break;
      }
      case 8:
        if (pick(2))
          out.push_back(cmd("zuv.group.create", {{"members", {any(objects, "obj_fffffff")}}}));
        else
          out.push_back(cmd("zuv.group.explode", {{"id", any(groups, "grp_fffffff")}}));
        break;
      case 9: {
        const int k = pick(4);
        if (k == 0) out.push_back(cmd("zuv.component.create", {{"members", {any(objects, "obj_fffffff")}}}));
        if (k == 1)
          out.push_back(cmd("zuv.component.place",
                            {{"component", any(components, "cmp_fffffff")}, {"pose", {{"translation", {x, 0, 3}}}}}));
        if (k == 2) out.push_back(cmd("zuv.component.make_unique", {{"instance", any(instances, "ins_fffffff")}}));
        if (k == 3) out.push_back(cmd("zuv.component.explode", {{"instance", any(instances, "ins_fffffff")}}));
        break;
      }
      case 10: {
        const int k = pick(4);
        if (k == 0)
          out.push_back(cmd("zuv.material.create", {{"name", fmt::format("m{}", n)}, {"color", {200, 20, 20}}}));
        if (k == 1)
          out.push_back(cmd("zuv.material.paint", {{"id", node()}, {"material", any(materials, "mat_fffffff")}}));
        if (k == 2)
          out.push_back(cmd("zuv.material.set_default",
                            {{"id", any(objects, "obj_fffffff")}, {"material", any(materials, "mat_fffffff")}}));
        if (k == 3)
          out.push_back(cmd("zuv.material.set_opacity", {{"material", any(materials, "mat_fffffff")}, {"alpha", 128}}));
        break;
      }
      case 11: {
        const int k = pick(5);
        if (k == 0) out.push_back(cmd("zuv.tag.create", {{"path", tag_path()}}));
        if (k == 1) out.push_back(cmd("zuv.tag.assign", {{"id", node()}, {"path", tag_path()}}));
        if (k == 2) out.push_back(cmd("zuv.tag.set_visible", {{"path", tag_path()}, {"visible", pick(2) == 0}}));
        // The new path ends in the serial number, so two renames do not ask for the same target.
        if (k == 3)
          out.push_back(cmd("zuv.tag.rename", {{"path", tag_path()}, {"new_path", {"R", std::to_string(n)}}}));
        if (k == 4) out.push_back(cmd("zuv.tag.delete", {{"path", tag_path()}}));
        break;
      }
      case 12: {
        const int k = pick(3);
        if (k == 0) out.push_back(cmd("zuv.guide.line", {{"origin", {x, 0, 0}}, {"direction", {0, 1, 0}}}));
        if (k == 1) out.push_back(cmd("zuv.guide.point", {{"position", {x, 1, 0}}}));
        if (k == 2) out.push_back(cmd("zuv.guide.clear", Json::object()));
        break;
      }
      case 13: {
        // Half of the steps go to the document itself and half to a node. Only k0, k1 and k2 are
        // used as keys, so sets overwrite earlier values and deletes can find something to remove;
        // sets are drawn twice as often as deletes.
        const std::string target = pick(2) ? std::string("document") : node();
        const std::string key = fmt::format("k{}", pick(3));
        if (pick(3))
          out.push_back(cmd("zuv.attr.set", {{"target", target}, {"ns", "app"}, {"key", key}, {"value", n}}));
        else
          out.push_back(cmd("zuv.attr.delete", {{"target", target}, {"ns", "app"}, {"key", key}}));
        break;
      }
      case 14: {
        const int k = pick(5);
        const std::string s = any(scenes, "scene_fffffff");
        if (k == 0) out.push_back(cmd("zuv.scenes.add", {{"name", fmt::format("S{}", n)}}));
        if (k == 1) out.push_back(cmd("zuv.scenes.update", {{"id", s}}));
        if (k == 2) out.push_back(cmd("zuv.scenes.remove", {{"id", s}}));
        if (k == 3) out.push_back(cmd("zuv.scenes.rename", {{"id", s}, {"name", fmt::format("S{}", n)}}));
        if (k == 4) out.push_back(cmd("zuv.scenes.reorder", {{"id", s}, {"index", 0}}));
        break;
      }
      case 15: {
        // Two overlapping boxes joined, cut or intersected in one go.
        const char* ops[] = {"zuv.solid.union", "zuv.solid.subtract", "zuv.solid.intersect"};
        // The second square is shifted by half a unit both ways. With n = 2 the first covers x 6
        // to 7 and y 20 to 21, the second x 6.5 to 7.5 and y 20.5 to 21.5, so seen from above they
        // share a half by half square.
        for (int i = 0; i < 2; ++i) {
          // The suffixes _0 and _1 keep the labels of the two boxes apart, and the boolean step
          // after the loop refers to both by these names.
          const std::string ri = fmt::format("{}_{}", r, i), bi = fmt::format("{}_{}", b, i);
          out.push_back(cmd("zuv.sketch.draw_rect",
                            {{"plane", {{"ground", true}}},
                             {"corner_a", {x + 0.5 * i, 20 + 0.5 * i, 0}},
                             {"corner_b", {x + 1 + 0.5 * i, 21 + 0.5 * i, 0}}},
                            ri));
          out.push_back(cmd("zuv.solid.extrude", {{"region", {{"$ref", ri + "#/region_id"}}}, {"distance", 1}}, bi));
          if (i == 0) {  // lift the first so the two sketches never share a plane region
            out.push_back(
                cmd("zuv.entity.move", {{"ids", {{{"$ref", bi + "#/object_id"}}}}, {"translation", {0, 0, 0.5}}}));
          }
        }
        out.push_back(
            cmd(ops[pick(3)], {{"a", {{"$ref", b + "_0#/object_id"}}}, {"b", {{"$ref", b + "_1#/object_id"}}}}));
        break;
      }
      case 16:
        // Without a group this family adds no steps at all, which is why run_round() has to cope
        // with an empty list.
        if (!groups.empty()) {
          out.push_back(cmd("zuv.context.enter", {{"id", any(groups, "")}}));
          // node() draws from the same pools as everywhere else, regardless of which group was
          // just entered.
          out.push_back(cmd("zuv.entity.rename", {{"id", node()}, {"name", "inside"}}));
          out.push_back(cmd("zuv.context.exit", Json::object()));
        }
        break;
      case 17:
        out.push_back(cmd("zuv.entity.move", {{"ids", {any(sketches, "skt_fffffff")}}, {"translation", {0, 0, 1}}}));
        break;
      // The two draws are independent and may give the same node twice. failing() relies on
      // repeated members being refused, so this step can fail on its own as well.
      case 18: out.push_back(cmd("zuv.group.create", {{"members", {node(), node()}}})); break;
      // Only 23 ends up here, as 0 to 22 all have a label of their own, including 22 just below.
      // Raising the bound of pick(24) without adding cases would send the extra values here.
      default: out.push_back(cmd("zuv.entity.delete", {{"id", any(sketches, "skt_fffffff")}})); break;
      case 22:
        out.push_back(
            cmd("zuv.entity.rename", {{"id", any(components, "cmp_fffffff")}, {"name", fmt::format("c{}", n)}}));
        break;
    }
  }

  /// A step of one family that fails on its params, whatever the document holds.
  Json failing() {
    // A live object where there is one, so that many cases pair a good id with a bad value. The
    // first case, for example, lists a real object ahead of an id that names nothing.
    const std::string obj = any(objects, "obj_fffffff");
    // Each entry must fail in any document the steps can build, since expect_restored() asserts an
    // error. This ties the table to family(): no step there may create the tag path
    // ["nope","never"] or set the key "never-set", which hold today because tags start with "T" or
    // "R" and keys are k0 to k2.
    const Json cases[] = {
        cmd("zuv.entity.move", {{"ids", {obj, "obj_fffffff"}}, {"translation", {0, 0, 1}}}),
        cmd("zuv.entity.rotate", {{"ids", {obj}}, {"pivot", {0, 0, 0}}, {"axis", {0, 0, 0}}, {"angle", 1}}),
        cmd("zuv.entity.delete", {{"id", "grp_fffffff"}}),
        cmd("zuv.entity.rename", {{"id", "nonsense"}, {"name", "x"}}),
        cmd("zuv.material.paint", {{"id", obj}, {"material", "mat_fffffff"}}),
        cmd("zuv.material.set_opacity", {{"material", "obj_fffffff"}, {"alpha", 3}}),
        cmd("zuv.tag.assign", {{"id", "obj_fffffff"}, {"path", {"T"}}}),
        cmd("zuv.tag.rename", {{"path", {"nope", "never"}}, {"new_path", {"x"}}}),
        cmd("zuv.attr.set", {{"target", "document"}, {"ns", "zuv"}, {"key", "k"}, {"value", 1}}),
        cmd("zuv.attr.delete", {{"target", "document"}, {"ns", "app"}, {"key", "never-set"}}),
        cmd("zuv.scenes.remove", {{"id", "scene_fffffff"}}),
        cmd("zuv.guide.line", {{"origin", {0, 0, 0}}, {"direction", {0, 0, 0}}}),
        cmd("zuv.group.create", {{"members", {obj, obj}}}),
        cmd("zuv.component.create", {{"members", Json::array()}}),
        cmd("zuv.component.place", {{"component", obj}}),
        cmd("zuv.sketch.draw_rect", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {0, 0, 0}}}),
        cmd("zuv.sketch.draw_line", {{"plane", {{"ground", true}}}, {"points", {{0, 0, 0}}}}),
        cmd("zuv.solid.extrude", {{"region", "rgn_fffffff_1"}, {"distance", 1}}),
        cmd("zuv.solid.union", {{"a", obj}, {"b", obj}}),
        cmd("zuv.solid.push_pull", {{"face", {{"object", obj}, {"at", {1e6, 1e6, 1e6}}}}, {"distance", 1}}),
    };
    // The bound comes from the array itself, so a new case needs no other edit.
    return cases[pick(static_cast<int>(std::size(cases)))];
  }
};

// Joins the generator to a live document: `doc` and call() come from the base fixture. Within one
// test the document grows from round to round, while each TEST_F starts with a fresh fixture and
// so with the seed, serial and counters reset.
struct RollbackProperty : testing::ConnectedFixture {
  // A fixed seed repeats the same draws on each run with one standard library. Another library may
  // map the generator's output to different numbers, because the standard does not fix the
  // algorithm of uniform_int_distribution.
  std::mt19937 rng{20261215};
  int serial = 0;
  // `committed` counts clean transactions that succeeded inside rounds; `rolled_back` counts
  // failures after which the document was found unchanged, injected or not.
  int committed = 0, rolled_back = 0;

  Json transact(const std::vector<Json>& steps) { return call("zuv.doc.transact", {{"commands", steps}}); }

  /// Runs `steps` expecting a failure somewhere; the document must be exactly `before` again
  /// (taken once a round: each failure is checked to leave it so, and the next starts from it).
  void expect_restored(const DocState& before, const std::vector<Json>& steps, const std::string& what) {
    const Json reply = transact(steps);
    // A failed ASSERT leaves just this helper, not the test, so run_round() and the test bodies
    // look at HasFatalFailure() after each call.
    ASSERT_TRUE(reply.contains("error")) << what << ": " << reply.dump();
    const std::string d = DocState(doc).diff(before);
    ASSERT_EQ(d, "") << what << " changed the document: " << Json(steps).dump() << " -> " << reply.dump();
    ++rolled_back;
  }

  /// One round: random steps of a few families with a failing step injected at every position,
  /// each of which must roll back exactly; then the clean steps, and now and then an undo or redo.
  void run_round(int round_no) {
    // Built anew each round so that the pools list what the previous commit, undo or redo left in
    // the document.
    StepMaker make(rng, doc, serial);
    std::vector<Json> steps;
    // One to four families, each adding from zero to seven commands.
    const int families = 1 + make.pick(4);
    for (int f = 0; f < families; ++f) make.family(steps);
    // Happens when each family drawn was the context one and the document has no groups.
    if (steps.empty()) return;

    // A failing step at every position (inserted, so enter/exit stay balanced), and sent alone.
    const DocState before(doc);
    // The bound is inclusive so that the failing step also goes after the last one. Three steps
    // give four transactions, with 0, 1, 2 and 3 steps ahead of the failure; in the last, the
    // whole transaction's work has to be undone.
    for (std::size_t k = 0; k <= steps.size(); ++k) {
      // A fresh copy each time, so `steps` itself stays free of failing commands for the clean run
      // below.
      std::vector<Json> bad = steps;
      bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(k), make.failing());
      expect_restored(before, bad, fmt::format("round {} failing step {}", round_no, k));
      if (HasFatalFailure()) return;
    }
    const Json alone = make.failing();
    expect_restored(before, {alone}, fmt::format("round {} lone failing command", round_no));
    if (HasFatalFailure()) return;

    // The clean transaction commits when its own steps all succeed; a step failing on its own
    // must roll back exactly too.
    const Json reply = transact(steps);
    // From here `before` no longer describes the document, so it is compared only in the other
    // branch, where nothing was committed.
    if (reply.contains("result")) {
      ++committed;
    } else {
      ASSERT_EQ(DocState(doc).diff(before), "") << Json(steps).dump() << " -> " << reply.dump();
      ++rolled_back;
    }
    // Now and then an undo or a redo, so later failures meet non-empty redo stacks.
    const int h = make.pick(6);
    if (h == 0) call("zuv.history.undo", Json::object());
    if (h == 1) call("zuv.history.redo", Json::object());
  }
};

TEST_F(RollbackProperty, FailureAtEveryStepRestoresTheDocumentExactly) {
  for (int r = 0; r < 150; ++r) {
    run_round(r);
    if (HasFatalFailure()) return;
  }
  // The run must have built something to roll back against.
  EXPECT_GE(committed, 60) << "rolled back " << rolled_back << ", objects " << doc.world_object_ids().size()
                           << ", sketches " << doc.sketch_ids().size() << ", groups " << doc.group_ids().size()
                           << ", instances " << doc.instance_ids().size();
  EXPECT_GE(doc.world_object_ids().size(), 20u);
  // A round with s steps checks s + 1 positions and one lone command, so a single step already
  // gives 3. At that minimum 150 rounds would reach 450, so the bound also asks for some longer
  // transactions.
  EXPECT_GE(rolled_back, 500);
}

// A document whose stores span several pages of shared chunks (2,100 boxes: their objects,
// sketches and stable ids fill more than 32 chunks of 64 each), so that a failing transaction
// writes into pages it shares with its rollback copy, far from the first one.
TEST_F(RollbackProperty, FailureRestoresADocumentOfManyPagesExactly) {
  std::vector<Json> boxes;
  for (int i = 0; i < 2100; ++i) {
    const std::string r = fmt::format("r{}", i);
    // A grid of 50 columns with a pitch of 2, so unit boxes keep a gap of 1. The division is an
    // integer one: i = 2099 lands in column 49 and row 41, at x 98 and y 82.
    const double x = 2.0 * (i % 50), y = 2.0 * (i / 50);
    boxes.push_back(
        {{"method", "zuv.sketch.draw_rect"},
         {"as", r},
         {"params", {{"plane", {{"ground", true}}}, {"corner_a", {x, y, 0}}, {"corner_b", {x + 1, y + 1, 0}}}}});
    boxes.push_back(
        {{"method", "zuv.solid.extrude"}, {"params", {{"region", {{"$ref", r + "#/region_id"}}}, {"distance", 1}}}});
  }
  // The 4,200 commands go as one transaction, so a single refused box would leave none of them.
  // The test stops here in that case, as the rounds below would run on an empty document.
  ASSERT_TRUE(transact(boxes).contains("result"));
  for (int r = 0; r < 6; ++r) {
    run_round(r);
    if (HasFatalFailure()) return;
  }
  // Six rounds with steps give at least 3 checks each, 18 in total, so the bound leaves room for
  // one round that drew no steps.
  EXPECT_GE(rolled_back, 15);
}

}  // namespace
}  // namespace zuv::api
