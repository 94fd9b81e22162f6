// How the process keeps the memory it frees.
#pragma once

namespace zuv::zuv_cli {

/// An edit that replaces a solid frees its scratch and allocates a little more than it freed, and
/// the old solid stays for undo; drawing into a large sketch frees and takes small blocks by the
/// hundred thousand. With the C library's adaptive defaults the freed top of the heap goes back to
/// the system and comes back as fresh, zero-filled pages on the next edit (a quarter of the time of
/// a long run of booleans, a third of drawing a crowded sketch). Blocks up to 32 MB come from the
/// heap and up to 256 MB of free space is kept at its top; a GLIBC_TUNABLES setting wins. Called
/// once at process start, before any thread.
void keep_freed_heap();

}  // namespace zuv::zuv_cli
