// Text forms of the reader's diagnostics.
#include "skp_reader/diagnostic.hpp"

#include <fmt/format.h>

namespace zuv::tarvik {

namespace {

// A string in double quotes with Rust-style escapes, so that texts read back unambiguously.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Decode one UTF-8 sequence (the reader only produces valid UTF-8).
    char32_t cp = c;
    // One byte is the fallback, for ASCII and for a lead byte whose sequence would run past the
    // end. The masks on the following bytes also remove the sign extension of a plain char.
    std::size_t len = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      len = 4;
      cp = char32_t(c & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 | char32_t(s[i + 2] & 0x3F) << 6 |
           char32_t(s[i + 3] & 0x3F);
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      len = 3;
      cp = char32_t(c & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | char32_t(s[i + 2] & 0x3F);
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      len = 2;
      // Bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, which is no control character, so both bytes are
      // copied below.
      cp = char32_t(c & 0x1F) << 6 | char32_t(s[i + 1] & 0x3F);
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(s, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Visitor with one overload per alternative of Diagnostic; std::visit does not compile if a new
// alternative lacks one. Text fields go through quoted, so that braces or commas inside them
// cannot be mistaken for the layout.
struct Text {
  std::string operator()(const diag::Resync& d) const {
    return fmt::format("Resync {{ at: {}, resumed_at: {}, class: {} }}", d.at, d.resumed_at, quoted(d.class_));
  }
  std::string operator()(const diag::Truncated& d) const { return fmt::format("Truncated {{ at: {} }}", d.at); }
  // The reason is a variant of its own and goes in unquoted as nested text, e.g. RunFiltered {
  // start: 77, reason: Degenerate }.
  std::string operator()(const diag::RunFiltered& d) const {
    return fmt::format("RunFiltered {{ start: {}, reason: {} }}", d.start, to_string(d.reason));
  }
  std::string operator()(const diag::HeuristicFraming& d) const {
    return fmt::format("HeuristicFraming {{ at: {} }}", d.at);
  }
  std::string operator()(const diag::HeuristicAnchor& d) const {
    return fmt::format("HeuristicAnchor {{ at: {} }}", d.at);
  }
  std::string operator()(const diag::HeuristicLinkage& d) const {
    return fmt::format("HeuristicLinkage {{ definitions: {} }}", d.definitions);
  }
  std::string operator()(const diag::ContinuousWalk& d) const {
    return fmt::format("ContinuousWalk {{ base: {} }}", d.base);
  }
  std::string operator()(const diag::ContinuousFallback& d) const {
    return fmt::format("ContinuousFallback {{ stage: {}, at: {}, detail: {} }}", quoted(d.stage), d.at,
                       quoted(d.detail));
  }
  std::string operator()(const diag::PadSlotBound& d) const {
    return fmt::format("PadSlotBound {{ slot: {}, class: {} }}", d.slot, quoted(d.class_));
  }
  std::string operator()(const diag::MaterialLinkFallback& d) const {
    return fmt::format("MaterialLinkFallback {{ declared: {}, extracted: {} }}", d.declared, d.extracted);
  }
  std::string operator()(const diag::UnresolvedSharedTexture& d) const {
    return fmt::format("UnresolvedSharedTexture {{ count: {} }}", d.count);
  }
  std::string operator()(const diag::NodeLimit& d) const { return fmt::format("NodeLimit {{ limit: {} }}", d.limit); }
};

}  // namespace

std::string to_string(const RunFilterReason& r) {
  // Degenerate carries no numbers and is simply what remains when this test fails; a third reason
  // added to the variant would also print as Degenerate until it gets its own branch.
  if (const auto* lc = std::get_if<LowConfidence>(&r)) {
    return fmt::format("LowConfidence {{ satisfied: {}, constraints: {} }}", lc->satisfied, lc->constraints);
  }
  return "Degenerate";
}

std::string to_string(const Diagnostic& d) { return std::visit(Text{}, d); }

// Looks at the kind alone; the fallback, heuristic and limit diagnostics do not count as
// malformed.
bool is_malformed_section(const Diagnostic& d) {
  return std::holds_alternative<diag::Resync>(d) || std::holds_alternative<diag::Truncated>(d);
}

}  // namespace zuv::tarvik
