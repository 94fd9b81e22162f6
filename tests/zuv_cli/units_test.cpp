// In-process checks of the front end's readers and writers: script forms, base64 groups,
// client-side write paths, Unicode trimming and the atomic file replacement.
#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli_helpers.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/transport/client_write.hpp"
#include "zuv_cli/transport/run.hpp"
#include "zuv_cli/transport/script.hpp"
#include "zuv_cli/host/text_util.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;
using zuv_cli::run::parse_script;

TEST(Script, LineAndArrayFormsGiveTheSameFrames) {
  // The second frame is itself an array, so the array form has to hand out its elements whole: its
  // outer array gives two frames and not four.
  const std::string lines = "{\"a\":1}\n[\"2.0\",1,\"m\"]\n";
  // The same two frames behind a byte order mark, with CRLF line ends, blank lines and
  // indentation, none of which may add a frame or change one.
  const std::string decorated = "\xEF\xBB\xBF{\"a\":1}\r\n \t\r\n\r\n  [\"2.0\",1,\"m\"]  \r\n\n";
  const std::string array = "\xEF\xBB\xBF \n [{\"a\":1}, [\"2.0\",1,\"m\"]]\n";
  auto a = parse_script(lines);
  auto b = parse_script(decorated);
  auto c = parse_script(array);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].value, json({{"a", 1}}));

  // An empty script is a success with no frames, not a parse failure.
  auto empty = parse_script("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Each frame keeps the keys it repeated, whichever form the script takes.
  auto repeats_lines = parse_script("{\"a\":1}\n{\"p\":{\"k\":1,\"k\":2}}\n");
  // The parsed value keeps the last of two equal keys, so k is 2 and the first value is lost. The
  // repeated keys are therefore recorded beside the value, under the member they occur in.
  auto repeats_array = parse_script("[{\"a\":1},{\"p\":{\"k\":1,\"k\":2}}]");
  ASSERT_TRUE(repeats_lines && repeats_array);
  EXPECT_EQ(*repeats_lines, *repeats_array);
  EXPECT_TRUE((*repeats_lines)[0].repeated.empty());
  EXPECT_EQ((*repeats_lines)[1].repeated.of_member("p").keys(), std::vector<std::string>{"k"});
  EXPECT_EQ((*repeats_lines)[1].value, json::parse(R"({"p":{"k":2}})"));

  // A non-breaking space and an ideographic space are white space too.
  auto unicode_blank = parse_script("\xC2\xA0{\"x\":2}\xE3\x80\x80\n");
  // The two characters are U+00A0 and U+3000. The JSON grammar does not count them as white space,
  // so they have to be trimmed before the line is parsed.
  ASSERT_TRUE(unicode_blank);
  EXPECT_EQ(unicode_blank->size(), 1u);
}

TEST(Script, ParseFailuresNameThePlace) {
  struct Case {
    std::string text;
    std::string starts_with;
  };
  // The prefixes end at "column ", which fixes the line but leaves the exact column open. The
  // depth message comes first in its text, without a place: 200 nested arrays pass the limit of
  // 128.
  const Case cases[] = {
      {"{\"a\":1}\n{oops\n", "line 2, column "},
      {"[{\"a\":1}] trailing", "line 1, column "},  // an array followed by text is not one array
      {"[1,2", "line 1, column "},
      {std::string(200, '[') + std::string(200, ']'), "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    auto r = parse_script(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.starts_with)) << r.error();
  }
  // 128 levels are fine.
  EXPECT_TRUE(parse_script(std::string(128, '[') + std::string(128, ']')));
}

TEST(Base64Groups, PaddedGroupsMayBeFollowedByMore) {
  using zuv_cli::run::decode_base64_groups;
  // The padded group AA== gives 1 byte and AAAA gives 3, which makes 4. A decoder that took
  // padding as the end of the text would stop after the first byte.
  auto four = decode_base64_groups("AA==AAAA");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->size(), 4u);
  // White space around the text is ignored.
  auto hello = decode_base64_groups("  aGVsbG8=\n");
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(hello->begin(), hello->end()), "hello");
  EXPECT_TRUE(decode_base64_groups("")->empty());
  // AAA and AAAAA are not whole groups of four, AB*D has a character outside the alphabet, and the
  // others have too much padding or padding in the wrong place.
  for (const char* bad : {"AAA", "A===", "A=AA", "AA=A", "AB*D", "====", "AAAAA"})
    EXPECT_FALSE(decode_base64_groups(bad)) << bad;
}

