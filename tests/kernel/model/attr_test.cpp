// Attribute values: JSON conversion limits, the document's dictionaries and their undo.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kernel/doc_helpers.hpp"
#include "kernel/model/attr.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/attributes.hpp"
#include "kernel/document/materials.hpp"

namespace zuv::kernel {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth, const std::string& core) {
  return std::string(depth, '[') + core + std::string(depth, ']');
}

TEST(AttrValue, NumbersAreClassifiedByTheirDigits) {
  struct Case {
    std::string text;
    std::optional<AttrValueError> error;
    std::size_t kind;  // when accepted
  };
  const Case cases[] = {
      {"9223372036854775807", std::nullopt, 2},
      {"-9223372036854775808", std::nullopt, 2},
      {"9223372036854775808", AttrValueError::Unrepresentable, 0},
      {"18446744073709551616", AttrValueError::Unrepresentable, 0},
      {"100000000000000000000", AttrValueError::Unrepresentable, 0},
      {"-9223372036854775809", AttrValueError::Unrepresentable, 0},
      {"1e20", std::nullopt, 3},
      {"1.5", std::nullopt, 3},
      {"-0.0", std::nullopt, 3},
      {"1e400", AttrValueError::NonFinite, 0},
      {"[1, {\"b\": 2, \"a\": [null, true, \"s\"]}]", std::nullopt, 5},
      {nested(63, "1"), std::nullopt, 5},
      {nested(64, "1"), AttrValueError::TooDeep, 0},
      {nested(100000, ""), AttrValueError::TooDeep, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = parse_attr_json(c.text);
    if (c.error) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().value_error, c.error);
    } else {
      ASSERT_TRUE(v.has_value()) << v.error().syntax;
      EXPECT_EQ(v->kind(), c.kind);
      // Round trip through JSON keeps the value.
      auto back = AttrValue::from_json_at(v->to_json(), 0);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, *v);
    }
  }
  EXPECT_FALSE(parse_attr_json("[1,").has_value());
  EXPECT_FALSE(parse_attr_json("[1,").error().value_error.has_value());

  // The parsed-document form agrees where a parsed document can tell.
  EXPECT_EQ(AttrValue::from_json_at(json::parse("9223372036854775808"), 0).error(), AttrValueError::Unrepresentable);
  EXPECT_EQ(AttrValue::from_json_at(json(1), 64).error(), AttrValueError::TooDeep);
  EXPECT_EQ(std::get<std::int64_t>(AttrValue::from_json_at(json::parse("-9223372036854775808"), 0)->v),
            std::numeric_limits<std::int64_t>::min());
}

TEST(AttrValue, ValidateBoundsDepthAndFiniteness) {
  AttrValue v = 1.0;
  for (int i = 0; i < 63; ++i) v = AttrValue::Array{v};
  EXPECT_TRUE(v.validate_at(0).has_value());
  AttrValue deeper = AttrValue::Array{v};
  EXPECT_EQ(deeper.validate_at(0).error(), AttrValueError::TooDeep);
  AttrValue nan = AttrValue::Object{{"k", AttrValue(std::nan(""))}};
  EXPECT_EQ(nan.validate_at(0).error(), AttrValueError::NonFinite);
  EXPECT_EQ(error_message(AttrValueError::Unrepresentable), "attribute number is too large to store exactly");
}

struct DocAttrs : ::testing::Test {
  Document doc;
  ObjectId obj;
  AttrTarget target;
  void SetUp() override {
    obj = doc.insert_object_record(*from_extrusion(doctest::profile_of(doctest::rect(0, 0, 1, 1)), 1.0));
    target = AttrTarget::of(obj);
  }
};

TEST_F(DocAttrs, DictionariesNeverStayEmpty) {
  ASSERT_TRUE(set_attr(doc, target, "com.acme", "a", 1).has_value());
  ASSERT_TRUE(set_attr(doc, target, "com.acme", "b", 2).has_value());
  ASSERT_TRUE(delete_attr(doc, target, "com.acme", std::string("a")).has_value());
  ASSERT_NE(doc.attrs_of(target), nullptr);
  ASSERT_TRUE(delete_attr(doc, target, "com.acme", std::string("b")).has_value());
  EXPECT_EQ(doc.attrs_of(target), nullptr);
  EXPECT_TRUE(doc.attrs().empty());
  EXPECT_EQ(delete_attr(doc, target, "com.acme", std::nullopt).error().kind(), DocErrorKind::UnknownAttr);
  EXPECT_EQ(set_attr(doc, target, "", "k", 1).error().kind(), DocErrorKind::InvalidAttrName);
  EXPECT_EQ(set_attr(doc, target, "ns", "", 1).error().kind(), DocErrorKind::InvalidAttrName);
  EXPECT_EQ(set_attr(doc, AttrTarget::of(TagPath{"nope"}), "ns", "k", 1).error().kind(), DocErrorKind::UnknownTag);
  EXPECT_EQ(set_attr(doc, target, "ns", "k", std::nan("")).error().kind(), DocErrorKind::NonFiniteAttrValue);
  EXPECT_TRUE(is_reserved_attr_namespace("zuv"));
  EXPECT_TRUE(is_reserved_attr_namespace("zuv.library"));
  EXPECT_FALSE(is_reserved_attr_namespace("zuvx"));
}

