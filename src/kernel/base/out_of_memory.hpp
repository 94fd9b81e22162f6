// Running out of memory, told apart from every other failure in one place.
#pragma once

#include <new>
#include <stdexcept>

namespace zuv::kernel {

/// Runs `body` and returns what it returns; when it fails to allocate (the system refuses memory,
/// `std::bad_alloc`, or a container is asked for more than it can hold, `std::length_error`),
/// returns what `instead` returns. Any other exception is a fault and goes on.
template <class Body, class Instead>
auto unless_out_of_memory(Body&& body, Instead&& instead) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return instead();
}

}  // namespace zuv::kernel
