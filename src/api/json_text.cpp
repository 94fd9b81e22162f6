// The one writer of compact JSON text.
#include "api/json_text.hpp"

#include <charconv>
#include <limits>

namespace zuv::api {
namespace {

/// True when the text is written between quotes as it is: printable ASCII without '"' or '\\'.
bool plain_text(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class N>
void append_integer(std::string& out, N n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

JsonText::JsonText(std::string& out)
    : out_(out), library_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace) {}

void JsonText::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_has_member_.empty()) return;
  if (open_has_member_.back()) out_ += ',';
  open_has_member_.back() = true;
}

void JsonText::open(char bracket) {
  separate();
  out_ += bracket;
  open_has_member_.push_back(false);
}

void JsonText::close(char bracket) {
  out_ += bracket;
  open_has_member_.pop_back();
}

void JsonText::begin_object() { open('{'); }
void JsonText::end_object() { close('}'); }
void JsonText::begin_array() { open('['); }
void JsonText::end_array() { close(']'); }

void JsonText::key(std::string_view name) {
  string(name);
  out_ += ':';
  after_key_ = true;
}

void JsonText::quoted(std::string_view plain) {
  out_ += '"';
  out_ += plain;
  out_ += '"';
}

void JsonText::null() {
  separate();
  out_ += "null";
}

void JsonText::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void JsonText::integer(std::int64_t n) {
  separate();
  append_integer(out_, n);
}

void JsonText::integer(std::uint64_t n) {
  separate();
  append_integer(out_, n);
}

void JsonText::number(double x) {
  separate();
  library_.dump(Json(x), false, false, 0);
}

void JsonText::string(std::string_view text) {
  separate();
  if (plain_text(text))
    quoted(text);
  else
    library_.dump(Json(text), false, false, 0);
}

void JsonText::scalar(const Json& v) {
  // The common scalars (plain ASCII text, integers, literals) are written here; escapes, invalid
  // UTF-8 and floating-point numbers go through the library's own writer, appending to the same
  // string, so the text is the library's compact dump without a string per value.
  switch (v.type()) {
    case Json::value_t::null: out_ += "null"; return;
    case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: return append_integer(out_, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return append_integer(out_, v.get<std::uint64_t>());
    case Json::value_t::string:
      if (const auto& s = v.get_ref<const std::string&>(); plain_text(s)) return quoted(s);
      return library_.dump(v, false, false, 0);
    default: return library_.dump(v, false, false, 0);
  }
}

void JsonText::value(const Json& v) {
  (void)value(v, std::numeric_limits<std::size_t>::max(), [](std::string&) { return true; });
}

bool JsonText::value(const Json& v, std::size_t piece, const std::function<bool(std::string&)>& drain) {
  separate();
  struct Open {
    const Json* node;
    Json::const_iterator next;
  };
  std::vector<Open> stack;
  const auto enter = [&](const Json& e) {
    if (!e.is_structured()) return scalar(e);
    out_ += e.is_object() ? '{' : '[';
    stack.push_back({&e, e.cbegin()});
  };
  enter(v);
  while (!stack.empty()) {
    if (out_.size() >= piece && !drain(out_)) return false;
    Open& top = stack.back();
    if (top.next == top.node->cend()) {
      out_ += top.node->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (top.next != top.node->cbegin()) out_ += ',';
    if (top.node->is_object()) {
      if (const std::string& k = top.next.key(); plain_text(k))
        quoted(k);
      else
        library_.dump(Json(k), false, false, 0);
      out_ += ':';
    }
    const Json& child = *top.next++;
    enter(child);  // may grow the stack: `top` is not used after this
  }
  return true;
}

}  // namespace zuv::api