TEST(ClientWrite, PathsAreTakenOnlyFromSavesAndExports) {
  using zuv_cli::run::take_client_write_path;
  {
    // The path comes out of the parameters and is returned beside them, while the format stays for
    // the host.
    auto [params, path] = take_client_write_path("zuv.doc.export", {{"format", "stl"}, {"path", "chair.stl"}});
    EXPECT_EQ(params, json({{"format", "stl"}}));
    EXPECT_EQ(path, "chair.stl");
  }
  {
    // A path that is not a string is not taken, and the parameters pass through unchanged.
    auto [params, path] = take_client_write_path("zuv.doc.save", {{"path", 5}});
    EXPECT_EQ(params, json({{"path", 5}}));
    EXPECT_FALSE(path);
  }
  {
    // A transaction is searched for a save among its commands. Taking the path leaves that command
    // with an empty params object, not without params.
    const json tx = {{"commands", json::array({{{"method", "zuv.doc.save"}, {"params", {{"path", "o.zuv"}}}}})}};
    auto [params, path] = take_client_write_path("zuv.doc.transact", tx);
    EXPECT_EQ(path, "o.zuv");
    EXPECT_EQ(params["commands"][0]["params"], json::object());
  }
  {
    // With two saves in one transaction no path is taken, even though the second save names none,
    // and the transaction passes through whole.
    const json two = {{"commands", json::array({{{"method", "zuv.doc.save"}, {"params", {{"path", "o.zuv"}}}},
                                                {{"method", "zuv.doc.save"}}})}};
    auto [params, path] = take_client_write_path("zuv.doc.transact", two);
    EXPECT_FALSE(path);
    EXPECT_EQ(params, two);
  }
  {
    // A member called path means nothing for a method that does not write a document, so it stays
    // where it is.
    auto [params, path] = take_client_write_path("zuv.query.scene", {{"path", "x"}});
    EXPECT_FALSE(path);
    EXPECT_EQ(params, json({{"path", "x"}}));
  }
}

TEST(ClientWrite, LiveBytesAreWrittenOrExplained) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  using zuv_cli::run::write_live_bytes;
  // Missing bytes and malformed bytes give different messages, both as plain sentences.
  EXPECT_EQ(write_live_bytes({{"result", json::object()}}, path).error(),
            "the host returned no document bytes to write");
  EXPECT_EQ(write_live_bytes({{"result", {{"bytes_base64", "A==="}}}}, path).error(),
            "the document bytes were malformed");
  // The bytes may also sit in a step of a results list, as a transaction answers them, and not
  // just directly in the result. Here aGk= decodes to "hi".
  ASSERT_TRUE(write_live_bytes({{"result", {{"results", json::array({{{"bytes_base64", "aGk="}}})}}}}, path));
  EXPECT_EQ(read_text(path), "hi");
  // The bytes are good and the target is a folder, so this failure comes from the write itself.
  auto failed = write_live_bytes({{"result", {{"bytes_base64", "aGk="}}}}, dir.path().string());
  ASSERT_FALSE(failed);
  // A failed write is reported as JSON text, unlike the plain sentences above, so that the refusal
  // code, the path and the system's message can be read separately.
  const json refusal = json::parse(failed.error());
  EXPECT_EQ(refusal["refusal"], "save_failed");
  EXPECT_EQ(refusal["detail"], json({{"path", dir.path().string()}}));
  EXPECT_EQ(refusal["explanation"], dir.path().string() + ": Is a directory");
}

