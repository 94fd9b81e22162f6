// Model::parse's fallback, the legacy parse's pattern steps, material links, and the model tree.
#include <gtest/gtest.h>

#include <cstring>

#include "skp_helpers.hpp"
#include "skp_reader/carchive.hpp"
#include "skp_reader/model.hpp"

namespace zuv::tarvik::model {
namespace {

using testing::Bytes;

// The bytes are taken by value, so each caller gets its own damaged copy, and the number is
// written low byte first as in the file.
std::vector<std::uint8_t> with_u32(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Finds the new-class record that introduces CLayer: the 0xFFFF tag, a version, the name's length
// 6 and the name itself. The result is the offset of the tag. The bytes must contain the record,
// as small_square.skp does.
std::size_t layer_anchor(const std::vector<std::uint8_t>& b) {
  static const std::uint8_t kAnchor[] = {0xFF, 0xFF, 0x02, 0x00, 0x06, 0x00, 'C', 'L', 'a', 'y', 'e', 'r'};
  const void* hit = ::memmem(b.data(), b.size(), kAnchor, sizeof kAnchor);
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data());
}

TEST(Parse, ForeignContainersAreRefused) {
  const Bytes b = Bytes().raw("PK\x03\x04").zeros(100);
  // The first four bytes are the ZIP signature, so no SketchUp header can be read and parse
  // returns an error rather than a fallback model.
  auto m = Model::parse(b.b);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), ParseError::UnsupportedContainer);
  EXPECT_EQ(kernel::error_name(m.error()), "UnsupportedContainer");
}

