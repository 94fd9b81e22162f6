// Tests of the protocol-1 command registry: the table, lookup, profiles, the served catalogue and
// its schemas.
#include "api/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::api {
namespace {

using nlohmann::json;

// The table is built on the first call and then shared by the tests in this process. It is const,
// so no test can change what another one sees; a test that needs to declare commands builds its
// own Registry. References into it stay valid while tests run.
const Registry& reg() {
  static const Registry r = Registry::protocol_1();
  return r;
}

// Use this for names that must be in the table. A lookup that is expected to miss has to go
// through reg().get(), since a miss here ends the whole test program.
const CommandDecl& decl(std::string_view name) {
  const CommandDecl* d = reg().get(name);
  if (d == nullptr) {
    ADD_FAILURE() << "not declared: " << name;
    // ADD_FAILURE only records the failure and carries on. The function returns a reference, so
    // without a stop here the null pointer would be dereferenced below.
    std::abort();
  }
  return *d;
}

// Without the variable the path is worked out from this file's own:
// /src/tests/api/registry_test.cpp loses its file name, then api, then tests, which leaves /src.
// Moving this file to another depth means changing the number of parent_path() steps.
std::filesystem::path source_dir() {
  const char* s = std::getenv("ZUV_SOURCE_DIR");
  // Run outside ctest: this file lives at <source>/tests/api/.
  return s != nullptr ? std::filesystem::path(s)
                      : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened gives
// an empty string instead of an error, and the golden file test relies on that to report a missing
// file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------------------------------------
// The table as a whole

TEST(Registry, HoldsTheSeventySixCommandsWithTheirClassesAndDocumentMarks) {
  const Registry& r = reg();
  ASSERT_EQ(r.size(), 76u);

  // The counters are indexed by the numeric value of the class, so the enumerators must be 0, 1
  // and 2. A further class needs a larger array.
  int by_class[3] = {0, 0, 0};
  std::set<std::string> mutating;
  for (const auto& [name, d] : r) {
    // The name is held twice, as the key and inside the declaration. Lookup goes by the key while
    // the served record shows the declaration's name, so the two must agree.
    EXPECT_EQ(name, d.name);
    EXPECT_EQ(d.version, 1u) << name;
    // A fresh declaration starts as not implemented, so a command that was declared but never
    // filled in fails here.
    EXPECT_TRUE(d.implemented) << name;
    ++by_class[static_cast<int>(d.command_class)];
    if (d.mutates_document) mutating.insert(name);
    // The rule runs one way: a model-mutating command must carry the document mark, but a marked
    // command may also be solitary, as the list further down shows.
    if (d.command_class == CommandClass::model_mutating) {
      EXPECT_TRUE(d.mutates_document) << name;
    }
  }
  // The three counts add up to the table size, 49 + 12 + 15 = 76. A new command changes one of
  // them and the total together.
  EXPECT_EQ(by_class[static_cast<int>(CommandClass::model_mutating)], 49);
  EXPECT_EQ(by_class[static_cast<int>(CommandClass::read_only)], 12);
  EXPECT_EQ(by_class[static_cast<int>(CommandClass::solitary)], 15);

  // Besides the 49 model-mutating commands, exactly these change the document.
  // zuv.doc.import is among them: it merges into the document and records an undo entry.
  const std::set<std::string> solitary_mutators = {"zuv.doc.new", "zuv.doc.open", "zuv.history.undo",
                                                   "zuv.history.redo", "zuv.doc.import"};
  // The size and the membership checks together prove the set is exact. The 49 model-mutating
  // commands are already known to be marked, so a total of 54 leaves room for five more, and the
  // loop shows which five they are.
  EXPECT_EQ(mutating.size(), 49u + solitary_mutators.size());
  for (const auto& n : solitary_mutators) {
    EXPECT_TRUE(mutating.contains(n)) << n;
    EXPECT_EQ(decl(n).command_class, CommandClass::solitary) << n;
  }
}

TEST(Registry, ClassesAndDocumentMarksOfSampleCommands) {
  struct Case {
    std::string_view name;
    CommandClass cls;
    bool mutates;
  };
  // The rows show that class and mark are separate facts. Both zuv.doc.new and zuv.doc.save are
  // solitary, yet only the first changes the document, and zuv.history.status is solitary although
  // it changes nothing, where zuv.scenes.list is read-only.
  const Case cases[] = {
      {"zuv.meta.hello", CommandClass::read_only, false},
      {"zuv.meta.capabilities", CommandClass::read_only, false},
      {"zuv.meta.documents", CommandClass::read_only, false},
      {"zuv.doc.attach", CommandClass::solitary, false},
      {"zuv.doc.transact", CommandClass::model_mutating, true},
      {"zuv.doc.new", CommandClass::solitary, true},
      {"zuv.doc.open", CommandClass::solitary, true},
      {"zuv.doc.save", CommandClass::solitary, false},
      {"zuv.doc.export", CommandClass::solitary, false},
      {"zuv.doc.import", CommandClass::solitary, true},
      {"zuv.query.raycast", CommandClass::read_only, false},
      {"zuv.sketch.offset", CommandClass::model_mutating, true},
      {"zuv.solid.follow_me", CommandClass::model_mutating, true},
      {"zuv.material.create", CommandClass::model_mutating, true},
      {"zuv.tag.set_visible", CommandClass::model_mutating, true},
      {"zuv.scenes.list", CommandClass::read_only, false},
      {"zuv.scenes.apply", CommandClass::model_mutating, true},
      {"zuv.attr.get", CommandClass::read_only, false},
      {"zuv.attr.set", CommandClass::model_mutating, true},
      {"zuv.history.undo", CommandClass::solitary, true},
      {"zuv.history.redo", CommandClass::solitary, true},
      {"zuv.history.status", CommandClass::solitary, false},
      {"zuv.view.snapshot", CommandClass::solitary, false},
      {"zuv.view.camera", CommandClass::solitary, false},
      {"zuv.view.zoom_extents", CommandClass::solitary, false},
      {"zuv.view.units", CommandClass::solitary, false},
      {"zuv.view.line_drawing", CommandClass::solitary, false},
      {"zuv.print.pdf", CommandClass::solitary, false},
  };
  for (const auto& c : cases) {
    const CommandDecl& d = decl(c.name);
    EXPECT_EQ(d.command_class, c.cls) << c.name;
    EXPECT_EQ(d.mutates_document, c.mutates) << c.name;
  }
  // These texts are what clients see in the "class" field of a served record, so changing one
  // changes the protocol.
  EXPECT_EQ(class_text(CommandClass::model_mutating), "model_mutating");
  EXPECT_EQ(class_text(CommandClass::read_only), "read_only");
  EXPECT_EQ(class_text(CommandClass::solitary), "solitary");
}

TEST(Registry, IteratesInAscendingByteOrder) {
  std::vector<std::string> names;
  for (const auto& [name, d] : reg()) names.push_back(name);
  // front() and back() are undefined on an empty vector, so the count has to stop the test before
  // they are used.
  ASSERT_EQ(names.size(), 76u);
  EXPECT_EQ(names.front(), "zuv.attr.delete");
  EXPECT_EQ(names.back(), "zuv.view.zoom_extents");
  // Comparing neighbours is enough, because the order is transitive. The comparison is strict, so
  // a repeated name would fail too.
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_LT(names[i - 1].compare(names[i]), 0) << names[i - 1] << " before " << names[i];

  // The comparator is tested on its own as well, since the names in the table are too alike to
  // reach cases such as capitals, non-ASCII bytes or one name being the start of another.
  const MethodOrder less;
  EXPECT_TRUE(less("zuv.doc", "zuv.doc.new"));  // a proper prefix first
  EXPECT_FALSE(less("zuv.doc.new", "zuv.doc"));
  EXPECT_TRUE(less("zuv.Z", "zuv.a"));         // bytes, not case-folded
  // As a signed char 0xC3 would be -61 and sort before 'z', which is 122. As an unsigned byte it
  // is 195 and sorts after it.
  EXPECT_TRUE(less("zuv.z", "zuv.\xc3\xa9"));  // unsigned bytes: 0xC3 sorts after 'z'
  // An ordered container needs a comparator that never puts a key before itself, and the empty
  // name is no exception.
  EXPECT_FALSE(less("", ""));
}

TEST(Registry, LookupMatchesWholeNamesByteForByte) {
  EXPECT_NE(reg().get("zuv.meta.hello"), nullptr);
  EXPECT_EQ(reg().get("zuv.meta.hello")->name, "zuv.meta.hello");
  // The near misses cover stray spaces at either end, a different case, a bare namespace, an empty
  // name, one letter too few, one too many and a trailing dot. None of them may be trimmed, folded
  // or completed into a hit.
  for (const std::string_view miss : {"zuv.meta.hello ", " zuv.meta.hello", "Zuv.meta.hello", "zuv.meta", "",
                                      "zuv.meta.hell", "zuv.meta.hellox", "zuv.view."})
    EXPECT_EQ(reg().get(miss), nullptr) << '"' << miss << '"';
  // The visible name has 14 characters and the length given is 15, so the NUL stays part of the
  // string. Without the length the constructor would stop at the NUL, and the lookup would then
  // find the command.
  const std::string with_nul("zuv.meta.hello\0", 15);
  EXPECT_EQ(reg().get(with_nul), nullptr);
}

// Building the table twice must give the same entries in the same order. That is what lets the
// other tests, and the golden files, treat one instance as standing for any other.
TEST(Registry, EveryRegistryIsEqualAndOwnsItsValues) {
  Registry a = Registry::protocol_1();
  const Registry b = Registry::protocol_1();
  // The form with four iterators also compares the lengths, so a registry that is merely the
  // beginning of the other does not count as equal.
  ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
  EXPECT_EQ(a.capabilities(Profile::App), b.capabilities(Profile::App));
}

// ---------------------------------------------------------------------------------------------
// Construction steps

TEST(Registry, DeclareGivesTheDefaultsAndReplacesAWholeEntry) {
  // A local registry is used because this test redeclares an entry, which the shared one does not
  // allow.
  Registry r;
  r.declare("zuv.test.one", CommandClass::read_only, "first");
  r.declare("zuv.test.two", CommandClass::model_mutating, "two");
  ASSERT_EQ(r.size(), 2u);
  const CommandDecl* one = r.get("zuv.test.one");
  ASSERT_NE(one, nullptr);
  // A new entry refuses with "unimplemented" until its own list replaces this one. The inventory
  // test further down checks that the default does not linger in the finished table.
  EXPECT_EQ(one->refusals, std::vector<std::string>{"unimplemented"});
  EXPECT_EQ(one->params, json::parse(R"({"type":"object"})"));
  EXPECT_EQ(one->result, json::parse(R"({"type":"object"})"));
  EXPECT_EQ(one->version, 1u);
  EXPECT_FALSE(one->implemented);
  EXPECT_FALSE(one->mutates_document);
  // The document mark follows from the class given to declare: false for the read-only entry
  // above, true for this model-mutating one.
  EXPECT_TRUE(r.get("zuv.test.two")->mutates_document);

  // Declaring a name again overwrites the entry instead of adding a second one, so the size stays
  // at 2. The entry is fetched afresh below rather than through the earlier pointer.
  r.declare("zuv.test.one", CommandClass::solitary, "second");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.get("zuv.test.one")->summary, "second");
  EXPECT_EQ(r.get("zuv.test.one")->command_class, CommandClass::solitary);

  // A declaration no fill step reaches is served with its defaults.
  EXPECT_EQ(command_record(*r.get("zuv.test.one")).dump(),
            R"({"class":"solitary","implemented":false,"name":"zuv.test.one","params":{"type":"object"},)"
            R"("refusals":["unimplemented"],"result":{"type":"object"},"summary":"second","version":1})");
  // With no arguments the helper gives an open object schema, which accepts any members. The
  // closed empty form, with "additionalProperties": false and no properties, is a different schema
  // and accepts only {}.
  EXPECT_EQ(obj().dump(), R"({"type":"object"})");
}

// ---------------------------------------------------------------------------------------------
// Profiles

TEST(Profile, GrantRule) {
  struct Case {
    std::string_view method;
    bool core;
  };
  // In the core profile a name that begins with the nine bytes "zuv.view." is withheld unless it
  // is exactly the snapshot or the line drawing command. Other names are granted, even unknown or
  // empty ones, because the rule looks at the text alone and does not ask whether the command
  // exists.
  const Case cases[] = {
      {"zuv.view.camera", false},
      {"zuv.view.zoom_extents", false},
      {"zuv.view.units", false},
      {"zuv.view.snapshot", true},
      {"zuv.view.line_drawing", true},
      {"zuv.view.", false},           // the 9-byte prefix itself
      {"zuv.view", true},             // 8 bytes: shorter than the prefix
      {"zuv.viewx", true},            // ninth byte a letter
      {"zuv.view.snapshotx", false},  // one character past a granted name
      {"zuv.view.snapshot ", false},
      {"zuv.doc.save", true},
      {"zuv.print.pdf", true},
      {"no.such.command", true},
      {"", true},
      {"Zuv.view.camera", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Profile::grants(Profile::Core, c.method), c.core) << '"' << c.method << '"';
    // The app profile has no exceptions, so the whole table, including the names that core
    // withholds, must be granted.
    EXPECT_TRUE(Profile::grants(Profile::App, c.method)) << '"' << c.method << '"';
  }
  EXPECT_EQ(Profile(Profile::Core).text(), "core");
  EXPECT_EQ(Profile(Profile::App).text(), "app");
  // Parsing accepts exactly the two texts that text() produces. Another case or an empty string
  // gives no profile rather than a default one.
  EXPECT_EQ(Profile::from_text("core"), Profile(Profile::Core));
  EXPECT_EQ(Profile::from_text("app"), Profile(Profile::App));
  EXPECT_EQ(Profile::from_text("App"), std::nullopt);
  EXPECT_EQ(Profile::from_text(""), std::nullopt);
}

TEST(Profile, CapabilitiesListsTheGrantedCommandsInOrder) {
  struct Case {
    Profile profile;
    std::size_t count;
    std::string_view first, last;
  };
  // Core lacks the camera, zoom_extents and units commands, hence 76 - 3 = 73. Both zoom_extents
  // and units sort after snapshot, so leaving them out makes snapshot the last name in the core
  // list.
  const Case cases[] = {
      {Profile::Core, 73, "zuv.attr.delete", "zuv.view.snapshot"},
      {Profile::App, 76, "zuv.attr.delete", "zuv.view.zoom_extents"},
  };
  for (const auto& c : cases) {
    const json caps = reg().capabilities(c.profile);
    // The reply is an object with "commands" as its single member; a new top-level member would
    // fail here.
    ASSERT_EQ(caps.size(), 1u);
    const json& cmds = caps.at("commands");
    ASSERT_EQ(cmds.size(), c.count) << c.profile.text();
    EXPECT_EQ(cmds.front().at("name"), c.first);
    EXPECT_EQ(cmds.back().at("name"), c.last);
    std::set<std::string> names;
    for (const auto& rec : cmds) names.insert(rec.at("name").get<std::string>());
    // One check serves both rows: the camera command must be present for app and absent for core.
    EXPECT_EQ(names.contains("zuv.view.camera"), c.profile == Profile::App);
    EXPECT_TRUE(names.contains("zuv.view.snapshot"));
    EXPECT_TRUE(names.contains("zuv.print.pdf"));
  }
}

// ---------------------------------------------------------------------------------------------
// Summaries and refusal inventories

TEST(Registry, SummariesAreByteExact) {
  struct Case {
    std::string_view name, summary;
  };
  const Case cases[] = {
      {"zuv.meta.hello",
       "Open the connection: negotiate protocol and encoding, learn the granted profile and open "
       "documents."},
      {"zuv.meta.capabilities",
       "The registry as data: every granted command's schemas, summary, and refusal inventory."},
      {"zuv.doc.transact", "Execute commands in order, atomically, as one labeled undo entry."},
      {"zuv.doc.open", "Open a .zuv document (headless hosts; live hosts advertise via capabilities)."},
      {"zuv.doc.save",
       "Save the attached document \u2014 written by hosts with filesystem access, bytes base64 "
       "by those without."},
      {"zuv.doc.export",
       "Export the attached document \u2014 STL, 3MF, glTF/GLB, or USDZ \u2014 solids only, "
       "bytes base64, or a path "
       "on hosts with filesystem access."},
      {"zuv.query.raycast", "First hit along a ray \u2014 the programmatic form of clicking."},
      {"zuv.sketch.draw_polygon", "Draw a regular N-gon on a plane spec."},
      {"zuv.solid.push_pull", "Push/pull a face of a solid with the tool's full semantics."},
      {"zuv.entity.move", "Translate (with copy/array forms) by vector or from\u2192to points."},
      {"zuv.context.enter", "Open a group/component editing frame (transaction-balanced only)."},
      {"zuv.material.create",
       "Add a color or texture material to the palette. Registry-state: records no undo entry "
       "(\u00a76.4)."},
      {"zuv.guide.line", "Add an infinite construction guide line."},
      {"zuv.guide.point", "Add a construction guide point."},
      {"zuv.guide.angular", "Add an angular construction guide."},
      {"zuv.guide.clear", "Delete all guides."},
      {"zuv.scenes.apply",
       "Apply a Scene: write its captured camera/hidden-set/section state into the document. "
       "Records no undo "
       "entry (\u00a76.4)."},
      {"zuv.history.undo", "Undo the top history entry (optionally guarded by expected_label)."},
      {"zuv.view.camera",
       "Set the live desktop viewport's camera. A host effect on the view, not a document edit "
       "(mutates_document "
       "= false: never recorded, never resyncs the document). Headless clients pass a camera per "
       "zuv.view.snapshot call instead."},
      {"zuv.view.zoom_extents",
       "Frame all visible geometry in the live viewport (View > Zoom Extents). A view effect, "
       "not a document edit "
       "(mutates_document = false)."},
      {"zuv.view.units",
       "Set the app's displayed length-unit format (app/src/settings/units's LengthFormat) "
       "\u2014 an app-level "
       "display PREFERENCE, never document state or file-format data."},
      {"zuv.print.pdf",
       "Print the document to a PDF the way File \u25b8 Print\u2026 does: standard (one page, "
       "the view as-is) or "
       "scaled (parallel projection at an exact drawing scale, tiled across pages with overlap "
       "bands, crop/trim "
       "marks, a scale bar, and a title block). Line art is vector (hidden lines removed); "
       "shaded is a "
       "software-rasterized bitmap per page. Bytes base64 inline, or written to path."},
  };
  for (const auto& c : cases) EXPECT_EQ(decl(c.name).summary, c.summary) << c.name;
  // Non-ASCII characters are raw UTF-8 on the wire, never \u escapes.
  const std::string wire = reg().capabilities(Profile::App).dump();
  // The expected characters are spelled as UTF-8 bytes, so the check looks at what is really sent
  // and not at how a JSON parser would decode it.
  EXPECT_NE(wire.find("File \xe2\x96\xb8 Print\xe2\x80\xa6 does"), std::string::npos);
  // The literal is a backslash followed by u. Finding it anywhere would mean that the serializer
  // had escaped a character.
  EXPECT_EQ(wire.find("\\u"), std::string::npos);
}

TEST(Registry, RefusalInventoriesAreServedAsDeclared) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view name;
    V refusals;
  };
  // Drawing on a solid's face can fail in these further ways. The names form the tail of the lists
  // of the line, rectangle and arc commands, after each command's own entries.
  const V on_face = {"unknown_object",    "unknown_component", "unknown_face",
                     "point_not_on_face", "would_corrupt",     "unsaveable_result"};
  // The list is taken by value, so appending the tail changes only this copy. For draw_line that
  // gives 10 own names + 6 shared = 16, the figure that the count table below repeats.
  auto with_on_face = [&](V own) {
    own.insert(own.end(), on_face.begin(), on_face.end());
    return own;
  };
  // The three boolean commands share one inventory, so a refusal added for one of them must be
  // declared for the other two as well.
  const V boolean = {"boolean_operand_has_instance",
                     "boolean_operand_not_solid",
                     "boolean_operand_empty",
                     "grouped_operand",
                     "degenerate_contact",
                     "unknown_object",
                     "unknown_group",
                     "unknown_instance",
                     "unknown_entity",
                     "too_many_entries",
                     "coordinates_out_of_reach",
                     "unsaveable_result"};
  // Line drawing and PDF printing answer with the same set. The snapshot command has its own row
  // because its list does not contain "too_complex".
  const V draw_output = {"host_capability_missing", "nothing_to_render",       "too_complex", "save_failed",
                         "unknown_scene",           "coordinates_out_of_reach"};
  // An empty list is an expectation too: it shows that the default "unimplemented" was cleared for
  // that command.
  const Case cases[] = {
      {"zuv.meta.hello", {}},
      {"zuv.meta.capabilities", {}},
      {"zuv.doc.attach", {}},
      {"zuv.doc.transact", {"ref_resolution_failed"}},
      {"zuv.doc.new", {"host_capability_missing"}},
      {"zuv.doc.export",
       {"export_failed", "host_capability_missing", "nothing_to_export", "save_failed", "coordinates_out_of_reach"}},
      {"zuv.doc.import",
       {"host_capability_missing", "units_required", "load_failed", "unsupported_format", "too_many_entries",
        "coordinates_out_of_reach", "unsaveable_result"}},
      {"zuv.query.scene", {}},
      {"zuv.query.context", {}},
      {"zuv.query.raycast", {"locator_missed", "ambiguous_locator"}},
      {"zuv.query.measure", {"unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"}},
      {"zuv.query.resolve",
       {"unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point", "face_token_unknown",
        "face_token_stale"}},
      {"zuv.sketch.draw_line",
       with_on_face({"point_off_plane", "degenerate_segment", "unknown_sketch", "unknown_entity", "locator_missed",
                     "ambiguous_locator", "path_too_short", "endpoint_not_on_boundary", "path_not_simple",
                     "coordinates_out_of_reach"})},
      {"zuv.sketch.draw_rect",
       with_on_face({"point_off_plane", "degenerate_segment", "unknown_sketch", "unknown_entity", "locator_missed",
                     "ambiguous_locator", "loop_not_strictly_inside", "loop_self_intersects",
                     "coordinates_out_of_reach"})},
      {"zuv.sketch.draw_arc",
       with_on_face({"point_off_plane", "degenerate_curve", "degenerate_segment", "unknown_sketch",
                     "segments_above_cap", "unknown_entity", "locator_missed", "ambiguous_locator", "path_too_short",
                     "endpoint_not_on_boundary", "path_not_simple", "loop_not_strictly_inside", "loop_self_intersects",
                     "curve_claim_off_loop", "coordinates_out_of_reach"})},
      {"zuv.sketch.offset",
       {"unknown_region", "malformed_region", "offset_too_small", "offset_collapsed", "unknown_sketch",
        "unknown_entity"}},
      {"zuv.solid.push_pull",
       {"object_not_solid", "distance_too_small", "would_vanish", "non_manifold_result", "not_a_sub_face",
        "radius_vanishes", "wall_neighbor_non_planar", "unknown_face", "unknown_object", "unknown_component",
        "grouped_operand", "unknown_entity", "locator_missed", "ambiguous_locator", "face_token_unknown",
        "face_token_stale", "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"}},
      {"zuv.solid.union", boolean},
      {"zuv.solid.subtract", boolean},
      {"zuv.solid.intersect", boolean},
      {"zuv.solid.follow_me",
       {"empty_path",
        "unknown_path_edge",
        "path_branches",
        "path_disconnected",
        "path_segment_too_short",
        "profile_not_perpendicular",
        "follow_me_in_component_unsupported",
        "path_detached_from_profile",
        "path_reverses",
        "path_too_tight",
        "profile_crosses_axis",
        "partial_sweep_on_pole",
        "sweep_self_intersects",
        "sweep_degenerate",
        "unknown_region",
        "unknown_object",
        "unknown_face",
        "grouped_operand",
        "unknown_entity",
        "locator_missed",
        "ambiguous_locator",
        "unimplemented",
        "too_many_entries",
        "coordinates_out_of_reach",
        "unsaveable_result"}},
      {"zuv.entity.move",
       {"unknown_entity", "mixed_selection_unsupported", "sketch_copy_unsupported", "array_count_too_large",
        "empty_selection", "duplicate_member", "unknown_object", "unknown_group", "unknown_instance", "unknown_sketch",
        "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"}},
      {"zuv.context.exit", {"explode_session_not_open", "coordinates_out_of_reach", "unsaveable_result"}},
      {"zuv.component.create",
       {"unknown_entity", "empty_component", "duplicate_member", "nested_component_unsupported", "unknown_object",
        "unknown_group", "unknown_instance"}},
      {"zuv.material.create", {}},
      {"zuv.material.paint",
       {"unknown_entity", "unknown_object", "unknown_face", "unknown_material", "locator_missed", "ambiguous_locator"}},
      {"zuv.tag.create", {}},
      {"zuv.tag.set_visible", {}},
      {"zuv.tag.rename", {"unknown_tag", "duplicate_tag", "invalid_tag_path"}},
      {"zuv.guide.point",
       {"degenerate_guide", "unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"}},
      {"zuv.guide.clear", {}},
      {"zuv.scenes.list", {}},
      {"zuv.scenes.add", {"duplicate_scene_name", "empty_scene_name", "unknown_scene"}},
      {"zuv.scenes.rename", {"unknown_scene", "duplicate_scene_name", "empty_scene_name"}},
      {"zuv.attr.get",
       {"unknown_entity", "unknown_object", "unknown_group", "unknown_instance", "unknown_sketch", "unknown_guide",
        "unknown_material", "unknown_component", "unknown_tag"}},
      {"zuv.history.undo",
       {"expected_label_mismatch", "nothing_to_undo", "inverse_failed", "inverse_diverged", "too_many_entries",
        "coordinates_out_of_reach", "unsaveable_result"}},
      {"zuv.history.redo",
       {"nothing_to_redo", "inverse_failed", "inverse_diverged", "too_many_entries", "coordinates_out_of_reach",
        "unsaveable_result"}},
      {"zuv.history.status", {}},
      {"zuv.view.snapshot",
       {"host_capability_missing", "nothing_to_render", "save_failed", "unknown_scene", "coordinates_out_of_reach"}},
      {"zuv.view.line_drawing", draw_output},
      {"zuv.print.pdf", draw_output},
  };
  // Vectors are compared element by element, so the order of the names counts as well as their
  // presence.
  for (const auto& c : cases) EXPECT_EQ(decl(c.name).refusals, c.refusals) << c.name;

  // "unimplemented" survives only where a list names it itself.
  for (const auto& [name, d] : reg()) {
    const bool names_it = std::ranges::find(d.refusals, "unimplemented") != d.refusals.end();
    // Comparing two booleans checks both directions: follow_me must list the name, and the
    // remaining commands must not.
    EXPECT_EQ(names_it, name == "zuv.solid.follow_me") << name;
  }
  // Sizes of the families whose lists are long.
  struct Count {
    std::string_view name;
    std::size_t n;
  };
  // Only the lengths are pinned here. For line, rectangle and arc the names are spelled out in the
  // table above; the other rows appear here alone, so adding a refusal to them means raising the
  // number.
  const Count counts[] = {{"zuv.sketch.draw_line", 16},    {"zuv.sketch.draw_rect", 15},
                          {"zuv.sketch.draw_circle", 19},  {"zuv.sketch.draw_arc", 21},
                          {"zuv.sketch.draw_polygon", 16}, {"zuv.solid.extrude", 7},
                          {"zuv.solid.slice", 8},          {"zuv.attr.set", 14},
                          {"zuv.attr.delete", 12}};
  for (const auto& c : counts) EXPECT_EQ(decl(c.name).refusals.size(), c.n) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Schemas

