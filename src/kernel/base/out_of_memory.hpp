// Running out of memory, told apart from every other failure in one place, and the reserve that
// lets the work that ran out unwind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace zuv::kernel {

/// Work that was given part of the reserve fails at its first block larger than this, whether the
/// heap would give it or not, so that it ends soon, where it can be unwound. A destructor cannot
/// throw without ending the process, and the JSON library's takes memory to free a value (16
/// bytes a member): this is what it takes for the temporaries it builds (of up to four members),
/// while the values that hold more are freed where they could be large without taking any
/// (`free_json`).
inline constexpr std::size_t kWorkEndBlockBytes = 64;

/// Sets the reserve aside, unless it is held, and installs the allocation-failure handler (once).
/// The reserve is two mappings of its own, never touched (address space, no pages): a sixteenth
/// and an eighth of the address space the process may have, at most 16 and 32 MiB, or as much of
/// them as the system still gives. When the heap refuses memory:
/// - while an exception unwinds, or once the work has been failed (destructors and clean-up
///   cannot fail), a part is given back and the allocation tried again;
/// - otherwise the refused block may be a destructor's too: the first part is given back, the
///   allocation tried again, and the work goes on only until it asks for a block of more than
///   `kWorkEndBlockBytes`, which fails (`std::bad_alloc`), the second part kept for the
///   unwinding; with the first part gone, the refusal fails at once.
/// `unless_out_of_memory` calls this before the work it runs and ends the work after it; safe
/// from any thread.
void hold_memory_reserve() noexcept;

/// The work run under the reserve has ended: large blocks are given again.
void end_of_work() noexcept;

namespace out_of_memory_detail {
extern std::atomic<bool> work_given_reserve;
/// `allocate` when the heap refused `size` bytes.
[[nodiscard]] void* allocate_after_refusal(std::size_t size);
/// `allocate` of more than `kWorkEndBlockBytes` by work that was given part of the reserve.
[[nodiscard]] void* allocate_for_work_given_reserve(std::size_t size);
}  // namespace out_of_memory_detail

/// For a replacement `operator new` over `std::malloc`: `size` bytes (not 0), taken as
/// `hold_memory_reserve` says when the heap refuses them or the work was given the reserve.
[[nodiscard]] inline void* allocate(std::size_t size) {
  using namespace out_of_memory_detail;
  if (size > kWorkEndBlockBytes && work_given_reserve.load(std::memory_order_relaxed)) [[unlikely]]
    return allocate_for_work_given_reserve(size);
  if (void* p = std::malloc(size)) [[likely]]
    return p;
  return allocate_after_refusal(size);
}

/// Inside a handler that turns exceptions into error values: throws the exception being handled
/// on when it is a failure to allocate, so that it is answered as running out of memory rather
/// than as a fault of the input.
inline void rethrow_if_out_of_memory() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::length_error&) {
    throw;
  } catch (...) {
  }
}

/// Runs `body` and returns what it returns; when it fails to allocate (the system refuses memory,
/// `std::bad_alloc`, or a container is asked for more than it can hold, `std::length_error`),
/// returns what `instead` returns. Any other exception is a fault and goes on. The reserve is
/// taken again first if an earlier failure spent it: every request a front end answers runs
/// under this, so each starts with the reserve held.
template <class Body, class Instead>
auto unless_out_of_memory(Body&& body, Instead&& instead) -> decltype(body()) {
  hold_memory_reserve();
  struct Ended {
    ~Ended() { end_of_work(); }
  } const ended;
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return instead();
}

}  // namespace zuv::kernel
