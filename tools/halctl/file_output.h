// halctl's checked writing: every byte it writes to standard output and to
// files is checked, up to the final flush and close, and a file it writes is
// never left half written.
#pragma once

#include <string>
#include <string_view>

namespace halctl {

struct WriteOptions {
  // The caller is the only writer of this file (it holds the profile lock):
  // temporaries of ours that a killed run left beside it are removed.
  bool sole_writer = false;
};

// Writes `text` to `path`:
// - "-" is standard output;
// - an existing file that is not a regular file (a device, a pipe) is written
//   through as a stream, never replaced;
// - otherwise the text goes into a new file beside `path` (beside the file a
//   link points to, so that the link stays) that takes the old file's
//   permissions and replaces it only once it is whole and on disk. Where the
//   file system has unnamed temporary files (O_TMPFILE), a run killed halfway
//   leaves nothing behind.
// Throws std::runtime_error ("cannot write PATH: REASON") on failure; the old
// file is then as it was.
void write_file(const std::string &path, std::string_view text, WriteOptions options = {});

// Whether `path` names standard output or an existing file that is not a
// regular file (what write_file writes through as a stream).
bool is_stream(const std::string &path);

// The end of halctl's output: prints the JSON output held back
// (hold_json_output), flushes standard output and closes it. Returns
// `code`, or kFailed (with the reason on stderr) when any of its output could
// not be written and `code` was kOk.
int finish_output(int code);

} // namespace halctl
