// Attribute values: conversion from and to JSON with the depth and number limits.
#include "kernel/model/attr.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace zuv::kernel {

using nlohmann::json;

namespace {

// Markers the lossless text reader leaves in its parse tree. JSON text never produces a binary
// value, so a binary node can only be one of these.
constexpr std::uint64_t kMarkUnrepresentable = 1;
constexpr std::uint64_t kMarkTooDeep = 2;

// The payload stays empty; the subtype alone carries the meaning.
json marker(std::uint64_t subtype) { return json::binary({}, static_cast<std::uint8_t>(subtype)); }

}  // namespace

// The root has depth 0 and scalars count as a level. If the limit were 3, [[1]] would pass with
// its number at depth 2, while [[[1]]] would fail at depth 3. The first failing element ends the
// conversion.
std::expected<AttrValue, AttrValueError> AttrValue::from_json_at(const json& j, std::size_t depth) {
  if (depth >= kMaxAttrDepth) return std::unexpected(AttrValueError::TooDeep);
  switch (j.type()) {
    case json::value_t::null: return AttrValue{};
    case json::value_t::boolean: return AttrValue{j.get<bool>()};
    case json::value_t::string: return AttrValue{j.get<std::string>()};
    case json::value_t::number_integer: return AttrValue{j.get<std::int64_t>()};
    // The JSON parser reports non-negative integer literals as unsigned, so a plain 5 arrives here
    // and is stored as signed. 9223372036854775807 still fits; one more is refused rather than
    // wrapped.
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(AttrValueError::Unrepresentable);
      return AttrValue{static_cast<std::int64_t>(u)};
    }
    case json::value_t::number_float: {
      const double d = j.get<double>();
      // A tree built in code, unlike one parsed from text, can hold NaN or infinity.
      if (!std::isfinite(d)) return std::unexpected(AttrValueError::NonFinite);
      return AttrValue{d};
    }
    case json::value_t::array: {
      Array out;
      out.reserve(j.size());
      for (const auto& e : j) {
        auto v = from_json_at(e, depth + 1);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
      }
      return AttrValue{std::move(out)};
    }
    case json::value_t::object: {
      Object out;
      for (const auto& [k, e] : j.items()) {
        auto v = from_json_at(e, depth + 1);
        if (!v) return std::unexpected(v.error());
        out.emplace(k, std::move(*v));
      }
      return AttrValue{std::move(out)};
    }
    case json::value_t::binary:
      if (j.get_binary().has_subtype() && j.get_binary().subtype() == kMarkTooDeep)
        return std::unexpected(AttrValueError::TooDeep);
      return std::unexpected(AttrValueError::Unrepresentable);
    case json::value_t::discarded: break;
  }
  return std::unexpected(AttrValueError::Unrepresentable);
}

// Applies the depth and finiteness rules of from_json_at to a value that already exists. Null,
// booleans, integers and strings have nothing further to check.
std::expected<void, AttrValueError> AttrValue::validate_at(std::size_t depth) const {
  if (depth >= kMaxAttrDepth) return std::unexpected(AttrValueError::TooDeep);
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return std::unexpected(AttrValueError::NonFinite);
  } else if (const auto* a = std::get_if<Array>(&v)) {
    for (const auto& e : *a)
      if (auto r = e.validate_at(depth + 1); !r) return r;
  } else if (const auto* o = std::get_if<Object>(&v)) {
    for (const auto& [k, e] : *o)
      if (auto r = e.validate_at(depth + 1); !r) return r;
  }
  return {};
}

json AttrValue::to_json() const {
  // The case numbers are positions in the variant, so reordering its alternatives means
  // renumbering these cases.
  switch (v.index()) {
    case 0: return nullptr;
    case 1: return std::get<bool>(v);
    case 2: return std::get<std::int64_t>(v);
    case 3: {
      const double d = std::get<double>(v);
      // The library would write a non-finite number out as null, silently changing the value, so
      // it must not get this far.
      ZUV_INVARIANT(std::isfinite(d), "validated attribute floats are finite");
      return d;
    }
    case 4: return std::get<std::string>(v);
    case 5: {
      json out = json::array();
      for (const auto& e : std::get<Array>(v)) out.push_back(e.to_json());
      return out;
    }
    default: {
      json out = json::object();
      for (const auto& [k, e] : std::get<Object>(v)) out[k] = e.to_json();
      return out;
    }
  }
}

namespace {

// Builds a parse tree while reading, keeping what a plain parse would lose: integer literals too
// large for 64 bits and subtrees nested past the limit become markers. Containers past the limit
// are skipped rather than built, so the tree stays shallow whatever the input nests.
class LosslessSax : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool b) override { return put(json(b)); }
  bool number_integer(number_integer_t i) override { return put(json(i)); }
  bool number_unsigned(number_unsigned_t u) override { return put(json(u)); }
  // An integer literal too large for 64 bits is delivered as a double along with its text.
  // 18446744073709551616 has no point or exponent and becomes a marker, while 1e30 stays a double.
  // Reading goes on after a marker, so a later syntax error is still reported as such.
  bool number_float(number_float_t d, const string_t& text) override {
    const bool integer_literal = text.find_first_of(".eE") == string_t::npos;
    return put(integer_literal ? marker(kMarkUnrepresentable) : json(d));
  }
  bool string(string_t& s) override { return put(json(std::move(s))); }
  bool binary(binary_t&) override { return put(marker(kMarkUnrepresentable)); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    if (skipping_ == 0) pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // 406: a number literal beyond the double range, e.g. 1e400 — a non-finite number.
    overflow = ex.id == 406;
    return false;
  }

  std::string error;
  bool overflow = false;

 private:
  // The open containers, innermost last, as pointers into root. They stay valid because values are
  // added only to the innermost one: a container cannot grow, and so move its children, while one
  // of them is still open.
  std::vector<json*> stack_;
  std::string pending_key_;
  // Number of open containers inside a skipped subtree; zero means the tree is being built.
  std::size_t skipping_ = 0;

  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    // A repeated key overwrites the earlier value, so {"a":1,"a":2} yields 2.
    json& slot = top[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    if (skipping_ == 0) place(std::move(value));
    return true;
  }
  bool open(json container) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    // With a limit of 3, the fourth nested array becomes a marker and sets the count to 1, and a
    // fifth raises it to 2. A scalar at that depth is still placed, and from_json_at rejects it by
    // its depth.
    if (stack_.size() >= kMaxAttrDepth) {
      place(marker(kMarkTooDeep));
      skipping_ = 1;
      return true;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    // The container that began the skip was not pushed, so its end brings the count back to zero
    // without popping its parent.
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }
};

}  // namespace

// Strict parsing makes trailing text after the value an error. Syntax is settled before
// conversion, so text that is both malformed and too deeply nested is reported as a syntax error,
// with a message and no value error.
std::expected<AttrValue, AttrParseFailure> parse_attr_json(std::string_view text) {
  LosslessSax sax;
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  if (!ok && sax.overflow) return std::unexpected(AttrParseFailure{AttrValueError::NonFinite, {}});
  if (!ok) return std::unexpected(AttrParseFailure{std::nullopt, sax.error.empty() ? "invalid JSON" : sax.error});
  auto v = AttrValue::from_json_at(sax.root, 0);
  if (!v) return std::unexpected(AttrParseFailure{v.error(), {}});
  return std::move(*v);
}

}  // namespace zuv::kernel
