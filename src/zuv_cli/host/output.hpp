// Writing to the standard streams without signals: a closed output is an error value.
#pragma once

#include <string_view>

namespace zuv::zuv_cli {

/// Makes a closed pipe and an exceeded file-size limit errors of write() instead of
/// signals that kill the process. Called once at process start.
void ignore_fatal_io_signals();

/// Writes every byte to the descriptor, resuming after interruptions and partial writes.
/// False on any failure (a closed pipe included).
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

/// Writes the text and one line feed to standard output in one piece. False when standard
/// output is closed or cannot be written; the caller then ends with exit code 1.
[[nodiscard]] bool print_line(std::string_view text);

/// Writes the text unchanged to standard output; false on failure.
[[nodiscard]] bool print_raw(std::string_view text);

/// Ends the line that the last bytes written to standard output left open, if they did: a reply
/// that broke off part way is followed by a line of its own. False on failure.
[[nodiscard]] bool end_open_line();

/// Writes the text and one line feed to standard error; a failure is ignored (there is no
/// place left to report it).
void eprint_line(std::string_view text);

/// Writes the text unchanged to standard error; a failure is ignored.
void eprint_raw(std::string_view text);

}  // namespace zuv::zuv_cli
