// The captured records that linkdump lists, and the readers of the formats they come in.
// A record is laid out as the engine hands it to CIRCDUMPCALLBACK: 8 unused bytes, the kind,
// the count and the bytes; a continuation has 4 unused bytes, its count and its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/dumpcommon/input.h"
#include "w16/windows.h"

#define CAPTURE_RECORD_HEADER 12
#define CAPTURE_CONTINUATION_HEADER 6
#define CAPTURE_PIECE_MAX 0xFFFF // a piece's count is 16 bits

struct CaptureRecord {
    std::vector<BYTE> record;
    std::vector<BYTE> continuation; // empty when the record has none
    bool continued = false;
};

// The text format, one record a line (`#` starts a comment, blank lines are skipped):
//   IN <hex>, OUT <hex> or KIND=<decimal> <hex>, optionally followed by "| <hex>", the
//   continuation. Result 1 with `record` filled; 0 for a line without a record; -1 with
//   `error` set.
int CaptureParseTextLine(const char* text, size_t size, CaptureRecord& record, std::string& error);

// The next record of a text capture. Result 1 with `record` filled; 0 at the end of the
// input; -1 with `fault` set (a malformed line is named as FILE:LINE).
int CaptureReadText(DumpInput& input, CaptureRecord& record, DumpFault& fault);

// A pcapng capture, as kessa records its link: every packet of link type 147 becomes the record
// of its direction (IN or OUT), with its time. Result 1 with `record` and `micros` filled; 0 at
// the end of the input; -1 with `fault` set (a malformed file: status 2, with where it is).
// `truncated` tells, at the end, how many bytes after the last whole block were left over.
class PcapngCaptureReader {
  public:
    explicit PcapngCaptureReader(DumpInput& input);
    ~PcapngCaptureReader();
    int Next(CaptureRecord& record, uint64_t& micros, DumpFault& fault);
    size_t Truncated() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the input is a pcapng capture: it starts with a section header's block type.
int CaptureIsPcapng(DumpInput& input, bool& pcapng, DumpFault& fault);
