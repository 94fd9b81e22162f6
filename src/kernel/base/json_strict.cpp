// Strict JSON reader on nlohmann's SAX interface.
#include "kernel/base/json_strict.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "kernel/base/numfmt.hpp"
#include "kernel/base/out_of_memory.hpp"

namespace zuv::kernel {
namespace {

/// Iterator over the text that counts how many characters the lexer has taken.
struct CountingIt {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // A pointer, so the copies the parser makes of the iterator all advance one shared total.
  std::size_t* count = nullptr;

  reference operator*() const { return *p; }
  CountingIt& operator++() {
    ++p;
    ++*count;
    return *this;
  }
  CountingIt operator++(int) {
    CountingIt old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIt& o) const { return p == o.p; }
  bool operator!=(const CountingIt& o) const { return p != o.p; }
};

/// Builds the tree of the text from the parser's events; with a sink, hands the members of a
/// top-level object to it as they complete instead of keeping them (the object and an array
/// whose items are handed over stay open on the stack without children, for the depth count).
class Builder {
 public:
  // Keeps `text` as a view and `consumed` as a pointer read at each event, so both must outlive
  // the builder. Without a sink the finished tree waits in `root_` for `take()`.
  Builder(std::string_view text, const std::size_t* consumed, std::size_t max_depth, JsonMemberSink* sink = nullptr)
      : text_(text), consumed_(consumed), max_depth_(max_depth), sink_(sink) {}

  bool null() { return put(JsonValue{}); }
  bool boolean(bool v) {
    JsonValue j;
    j.type = JsonValue::Type::Bool;
    j.b = v;
    return put(std::move(j));
  }
  bool number_integer(std::int64_t v) {
    JsonValue j;
    // Non-negative integers are stored as UInt whichever event brought them, so an Int is negative
    // whenever it comes from here.
    if (v >= 0) {
      j.type = JsonValue::Type::UInt;
      j.u = static_cast<std::uint64_t>(v);
    } else {
      j.type = JsonValue::Type::Int;
      j.i = v;
    }
    return put(std::move(j));
  }
  bool number_unsigned(std::uint64_t v) {
    JsonValue j;
    j.type = JsonValue::Type::UInt;
    j.u = v;
    return put(std::move(j));
  }
  bool number_float(double v, const std::string&) {
    if (!std::isfinite(v)) return fail("number out of range");
    JsonValue j;
    j.type = JsonValue::Type::Float;
    j.f = v;
    return put(std::move(j));
  }
  bool string(std::string& v) {
    JsonValue j;
    j.type = JsonValue::Type::String;
    j.s = std::move(v);
    return put(std::move(j));
  }
  bool binary(std::vector<std::uint8_t>&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(JsonValue::Type::Object); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    // The count stands past the key's text by now, so this offset marks the key's end, not its
    // start.
    pending_key_offset_ = *consumed_;
    // A stack of one means the key belongs to the top-level object itself. The sink's answer stays
    // in `take_` until `open` sees whether the value is an array.
    if (streaming_root_ && stack_.size() == 1) take_ = sink_->key(pending_key_, pending_key_offset_);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    // 406 is the library's id for a number too large for a double, such as 1e999. It gets the same
    // wording as the check in `number_float`.
    if (ex.id == 406) return fail_at("number out of range", position);
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] parse error at line 1, column 2: " prefix.
    if (const auto colon = what.find(": "); what.rfind("[json.exception", 0) == 0 && colon != std::string::npos)
      what = what.substr(colon + 2);
    // `position` counts the characters read, so the last one read lies at `position - 1`: after 5
    // characters the error points at offset 4. Zero stays zero rather than wrapping round.
    if (error_.empty()) error_ = what + json_position(text_, position > 0 ? position - 1 : 0);
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] JsonValue take() { return std::move(root_); }

