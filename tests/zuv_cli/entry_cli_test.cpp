// The binary's entry: usage texts byte for byte, help and version, usage errors with exit 2,
// suggestions for mistyped subcommands and the live-mode flags.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.hpp"
#include "live_helpers.hpp"
#include "zuv_cli/transport/entry.hpp"

namespace zuv::test {
namespace {

using Args = std::vector<std::string>;

// Help and version win over whatever follows them: "help ignored" and "--version extra" print the
// same bytes as the bare forms, with exit 0 and nothing on standard error.
TEST(CliEntry, HelpAndVersionPrintToStandardOutput) {
  const std::string main_usage = golden("usage_main.txt");
  // An empty expected text would let an entry that prints nothing pass the comparisons below.
  ASSERT_FALSE(main_usage.empty());
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"help"}, Args{"help", "ignored"}}) {
    const CliRun r = run_cli(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out, main_usage) << args[0];
    EXPECT_EQ(r.err, "");
  }
  for (const Args& args : {Args{"-V"}, Args{"--version"}, Args{"--version", "extra"}}) {
    const CliRun r = run_cli(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "zuv-cli 1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
}

// The documents the help sends a user to are in the repository.
TEST(CliEntry, HelpNamesDocumentsThatExist) {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  // Without ZUV_SOURCE_DIR the paths are taken from the working directory, so the test then has to
  // run from the top of the repository.
  const std::filesystem::path root(src ? src : ".");
  std::istringstream words(run_cli({"--help"}).out);
  std::vector<std::string> named;
  for (std::string w; words >> w;) {
    // The whole whitespace-separated word has to match: a path with a comma or full stop stuck to
    // it is skipped, and the list comparison below then fails.
    if (w.starts_with("docs/") && w.ends_with(".md")) named.push_back(w);
  }
  // Fixes order and count as well as names, so a new, dropped or repeated document in the help
  // needs an edit here. It also keeps the loop below from passing on an empty list.
  EXPECT_EQ(named, (std::vector<std::string>{"docs/API_GUIDE.md", "docs/agents/ZUV_API.md"}));
  for (const auto& doc : named) EXPECT_TRUE(std::filesystem::is_regular_file(root / doc)) << doc;
}

// A help flag is honoured before the other arguments are judged: "mcp -h --bogus" and "dispatch
// --help" without a method would otherwise be usage errors.
TEST(CliEntry, SubcommandHelpAnywhereInTheArguments) {
  struct Case {
    Args args;
    const char* golden_file;
  };
  const Case cases[] = {
      {{"run", "box.jsonl", "--help"}, "usage_run.txt"},  // the script is never read
      {{"run", "-h"}, "usage_run.txt"},
      {{"dispatch", "zuv.query.scene", "--file", "x.zuv", "-h"}, "usage_dispatch.txt"},
      {{"dispatch", "--help"}, "usage_dispatch.txt"},
      {{"mcp", "--live", "--help"}, "usage_mcp.txt"},
      {{"mcp", "-h", "--bogus"}, "usage_mcp.txt"},
  };
  for (const Case& c : cases) {
    const CliRun r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_EQ(r.out, golden(c.golden_file)) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliEntry, UsageErrorsExitTwoWithMessageBlankLineAndUsage) {
  // Errors inside a subcommand are followed by the main usage too, not by that subcommand's own
  // text.
  const std::string usage = golden("usage_main.txt");
  struct Case {
    Args args;
    std::string message;
  };
  // Suggestions stop short of three edits: "Run" is one substitution from "run" and gets one,
  // "xyz" shares no letter with "run" and gets none, and "disp" lacks four letters of "dispatch".
  // The pid 4294967296 is 2^32, one more than 32 bits hold. An unrecognized argument to dispatch
  // is reported ahead of the missing --file or --live.
  const Case cases[] = {
      {{}, "zuv-cli: missing subcommand"},
      {{"rn"}, "zuv-cli: unknown command \"rn\". Did you mean \"run\"?"},
      {{"mpc"}, "zuv-cli: unknown command \"mpc\". Did you mean \"mcp\"?"},
      {{"disp"}, "zuv-cli: unknown command \"disp\""},
      {{"xyz"}, "zuv-cli: unknown command \"xyz\""},
      {{"Run"}, "zuv-cli: unknown command \"Run\". Did you mean \"run\"?"},
      {{"--HELP"}, "zuv-cli: unknown command \"--HELP\""},
      {{"dispatc"}, "zuv-cli: unknown command \"dispatc\". Did you mean \"dispatch\"?"},
      {{"mcp", "--launch"}, "zuv-cli mcp: --launch/--instance only make sense with --live"},
      {{"mcp", "--instance", "42"}, "zuv-cli mcp: --launch/--instance only make sense with --live"},
      {{"mcp", "--live", "--instance"}, "zuv-cli mcp: --instance needs a pid"},
      {{"mcp", "--live", "--instance", "12x"}, "zuv-cli mcp: --instance value \"12x\" is not a pid"},
      {{"mcp", "--live", "--instance", "4294967296"}, "zuv-cli mcp: --instance value \"4294967296\" is not a pid"},
      {{"mcp", "--live", "--instance", "-1"}, "zuv-cli mcp: --instance value \"-1\" is not a pid"},
      {{"mcp", "stdio"}, "zuv-cli mcp: unrecognized argument \"stdio\""},
      {{"run"}, "zuv-cli run: missing <script.json|script.jsonl>"},
      {{"run", "--out", "x.zuv"}, "zuv-cli run: missing <script.json|script.jsonl>"},
      {{"run", "s.jsonl", "--out"}, "zuv-cli run: --out needs a path"},
      {{"run", "s.jsonl", "extra"}, "zuv-cli run: unrecognized argument \"extra\""},
      {{"run", "s.jsonl", "--launch"}, "zuv-cli run: --launch/--instance only make sense with --live"},
      {{"run", "s.jsonl", "--out", "a.zuv", "--live"},
       "zuv-cli run: --out is not available in live mode: add a zuv.doc.save frame with a path to your script, "
       "or run headless"},
      {{"dispatch"}, "zuv-cli dispatch: missing <method>"},
      {{"dispatch", "zuv.query.scene"}, "zuv-cli dispatch: neither --file nor --live was given"},
      {{"dispatch", "zuv.query.scene", "--file"}, "zuv-cli dispatch: --file needs a path"},
      {{"dispatch", "zuv.query.scene", "--file", "a.zuv", "--live"},
       "zuv-cli dispatch: --file and --live are mutually exclusive"},
      {{"dispatch", "zuv.query.scene", "{}", "--bogus"}, "zuv-cli dispatch: unrecognized argument \"--bogus\""},
      {{"dispatch", "zuv.query.scene", "{}", "extra"}, "zuv-cli dispatch: unrecognized argument \"extra\""},
  };
  for (const Case& c : cases) {
    const CliRun r = run_cli(c.args);
    // Labelled by message because the first case has no arguments, so args[0] would read past the
    // end.
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.message + "\n\n" + usage) << c.message;
  }
}

TEST(CliEntry, BadParamsJsonIsAUsageError) {
  const CliRun r = run_cli({"dispatch", "zuv.query.scene", "{oops", "--file", "a.zuv"});
  EXPECT_EQ(r.exit_code, 2);
  // Only the start and the end are compared; the JSON parser's own wording in between may change.
  EXPECT_TRUE(r.err.starts_with("zuv-cli dispatch: params is not valid JSON: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\n" + golden("usage_main.txt")));
}

TEST_F(LiveTest, LiveFailuresCarryTheSubcommandPrefix) {
  // "+42" is a valid pid, so the command gets past argument checking and fails with exit 1 instead
  // of the usage error's 2.
  const CliRun d = run_cli({"dispatch", "zuv.view.zoom_extents", "--live", "--instance", "+42"});
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_TRUE(d.err.starts_with("zuv-cli dispatch --live: ")) << d.err;
  const CliRun m = run_cli({"mcp", "--live", "--launch"});
  EXPECT_EQ(m.exit_code, 1);
  EXPECT_TRUE(m.err.starts_with("zuv-cli mcp --live: ")) << m.err;
  EXPECT_EQ(m.out, "");
}

TEST(CliEntry, PidsAndSuggestionsInProcess) {
  EXPECT_EQ(zuv_cli::parse_pid("+42"), 42u);
  EXPECT_EQ(zuv_cli::parse_pid("007"), 7u);
  // The largest value 32 bits hold, 2^32 - 1; the list below has its successor.
  EXPECT_EQ(zuv_cli::parse_pid("4294967295"), 4294967295u);
  // A minus is refused even before zero, and so are a sign alone and a leading space. The twenty
  // nines exceed 64 bits too, so a parser that let its sum wrap could take them for a small pid.
  for (const char* bad : {"", "+", "-0", "12x", " 1", "4294967296", "99999999999999999999"})
    EXPECT_FALSE(zuv_cli::parse_pid(bad)) << bad;
  // Distances are counted in characters, not bytes: "rün" is one substitution from "run".
  EXPECT_EQ(zuv_cli::unknown_subcommand("rün"), "zuv-cli: unknown command \"rün\". Did you mean \"run\"?");
  // A tie goes to the earlier candidate: "rcx" is 2 from run and 2 from mcp.
  EXPECT_EQ(zuv_cli::unknown_subcommand("rcx"), "zuv-cli: unknown command \"rcx\". Did you mean \"run\"?");
}

TEST(CliEntry, ClosedStandardOutputEndsWithExitOne) {
  CliOptions options;
  options.close_stdout = true;
  const CliRun r = run_cli({"--help"}, options);
  // Signal 0 means the process ended by itself; a write to the closed output must surface as exit
  // 1, where the same command normally gives 0.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace zuv::test
