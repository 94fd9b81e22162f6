// The document model: what it refuses and with which diagnostic, and what it keeps.
#include "dae_import/document.hpp"

#include <gtest/gtest.h>

#include "dae_helpers.hpp"

namespace zuv::dae_import::testing {
namespace {

TEST(DaeDocument, RefusalsCarryTheModelsTextsAndAPosition) {
  struct Case {
    const char* what;
    std::string text;
    std::string display;
  };
  const Case cases[] = {
      {"malformed XML", "<COLLADA version=\"1.4.1\"><asset></COLLADA>",
       "COLLADA parse error: Start-end tags mismatch at line 1, column 35"},
      {"empty file", "", "COLLADA parse error: No document element found at line 1, column 1"},
      {"other root", "<?xml version=\"1.0\"?>\n<model version=\"1.4.1\"><asset/></model>",
       "COLLADA parse error: Expected COLLADA root node at line 2, column 2"},
      {"version 1.5", "<COLLADA version=\"1.5.0\"><asset/></COLLADA>",
       "COLLADA parse error: Unsupported COLLADA version at line 1, column 2"},
      {"no version", "<COLLADA><asset/></COLLADA>",
       "COLLADA parse error: Unsupported COLLADA version at line 1, column 2"},
      {"asset not first", "<COLLADA version=\"1.4.1\">\n  <library_geometries/><asset/></COLLADA>",
       "COLLADA parse error: expected <asset> at line 2, column 4"},
      {"no children", "<COLLADA version=\"1.4.1\"/>", "COLLADA parse error: expected <asset> at line 1, column 2"},
      {"bad number", collada("<library_geometries>" + geometry("g", "0 0 zero", "") + "</library_geometries>"),
       "COLLADA parse error: invalid number in <float_array> at line 4, column 62"},
      {"negative index",
       collada("<library_geometries>" + geometry("g", kTetraPositions, triangles("g", 1, "0 -1 2")) +
               "</library_geometries>"),
       "COLLADA parse error: invalid index in <p> at line 4, column 368"},
      {"short matrix", collada(visual_scene("<node><matrix>1 0 0</matrix></node>")),
       "COLLADA parse error: <matrix> needs 16 numbers, not 3 at line 4, column 52"},
      {"bad unit", collada("", "<unit meter=\"inch\"/>"),
       "COLLADA parse error: invalid meter attribute on <unit> at line 3, column 9"},
  };
  for (const Case& c : cases) {
    const auto r = import_text(c.text);
    // The error may be read only when there is no value, so this check must stop the test before
    // the next lines.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, DaeErrorKind::Parse) << c.what;
    EXPECT_EQ(r.error().display(), c.display) << c.what;
  }
}

TEST(DaeDocument, NodesNestedPastTheLimitAreRefusedNotWalked) {
  std::string nodes;
  // Counting up to and including the limit nests one node more than it allows, the smallest depth
  // that must be refused.
  for (std::size_t i = 0; i <= doc::kMaxNodeDepth; ++i) nodes += "<node>";
  for (std::size_t i = 0; i <= doc::kMaxNodeDepth; ++i) nodes += "</node>";
  const auto r = import_text(collada(visual_scene(nodes)));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("nodes nested deeper than 512"), std::string::npos) << r.error().message;
}

TEST(DaeDocument, KeepsUnitAxisLibrariesAndReplacesInvalidUtf8) {
  // C3 A9 is a valid two-byte character and must survive, while FF can never occur in UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD. A hex escape takes in all hex digits after it, so keep a
  // space or a quote behind each one.
  const std::string text = collada(
      "<library_materials><material id=\"m\" name=\"caf\xC3\xA9 \xFF\"><instance_effect url=\"#e\"/></material>"
      "</library_materials><library_geometries><geometry id=\"spline\"><spline/></geometry></library_geometries>",
      "<unit meter=\"0.0254\" name=\"inch\"/><up_axis> X_UP </up_axis>");
  // Reading stops at the document model, so the effect "#e" need not exist and no scene is
  // required.
  const auto d = doc::read(as_bytes(text));
  ASSERT_TRUE(d.has_value()) << d.error();
  // The float suffix is needed: the double 0.0254 is a different number and would not compare
  // equal.
  EXPECT_EQ(d->unit, 0.0254f);
  // The blanks around the axis name in the text are trimmed.
  EXPECT_EQ(d->up_axis, "X_UP");
  ASSERT_EQ(d->materials.size(), 1u);
  EXPECT_EQ(d->materials[0].name, "caf\xC3\xA9 \xEF\xBF\xBD");
  // The reference is stored as written, with its "#".
  EXPECT_EQ(d->materials[0].effect, "#e");
  ASSERT_EQ(d->geometries.size(), 1u);
  // A geometry without a mesh element stays in the list with an empty mesh, rather than being left
  // out or refused.
  EXPECT_FALSE(d->geometries[0].mesh.has_value());
}

TEST(DaeDocument, OnlyHashReferencesAreLocal) {
  EXPECT_EQ(doc::local_ref("#a"), "a");
  // A lone "#" is still a local reference, to an empty id, which differs from the nullopt given
  // for text that does not start with "#".
  EXPECT_EQ(doc::local_ref("#"), "");
  EXPECT_EQ(doc::local_ref("a"), std::nullopt);
  EXPECT_EQ(doc::local_ref("file.dae#a"), std::nullopt);
}

}  // namespace
}  // namespace zuv::dae_import::testing