TEST(Parse, FailedWalksFallBackWithTheirStage) {
  const auto intact = testing::fixture("small_square.skp");
  const std::size_t p = layer_anchor(intact);
  auto no_anchor = intact;
  // Offset 11 is the last letter of CLayer, after two bytes each for tag, version and length. The
  // record keeps its size, but the search for the name no longer matches.
  no_anchor[p + 11] = 'z';
  const Model intact_model = *Model::parse(intact);
  // The number of root entities is a 32-bit value directly in front of the top-level run, which is
  // the last one.
  const std::size_t root_count_at = intact_model.runs.back().start - 4;
  // Where the default-layer pointer follows the first layer.
  carchive::CArchive first_layer(intact, p);
  // structured is set before the read, so that the layer is consumed as the structured walk does
  // it. pos then stands on the 16-bit pointer that follows the layer.
  first_layer.structured = true;
  ASSERT_TRUE(first_layer.read_object());
  const std::size_t pointer_at = first_layer.pos;
  auto with_u16 = [&](std::uint16_t v) {
    auto b = intact;
    b[pointer_at] = static_cast<std::uint8_t>(v);
    b[pointer_at + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // Each case damages one value, and the expected text pins the stage that notices it and its
  // offset. The base is worked out from the pointer: a back-reference to the first layer gives
  // base = pointer - 2, so 7 gives 5. A class reference gives index - 1, so 0x8000, class index 0,
  // wraps round to 18446744073709551615.
  const Case cases[] = {
      {"no anchor", no_anchor,
       "ContinuousFallback { stage: \"anchor\", at: 0, detail: \"no CLayer new-class record\" }"},
      {"no layers", with_u32(intact, p - 4, 0),
       "ContinuousFallback { stage: \"anchor\", at: " + std::to_string(p - 4) +
           ", detail: \"implausible layer count 0\" }"},
      {"too many layers", with_u32(intact, p - 4, 4097),
       "ContinuousFallback { stage: \"anchor\", at: " + std::to_string(p - 4) +
           ", detail: \"implausible layer count 4097\" }"},
      {"pointer too small", with_u16(0x0002),
       "ContinuousFallback { stage: \"calibration\", at: " + std::to_string(pointer_at) +
           ", detail: \"implausible default-layer pointer 2\" }"},
      {"class index 0", with_u16(0x8000),
       "ContinuousFallback { stage: \"calibration\", at: " + std::to_string(p) +
           ", detail: \"implausible pre-model base 18446744073709551615 (file is " + std::to_string(intact.size()) +
           " bytes)\" }"},
      // Back-reference 7 calibrates base 5: the first layer takes slot 7, the pointer reads as
      // the second layer, and the bytes behind it do not point back at the first.
      {"miscalibrated base", with_u16(0x0007),
       "ContinuousFallback { stage: \"def-list\", at: " + std::to_string(pointer_at + 2) +
           ", detail: \"default-layer pointer 0 != Layer0 slot Some(7) (base miscalibrated?)\" }"},
      {"root count", with_u32(intact, root_count_at, 1'000'001),
       "ContinuousFallback { stage: \"root-list\", at: " + std::to_string(root_count_at) +
           ", detail: \"implausible root count 1000001\" }"},
  };
  for (const Case& c : cases) {
    auto m = Model::parse(c.bytes);
    // A failed walk is not a parse error: the caller still gets a model, and the reason is the
    // last diagnostic.
    ASSERT_TRUE(m) << c.what;
    ASSERT_FALSE(m->diagnostics.empty()) << c.what;
    EXPECT_EQ(to_string(m->diagnostics.back()), c.text) << c.what;
  }
  // The fallback still finds the square through the geometry scan.
  auto m = Model::parse(no_anchor);
  std::size_t faces = 0;
  // The scan may split the geometry differently from the walk, so faces are counted over all runs.
  for (const auto& r : m->runs) faces += r.mesh.faces.size();
  EXPECT_EQ(faces, 1u);
}

TEST(Legacy, SmallFilesStillGiveAModel) {
  const Bytes b = Bytes().zeros(100);
  // The header is passed in ready-made and no container test is made, so the legacy tests can feed
  // bare byte patterns.
  const Model m = Model::parse_legacy(b.b, header::Header{"{17}", ""});
  EXPECT_EQ(m.header.version, "{17}");
  EXPECT_TRUE(m.instances.empty());
  EXPECT_TRUE(m.runs.empty());
}

// A placement whose 13 numbers start at the returned offset.
std::size_t add_placement(Bytes& b, std::uint16_t ref, double x_inches, double scale = 1.0, double axis = 1.0) {
  // Eight fixed marker bytes and a zero word come before the definition reference. The numbers
  // start 12 bytes after the placement does.
  b.u8(0).u8(0).u8(0).u8(1).u8(1).u8(0).u8(0).u8(0).u16(0).u16(ref);
  const std::size_t at = b.size();
  // Three axes of three numbers each, then the translation in inches, then the scale.
  const double m[13] = {axis, 0, 0, 0, 1, 0, 0, 0, 1, x_inches, 0, 0, scale};
  for (double v : m) b.f64(v);
  return at;
}

// A definition name as the fallback parse finds it: 16 GUID bytes, two bytes, the name, two
// empty string records.
void add_definition(Bytes& b, std::string_view name) {
  // The bytes count from 1 to 16, so the GUID reads 0102...0f10 in hex and a wrong start offset
  // would show.
  for (int i = 0; i < 16; ++i) b.u8(static_cast<std::uint8_t>(i + 1));
  b.zeros(2).str(name).str("").str("");
}

TEST(Legacy, PlacementsNeedUnitAxesAndAUnitScale) {
  Bytes b;
  b.zeros(16);
  const std::size_t at = add_placement(b, 7, 39.37007874015748);
  // Two near misses follow. This one has a scale off by 1e-5; the next has a first axis too long
  // by 2e-9, which is already outside the tolerance. Only the first placement may survive.
  add_placement(b, 8, 0, 0.99999);
  add_placement(b, 9, 0, 1.0, 1 + 2e-9);
  b.zeros(16);
  const Model m = Model::parse_legacy(b.b, {});
  ASSERT_EQ(m.instances.size(), 1u);
  EXPECT_EQ(m.instances[0].transform_at, at);
  EXPECT_EQ(m.instances[0].definition, 7u);
  // 39.37007874015748 inches are converted to one metre.
  EXPECT_EQ(m.instances[0].origin, (std::array<double, 3>{1, 0, 0}));
  // The reference 7 is kept, but there is no definition to take a name from.
  EXPECT_FALSE(m.instances[0].definition_name);
}

TEST(Legacy, LinkingByOrderNeedsOneReferencePerDefinition) {
  for (bool three_refs : {true, false}) {
    Bytes b;
    b.zeros(16);
    add_definition(b, "Door");
    add_definition(b, "Window");
    add_definition(b, "Chair");
    add_placement(b, 40, 0);
    add_placement(b, 12, 0);
    // The first pass has the distinct references 40, 12 and 25 for three definitions. The second
    // has only 40 and 12, so the counts differ and nothing may be linked.
    add_placement(b, three_refs ? 25 : 12, 0);
    b.zeros(16);
    const Model m = Model::parse_legacy(b.b, {});
    ASSERT_EQ(m.definitions.size(), 3u);
    EXPECT_EQ(m.definitions[0].name, "Door");
    EXPECT_EQ(m.definitions[0].guid, "0102030405060708090a0b0c0d0e0f10");
    ASSERT_EQ(m.instances.size(), 3u);
    ASSERT_FALSE(m.diagnostics.empty());
    // The diagnostic appears in both passes, so it does not tell whether the names were linked;
    // def_by_ref does.
    EXPECT_EQ(to_string(m.diagnostics.back()), "HeuristicLinkage { definitions: 3 }");
    if (three_refs) {
      EXPECT_EQ(m.instances[1].definition_name, "Door");  // reference 12, the smallest
      EXPECT_EQ(m.instances[2].definition_name, "Window");
      EXPECT_EQ(m.instances[0].definition_name, "Chair");
      using Pairs = std::vector<std::pair<std::uint32_t, std::size_t>>;
      // References are sorted and paired with the definitions in file order: 12 with Door, 25 with
      // Window and 40 with Chair, although 40 is placed first.
      EXPECT_EQ(m.def_by_ref, (Pairs{{12, 0}, {25, 1}, {40, 2}}));
    } else {
      for (const auto& in : m.instances) EXPECT_FALSE(in.definition_name);
      EXPECT_TRUE(m.def_by_ref.empty());
    }
  }
}

TEST(Legacy, LayersByName) {
  Bytes b;
  b.zeros(4).str("Layer_Walls").zeros(2).u8(1).u8(2).u8(3).u8(4);
  b.u32(1).str("Layer_Roof").zeros(6);
  // A second record for the same name adds no layer, and its zero colour does not replace 1, 2, 3,
  // 4.
  b.u32(0).str("Layer_Walls").zeros(6);
  const Model m = Model::parse_legacy(b.b, {});
  ASSERT_EQ(m.layers.size(), 2u);
  EXPECT_EQ(m.layers[0].name, "Walls");
  // The colour is read two bytes after the name.
  EXPECT_EQ(m.layers[0].colour, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(m.layers[0].visible);
  EXPECT_EQ(m.layers[1].name, "Roof");
  EXPECT_FALSE(m.layers[1].visible);
  using Pairs = std::vector<std::pair<std::uint16_t, std::size_t>>;
  EXPECT_EQ(m.layer_keys, (Pairs{{0, 0}}));
}

TEST(Materials, SharedBytesGoOnlyToTexturedTargets) {
  std::vector<Material> ms(3);
  // The three materials cover the cases: one textured with bytes, one textured without and one
  // with no texture.
  ms[0].texture = Texture{};
  ms[0].texture->bytes = std::vector<std::uint8_t>{1, 2, 3};
  ms[1].texture = Texture{};
  // The target index comes first, then the source.
  adopt_shared_bytes(ms, 1, 0);
  adopt_shared_bytes(ms, 2, 0);  // not textured
  // A material sharing with itself, and below it an index past the end, must both leave the list
  // as it was.
  adopt_shared_bytes(ms, 0, 0);
  adopt_shared_bytes(ms, 5, 0);
  ASSERT_TRUE(ms[1].texture->bytes);
  EXPECT_EQ(*ms[1].texture->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ms[2].texture);
  // A count of zero yields no diagnostic at all.
  EXPECT_TRUE(unresolved_shared_texture_diags(0).empty());
  EXPECT_EQ(to_string(unresolved_shared_texture_diags(2).at(0)), "UnresolvedSharedTexture { count: 2 }");
}

// A model whose runs belong to definitions and place the given instances.
struct Tree {
  Model m;
  void place(std::uint32_t in_definition, std::uint32_t definition, std::uint16_t material = 0) {
    // Instances placed in the same definition collect in one run, so repeated calls make siblings
    // rather than competing runs.
    auto run =
        std::find_if(m.runs.begin(), m.runs.end(), [&](const GeometryRun& r) { return r.definition == in_definition; });
    if (run == m.runs.end()) {
      m.runs.emplace_back();
      m.runs.back().definition = in_definition;
      // Adding a run can move the vector's storage and invalidates the iterator from the search,
      // so it is taken again.
      run = m.runs.end() - 1;
    }
    RunInstance in;
    in.definition = definition;
    in.material = material;
    in.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1};  // one inch along x
    run->instances.push_back(in);
  }
  Node root(std::uint32_t definition, NodeBudget& budget, std::uint16_t material = 0) const {
    // An identity transform keeps the root at the origin, so positions further down come from the
    // placements alone.
    const std::array<double, 13> t{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    return m.node_for(definition, t, kIdentity, material, false, 0, false, 0, budget);
  }
};

// Counts steps below the root, so a single node has depth 0 and depth 64 means 65 nodes in a row.
std::size_t depth_of(const Node& n) {
  std::size_t d = 0;
  for (const Node& c : n.children) d = std::max(d, 1 + depth_of(c));
  return d;
}

TEST(NodeTree, NestingStopsAtDepth64) {
  Tree chain;
  // Definitions 100 to 169 each place the next one. That is 70 steps, more than the limit, and
  // none of them repeats.
  for (std::uint32_t k = 0; k < 70; ++k) chain.place(100 + k, 101 + k);
  NodeBudget b1;
  EXPECT_EQ(depth_of(chain.root(100, b1)), 64u);
  Tree self;
  // A definition that places itself is unfolded like any other; the depth limit is what ends it.
  self.place(10, 10);
  NodeBudget b2;
  const Node n = self.root(10, b2);
  EXPECT_EQ(depth_of(n), 64u);
  // The root and its 64 levels. Stopping at the depth limit does not exhaust the budget, so it
  // gives no diagnostic.
  EXPECT_EQ(b2.used, 65u);
  EXPECT_FALSE(b2.diagnostic());
  // Each level moves one inch along x.
  const Node* leaf = &n;
  while (!leaf->children.empty()) leaf = &leaf->children[0];
  // The root sits at 0 and each step adds 0.0254 metres, giving 1.6256.
  EXPECT_NEAR(leaf->world[0][3], 64 * 0.0254, 1e-12);
}

TEST(NodeTree, MaterialsInheritAndNamesComeFromDefinitions) {
  Tree t;
  t.place(10, 11, 0);
  t.place(10, 12, 5);
  t.m.definitions.push_back({11, "Leg", ""});
  // Names are found through def_by_ref, which pairs the reference 11 with index 0 in definitions.
  // Reference 12 has no pair, so its node stays unnamed.
  t.m.def_by_ref.emplace_back(11, 0);
  NodeBudget b;
  const Node n = t.root(10, b, 9);
  ASSERT_EQ(n.children.size(), 2u);
  // Material 0 on a placement means none of its own, so the 9 passed to the root carries down; the
  // 5 on the second placement overrides it.
  EXPECT_EQ(n.children[0].material, 9);
  EXPECT_EQ(n.children[0].name, "Leg");
  // A node can have a name and still not be found: no run belongs to definition 11.
  EXPECT_FALSE(n.children[0].found);
  EXPECT_EQ(n.children[1].material, 5);
  EXPECT_FALSE(n.children[1].name);
}

TEST(NodeTree, ExponentialPlacementsStopAtTheBudget) {
  Tree t;
  t.place(10, 10);
  t.place(10, 10);  // two placements per level: 2^65 nodes unbounded
  NodeBudget b{1000};
  (void)t.root(10, b);
  // The budget is a hard ceiling, reached but not passed.
  EXPECT_EQ(b.used, 1000u);
  ASSERT_TRUE(b.diagnostic());
  EXPECT_EQ(to_string(*b.diagnostic()), "NodeLimit { limit: 1000 }");

  // One unfolder serves many placements, and they share its budget.
  Tree flat;
  flat.place(10, 11);
  flat.place(10, 11);
  NodeBudget shared{5};
  Unfolder u(flat.m, shared);
  const std::array<double, 13> id{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(u.node(10, id, kIdentity, 0, false, 0, false, 0).children.size(), 2u);
  // The first call used three of the five nodes, its root and two children. Two remain, enough for
  // the second root and one child; the refused second child marks the budget exhausted.
  EXPECT_EQ(u.node(10, id, kIdentity, 0, false, 0, false, 0).children.size(), 1u);
  EXPECT_TRUE(shared.exhausted);
}

}  // namespace
}  // namespace zuv::tarvik::model
