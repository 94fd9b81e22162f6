// Error helpers shared by every kernel error type.
#include "kernel/base/error.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zuv::kernel {

// Puts an underscore before each capital except one at the very start, so a run of capitals is
// split letter by letter: "FaceID" gives "face_i_d".
std::string snake_case(std::string_view camel) {
  std::string out;
  out.reserve(camel.size() + 4);
  for (std::size_t i = 0; i < camel.size(); ++i) {
    // A negative `char` passed to `isupper` or `tolower` is undefined behaviour.
    const unsigned char c = static_cast<unsigned char>(camel[i]);
    if (std::isupper(c)) {
      if (i > 0) out.push_back('_');
      out.push_back(static_cast<char>(std::tolower(c)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void invariant_failed(std::string_view what) {
  // The precision bounds the print, as a string_view need not end in a null.
  std::fprintf(stderr, "internal invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zuv::kernel
