// The capture ring: a fixed number of bytes holding the link's packets and events as records,
// oldest first; a new record pushes out as many of the oldest as it needs room for.
#pragma once
#include "keldra/monitor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace keldra {

// Record kinds.
constexpr uint16_t kCapturePacketIn = 2050;
constexpr uint16_t kCapturePacketOut = 2051;
constexpr uint16_t kCaptureLinkState = 2052; // a text: the link came up, went down, ...
constexpr uint16_t kCaptureRefused = 2053;   // a text: why the packet just captured was refused
constexpr uint16_t kCaptureResend = 2054;    // a text: which packets go out again

// Each record lies in the ring as a 12-byte header and its bytes, in the layout a dump hands
// over: number (4, counting from 1), time in milliseconds (4), kind (2), count (2), all
// little-endian. Header and bytes wrap around the ring's end like any other byte.
constexpr size_t kCaptureHeader = CIRCDUMP_RECORD_DATA;
constexpr size_t kCaptureMaxBytes = 1 << 20; // the largest ring an engine keeps

class CaptureRing {
  public:
    // A ring of `bytes` bytes (at least one header and one byte).
    explicit CaptureRing(size_t bytes);

    // Adds a record; bytes beyond what the ring can hold at all are cut off.
    void Add(uint16_t kind, const uint8_t* bytes, size_t count, uint32_t time);

    size_t Capacity() const { return ring_.size(); }
    size_t Used() const { return used_; }
    size_t Records() const { return records_; }
    uint32_t Added() const { return number_; } // records ever added

    // Hands every record, oldest first, in the two dump layouts: a record whose bytes cross the
    // ring's end comes as the piece up to the end plus a continuation with the rest. The
    // records are copied out before the first call, so a callback that adds records changes
    // nothing of this walk.
    void Dump(CircDumpCallback callback) const;

    // One record as the dump sees it, for code that wants them without a callback.
    struct Piece {
        std::vector<uint8_t> record;       // CircDumpRecord layout
        std::vector<uint8_t> continuation; // CircDumpContinuation layout; empty when whole
    };
    std::vector<Piece> Snapshot() const;

    void Clear();

  private:
    uint8_t At(size_t offset) const { return ring_[offset % ring_.size()]; }
    uint16_t Word(size_t offset) const { return At(offset) | (At(offset + 1) << 8); }
    void Put(size_t offset, const uint8_t* bytes, size_t count);
    void DropOldest();

    std::vector<uint8_t> ring_;
    size_t head_ = 0; // offset of the oldest record
    size_t used_ = 0;
    size_t records_ = 0;
    uint32_t number_ = 0;
};

} // namespace keldra
