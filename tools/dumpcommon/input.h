// The input of a dump tool, read once from its start to its end (or to its first malformed
// line) through one buffer of bounded size, whatever the input holds: a file, a pipe, a
// terminal, a device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "w16/windows.h"

// The longest input line that is read; a longer one is a malformed line. A record written
// with a blank between every byte pair takes less than half of it.
#define DUMP_LINE_LIMIT (1024 * 1024)

// What went wrong, said once by the tool as "PROGRAM: MESSAGE" on standard error.
struct DumpFault {
    int status = 0; // the exit status it calls for
    std::string message;
};

class DumpInput {
  public:
    DumpInput();
    ~DumpInput();
    DumpInput(const DumpInput&) = delete;
    DumpInput& operator=(const DumpInput&) = delete;

    // Opens `file` ("-" or null: standard input). Result 1, or 0 with `fault` set.
    int Open(const char* file, DumpFault& fault);

    // The next line, without its LF (a CR before the LF belongs to the line end), valid until
    // the next call. Result 1; 0 at the end of the input; -1 with `fault` set (a read error,
    // or a line longer than DUMP_LINE_LIMIT).
    int NextLine(const char*& text, size_t& size, DumpFault& fault);
    // Up to `want` bytes into `out`: fewer only at the end of the input. Result 1, or 0 with
    // `fault` set.
    int Read(void* out, size_t want, size_t& got, DumpFault& fault);

    // Up to `want` bytes of what comes next, left to be read: fewer only at the end of the
    // input. Result 1, or 0 with `fault` set.
    int Peek(void* out, size_t want, size_t& got, DumpFault& fault);

    // How messages name the input: the file name, or "standard input".
    const std::string& Name() const { return name_; }
    // The number of the line that NextLine gave last, from 1.
    long LineNumber() const { return line_; }
    // A fault at the current line: "NAME:LINE: MESSAGE", exit status 2.
    void Malformed(const std::string& message, DumpFault& fault) const;

  private:
    int Fill(DumpFault& fault); // reads more into the buffer; 0 with fault set on failure
    void Close();

    int fd_ = -1;
    bool ownFd_ = false; // opened here (not standard input)
    bool ended_ = false;
    std::string name_;
    long line_ = 0;
    std::vector<char> buffer_;
    size_t begin_ = 0; // unread bytes are buffer_[begin_, end_)
    size_t end_ = 0;
    size_t scanned_ = 0; // bytes from begin_ already searched for the line end
};

// The next line that holds a record, as `parse(text, size, error)` finds it: 1 for a record,
// 0 for a line without one (it is skipped), -1 for a malformed line (named as FILE:LINE with
// `error`). Result 1; 0 at the end of the input; -1 with `fault` set.
template <typename Parse> int DumpReadLineRecord(DumpInput& input, DumpFault& fault, Parse parse) {
    const char* text;
    size_t size;
    int got;
    while ((got = input.NextLine(text, size, fault)) > 0) {
        std::string error;
        int parsed = parse(text, size, error);
        if (parsed > 0) return 1;
        if (parsed < 0) {
            input.Malformed(error, fault);
            return -1;
        }
    }
    return got;
}

// Hexadecimal byte pairs, blanks (space, tab, CR) allowed between pairs, appended to `out`.
// Result 1, or 0 with `error` set.
int DumpParseHex(const char* text, size_t size, std::vector<BYTE>& out, std::string& error);
// Cuts a line to what counts: the comment ('#' to the end) and the blanks at either end go.
void DumpStripLine(const char*& text, size_t& size);