/// Checks that `s` is a JSON Schema built from the keywords the catalogue uses, with consistent
/// parts.
void expect_schema_shape(const json& s, const std::string& path) {
  // The sets are static because the function calls itself for each nested schema. A keyword that
  // the catalogue starts to use must be added here, and also be given a check below if it has
  // rules of its own.
  static const std::set<std::string> keywords = {"type",
                                                 "description",
                                                 "properties",
                                                 "required",
                                                 "items",
                                                 "oneOf",
                                                 "enum",
                                                 "minimum",
                                                 "maximum",
                                                 "exclusiveMinimum",
                                                 "minItems",
                                                 "maxItems",
                                                 "additionalProperties"};
  static const std::set<std::string> types = {"object", "array", "string", "number", "integer", "boolean", "null"};
  // A fatal assertion in a helper leaves only this call, and the caller carries on with the next
  // schema. An empty object passes, since it has no keyword to check; it is the schema that
  // accepts any value, as used for the "from" and "to" of zuv.query.measure.
  ASSERT_TRUE(s.is_object()) << path;
  for (const auto& [k, v] : s.items()) EXPECT_TRUE(keywords.contains(k)) << path << ": keyword " << k;
  // The type is either one name or a list of at least two, such as ["string","null"] for a value
  // that may be absent. A list with a single name is refused so that each type has one spelling.
  if (s.contains("type")) {
    const json& t = s["type"];
    if (t.is_string()) {
      EXPECT_TRUE(types.contains(t.get<std::string>())) << path;
    } else {
      ASSERT_TRUE(t.is_array() && t.size() >= 2) << path;
      for (const auto& x : t) EXPECT_TRUE(x.is_string() && types.contains(x.get<std::string>())) << path;
    }
    // A schema either states its type or offers alternatives. With alternatives, the type belongs
    // inside each of them.
    EXPECT_FALSE(s.contains("oneOf")) << path << ": type beside oneOf";
  }
  if (s.contains("description")) {
    EXPECT_TRUE(s["description"].is_string()) << path;
  }
  for (const char* k : {"minimum", "maximum", "exclusiveMinimum", "minItems", "maxItems"}) {
    if (s.contains(k)) {
      // A limit stored as 3.0 would be served as "3.0", and this check refuses it even though the
      // value is whole.
      EXPECT_TRUE(s[k].is_number_integer()) << path << ": " << k << " is not an integer";
    }
  }
  if (s.contains("additionalProperties")) {
    // Only the closed form is accepted, and it must come with a properties member, even an empty
    // one. An open object simply leaves the keyword out.
    EXPECT_EQ(s["additionalProperties"], false) << path;
    EXPECT_TRUE(s.contains("properties")) << path << ": closed object without properties";
  }
  if (s.contains("enum")) {
    ASSERT_TRUE(s["enum"].is_array() && !s["enum"].empty()) << path;
    std::set<std::string> seen;
    // The string test comes first because get would throw on another type. insert reports false in
    // second for a value already seen, so duplicates fail in the same expression.
    for (const auto& v : s["enum"]) EXPECT_TRUE(v.is_string() && seen.insert(v.get<std::string>()).second) << path;
  }
  if (s.contains("properties")) {
    ASSERT_TRUE(s["properties"].is_object()) << path;
    // A missing type becomes null here and so fails the comparison. A schema that lists properties
    // therefore has to say outright that it is an object.
    EXPECT_EQ(s.value("type", json()), "object") << path;
    // The names under "properties" are the command's own and are not checked against the keywords;
    // only their schemas are. The path grows with each step, so a failure reads like
    // "zuv.solid.slice params.plane.origin".
    for (const auto& [k, v] : s["properties"].items()) expect_schema_shape(v, path + "." + k);
  }
  if (s.contains("required")) {
    // A schema with no mandatory members must omit the keyword instead of giving an empty list.
    ASSERT_TRUE(s["required"].is_array() && !s["required"].empty()) << path;
    std::set<std::string> seen;
    for (const auto& r : s["required"]) {
      ASSERT_TRUE(r.is_string()) << path;
      EXPECT_TRUE(seen.insert(r.get<std::string>()).second) << path << ": required twice";
      // A misspelled name in "required" would demand a member that the schema does not describe.
      // In a closed object no value could then satisfy the schema.
      EXPECT_TRUE(s.contains("properties") && s["properties"].contains(r.get<std::string>()))
          << path << ": required " << r << " is not a property";
    }
  }
  if (s.contains("items")) {
    const json t = s.value("type", json());
    // "items" makes sense for arrays, so the type must be "array" or a list containing it, as with
    // ["array","null"].
    EXPECT_TRUE(t == "array" || (t.is_array() && std::find(t.begin(), t.end(), "array") != t.end())) << path;
    expect_schema_shape(s["items"], path + "[]");
  }
  if (s.contains("oneOf")) {
    // A choice needs at least two alternatives, and each is checked as a full schema. Alternatives
    // are numbered from 1 in the path, so "#2" in a failure is index 1.
    ASSERT_TRUE(s["oneOf"].is_array() && s["oneOf"].size() >= 2) << path;
    for (std::size_t i = 0; i < s["oneOf"].size(); ++i)
      expect_schema_shape(s["oneOf"][i], path + "#" + std::to_string(i + 1));
  }
}

