// Fixed texts the tool prints: usage texts and the MCP server instructions.
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {

// The texts here are raw literals, so quotes, backslashes and line breaks stay as typed, and only
// the sequence )TXT" ends one. A string_view just points at its literal, which lives as long as
// the process, so it can be kept without a copy. A const at namespace scope has internal linkage
// unless an earlier visible declaration says extern, so other files can link to these only through
// such a declaration. The wording is fixed by hand: a new version number goes into the first line
// here, and a change to --live, --launch or --instance touches all four usage texts.
const std::string_view main_usage =
    R"TXT(zuv-cli 1.0.0 — build and edit Zuv models from a script, a shell, or an AI client.

USAGE
    zuv-cli <command> [options]

COMMANDS
    run <script>          Run a file of JSON-RPC envelopes in order
    dispatch <method>     Send one command
    mcp                   Serve MCP on stdio, for an AI client

EXAMPLES
    # Draw a square, pull it into a solid, write the file.
    zuv-cli run box.jsonl --out box.zuv

    # Ask a saved model what is in it. Read-only, so the file is untouched.
    zuv-cli dispatch zuv.query.scene --file box.zuv

    # Frame the model in the app the user already has open.
    zuv-cli dispatch zuv.view.zoom_extents --live

    # Serve an AI client. Put this in the client's MCP config.
    zuv-cli mcp

WHERE THE DOCUMENT LIVES
    By default zuv-cli holds the document itself and never contacts the
    desktop app. Pass --live and it drives the document the user has open
    instead: edits land in their window, in their undo history, labeled
    with the connection that made them.

OPTIONS
    --live                Work on a running app's open document
    --launch              With --live, start the app first and wait for it
    --instance <pid>      Pick one when several apps are running
    --out <file.zuv>      run: write the finished document here
    --file <model.zuv>    dispatch: open this file, and save it back
    -h, --help            Print help
    -V, --version         Print version

ENVIRONMENT
    ZUV_APP               Executable --launch starts. On macOS it defaults
                          to `open -a Zuv`.
    ZUV_RUNTIME_DIR       Where to look for a running app. A testing hook;
                          leave it unset.

LEARN MORE
    zuv-cli <command> --help    what each command takes, and an example
    docs/API_GUIDE.md           how to drive Zuv, with worked examples
    docs/agents/ZUV_API.md             the protocol itself
)TXT";

// The nested brackets in the synopsis carry a rule: --launch and --instance are options of a
// --live call, not of their own. In the client entry the command and its arguments are separate
// JSON strings, with no shell to split them, so a live server needs "args": ["mcp", "--live"] and
// not "mcp --live" in one element. With stdio as the transport, standard output belongs to the
// protocol messages.
const std::string_view mcp_usage = R"TXT(zuv-cli mcp — serve MCP on stdio, for an AI client.

USAGE
    zuv-cli mcp [--live [--launch] [--instance <pid>]]

Speaks newline-delimited JSON-RPC to whatever spawned the process. The
tools come from the command registry, so they match the protocol
exactly: capabilities, transact, query, describe_scene, snapshot.

With --live, every tool call reaches the app the user has open rather
than a document only the model can see.

EXAMPLE
    Add it to the client's MCP configuration as a stdio server:

    {"mcpServers": {"zuv": {"command": "/path/to/zuv-cli", "args": ["mcp"]}}}

    Then ask the model to build something. It draws, pushes, and paints
    through the same commands a script would use.

OPTIONS
    --live              Drive the app's open document.
    --launch            Start the app first and wait for it.
    --instance <pid>    Pick one when several apps are running.
)TXT";

// This text has to agree with run_subcommand, which takes the script as the first argument and
// rejects --out together with --live before it reads the script. The JSON of the whole script is
// parsed before frame 0 runs, but envelopes are checked one by one: if frame 3 is malformed,
// frames 0 to 2 have already run. An error reply ends a headless run before the --out save, so no
// file is written then, whereas a failed standard output lets the script finish and save. Live, a
// save frame with a path prints {"saved": path} in place of the application's reply.
const std::string_view run_usage = R"TXT(zuv-cli run — run a file of JSON-RPC envelopes in order.

USAGE
    zuv-cli run <script.json|script.jsonl> [--out <file.zuv>]
                [--live [--launch] [--instance <pid>]]

The script speaks the protocol directly: one JSON object per line, or a
single JSON array. It opens with its own zuv.meta.hello, then
zuv.doc.new or zuv.doc.open to get a document (headless), or
zuv.doc.attach to bind to the app's (live).

Each reply prints to stdout as one line. The first refusal stops the
script, prints to stderr, and exits 1.

EXAMPLE
    A square pulled into a solid. The extrude names the rectangle's
    result by the label the draw gave it, so the two are one undo step:

    {"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}}
    {"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}}
    {"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[
      {"method":"zuv.sketch.draw_rect","as":"rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]}},
      {"method":"zuv.solid.extrude","params":{"region":{"$ref":"rect#/region_id"},"distance":0.5}}
    ]}}

OPTIONS
    --out <file.zuv>    Write the finished document here. Headless only —
                        live, add a zuv.doc.save frame with a path.
    --live              Run against the app's open document instead.
    --launch            Start the app first and wait for it.
    --instance <pid>    Pick one when several apps are running.
)TXT";