 private:
  bool fail_at(std::string_view why, std::size_t position) {
    if (error_.empty()) error_ = std::string(why) + json_position(text_, position > 0 ? position - 1 : 0);
    return false;
  }
  // Records only the first error and returns false, which makes the parser stop. The place
  // reported is the last character the lexer took.
  bool fail(std::string_view why) {
    if (error_.empty()) error_ = std::string(why) + json_position(text_, *consumed_ > 0 ? *consumed_ - 1 : 0);
    return false;
  }
  bool open(JsonValue::Type t) {
    // Only open containers count: with a `max_depth` of 2, `[[1]]` passes and the third bracket of
    // `[[[` is refused.
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    JsonValue j;
    j.type = t;
    j.offset = *consumed_;
    if (!stack_.empty() && stack_.back().type == JsonValue::Type::Object) {
      // Keys inside the new container will overwrite `pending_key_`, so the container's own key is
      // put aside until `close` restores it.
      open_keys_.push_back({std::move(pending_key_), pending_key_offset_});
    } else {
      // An empty entry keeps `open_keys_` level with `stack_`, since `close` pops both without
      // asking what the parent was.
      open_keys_.push_back({});
    }
    starts_.push_back(t == JsonValue::Type::Array ? items_.size() : members_.size());
    // Only a top-level object is streamed. A top-level array or scalar is built whole and reaches
    // the sink through `root`.
    if (sink_ != nullptr && stack_.empty() && t == JsonValue::Type::Object) streaming_root_ = true;
    if (streaming_root_ && stack_.size() == 1 && t == JsonValue::Type::Array && take_ == JsonMemberSink::Take::Items) {
      streaming_items_ = true;
      sink_->begin_items(j.offset);
    }
    stack_.push_back(std::move(j));
    return true;
  }
  // Takes the container's children off the tail of the shared list, then attaches it to its
  // parent. For `[1,[2,3]]` the list holds 1, 2, 3 when the inner array closes with start 1: it
  // takes 2 and 3, and is then pushed after 1, where the outer array finds both from start 0.
  bool close() {
    JsonValue done = std::move(stack_.back());
    stack_.pop_back();
    // The children wait at the end of the shared lists; they move into a list of their exact size.
    const auto start = static_cast<std::ptrdiff_t>(starts_.back());
    starts_.pop_back();
    if (done.type == JsonValue::Type::Array) {
      done.items.assign(std::make_move_iterator(items_.begin() + start), std::make_move_iterator(items_.end()));
      items_.erase(items_.begin() + start, items_.end());
    } else {
      done.members.assign(std::make_move_iterator(members_.begin() + start), std::make_move_iterator(members_.end()));
      members_.erase(members_.begin() + start, members_.end());
    }
    KeyInfo k = std::move(open_keys_.back());
    open_keys_.pop_back();
    // Must come before `attach`, which names the member with the pending key.
    pending_key_ = std::move(k.key);
    pending_key_offset_ = k.offset;
    // The containers whose children went to the sink are not kept either.
    if (streaming_items_ && stack_.size() == 1) {
      // With only the root object left on the stack, the container just closed is the streamed
      // array itself; closing one of its items leaves two.
      streaming_items_ = false;
      sink_->end_items();
      return true;
    }
    if (streaming_root_ && stack_.empty()) {
      // The offset passed on was taken when the object opened, so it lies just past the opening
      // brace.
      sink_->end_object(done.offset);
      return true;
    }
    return attach(std::move(done));
  }
  bool put(JsonValue j) {
    j.offset = *consumed_;
    return attach(std::move(j));
  }
  // Sends a finished value to its one destination, chosen by how many containers are still open.
  // While streaming, one open container means a member of the root and two mean an item of the
  // streamed array; anything deeper is gathered in the shared lists until its container closes.
  bool attach(JsonValue j) {
    if (stack_.empty()) {
      if (sink_ != nullptr)
        sink_->root(std::move(j));
      else
        root_ = std::move(j);
      return true;
    }
    if (streaming_root_ && stack_.size() == 1) {
      // The key is not passed again: the sink had it from `key` before this value.
      sink_->value(std::move(j));
      return true;
    }
    if (streaming_items_ && stack_.size() == 2) {
      sink_->item(std::move(j));
      return true;
    }
    if (stack_.back().type == JsonValue::Type::Array) {
      items_.push_back(std::move(j));
    } else {
      // Members are appended in text order with no search for an equal key, so a repeated key
      // gives two entries.
      members_.push_back(JsonMember{std::move(pending_key_), std::move(j), pending_key_offset_});
    }
    return true;
  }

