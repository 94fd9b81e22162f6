// Reading command params into plain records: unknown and repeated keys rejected, positional arrays in
// field order, the JSON reader's error texts unchanged.
//
// A record declares its name and its fields:
//
//   struct FacesParams {
//     std::string object;
//     std::optional<double> tolerance;
//     std::uint32_t limit = 100;
//     static constexpr std::string_view record_name = "FacesParams";
//     static constexpr auto fields() {
//       using P = FacesParams;
//       return std::tuple{params::field("object", &P::object),         // required
//                         params::field("tolerance", &P::tolerance),   // optional: absent or null gives none
//                         params::with_default("limit", &P::limit)};   // may be absent; keeps the initializer
//     }
//   };
//   auto p = params::read<FacesParams>(value, repeated);   // std::expected<FacesParams, std::string>
//
// `repeated` holds the keys the request text repeated inside `value` (api/repeated_keys.hpp): a
// record refuses a field its object repeated; a free-form value (Json) is read as it stands.
//
// Field types: std::string, bool, the integer types, float, double, Json (any value), Raw (any value,
// to be read as a record later), std::vector<T>, std::array<T, N>, std::optional<T> and nested records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/envelope.hpp"
#include "api/refusal.hpp"
#include "api/repeated_keys.hpp"

namespace zuv::api::params {

using Error = std::string;

/// "invalid type: {found}, expected {expected}".
Error invalid_type(const Json& found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
Error invalid_value(const Json& found, std::string_view expected);
/// "invalid length {n}, expected {expected}".
Error invalid_length(std::size_t n, std::string_view expected);
/// "missing field `{name}`".
Error missing_field(std::string_view name);
/// "duplicate field `{name}`".
Error duplicate_field(std::string_view name);
/// "unknown field `{key}`, expected ..." listing the record's field names ("there are no fields" for none).
Error unknown_field(std::string_view key, const std::vector<std::string_view>& names);

enum class FieldKind {
  Required,  ///< must be present (positional arrays: must reach it)
  Optional,  ///< std::optional member: absent or null gives none (positional arrays: must reach it)
  Default,   ///< may be absent, and a positional array may stop before it; the member keeps its initializer
};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  FieldKind kind;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

/// A required field, or an optional one when the member is a std::optional.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, is_optional<M>::value ? FieldKind::Optional : FieldKind::Required};
}

/// A field that may be left out; the member keeps the value it was initialised with.
template <class R, class M>
constexpr Field<R, M> with_default(std::string_view name, M R::*member) {
  return {name, member, FieldKind::Default};
}

/// A record that ignores keys it does not name declares `static constexpr bool ignore_unknown = true;`.
template <class T>
constexpr bool ignores_unknown() {
  if constexpr (requires { T::ignore_unknown; })
    return T::ignore_unknown;
  else
    return false;
}

template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

/// Each reader takes the value and what repeats inside it: null when nothing does (nearly always).
template <class T, class = void>
struct ValueReader;

/// Reads one value of type T.
template <class T>
[[nodiscard]] std::expected<T, Error> read_value(const Json& v, const RepeatedKeys* repeated = nullptr) {
  return ValueReader<T>::read(v, repeated);
}

/// A free-form value keeps the last value of a repeated key, as any map does (a record read from it
/// later sees no repetition).
template <>
struct ValueReader<Json> {
  static std::expected<Json, Error> read(const Json& v, const RepeatedKeys*) { return v; }
};

/// A value passed on as it was sent, with the keys repeated inside it, for a handler that reads it
/// as a params record later (the params of a transaction's step).
struct Raw {
  Json value;
  RepeatedKeys repeated = {};
};

template <>
struct ValueReader<Raw> {
  static std::expected<Raw, Error> read(const Json& v, const RepeatedKeys* repeated) {
    return Raw{v, repeated ? *repeated : RepeatedKeys()};
  }
};

template <>
struct ValueReader<std::string> {
  static std::expected<std::string, Error> read(const Json& v, const RepeatedKeys*) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct ValueReader<bool> {
  static std::expected<bool, Error> read(const Json& v, const RepeatedKeys*) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

template <class T>
struct ValueReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, Error> read(const Json& v, const RepeatedKeys*) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, int_name<T>()));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_value(v, int_name<T>()));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, int_name<T>()));
        return static_cast<T>(i);
      }
    }
    return std::unexpected(invalid_type(v, int_name<T>()));
  }
};