TEST(Schemas, EverySchemaHasAValidShape) {
  for (const auto& [name, d] : reg()) {
    expect_schema_shape(d.params, name + " params");
    expect_schema_shape(d.result, name + " result");
    // Every params schema is an object schema.
    EXPECT_EQ(d.params.value("type", json()), "object") << name;
  }
}

TEST(Schemas, ServedFormsOfSampleSchemas) {
  struct Case {
    std::string_view name;
    bool params;  // else result
    // This is a JSON Pointer into the schema. An empty one selects the whole schema, and a numeric
    // part such as the 0 in "/properties/path/oneOf/0" is an array index.
    std::string_view json_path;
    std::string_view wire;
  };
  // The expectation "null" means that nothing stands at that path, so the push_pull row shows that
  // its result has no required list. Some literals use the delimiter j because their text contains
  // a closing parenthesis followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"zuv.meta.capabilities", true, "", R"({"additionalProperties":false,"properties":{},"type":"object"})"},
      {"zuv.meta.documents", true, "", R"({"additionalProperties":false,"properties":{},"type":"object"})"},
      {"zuv.doc.attach", false, "", R"({"type":"object"})"},
      {"zuv.doc.new", false, "", R"({"additionalProperties":false,"properties":{},"type":"object"})"},
      {"zuv.doc.import", false, "/properties/report", R"({"type":"object"})"},
      {"zuv.doc.export", true, "/properties/format/enum", R"(["stl","3mf","glb","gltf","usdz"])"},
      {"zuv.doc.export", true, "/properties/segments_per_turn", R"({"maximum":512,"minimum":8,"type":"integer"})"},
      {"zuv.doc.import", true, "/properties/units/enum", R"(["m","mm","cm","in"])"},
      {"zuv.query.measure", true, "",
       R"({"additionalProperties":false,"properties":{"from":{},"to":{}},)"
       R"("required":["from","to"],"type":"object"})"},
      {"zuv.query.raycast", false, "/required", R"(["object","kind","point","distance","normal"])"},
      {"zuv.query.scene", false, "/required",
       R"(["document","tree","sketches","guides","materials","tags","components"])"},
      {"zuv.query.resolve", false, "",
       R"j({"description":"a resolved \"edge\" carries \"kind\": \"solid\" ({object,from,to}) or \"sketch\" )j"
       R"j(({id,sketch,from,to,curve})","type":"object"})j"},
      {"zuv.sketch.draw_polygon", true, "/properties/sides", R"({"minimum":3,"type":"integer"})"},
      {"zuv.sketch.draw_circle", true, "/properties/radius", R"({"exclusiveMinimum":0,"type":"number"})"},
      {"zuv.sketch.draw_line", true, "/properties/points/items/oneOf",
       R"([{"items":{"type":"number"},"maxItems":3,"minItems":3,"type":"array"},)"
       R"j({"description":"a derived-point locator (ZUV_API.md \u00a75.3)","type":"object"}])j"},
      {"zuv.sketch.draw_line", false, "/oneOf/1/description",
       R"("on-face drawing (plane spec {\"face\": <locator>}) imprints the solid's face instead of creating a )"
       R"(sketch region; mints transaction-scoped face tokens \"a\"/\"b\" naming the two faces the cut )"
       R"j(produced (ZUV_API.md \u00a75.2/\u00a75.4)")j"},
      {"zuv.sketch.draw_rect", true, "/properties/plane/description",
       R"("ZUV_API.md \u00a77 plane spec: {ground:true} | {origin,normal[,x_axis]} | {face:<locator>} | )"
       R"({sketch:<id>}")"},
      {"zuv.solid.push_pull", false, "/required", "null"},
      {"zuv.solid.follow_me", true, "/properties/path/oneOf/0",
       R"({"description":"Reserved: no kernel mapping yet \u2014 refuses unimplemented","properties":)"
       R"({"edges":{"type":"array"}},"required":["edges"],"type":"object"})"},
      {"zuv.material.create", true, "/properties/color",
       R"({"items":{"maximum":255,"minimum":0,"type":"integer"},"maxItems":4,"minItems":3,"type":"array"})"},
      {"zuv.material.create", true, "/required", R"(["name","color"])"},
      {"zuv.material.paint", true, "/properties/face", "{}"},
      {"zuv.material.paint", true, "/properties/material", R"({"type":["string","null"]})"},
      {"zuv.tag.assign", true, "/required", R"(["id","path"])"},
      {"zuv.guide.angular", true, "/required", R"(["origin","plane_normal","base_dir","angle"])"},
      {"zuv.guide.angular", true, "/properties/angle/description", R"("radians, right-handed about plane_normal")"},
      {"zuv.scenes.list", false, "/properties/scenes/items/properties/section/oneOf/0", R"({"type":"null"})"},
      {"zuv.history.status", false, "/required", R"(["undo_depth","redo_depth","top"])"},
      {"zuv.view.snapshot", true, "/properties/view/enum", R"(["iso","front","back","left","right","top","bottom"])"},
      {"zuv.view.snapshot", true, "/properties/camera/required", R"(["eye","target"])"},
      {"zuv.view.zoom_extents", false, "", R"({"additionalProperties":false,"properties":{},"type":"object"})"},
      {"zuv.print.pdf", true, "/properties/camera",
       R"({"description":"as zuv.view.snapshot; scaled prints use its direction with parallel projection",)"
       R"("type":"object"})"},
  };
  for (const auto& c : cases) {
    const json& schema = c.params ? decl(c.name).params : decl(c.name).result;
    const json::json_pointer ptr{std::string(c.json_path)};
    // at() throws on a path that does not exist, so an absent piece is turned into null first and
    // can be compared like the others.
    const json got = schema.contains(ptr) ? schema.at(ptr) : json();
    EXPECT_EQ(got, json::parse(c.wire)) << c.name << (c.params ? " params" : " result") << c.json_path;
    // Value equality treats 3 and 3.0 as the same number, while their serialized forms differ.
    // Comparing the text as well catches a whole number stored as floating point. Both sides are
    // serialized in the same way, so the key order in the table does not matter.
    EXPECT_EQ(got.dump(), json::parse(c.wire).dump()) << c.name << c.json_path;
  }
}

