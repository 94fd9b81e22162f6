// The params-record reader: keys, positions, defaults and the reader's exact texts.
#include <gtest/gtest.h>

#include "api/params.hpp"
#include "api/repeated_keys.hpp"
#include "support/json_text.hpp"

namespace zuv::api {
namespace {

// Feeds small JSON texts to the record reader and compares the record, or the exact error text,
// that comes back. Each record gives a name and a tuple of fields, and the reader takes the
// accepted keys, the array positions and the names in its messages from these. The repeated-key
// tests parse through a builder that notes repeats beside the value, then pass value and notes to
// the reader together. The value alone cannot show a repeat, because it keeps just the last one.
struct FacesParams {
  std::string object;
  static constexpr std::string_view record_name = "FacesParams";
  static constexpr auto fields() { return std::tuple{params::field("object", &FacesParams::object)}; }
};

// Mixes the kinds of field: `ids` must be given, `angle` takes null as empty, and `copies` and
// `dry` keep their initialisers when left out. Null does not count as left out for a defaulted
// field: `dry` given as null is refused.
struct MoveParams {
  std::vector<std::string> ids;
  std::optional<double> angle;
  std::uint32_t copies = 1;
  bool dry = false;
  static constexpr std::string_view record_name = "MoveParams";
  static constexpr auto fields() {
    using P = MoveParams;
    // The order here is the array order and also the order of names in the unknown-field text, so
    // moving an entry changes both.
    return std::tuple{params::field("ids", &P::ids), params::field("angle", &P::angle),
                      params::with_default("copies", &P::copies), params::with_default("dry", &P::dry)};
  }
};

// Two fields are the one count whose unknown-field text joins the names with "or"; one field gives
// a bare name and four give a "one of" list.
struct TwoParams {
  std::string a;
  std::string b;
  static constexpr std::string_view record_name = "TwoParams";
  static constexpr auto fields() {
    return std::tuple{params::field("a", &TwoParams::a), params::field("b", &TwoParams::b)};
  }
};

// With no fields, `{}` reads and a key of any name is refused with a wording of its own.
struct EmptyParams {
  static constexpr std::string_view record_name = "EmptyParams";
  static constexpr auto fields() { return std::tuple{}; }
};

// Shows that a nested record may also come as an array: `{"inner":["o"]}` sets `inner.object` by
// position.
struct Outer {
  FacesParams inner;
  static constexpr std::string_view record_name = "Outer";
  static constexpr auto fields() { return std::tuple{params::field("inner", &Outer::inner)}; }
};

using fixtures::J;

TEST(Params, ReadsByKeyAndByPosition) {
  auto a = params::read<FacesParams>(J(R"({"object":"obj_1"})"));
  auto b = params::read<FacesParams>(J(R"(["obj_1"])"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->object, "obj_1");
  EXPECT_EQ(b->object, "obj_1");

  auto m = params::read<MoveParams>(J(R"({"ids":["x"],"angle":null})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->angle.has_value());
  EXPECT_EQ(m->copies, 1u);
  // An array may stop early if what is left has defaults: three of four values leave `dry` false.
  // Stopping after `ids` is refused in the table below, since `angle` is optional but was declared
  // without a default.
  auto m2 = params::read<MoveParams>(J(R"([["x"], 1.5, 3])"));
  ASSERT_TRUE(m2);
  EXPECT_EQ(*m2->angle, 1.5);
  EXPECT_EQ(m2->copies, 3u);
  EXPECT_FALSE(m2->dry);
  auto e = params::read<EmptyParams>(J("{}"));
  EXPECT_TRUE(e.has_value());
  EXPECT_TRUE(params::read<Outer>(J(R"({"inner":["o"]})")).has_value());
}

/// A deferred read of `text` as params `P`, keeping only the error text.
template <class P>
std::function<std::expected<void, std::string>()> reader(const char* text) {
  // The lambda keeps the pointer, not the characters, so `text` must outlive it; the string
  // literals in the table do. Parsing waits until the lambda is called.
  return [text]() -> std::expected<void, std::string> {
    auto r = params::read<P>(J(text));
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

TEST(Params, ReaderTexts) {
  struct Case {
    std::function<std::expected<void, std::string>()> read;
    const char* error;
  };
  const auto faces = reader<FacesParams>;
  const auto move = reader<MoveParams>;
  const auto two = reader<TwoParams>;
  const auto empty = reader<EmptyParams>;
  // Integers outside the range are an invalid value, while a fraction is an invalid type.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {faces(R"({"object":"obj_1","foo":1})"), "unknown field `foo`, expected `object`"},
      {two(R"({"c":1})"), "unknown field `c`, expected `a` or `b`"},
      {move(R"({"ids":[],"zz":1})"), "unknown field `zz`, expected one of `ids`, `angle`, `copies`, `dry`"},
      {empty(R"({"x":1})"), "unknown field `x`, there are no fields"},
      {faces(R"({})"), "missing field `object`"},
      {move(R"({"angle":1})"), "missing field `ids`"},
      {faces(R"(5)"), "invalid type: integer `5`, expected struct FacesParams"},
      {faces(R"("obj_1")"), "invalid type: string \"obj_1\", expected struct FacesParams"},
      {faces(R"({"object":3})"), "invalid type: integer `3`, expected a string"},
      {faces(R"([])"), "invalid length 0, expected struct FacesParams with 1 element"},
      {two(R"(["a"])"), "invalid length 1, expected struct TwoParams with 2 elements"},
      {move(R"([["x"]])"), "invalid length 1, expected struct MoveParams with 4 elements"},
      {faces(R"(["a","b"])"), "invalid length 2, expected fewer elements in array"},
      {move(R"({"ids":[],"copies":-1})"), "invalid value: integer `-1`, expected u32"},
      {move(R"({"ids":[],"copies":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {move(R"({"ids":[],"copies":1.5})"), "invalid type: floating point `1.5`, expected u32"},
      {move(R"({"ids":"x"})"), "invalid type: string \"x\", expected a sequence"},
      {move(R"({"ids":[],"dry":null})"), "invalid type: null, expected a boolean"},
      {move(R"({"ids":[],"angle":"1"})"), "invalid type: string \"1\", expected f64"},
  };
  for (const Case& c : cases) {
    auto r = c.read();
    // Must stop the test here, because `error()` may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

/// Builds a value from text as the front end does, with the keys it repeats noted beside it.
ReadJson read_noting(std::string_view text) {
  struct Sax : JsonBuilder {
    using JsonBuilder::JsonBuilder;
    // Returning false makes `sax_parse` return false, so malformed test text fails the expectation
    // below instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  };
  ReadJson out;
  // The builder fills `out` while the parser runs, so `out` has to exist before it and is complete
  // once `sax_parse` returns.
  Sax sax(out);
  EXPECT_TRUE(Json::sax_parse(text, &sax)) << text;
  return out;
}

TEST(RepeatedKeys, NotedBesideTheValueWhereTheyRepeat) {
  const ReadJson r =
      read_noting(R"({"a":{"x":1,"x":2},"b":[0,{"y":1,"y":2,"y":3}],"a":{"z":1},"c":{"d":{"e":1,"e":2}}})");
  // The value holds each key once, with its last value, and nothing else.
  EXPECT_EQ(r.value, J(R"({"a":{"z":1},"b":[0,{"y":3}],"c":{"d":{"e":2}}})"));
  // A key is listed in the notes of the object that repeats it, here the outermost one. It is
  // listed once however often it comes: `y` appears three times below and gives one entry.
  EXPECT_EQ(r.repeated.keys(), std::vector<std::string>{"a"});
  // What repeated inside the replaced value of "a" went with it.
  EXPECT_EQ(r.repeated.member("a"), nullptr);
  // Checked with ASSERT because the lines below follow the pointer.
  ASSERT_NE(r.repeated.member("b"), nullptr);
  // Element 0 is a plain number with nothing repeated in it, so it has no notes and the lookup
  // gives null.
  EXPECT_EQ(r.repeated.member("b")->element(0), nullptr);
  ASSERT_NE(r.repeated.member("b")->element(1), nullptr);
  EXPECT_EQ(r.repeated.member("b")->element(1)->keys(), std::vector<std::string>{"y"});
  // Neither `c` nor `d` is repeated, yet both are kept as steps on the path down to the object
  // that repeats `e`.
  EXPECT_EQ(r.repeated.of_member("c").of_member("d").keys(), std::vector<std::string>{"e"});
  EXPECT_TRUE(read_noting(R"({"a":[{"b":1}],"c":{}})").repeated.empty());
}

// Sets two fields that are read as records, alone and in a list, against two that take the JSON as
// it comes. All have defaults, so a case can give just the field it is about.
struct Mixed {
  std::optional<FacesParams> inner;
  std::vector<FacesParams> list;
  std::optional<Json> free;
  std::optional<params::Raw> raw;
  static constexpr std::string_view record_name = "Mixed";
  static constexpr auto fields() {
    using P = Mixed;
    return std::tuple{params::with_default("inner", &P::inner), params::with_default("list", &P::list),
                      params::with_default("free", &P::free), params::with_default("raw", &P::raw)};
  }
};

TEST(RepeatedKeys, OnlyARecordReadWhereAFieldRepeatedRefusesIt) {
  struct Case {
    const char* text;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {R"({"inner":{"object":"a","object":"b"}})", "duplicate field `object`"},
      {R"({"list":[{"object":"a"},{"object":"a","object":"b"}]})", "duplicate field `object`"},
      {R"([null,[{"object":"a","object":"b"}],null,null])", "duplicate field `object`"},
      {R"({"inner":{"object":"a"},"inner":{"object":"b"}})", "duplicate field `inner`"},
      // A repeated key that is no field is left to the unknown-key rule.
      {R"({"inner":{"objet":"a","objet":"b"}})", "unknown field `objet`, expected `object`"},
      // Free-form and passed-on values are read as they stand.
      {R"({"free":{"object":"a","object":"b"},"raw":{"object":"a","object":"b"}})", ""},
  };
  for (const Case& c : cases) {
    const ReadJson r = read_noting(c.text);
    // The notes are followed in step with the value. In the second case the repeat sits under
    // member `list`, element 1, and is found when that element is read as a record.
    auto m = params::read<Mixed>(r.value, r.repeated);
    if (*c.error) {
      ASSERT_FALSE(m) << c.text;
      EXPECT_EQ(m.error(), c.error);
      // The same value read without its notes is read.
      EXPECT_TRUE(params::read<Mixed>(r.value) || std::string(c.error).starts_with("unknown")) << c.text;
      // A refused case has no record to look into; the checks below belong to the one row that
      // sets both `free` and `raw`.
      continue;
    }
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(*m->free, J(R"({"object":"b"})"));
    // The passed-on value carries its notes to the reader of its own record.
    EXPECT_EQ(m->raw->value, J(R"({"object":"b"})"));
    // `{"object":"b"}` by itself would read without complaint; the notes passed with it are what
    // bring the refusal.
    auto inner = params::read<FacesParams>(m->raw->value, m->raw->repeated);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), "duplicate field `object`");
  }
}

TEST(Params, ReadParamsGivesInvalidParams) {
  // The reader's text is kept word for word and wrapped as an invalid-params command error.
  // `none()` stands for a value without repeats.
  auto r = params::read_params<FacesParams>(J(R"({"objet":"x"})"), RepeatedKeys::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CmdError::invalid_params("unknown field `objet`, expected `object`"));
}

}  // namespace
}  // namespace zuv::api
