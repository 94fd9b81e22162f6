// Shared shape of the kernel's error values: every variant has a fixed name and message.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zuv::kernel {

/// Name and fixed message of one variant of an enum-like error.
struct ErrorText {
  std::string_view name;
  std::string_view message;
};

/// An error enum without data takes part by declaring, in its own namespace,
///
///   enum class FooError { A, B };
///   inline constexpr ErrorText kFooErrorTexts[] = {{"A", "message of a"}, {"B", "message of b"}};
///   constexpr std::span<const ErrorText> error_texts(FooError) { return kFooErrorTexts; }
///
/// with one entry per enumerator, in declaration order. `error_name`, `error_message` and
/// `error_debug` then work on it (found by argument-dependent lookup).
template <class E>
concept TextedErrorEnum = std::is_enum_v<E> && requires(E e) {
  { error_texts(e) } -> std::convertible_to<std::span<const ErrorText>>;
};

/// The variant's name, e.g. "DegenerateAxis" (the source of refusal codes).
template <TextedErrorEnum E>
constexpr std::string_view error_name(E e) {
  return error_texts(e)[static_cast<std::size_t>(e)].name;
}

/// The variant's fixed message (its display text).
template <TextedErrorEnum E>
constexpr std::string_view error_message(E e) {
  return error_texts(e)[static_cast<std::size_t>(e)].message;
}

/// Debug text of a data-less variant: its name.
template <TextedErrorEnum E>
std::string error_debug(E e) {
  return std::string(error_name(e));
}

/// snake_case form of a CamelCase variant name: "UnknownFace" -> "unknown_face".
std::string snake_case(std::string_view camel);

/// Stops the program for a broken internal invariant, naming it on standard error.
[[noreturn]] void invariant_failed(std::string_view what);

}  // namespace zuv::kernel

/// Aborts with a message naming the invariant when `cond` is false; kept in release builds.
#define ZUV_INVARIANT(cond, what)                       \
  do {                                                  \
    if (!(cond)) ::zuv::kernel::invariant_failed(what); \
  } while (false)