// Equality is checked where commands share a piece, and inequality where they look alike but are
// not. The draw_line result must differ from draw_rect's and also from draw_arc's, so these three
// cannot be merged into one.
TEST(Schemas, SharedPiecesAreEqualWhereDeclaredEqual) {
  EXPECT_EQ(decl("zuv.solid.union").params, decl("zuv.solid.subtract").params);
  EXPECT_EQ(decl("zuv.solid.union").params, decl("zuv.solid.intersect").params);
  EXPECT_EQ(decl("zuv.solid.union").result, decl("zuv.solid.intersect").result);
  EXPECT_EQ(decl("zuv.sketch.draw_rect").result, decl("zuv.sketch.draw_circle").result);
  EXPECT_EQ(decl("zuv.sketch.draw_rect").result, decl("zuv.sketch.draw_polygon").result);
  EXPECT_NE(decl("zuv.sketch.draw_rect").result, decl("zuv.sketch.draw_line").result);
  EXPECT_NE(decl("zuv.sketch.draw_line").result, decl("zuv.sketch.draw_arc").result);
  // On a const value operator[] does not create a missing key, and using it on one is undefined.
  // These names must therefore exist in the slice schema.
  const json& slice = decl("zuv.solid.slice").params["properties"]["plane"]["properties"];
  EXPECT_EQ(slice["origin"], slice["normal"]);
  // The sketch-region alternative comes first in every draw result.
  for (const char* n : {"zuv.sketch.draw_line", "zuv.sketch.draw_rect", "zuv.sketch.draw_circle", "zuv.sketch.draw_arc",
                        "zuv.sketch.draw_polygon"}) {
    const json& alts = decl(n).result.at("oneOf");
    // The indexing below needs two alternatives, so a wrong count has to end the test first.
    ASSERT_EQ(alts.size(), 2u) << n;
    EXPECT_EQ(alts[0]["required"], json::parse(R"(["sketch","region_ids"])")) << n;
    EXPECT_EQ(alts[1]["required"], json::parse(R"(["object_id"])")) << n;
  }
}