TEST_F(DocAttrs, DeletedObjectKeepsItsDictionaries) {
  ASSERT_TRUE(set_attr(doc, target, "ns", "k", "v").has_value());
  DocumentEdit::of(doc).objects.at_mut(obj).deleted = true;
  EXPECT_EQ(set_attr(doc, target, "ns", "k", 2).error().kind(), DocErrorKind::UnknownObject);
  EXPECT_EQ(delete_attr(doc, target, "ns", std::nullopt).error().kind(), DocErrorKind::UnknownObject);
  DocumentEdit::of(doc).objects.at_mut(obj).deleted = false;
  EXPECT_EQ(doc.attrs_of(target)->at("ns").at("k"), AttrValue("v"));
}

TEST_F(DocAttrs, UndoAndRedoOfSetAndDelete) {
  // A new key undone disappears with its namespace and target.
  ASSERT_TRUE(set_attr(doc, target, "ns", "k", 3).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(doc.attrs().empty());
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").at("k"), AttrValue(3));

  // Overwriting records the previous value, even an equal one.
  ASSERT_TRUE(set_attr(doc, target, "ns", "k", "x").has_value());
  ASSERT_TRUE(set_attr(doc, target, "ns", "k", "x").has_value());
  EXPECT_EQ(doc.stores().undo_stack.size(), 3u);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").at("k"), AttrValue(3));
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").at("k"), AttrValue("x"));

  // A whole-namespace delete comes back whole and, redone, also takes keys written since.
  ASSERT_TRUE(set_attr(doc, target, "ns", "j", true).has_value());
  ASSERT_TRUE(delete_attr(doc, target, "ns", std::nullopt).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").size(), 2u);
  (void)doc.apply_attr_set(target, "ns", "late", 1);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.attrs_of(target), nullptr);

  // A one-key delete redone removes exactly that key.
  ASSERT_TRUE(set_attr(doc, target, "ns", "a", 1).has_value());
  ASSERT_TRUE(set_attr(doc, target, "ns", "b", 2).has_value());
  ASSERT_TRUE(delete_attr(doc, target, "ns", std::string("a")).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  (void)doc.apply_attr_set(target, "ns", "c", 3);
  auto change = doctest::redo_checked(doc);
  ASSERT_TRUE(change.has_value());
  EXPECT_TRUE(change->empty());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").size(), 2u);
  EXPECT_FALSE(doc.attrs_of(target)->at("ns").contains("a"));
}

TEST_F(DocAttrs, CopiesShareTheStoreUntilWritten) {
  ASSERT_TRUE(set_attr(doc, target, "ns", "k", 1).has_value());
  Document copy = doc;
  EXPECT_EQ(&copy.attrs(), &doc.attrs());
  ASSERT_TRUE(set_attr(copy, target, "ns", "k", 2).has_value());
  EXPECT_EQ(doc.attrs_of(target)->at("ns").at("k"), AttrValue(1));
  EXPECT_EQ(copy.attrs_of(target)->at("ns").at("k"), AttrValue(2));
}

TEST(DocAttrsAndPalette, WritesToACopyNeverReachTheOriginal) {
  // Enough materials that the palette and the attribute store span several shared chunks.
  Document doc;
  std::vector<MaterialId> mats;
  for (int i = 0; i < 300; ++i) {
    mats.push_back(doc.insert_material_record(Material{fmt::format("m{}", i), std::nullopt, Rgba{1, 2, 3, 255}}));
    ASSERT_TRUE(set_attr(doc, AttrTarget::of(EntityRef{mats.back()}), "ns", "k", i).has_value());
  }
  ASSERT_TRUE(delete_attr(doc, AttrTarget::of(EntityRef{mats[7]}), "ns", std::nullopt).has_value());
  const std::vector<std::pair<AttrTarget, AttrNamespaces>> attrs_before(doc.attrs().begin(), doc.attrs().end());
  std::vector<std::pair<MaterialId, std::uint8_t>> alpha_before;
  for (const auto& [k, m] : doc.stores().materials) alpha_before.emplace_back(k, m.color.a);

  Document copy = doc;
  for (const std::size_t i : {0u, 7u, 150u, 299u}) {
    const AttrTarget t = AttrTarget::of(EntityRef{mats[i]});
    ASSERT_TRUE(set_attr(copy, t, "ns", "k", -1).has_value());
    ASSERT_TRUE(set_attr(copy, t, "other", "k", -2).has_value());
    ASSERT_TRUE(set_material_opacity(copy, mats[i], 9).has_value());
  }
  ASSERT_TRUE(delete_attr(copy, AttrTarget::of(EntityRef{mats[151]}), "ns", std::nullopt).has_value());

  const std::vector<std::pair<AttrTarget, AttrNamespaces>> attrs_after(doc.attrs().begin(), doc.attrs().end());
  EXPECT_EQ(attrs_after, attrs_before);
  std::vector<std::pair<MaterialId, std::uint8_t>> alpha_after;
  for (const auto& [k, m] : doc.stores().materials) alpha_after.emplace_back(k, m.color.a);
  EXPECT_EQ(alpha_after, alpha_before);
  EXPECT_EQ(copy.attrs_of(AttrTarget::of(EntityRef{mats[150]}))->at("ns").at("k"), AttrValue(-1));
  EXPECT_EQ(copy.stores().materials.at(mats[299]).color.a, 9);
  EXPECT_FALSE(copy.attrs_of(AttrTarget::of(EntityRef{mats[151]})));
}

}  // namespace
}  // namespace zuv::kernel