TEST(AtomicFile, ReplacesKeepingModeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.file("model.zuv");
  ASSERT_TRUE(zuv_cli::write_file_atomic(path, std::string_view("first")));
  // The mode is changed between the two writes. A replacement file created with default
  // permissions would normally lose 0640, so the check below shows that the mode was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(zuv_cli::write_file_atomic(path, std::string_view("second, longer")));
  EXPECT_EQ(read_text(path), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a symbolic link: the target is replaced and the link stays a link.
  const std::string link = dir.file("link.zuv");
  // Renaming a new file onto the link's own name would replace the link, so the writer has to work
  // on the file it points to.
  std::filesystem::create_symlink(path, link);
  ASSERT_TRUE(zuv_cli::write_file_atomic(link, std::string_view("via link")));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_text(path), "via link");

  // A folder cannot be replaced; a missing folder cannot hold the file.
  EXPECT_EQ(zuv_cli::write_file_atomic(dir.path().string(), std::string_view("x")).error(), "Is a directory");
  EXPECT_EQ(zuv_cli::write_file_atomic(dir.file("no/such/file"), std::string_view("x")).error(),
            "No such file or directory");

  // Counted last, after the two failed writes, so it covers what a failure might leave as well as
  // what the successful ones might.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // model.zuv and link.zuv: no temporary files left behind
}

