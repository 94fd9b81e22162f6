// glTF document parsing and validation: problem paths and texts, structure and syntax errors.
#include "gltf_import/document.hpp"

#include <gtest/gtest.h>

namespace zuv::gltf_import::doc {
namespace {

// For JSON that parses but may break glTF's rules. A parse failure is recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value; the empty list then returned must not
// be taken for a valid document.
std::vector<Problem> problems_of(std::string_view json) {
  const auto d = parse(json);
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return d ? validate(*d) : std::vector<Problem>{};
}

TEST(Document, ParsesTheReadParts) {
  // The float accessors feed the attributes and the unsigned 16-bit one feeds the indices; a float
  // accessor used as indices is reported as a problem in the next test. No bytes are needed, since
  // neither parse nor validate is given any.
  const auto d = parse(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
    "nodes":[{"name":"n","mesh":0,"translation":[1,2,3],"children":[]}],
    "meshes":[{"name":"m","primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"mode":4}]}],
    "materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1],"baseColorTexture":{"index":0}}}],
    "textures":[{"source":0}],"images":[{"uri":"a.png"}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":0,"componentType":5126,"count":3,"type":"VEC2"},
                 {"bufferView":0,"componentType":5123,"count":3,"type":"SCALAR"}],
    "bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36}]})");
  // Ends the test on a parse error, before the document is dereferenced below.
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(validate(*d).empty());
  EXPECT_EQ(d->nodes[0].translation[2], 3.0f);
  EXPECT_EQ(d->meshes[0].primitives[0].attribute("TEXCOORD_0"), 1u);
  EXPECT_EQ(d->materials[0].base_color_factor[1], 0.25);
  EXPECT_EQ(d->materials[0].base_color_texture, 0u);
}

// Validation collects every problem instead of stopping at the first, and the lists are compared
// whole. Order therefore counts: within a primitive, for instance, indices come before material
// and material before mode.
TEST(Document, ProblemsNameTheirPaths) {
  struct Case {
    const char* json;
    std::vector<Problem> problems;
  };
  // The first case has two meshes so that the path must carry the right index, meshes[1]. Stride 6
  // is invalid because glTF wants a multiple of 4. Node 0 listing itself as a child is no problem
  // here, as the index is in range; only child 4 is reported. The count 2^64 - 1 parses, but times
  // the 64 bytes of a float MAT4 it overflows, hence the size message.
  const Case cases[] = {
      {R"({"asset":{},"meshes":[{"primitives":[{"attributes":{}}]},{"primitives":[{"attributes":{},"indices":3}]}]})",
       {{"meshes[1].primitives[0].indices", "Index out of bounds"}}},
      {R"({"asset":{},"accessors":[{"componentType":5126,"count":1,"type":"VEC3"}],
           "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":7}}]}]})",
       {{"meshes[0].primitives[0].attributes[\"NORMAL\"]", "Index out of bounds"}}},
      {R"({})", {{"asset", "Missing data"}}},
      {R"({"asset":{},"extensionsRequired":["KHR_draco_mesh_compression"]})",
       {{"extensionsRequired[0]", "Unsupported extension"}}},
      {R"({"asset":{},"buffers":[{}],"bufferViews":[{"buffer":1,"byteLength":4,"byteStride":6}]})",
       {{"buffers[0].byteLength", "Missing data"},
        {"bufferViews[0].buffer", "Index out of bounds"},
        {"bufferViews[0].byteStride", "Invalid value"}}},
      {R"({"asset":{},"accessors":[{"componentType":5000,"type":"VEC5"}]})",
       {{"accessors[0].componentType", "Invalid value"},
        {"accessors[0].count", "Missing data"},
        {"accessors[0].type", "Invalid value"}}},
      {R"({"asset":{},"accessors":[{"componentType":5126,"count":1,"type":"SCALAR"}],
           "meshes":[{"primitives":[{"attributes":{},"indices":0,"mode":9,"material":0}]}]})",
       {{"meshes[0].primitives[0].indices", "Invalid value"},
        {"meshes[0].primitives[0].material", "Index out of bounds"},
        {"meshes[0].primitives[0].mode", "Invalid value"}}},
      {R"({"asset":{},"nodes":[{"mesh":0,"children":[0,4]}],"scenes":[{"nodes":[1]}],"scene":2})",
       {{"nodes[0].mesh", "Index out of bounds"},
        {"nodes[0].children[1]", "Index out of bounds"},
        {"scenes[0].nodes[0]", "Index out of bounds"},
        {"scene", "Index out of bounds"}}},
      {R"({"asset":{},"accessors":[{"componentType":5126,"count":18446744073709551615,"type":"MAT4"}]})",
       {{"accessors[0].count", "Size exceeds system limits"}}},
      {R"({"asset":{},"images":[{}],"textures":[{"source":1}],
           "materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":1}}}]})",
       {{"images[0].uri", "Missing data"},
        {"textures[0].source", "Index out of bounds"},
        {"materials[0].pbrMetallicRoughness.baseColorTexture.index", "Index out of bounds"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(problems_of(c.json), c.problems);
  }
}

// A value of the wrong JSON type or array length already fails in parse, with one message that
// starts with its path. Missing values and bad indices get through parse and are left to validate.
TEST(Document, StructureAndSyntaxErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Paths are written as in validate's problems, with attribute names quoted in brackets. An error
  // at the top level has no path and is shown as "(root)".
  const Case cases[] = {
      {R"({"asset":{},"accessors":[{"count":-1}]})", "accessors[0].count: expected an unsigned integer"},
      {R"({"asset":{},"nodes":[{"translation":[1,2]}]})", "nodes[0].translation: expected an array of 3 numbers"},
      {R"({"asset":{},"meshes":[{"primitives":[{"attributes":{"POSITION":"x"}}]}]})",
       "meshes[0].primitives[0].attributes[\"POSITION\"]: expected an unsigned integer"},
      {R"([])", "(root): expected an object"},
  };
  for (const Case& c : cases) {
    const auto d = parse(c.json);
    ASSERT_FALSE(d) << c.json;
    EXPECT_EQ(d.error(), c.message);
  }
  // The stray comma stands on the second line. Only the position prefix is checked, so the column
  // number and the rest of the parser's wording are free to change.
  const auto bad = parse("{\n  \"asset\": {,}\n}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 2 column"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace zuv::gltf_import::doc