  struct KeyInfo {
    std::string key;
    std::size_t offset = 0;
  };
  std::string_view text_;
  const std::size_t* consumed_;
  std::size_t max_depth_;
  JsonMemberSink* sink_;
  bool streaming_root_ = false;   // the top-level object's members go to the sink
  bool streaming_items_ = false;  // the open array under it hands its items to the sink
  JsonMemberSink::Take take_ = JsonMemberSink::Take::Whole;
  std::vector<JsonValue> stack_;
  // Grows and shrinks together with `stack_` and `starts_`, one entry per open container.
  std::vector<KeyInfo> open_keys_;
  // Children of the open arrays and objects, innermost last; `starts_` holds where each open
  // container's children begin in the list of its kind.
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
  std::vector<std::size_t> starts_;
  std::string pending_key_;
  std::size_t pending_key_offset_ = 0;
  JsonValue root_;
  std::string error_;
};

}  // namespace

// Integers beyond 2^53 may be rounded, and a value that is not a number gives 0.
double JsonValue::as_double() const {
  switch (type) {
    case Type::Int: return static_cast<double>(i);
    case Type::UInt: return static_cast<double>(u);
    case Type::Float: return f;
    default: return 0;
  }
}

std::string json_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t col = 1;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

std::string json_describe(const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Type::Null: return "null";
    case JsonValue::Type::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::Int: return fmt::format("integer `{}`", v.i);
    case JsonValue::Type::UInt: return fmt::format("integer `{}`", v.u);
    case JsonValue::Type::Float: return fmt::format("floating point `{}`", format_json_double(v.f));
    case JsonValue::Type::String: return fmt::format("string \"{}\"", v.s);
    case JsonValue::Type::Array: return "sequence";
    case JsonValue::Type::Object: return "map";
  }
  return "value";
}

namespace {

/// Runs the parser over the whole text into `builder`; the error of the text, if any.
std::expected<void, std::string> run_parser(std::string_view text, Builder& builder, std::size_t& consumed) {
  CountingIt first{text.data(), &consumed};
  CountingIt last{text.data() + text.size(), &consumed};
  bool ok = false;
  try {
    // The last two arguments refuse text after the value and treat comments as errors. The call
    // returns false as soon as a builder event does.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    rethrow_if_out_of_memory();  // the memory ran out, not the text
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  if (!ok) {
    if (!builder.error().empty()) return std::unexpected(builder.error());
    return std::unexpected("invalid JSON" + json_position(text, consumed));
  }
  return {};
}

}  // namespace

std::expected<JsonValue, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  // Declared before the builder, which keeps its address, and advanced by the iterators during the
  // parse.
  std::size_t consumed = 0;
  Builder builder(text, &consumed, max_depth);
  if (auto ok = run_parser(text, builder, consumed); !ok) return std::unexpected(std::move(ok.error()));
  return builder.take();
}

// Members reach the sink while the text is still being read, so on an error it may already hold
// the ones before the fault; the caller must be ready to drop them.
std::expected<void, std::string> parse_json_strict_members(std::string_view text, JsonMemberSink& sink,
                                                           std::size_t max_depth) {
  std::size_t consumed = 0;
  Builder builder(text, &consumed, max_depth, &sink);
  return run_parser(text, builder, consumed);
}

}  // namespace zuv::kernel