TEST(TextUtil, TrimUtf8AndCompactJson) {
  using zuv_cli::trim_space;
  // The text is trimmed of an em space in front, and of a line separator and a next-line character
  // behind. The space between x and y stays.
  EXPECT_EQ(trim_space(" \t\r\n\xE2\x80\x83x y\xE2\x80\xA8\xC2\x85"), "x y");
  EXPECT_EQ(trim_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte order mark is not white space
  // A false result means valid text. The first failing case below is a lead byte whose
  // continuation byte is missing.
  EXPECT_FALSE(zuv_cli::utf8_error("h\xC3\xA9llo"));
  EXPECT_TRUE(zuv_cli::utf8_error("\xC3"));
  EXPECT_TRUE(zuv_cli::utf8_error("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_TRUE(zuv_cli::utf8_error("\xC0\xAF"));      // an overlong form
  // Keys come out sorted, because the library's objects are ordered maps. The é is written as it
  // is, while the line break becomes an escape.
  EXPECT_EQ(zuv_cli::compact(json::parse(R"({"b":[1, 2.5, "é\n"], "a":null})")), "{\"a\":null,\"b\":[1,2.5,\"é\\n\"]}");
  // The writer is the library's compact dump, also for empty containers, escapes, numbers and
  // invalid UTF-8, and it writes a value nested far deeper than the call stack would allow.
  for (const char* text : {R"([])", R"({})", R"([[],{},[{}]])",
                           R"({"k\"ey":{"":[-0.0,1e300,-7,18446744073709551615]}})", R"("plain")", R"(null)"}) {
    const json v = json::parse(text);
    EXPECT_EQ(zuv_cli::compact(v), v.dump()) << text;
  }
  // The literal is split because a hex escape takes in every hex digit that follows, and the b
  // would become part of it.
  const json bad{{"s",
                  "a\xFF"
                  "b"}};
  // The replace handler writes U+FFFD for the bad byte, where the default strict dump would throw.
  EXPECT_EQ(zuv_cli::compact(bad), bad.dump(-1, ' ', false, json::error_handler_t::replace));
  // Built from the inside out, each step moving the value so far into a new array, so no step
  // copies the nesting.
  json deep = json::array();
  for (int i = 0; i < 200000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string text = zuv_cli::compact(deep);
  // The innermost array and its 200000 wrappers each write two brackets. The length and the first
  // characters are checked here because the library's own dump recurses for every level.
  EXPECT_EQ(text.size(), 2u * 200001);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  // The ends of the 64-bit ranges, 2^64 - 1 and -2^63, must stay integers and not turn into
  // doubles, and 1.0 must stay a float although its value is whole.
  auto ints = zuv_cli::parse_json("[18446744073709551615, -9223372036854775808, 1.0]");
  ASSERT_TRUE(ints);
  EXPECT_TRUE((*ints)[0].is_number_unsigned());
  EXPECT_TRUE((*ints)[1].is_number_integer());
  EXPECT_TRUE((*ints)[2].is_number_float());
}

// The compact writer writes plain text and integers itself and hands everything else to the
// library: each case must come out as the library's own compact dump, in keys and in values.
TEST(TextUtil, CompactWriterIsTheLibraryDumpForEveryKindOfValue) {
  // These cover plain text, characters with a short escape, control characters without one,
  // multi-byte text and invalid UTF-8. The explicit length 13 carries the string past its inner
  // NUL, which would otherwise end it, and takes in the literal's closing NUL too.
  const std::string awkward[] = {"",
                                 "plain_id-1.5 ~",
                                 "quote\" and backslash\\",
                                 "controls \b\f\n\r\t\x01\x1F",
                                 std::string("nul \0 inside", 13),
                                 "delete \x7F",
                                 "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
                                 "bad \xFF\xC3 utf-8 \xED\xA0\x80",
                                 "/slash"};
  // The library keeps the sign of -0.0 and the ".0" of whole doubles, and writes null for NaN and
  // the infinities, since JSON has no such numbers.
  const double floats[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.1,
                           1.0 / 3.0,
                           1e21,
                           1e-7,
                           123456789012345680000.0,
                           1e300,
                           -1e-300,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  json doc = json::object();
  json values = json::array();
  // Every string is used as a key and as a value, both at the top level and nested, because keys
  // and values must be escaped alike.
  for (const auto& s : awkward) {
    doc[s] = s;
    values.push_back(json::object({{s, json::array({s})}}));
  }
  for (const double d : floats) values.push_back(d);
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
                               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    values.push_back(i);
  for (const std::uint64_t u : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()})
    values.push_back(u);
  values.push_back(true);
  values.push_back(false);
  values.push_back(nullptr);
  // JSON has no binary type; the library dumps this as an object with the bytes as a number array
  // and a subtype.
  values.push_back(json::binary({1, 2, 3}));
  // This copies the list, so its items can still be compared one by one further down.
  doc["values"] = values;
  doc["empty"] = json::object({{"a", json::array()}, {"o", json::object()}});
  // The reference dump needs the replace handler, since some strings above are invalid UTF-8 and
  // the default handler would throw on them.
  const auto library = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  EXPECT_EQ(zuv_cli::compact(doc), library(doc));
  // Comparing the values singly shows which one differs when the whole document does not match.
  for (const auto& v : values) EXPECT_EQ(zuv_cli::compact(v), library(v)) << library(v);
  // The writer appends to the string it is given, so text already there has to survive.
  std::string appended = "prefix ";
  zuv_cli::compact_into(appended, doc);
  EXPECT_EQ(appended, "prefix " + library(doc));
  // Drained in pieces of any size, the pieces join to the same text; a drain that fails stops it.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1} << 20}) {
    std::string joined, buffer = "prefix ";
    // The drain takes the bytes and empties the buffer itself; returning true lets the writer go
    // on.
    const auto drain = [&joined](std::string& bytes) {
      joined += bytes;
      bytes.clear();
      return true;
    };
    EXPECT_TRUE(zuv_cli::compact_into(buffer, doc, piece, drain));
    // The last piece is not drained but stays in the buffer for the caller, so it has to be added
    // to the joined text. A piece size larger than the document leaves everything there.
    EXPECT_EQ(joined + buffer, "prefix " + library(doc)) << piece;
    if (piece < 100) {
      // The buffer may pass the piece size by what is written between two checks, but must not
      // collect the whole document: for a piece of 7, at most 207 bytes may remain.
      EXPECT_LE(buffer.size(), piece + 200) << piece;
    }
  }
  std::size_t drains = 0;
  std::string refused;
  // The comma expression counts the call and then returns false. The document is far longer than
  // 16 bytes, so a drain is certain to be asked for, and a count of 1 shows that the writer did
  // not try again.
  EXPECT_FALSE(zuv_cli::compact_into(refused, doc, 16, [&drains](std::string&) { return ++drains, false; }));
  EXPECT_EQ(drains, 1u);

  // A reply line is the compact envelope, result or error, with every kind of id.
  const api::Response replies[] = {
      api::Response::ok(api::RequestId::text("dispatch"), doc),
      api::Response::ok(api::RequestId::number(7), json::object()),
      api::Response::ok(std::nullopt, values),
      api::Response::ok(api::RequestId::text("x\"y"), json("scalar")),
      api::Response::err(api::RequestId::number(-3), -32602, "bad \"params\""),
      api::Response::err_with(std::nullopt, -32000, "refused", doc),
  };
  // The expected line is built from to_json(), so a reply written directly must match the generic
  // envelope byte for byte, plus the newline that ends a reply.
  for (const auto& r : replies) EXPECT_EQ(zuv_cli::run::reply_line(r), library(r.to_json()) + "\n");
}

}  // namespace
}  // namespace zuv::test
