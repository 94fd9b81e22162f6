// Materials: alpha and colour bytes, shader kinds, texture lookups and the missing list.
#include "dae_import/material.hpp"

#include <gtest/gtest.h>

#include "dae_helpers.hpp"

namespace zuv::dae_import::testing {
namespace {

using material::TextureFile;

/// A material "m" (named `name`) on an effect whose common technique holds `shader`, with the
/// given profile parameters and images.
std::string one_material(const std::string& shader, const std::string& params = "", const std::string& images = "",
                         const std::string& name = "Paint") {
  // The fragments are pasted in as raw XML. `params` lands at profile level, before the technique,
  // while `shader` fills the technique itself, so a caller can also put a `newparam` there ahead
  // of the shader to declare it inside the technique.
  return collada("<library_images>" + images + "</library_images><library_effects><effect id=\"e\"><profile_COMMON>" +
                 params + "<technique sid=\"t\">" + shader +
                 "</technique></profile_COMMON></effect></library_effects><library_materials>"
                 "<material id=\"m\" name=\"" +
                 name + "\"><instance_effect url=\"#e\"/></material></library_materials>");
}

// A parse failure is recorded with `ADD_FAILURE` because the fatal `ASSERT` macros cannot be used
// in a function that returns a value. The caller then gets an empty table, so a test must check
// the number of materials before it indexes them.
material::MaterialTable table_of(const std::string& text, const TextureFiles& files = {}) {
  const auto d = doc::read(as_bytes(text));
  if (!d) {
    ADD_FAILURE() << d.error();
    return {};
  }
  return material::build_material_table(*d, files);
}

// Expects exactly one material. Otherwise it records the shader text and returns a default colour,
// which lets the calling loop go on to its remaining cases.
kernel::Rgba colour_of(const std::string& shader) {
  const auto t = table_of(one_material(shader));
  if (t.materials.size() != 1) {
    ADD_FAILURE() << shader;
    return {};
  }
  return t.materials[0].color;
}

TEST(DaeMaterial, ShaderColoursAndAlpha) {
  struct Case {
    const char* what;
    std::string shader;
    kernel::Rgba colour;
  };
  // Colour channels and alpha convert differently. 0.5 × 255 = 127.5 becomes 127 in a channel but
  // 128 as alpha, and 0.999 × 255 = 254.7 is cut to 254. Transparency is clamped before it is
  // multiplied: 1.5 counts as 1 and leaves 0.5, so 128, where an unclamped 0.75 would give 191. A
  // `transparent` holding only a parameter reference still lets transparency apply, hence 128 on
  // the grey.
  const Case cases[] = {
      {"diffuse alpha rounds half up; transparency unused without transparent",
       "<lambert><diffuse><color>1 0 0 0.5</color></diffuse><transparency><float>0.1</float></transparency></lambert>",
       {255, 0, 0, 128}},
      {"transparent alpha times transparency",
       "<phong><diffuse><color>0 1 0 1</color></diffuse><transparent><color>1 1 1 1</color></transparent>"
       "<transparency><float>0.25</float></transparency></phong>",
       {0, 255, 0, 64}},
      {"transparency clamped to 1 first",
       "<phong><diffuse><color>0 0 1 1</color></diffuse><transparent><color>1 1 1 0.5</color></transparent>"
       "<transparency><float>1.5</float></transparency></phong>",
       {0, 0, 255, 128}},
      {"channels are truncated", "<blinn><diffuse><color>0.999 0.5 -1 1</color></diffuse></blinn>", {254, 127, 0, 255}},
      {"constant takes its colour from transparent",
       "<constant><transparent><color>0.2 0.4 0.6 1</color></transparent></constant>",
       {51, 102, 153, 255}},
      {"constant without transparent is grey",
       "<constant><emission><color>1 0 0 1</color></emission></constant>",
       {200, 200, 200, 255}},
      {"a parameter reference is grey with the alpha",
       "<lambert><diffuse><param ref=\"c\"/></diffuse><transparent><param ref=\"t\"/></transparent>"
       "<transparency><float>0.5</float></transparency></lambert>",
       {200, 200, 200, 128}},
      {"a technique without shader is grey", "", {200, 200, 200, 255}},
      {"NaN alpha gives 0", "<lambert><diffuse><color>nan 1 1 nan</color></diffuse></lambert>", {0, 255, 255, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_of(c.shader), c.colour) << c.what;
}

TEST(DaeMaterial, TableOrderNamesAndIds) {
  // Four materials go in: one has no id, and two share the id "a" but name different effects. The
  // second "red" effect has no profile, so it must not replace the first one.
  const auto t = table_of(collada(
      "<library_effects><effect id=\"red\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse><color>1 0 0 1"
      "</color></diffuse></lambert></technique></profile_COMMON></effect><effect id=\"red\"/></library_effects>"
      "<library_materials><material id=\"a\" name=\"Door_ZUVTAG_Walls\"><instance_effect url=\"#red\"/></material>"
      "<material name=\"no id\"/><material id=\"b\"><instance_effect url=\"red\"/></material>"
      "<material id=\"a\"><instance_effect url=\"#nowhere\"/></material></library_materials>"));
  // The material without an id is dropped, while both materials called "a" keep an entry of their
  // own, in document order.
  ASSERT_EQ(t.materials.size(), 3u);
  EXPECT_EQ(t.materials[0].name, "Door");                           // decoded; its tags are not used
  EXPECT_EQ(t.materials[0].color, (kernel::Rgba{255, 0, 0, 255}));  // the effect without profile stayed out
  // Without a name attribute the id serves as the name.
  EXPECT_EQ(t.materials[1].name, "b");
  EXPECT_EQ(t.materials[1].color, (kernel::Rgba{200, 200, 200, 255}));  // "red" is no local reference
  EXPECT_EQ(t.materials[2].name, "a");
  // With a duplicate id the later entry wins: "a" leads to entry 2, not to the red entry 0.
  EXPECT_EQ(t.index.at("a"), 2u);
  EXPECT_EQ(t.index.at("b"), 1u);
  // The index is keyed by id, so a name alone never finds a material.
  EXPECT_FALSE(t.index.contains("no id"));
}

// A sampler "samp" over a surface "surf" over image "img".
const std::string kSamplerParams =
    "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
    "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>";
// The alpha of 0.5 sits beside the texture rather than in it, so the tests can see that it
// survives whether or not the image is found.
const std::string kTextured =
    "<lambert><diffuse><texture texture=\"samp\" texcoord=\"UV\"/></diffuse><transparent><color>1 1 1 0.5</color>"
    "</transparent></lambert>";

TEST(DaeMaterial, TexturesAreFoundByDecodedPathThenLastSegment) {
  // Four bytes are enough, since the test only checks that they come through unchanged.
  const TextureFile png{{0x89, 'P', 'N', 'G'}, kernel::ImageFormat::Png};
  struct Case {
    const char* what;
    std::string image_path;
    std::string key;
    bool found;
  };
  // Each case supplies a single file, so only the form of the path named in the case can match.
  // "oak.png" ends the decoded name but is not a whole path segment, so it must not match.
  const Case cases[] = {
      {"decoded full path", "maps/wood%20oak.png", "maps/wood oak.png", true},
      {"raw full path", "maps/wood%20oak.png", "maps/wood%20oak.png", true},
      {"decoded file name alone", "maps/wood%20oak.png", "wood oak.png", true},
      {"raw file name alone", "file:///C:/maps/wood%20oak.png", "wood%20oak.png", true},
      {"not supplied", "maps/wood%20oak.png", "oak.png", false},
  };
  for (const Case& c : cases) {
    const auto t = table_of(one_material(kTextured, kSamplerParams,
                                         "<image id=\"img\"><init_from>" + c.image_path + "</init_from></image>"),
                            {{c.key, png}});
    ASSERT_EQ(t.materials.size(), 1u);
    const kernel::Material& m = t.materials[0];
    EXPECT_EQ(m.name, "Paint");
    EXPECT_EQ(m.texture.has_value(), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(*m.texture->bytes, png.bytes);
      EXPECT_EQ(m.texture->size, (std::array<double, 2>{1.0, 1.0}));
      // A found texture gets a white base colour, and the alpha 0.5 × 255 = 127.5 rounds up to
      // 128.
      EXPECT_EQ(m.color, (kernel::Rgba{255, 255, 255, 128})) << c.what;
      EXPECT_TRUE(t.textures_missing.empty());
    } else {
      EXPECT_EQ(m.color, (kernel::Rgba{200, 200, 200, 128}));  // the shader's alpha all the same
      // The list holds the full decoded path, not just the file name.
      EXPECT_EQ(t.textures_missing, std::vector<std::string>{"maps/wood oak.png"});
    }
  }
}

TEST(DaeMaterial, UnresolvableTexturesAreGreyAndListedOnce) {
  // Two materials share one effect, so the same image is looked up twice and must still be listed
  // once.
  const std::string twice = "<library_effects><effect id=\"e\"><profile_COMMON>" + kSamplerParams +
                            "<technique sid=\"t\">" + kTextured +
                            "</technique></profile_COMMON></effect></library_effects><library_materials>"
                            "<material id=\"m1\"><instance_effect url=\"#e\"/></material>"
                            "<material id=\"m2\"><instance_effect url=\"#e\"/></material></library_materials>";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> missing;
  };
  // The lookup runs from sampler to surface to image to path, and each case stops it at a
  // different link. What gets listed is the last name reached: "nope" when the sampler is absent,
  // "surf" when the surface names no image, "img" when the image has no path. A sampler source
  // that matches no surface is itself taken as the path and percent-decoded.
  const Case cases[] = {
      {"one image used by two materials",
       collada("<library_images><image id=\"img\"><init_from>wood%2Fgrain.jpg</init_from></image></library_images>" +
               twice),
       {"wood/grain.jpg"}},
      {"an image id not in the table is the path", collada(twice), {"img"}},
      {"embedded image data",
       collada("<library_images><image id=\"img\"><data>00</data></image></library_images>" + twice),
       {"img"}},
      {"no such sampler",
       one_material("<lambert><diffuse><texture texture=\"nope\" texcoord=\"UV\"/></diffuse></lambert>",
                    kSamplerParams),
       {"nope"}},
      {"a texture naming a surface, not a sampler",
       one_material("<lambert><diffuse><texture texture=\"surf\" texcoord=\"UV\"/></diffuse></lambert>",
                    kSamplerParams),
       {"surf"}},
      {"a surface without init_from",
       one_material(kTextured,
                    "<newparam sid=\"surf\"><surface type=\"2D\"/></newparam>"
                    "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>"),
       {"surf"}},
      {"a sampler straight on an image, declared in the technique",
       one_material("<newparam sid=\"samp\"><sampler2D><source>photo%C3%A9.png</source></sampler2D></newparam>" +
                    kTextured),
       {"photo\xC3\xA9.png"}},
  };
  for (const Case& c : cases) {
    // No files are supplied, so even a path that resolves fully ends up in the missing list.
    const auto t = table_of(c.text);
    EXPECT_EQ(t.textures_missing, c.missing) << c.what;
    // Red alone separates the grey fallback (200) from the white of a found texture (255). Alpha
    // is left out because the cases differ in it.
    for (const auto& m : t.materials) EXPECT_EQ(m.color.r, 200) << c.what;
  }
}

TEST(DaeMaterial, PercentDecoding) {
  // Hex digits are accepted in either case.
  EXPECT_EQ(material::percent_decode("a%20b%2fc%2F"), "a b/c/");
  // A percent sign without two hex digits after it stays as written.
  EXPECT_EQ(material::percent_decode("100%"), "100%");
  EXPECT_EQ(material::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(material::percent_decode("%C3%A9"), "\xC3\xA9");
  // Decoded bytes that are not valid UTF-8 each turn into U+FFFD (EF BF BD): FF can never occur in
  // UTF-8, and C3 at the end lacks its second byte. The "x" between them is kept.
  EXPECT_EQ(material::percent_decode("%FFx%C3"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zuv::dae_import::testing