template <class T>
struct ValueReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::expected<T, Error> read(const Json& v, const RepeatedKeys*) {
    if (v.is_number_float()) return static_cast<T>(v.get<double>());
    if (v.is_number_unsigned()) return static_cast<T>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<T>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64"));
  }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static std::expected<std::optional<T>, Error> read(const Json& v, const RepeatedKeys* repeated) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = read_value<T>(v, repeated);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>{std::move(*inner)};
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static std::expected<std::vector<T>, Error> read(const Json& v, const RepeatedKeys* repeated) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = read_value<T>(v[i], repeated ? repeated->element(i) : nullptr);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T, std::size_t N>
struct ValueReader<std::array<T, N>> {
  static std::expected<std::array<T, N>, Error> read(const Json& v, const RepeatedKeys* repeated) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size()) return std::unexpected(invalid_length(i, expected));
      auto item = read_value<T>(v[i], repeated ? repeated->element(i) : nullptr);
      if (!item) return std::unexpected(std::move(item.error()));
      out[i] = std::move(*item);
    }
    if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return out;
  }
};

namespace detail {

template <class R, class Tuple, std::size_t... I>
std::vector<std::string_view> names(const Tuple& fs, std::index_sequence<I...>) {
  return {std::get<I>(fs).name...};
}

template <class R, class M>
std::expected<void, Error> assign(R& rec, const Field<R, M>& f, const Json& v, const RepeatedKeys* repeated) {
  auto value = read_value<M>(v, repeated);
  if (!value) return std::unexpected(std::move(value.error()));
  rec.*(f.member) = std::move(*value);
  return {};
}

}  // namespace detail

/// Reads a record from an object (by keys) or an array (by position in field order); `repeated`
/// is what repeats inside `v`, null when nothing does.
template <Record R>
[[nodiscard]] std::expected<R, Error> read_at(const Json& v, const RepeatedKeys* repeated) {
  constexpr auto fs = R::fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
  R rec{};
  if (v.is_object()) {
    // A repeated field is refused before any value is read; a repeated key that is not a field is
    // left to the unknown-key rule.
    if (repeated) {
      const auto names = detail::names<R>(fs, std::make_index_sequence<n>{});
      for (const std::string& name : repeated->keys())
        if (std::find(names.begin(), names.end(), name) != names.end()) return std::unexpected(duplicate_field(name));
    }
    std::array<bool, n> seen{};
    for (const auto& [key, member] : v.items()) {
      bool known = false;
      std::expected<void, Error> status;
      std::size_t idx = 0;
      std::apply(
          [&](const auto&... f) {
            (([&] {
               if (!known && f.name == key) {
                 known = true;
                 seen[idx] = true;
                 status = detail::assign(rec, f, member, repeated ? repeated->member(key) : nullptr);
               }
               ++idx;
             }()),
             ...);
          },
          fs);
      if (!known) {
        if constexpr (ignores_unknown<R>()) continue;
        return std::unexpected(unknown_field(key, detail::names<R>(fs, std::make_index_sequence<n>{})));
      }
      if (!status) return std::unexpected(std::move(status.error()));
    }
    std::optional<Error> missing;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if (!missing && !seen[idx] && f.kind == FieldKind::Required) missing = missing_field(f.name);
             ++idx;
           }()),
           ...);
        },
        fs);
    if (missing) return std::unexpected(std::move(*missing));
    return rec;
  }
  if (v.is_array()) {
    std::optional<Error> error;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             if (error) return;
             if (idx < v.size()) {
               auto st = detail::assign(rec, f, v[idx], repeated ? repeated->element(idx) : nullptr);
               if (!st) error = std::move(st.error());
             } else if (f.kind != FieldKind::Default) {
               error = invalid_length(idx, std::string("struct ") + std::string(R::record_name) + " with " +
                                               std::to_string(n) + (n == 1 ? " element" : " elements"));
             }
             ++idx;
           }()),
           ...);
        },
        fs);
    if (error) return std::unexpected(std::move(*error));
    if (v.size() > n) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return rec;
  }
  return std::unexpected(invalid_type(v, std::string("struct ") + std::string(R::record_name)));
}

/// Reads a record from `v`, whose objects repeated the keys `repeated` holds.
template <Record R>
[[nodiscard]] std::expected<R, Error> read(const Json& v, const RepeatedKeys& repeated = RepeatedKeys::none()) {
  return read_at<R>(v, repeated.empty() ? nullptr : &repeated);
}

template <Record R>
struct ValueReader<R> {
  static std::expected<R, Error> read(const Json& v, const RepeatedKeys* repeated) {
    return params::read_at<R>(v, repeated);
  }
};

/// `read`, with a failure turned into CmdError InvalidParams carrying the reader's text unchanged.
/// A handler passes its context's `repeated_keys` beside its params.
template <Record R>
[[nodiscard]] std::expected<R, CmdError> read_params(const Json& v, const RepeatedKeys& repeated) {
  auto r = read<R>(v, repeated);
  if (!r) return params_error(std::move(r.error()));
  return std::move(*r);
}

}  // namespace zuv::api::params
