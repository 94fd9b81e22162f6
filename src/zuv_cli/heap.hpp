// How the process takes and keeps the memory it works in.
#pragma once

namespace zuv::zuv_cli {

/// An edit that replaces a solid frees its scratch and allocates a little more than it freed, and
/// the old solid stays for undo; drawing into a large sketch takes small blocks by the hundred
/// thousand. With the C library's defaults every page of that memory is faulted in one at a time
/// (a sixth of drawing a crowded sketch), and the freed top of the heap goes back to the system
/// and comes back as fresh pages on the next edit (a quarter of a long run of booleans).
///
/// The heap is asked to use transparent huge pages where the system offers them on request, to
/// serve blocks up to 32 MB itself and to keep up to 256 MB free at its top. Huge pages can only
/// be asked for before the process starts: for a script (`run`) or a session (`mcp`) the program
/// runs itself again once with all three set (`argc`, `argv` as main got them), takes them out of
/// the environment again so that programs it starts do not inherit them. A single command, or a
/// caller without arguments (a benchmark, say), gets only what can be set from within. A
/// GLIBC_TUNABLES setting of the user's wins and is left alone. Called first thing in main,
/// before any thread and before any input is read.
void tune_heap(int argc, char** argv);

}  // namespace zuv::zuv_cli