// Mend: an empty line drawing answers "bounds": null, so the declared type admits null.
TEST(Schemas, LineDrawingBoundsMayBeNull) {
  const json& bounds = decl("zuv.view.line_drawing").result.at("/properties/bounds"_json_pointer);
  EXPECT_EQ(bounds["type"], json::parse(R"(["array","null"])"));
  // The length limits apply to arrays alone, so a null still passes while an array must have
  // exactly four numbers' worth of entries.
  EXPECT_EQ(bounds["minItems"], 4);
  EXPECT_EQ(bounds["maxItems"], 4);
}

// A whole number held as floating point is written with a trailing ".0", which in an object is
// followed by a comma or a closing brace. The two searches look for those traces over the complete
// reply, beyond the schemas sampled above.
TEST(Schemas, IntegersAreServedAsIntegers) {
  const std::string wire = reg().capabilities(Profile::App).dump();
  EXPECT_EQ(wire.find(".0,"), std::string::npos);
  EXPECT_EQ(wire.find(".0}"), std::string::npos);
  // The searches above would also succeed on an empty reply, so this one shows that an integer
  // limit is really there.
  EXPECT_NE(wire.find(R"("minItems":3)"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Golden capabilities replies and a real JSON Schema validator

struct Golden {
  Profile profile;
  // The path is relative to the source directory, not to the directory that the tests run in.
  const char* file;
};
const Golden goldens[] = {{Profile::Core, "tests/api/registry_capabilities_core.json"},
                          {Profile::App, "tests/api/registry_capabilities_app.json"}};

TEST(Capabilities, CompactRepliesMatchTheCheckedInFiles) {
  // The presence of the variable is what counts, so even an empty value turns on rewriting.
  const bool update = std::getenv("ZUV_UPDATE_GOLDEN") != nullptr;
  for (const auto& g : goldens) {
    // The newline belongs to the stored file, which is compared as a whole. Without it the texts
    // would differ in their last byte.
    const std::string got = reg().capabilities(g.profile).dump() + "\n";
    const auto path = source_dir() / g.file;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read back. In update mode the comparison below thus checks what was just written, and
    // the real check is to read the change in the golden file.
    if (update) std::ofstream(path, std::ios::binary) << got;
    const std::string want = read_file(path);
    // read_file gives an empty string for a missing file. Stopping here reports that plainly, and
    // the remaining profile is not looked at.
    ASSERT_FALSE(want.empty()) << "missing golden file " << path;
    // Comparing inside EXPECT_TRUE keeps both long replies out of the failure output, which names
    // the profile and the path instead.
    EXPECT_TRUE(got == want) << "capabilities of profile " << g.profile.text() << " differ from " << path
                             << " (set ZUV_UPDATE_GOLDEN=1 to rewrite after checking the change)";
  }
}

// Runs a Python program with Debian's python3-jsonschema; returns its exit status.
int run_validator(const std::string& program, const std::filesystem::path& dir) {
  const auto script = dir / "check.py";
  // The stream is a temporary and closes with this statement, so the script is fully on disk
  // before the interpreter starts.
  std::ofstream(script) << program;
  // The system interpreter is preferred because Debian's package installs its module for that one.
  // Another python3 found earlier on the search path might not see the module.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // The single quotes keep a directory with spaces in its name together as one argument. The
  // script receives the directory as its first argument and finds its input files there.
  const std::string cmd = python + " '" + script.string() + "' '" + dir.string() + "'";
  const int rc = std::system(cmd.c_str());
  // system() returns a wait status, not the exit code: a script that exits with 1 typically gives
  // 256 here, and the macro turns that back into 1. A shell that ended in another way gives -1,
  // which no script can return.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Capabilities, EverySchemaPassesTheDraft07MetaSchema) {
  // The process id keeps test processes that run at the same time on one machine out of each
  // other's directories.
  const auto dir = std::filesystem::temp_directory_path() / ("zuv_registry_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // Instances that the served schemas must accept or refuse, checked by the same real validator.
  const json instances = json::parse(R"json([
      ["zuv.meta.capabilities", "result", "@caps", true],
      ["zuv.view.line_drawing", "result", {"count": 0, "bounds": null, "svg": "<svg/>"}, true],
      ["zuv.view.line_drawing", "result", {"count": 1, "bounds": [0, 0, 1, 1], "svg": "<svg/>"}, true],
      ["zuv.view.line_drawing", "result", {"count": 1, "bounds": [0, 0, 1], "svg": "<svg/>"}, false],
      ["zuv.scenes.apply", "result", {}, true],
      ["zuv.scenes.apply", "result", {"section": null}, true],
      ["zuv.entity.move", "params", {"ids": ["obj_1"]}, true],
      ["zuv.entity.move", "params", {"ids": ["obj_1"], "copy": {"count": 1001}}, false],
      ["zuv.entity.rename", "params", {"id": "obj_1", "name": null}, true],
      ["zuv.history.redo", "params", {"x": 1}, false],
      ["zuv.doc.export", "params", {"format": "gltf", "segments_per_turn": 8}, true],
      ["zuv.doc.export", "params", {"format": "obj"}, false]
    ])json");
  // The app profile is needed because the script looks commands up by name, and the instances
  // could name any command, including the ones that core withholds. The "@caps" instance is
  // replaced by this very reply, so the catalogue is also checked against its own result schema.
  json caps = reg().capabilities(Profile::App);
  std::ofstream(dir / "caps.json") << caps.dump();
  std::ofstream(dir / "instances.json") << instances.dump();

  // The script first checks each schema against the draft-07 meta-schema, then tries the instances
  // and compares the verdict with the expected one. It exits with 3 if the module is missing, 1 if
  // something did not match and 0 otherwise. The draft is chosen in the code, since the schemas
  // carry no "$schema" keyword.
  const std::string program = R"py(
import json, os, sys
try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (scripts/install-deps installs it)")
    sys.exit(3)
d = sys.argv[1]
caps = json.load(open(os.path.join(d, "caps.json"), encoding="utf-8"))
decls = {c["name"]: c for c in caps["commands"]}
bad = 0
for c in caps["commands"]:
    for which in ("params", "result"):
        try:
            jsonschema.Draft7Validator.check_schema(c[which])
        except jsonschema.exceptions.SchemaError as e:
            print("%s %s: %s" % (c["name"], which, e.message)); bad += 1
for name, which, inst, ok in json.load(open(os.path.join(d, "instances.json"), encoding="utf-8")):
    if inst == "@caps":
        inst = caps
    valid = jsonschema.Draft7Validator(decls[name][which]).is_valid(inst)
    if valid != ok:
        print("%s %s: %s should be %s" % (name, which, json.dumps(inst)[:80], "valid" if ok else "invalid")); bad += 1
sys.exit(1 if bad else 0)
)py";
  const int rc = run_validator(program, dir);
  // The directory is removed before the result is judged, so a failed validation leaves nothing
  // behind. The script has already printed its findings by then.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << "draft-07 validation failed (see output above)";
}

}  // namespace
}  // namespace zuv::api
