// Files and output of the command-line tools: every failure comes back with its reason, and
// no read takes more than its limit, whatever the input is.
#pragma once
#include <cstddef>
#include <string>

// The most that a tool reads of a text source (an atom table source, an atom program): far
// more than any real one, far less than would strain the memory.
#define TOOL_SOURCE_LIMIT (64u * 1024 * 1024)

// The error text of errno, for messages.
std::string ToolReason(int error);

// Reads the first `limit` bytes of `path` ("-" or null: standard input), or all of it when
// it is shorter. Result 1, or 0 with `error` set to the reason ("Is a directory").
int ToolReadStart(const char* path, size_t limit, std::string& data, std::string& error);
// Reads the whole of `path`, which may hold at most `limit` bytes. Result 1, or 0 with `error`
// set to the reason ("Is a directory", "more than 65536 bytes").
int ToolReadFile(const char* path, size_t limit, std::string& data, std::string& error);

// Makes `path` hold exactly `data`. A regular file that could not be written whole is removed
// again, so that no half file stays behind; anything else (a device, a pipe) is left alone.
// Result 1, or 0 with `error` set to the reason.
int ToolWriteFile(const char* path, const std::string& data, std::string& error);

// Writes all `size` bytes to `fd`, again after a signal or a short write. Result 1, or 0 with
// errno set.
int ToolWriteAll(int fd, const char* data, size_t size);

// A write to a closed pipe fails with EPIPE instead of ending the program by SIGPIPE, so that
// the tool can clean up and end with its status for an output that cannot be used.
void ToolIgnoreBrokenPipe(void);

// Tells the user that the output failed: "PROGRAM: cannot write the output: REASON" on
// standard error, except for a closed pipe, whose reader has gone and wants no more.
void ToolReportOutputError(const char* program, int error);

// Writes `text` to standard output. Result 1, or 0 after ToolReportOutputError.
int ToolPrint(const char* program, const std::string& text);