// The braces are literal JSON, and the bare {} would count as a placeholder if this text were ever
// used as a fmt format string, so it has to be printed as plain data. The single quotes in the
// examples are for a POSIX shell, which strips them and hands over the params as one argument with
// the double quotes intact. In the move example 0.5 is half a meter along +Z, by the units that
// mcp_instructions sets out.
const std::string_view dispatch_usage = R"TXT(zuv-cli dispatch — send one command.

USAGE
    zuv-cli dispatch <method> [params-json]
                     (--file <model.zuv> | --live [--launch] [--instance <pid>])

Params are a JSON object, defaulting to {}. The reply prints to stdout.
A refusal prints to stderr and exits 1.

Exactly one of --file or --live: the command has to act on something.

EXAMPLES
    zuv-cli dispatch zuv.query.scene --file chair.zuv
    zuv-cli dispatch zuv.entity.move '{"ids":["obj_1"],"translation":[0,0,0.5]}' --file chair.zuv
    zuv-cli dispatch zuv.doc.export '{"format":"stl","path":"chair.stl"}' --live

OPTIONS
    --file <model.zuv>  Open this file. A command that changes it saves
                        it back in place; a read-only one leaves it alone.
    --live              Send to the app's open document instead. Nothing
                        is saved — the edit is already in the user's
                        document, and their undo history.
    --launch            Start the app first and wait for it.
    --instance <pid>    Pick one when several apps are running.
)TXT";

// The reader of this text is a model that acts on it, so a wrong name or unit here turns into
// wrong calls. Two spellings are used on purpose: names with underscores, such as zuv_transact,
// are MCP tools, while dotted names, such as zuv.solid.extrude, are protocol methods that go
// inside a tool call. Renaming a method elsewhere does not update this text. In "rect#/region_id"
// the part before # is the label given with "as", and the rest is the path into that command's
// result. Lengths being meters, a recess 5 mm deep is a push_pull distance of -0.005.
const std::string_view mcp_instructions = R"TXT(Zuv is a 3D modeler. You build real, watertight solids in a document a
person can open, edit, and 3D-print.

ONE RULE GOVERNS EVERYTHING
Draw a closed shape, push or pull it, and it becomes a discrete
watertight solid — an Object. Objects never merge just because they
touch or overlap. When you want two solids to become one, say so with
zuv.solid.union/subtract/intersect. This is the difference from mesh
modelers: you cannot produce a broken solid, and the worst answer you
get is a refusal explaining why.

UNITS
Lengths are meters, always, however the person has their display set. A
24 cm tray is 0.24. Angles are radians. Coordinates are right-handed
with +Z up.

HOW A MODEL GETS BUILT
1. Draw a closed profile on a plane: zuv.sketch.draw_rect, draw_circle,
   draw_polygon, draw_arc, or draw_line segments that close a loop.
2. Turn it into a solid: zuv.solid.extrude on the region it created.
3. Draw on an existing solid's face to imprint a new region there, then
   zuv.solid.push_pull it — outward for a boss, inward (negative
   distance) to carve a recess or hollow a box.
4. Combine, move, rotate, group, paint, and tag from there.

CHAIN COMMANDS IN ONE TRANSACTION
zuv_transact runs commands in order as one undo entry. Label a command
with "as", then reference what it made: {"$ref": "rect#/region_id"} for
an id, {"$face": "circle#face"} for a face the previous command cut.
Draw-then-extrude belongs in one transaction, not two.

START HERE
Call zuv_capabilities first. It returns every command with its exact
parameters, results, and the refusals it can answer — that is the
authoritative reference, and it is generated from the same registry the
server dispatches through, so it is never out of date. Call
zuv_describe_scene to see what already exists before changing it.

CHECK YOUR WORK
zuv_snapshot renders the document to a PNG so you can look at what you
built rather than assume. zuv_describe_scene reports each object's
bounding box and whether it is solid.

WHEN A COMMAND REFUSES
A refusal is a typed answer, not a crash: it carries a machine name and
an explanation of what to do instead, and the document is untouched.
Read the explanation and change the approach. Repeating the same call
gets the same refusal.

IF YOU ARE NOT SURE HOW TO MODEL SOMETHING
Plan it the way you would in SketchUp, then translate. Zuv deliberately
follows SketchUp's interaction model — the same tools, in the same
order, for the same reasons — so a known SketchUp technique for a shape
almost always maps onto Zuv commands one for one. Push/Pull, Follow Me,
Offset, and drawing on a face all behave as they do there.

Three differences to keep in mind while translating: a push/pulled
profile is a watertight solid immediately, with no "make it a group"
step; touching solids never merge on their own, so a boolean is
explicit; and a curve is a real analytic circle or arc, not a polyline,
so a hole stays a cylinder through later operations.
)TXT";

// The text opens with a line feed, since a raw literal keeps the break after its parenthesis.
// Placed after mcp_instructions, which ends in a line feed, that gives the blank line that also
// separates the sections there; trimming either end would run the heading into the paragraph
// before it. It holds only for a live session: a headless document belongs to the process, with no
// window and no other person's work to protect.
const std::string_view mcp_live_instructions = R"TXT(
YOU ARE EDITING SOMEONE'S OPEN DOCUMENT
This session is attached to a running Zuv window. Your edits appear
there immediately and enter that person's undo history, so they can undo
anything you do. The model may already contain their work: call
zuv_describe_scene before you change or delete anything, and do not
clear the document to make room. Frame what you build with
zuv.view.zoom_extents so they can see it.
)TXT";

}  // namespace zuv::zuv_cli
