/*
 * Keeps records back to back in a byte buffer addressed modulo its size, so nothing moves when a
 * record goes in or out. Adding drops whole records from the old end until the new one fits, then
 * writes behind the used span. The snapshot walks that span from the oldest record and finds the
 * next by the count in the header, and a dump passes those copies on. The head, the used bytes and
 * the record count must change together, since the walk relies on them.
 */
#include "keldra/ring.h"

#include <algorithm>

namespace keldra {

namespace {

void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLong(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

CaptureRing::CaptureRing(size_t bytes) : ring_(std::max(bytes, kCaptureHeader + 1)) {}

void CaptureRing::Put(size_t offset, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        ring_[(offset + i) % ring_.size()] = bytes[i];
}

// Needs at least one record in the ring, because the size comes from the header at head_.
void CaptureRing::DropOldest() {
    size_t size = kCaptureHeader + Word(head_ + CIRCDUMP_RECORD_COUNT);
    head_ = (head_ + size) % ring_.size();
    used_ -= size;
    --records_;
}

void CaptureRing::Add(uint16_t kind, const uint8_t* bytes, size_t count, uint32_t time) {
    // The count field is 16 bits, and the record must fit the ring on its own.
    count = std::min({count, ring_.size() - kCaptureHeader, size_t{0xFFFF}});
    // In a ring of 40 bytes with two records of 8 data bytes, all 40 are used; adding 5 bytes
    // needs 17, so one record goes and 20 bytes are free. The loop ends at the latest with an
    // empty ring, as the cut above keeps size within the capacity.
    size_t size = kCaptureHeader + count;
    while (ring_.size() - used_ < size)
        DropOldest();

    uint8_t header[kCaptureHeader];
    PutLong(header, ++number_);
    PutLong(header + 4, time);
    PutWord(header + CIRCDUMP_RECORD_KIND, kind);
    PutWord(header + CIRCDUMP_RECORD_COUNT, static_cast<uint16_t>(count));
    size_t tail = (head_ + used_) % ring_.size();
    Put(tail, header, kCaptureHeader);
    Put(tail + kCaptureHeader, bytes, count);
    used_ += size;
    ++records_;
}

std::vector<CaptureRing::Piece> CaptureRing::Snapshot() const {
    std::vector<Piece> pieces;
    pieces.reserve(records_);
    size_t at = head_;
    for (size_t r = 0; r < records_; ++r) {
        size_t count = Word(at + CIRCDUMP_RECORD_COUNT);
        size_t data = (at + kCaptureHeader) % ring_.size();
        // The bytes up to the ring's end go with the record, the rest with a continuation.
        size_t first = std::min(count, ring_.size() - data);
        Piece piece;
        piece.record.resize(kCaptureHeader + first);
        for (size_t i = 0; i < kCaptureHeader; ++i)
            piece.record[i] = At(at + i);
        // The count becomes that of this piece: with 40 bytes, data at 32 and a count of 12, the
        // record says 8 and the continuation 4.
        PutWord(&piece.record[CIRCDUMP_RECORD_COUNT], static_cast<uint16_t>(first));
        std::copy_n(&ring_[data], first, piece.record.begin() + kCaptureHeader);
        if (first < count) {
            size_t rest = count - first;
            piece.continuation.assign(CIRCDUMP_CONTINUATION_DATA + rest, 0);
            // The unused first bytes of a continuation repeat the record's number.
            for (size_t i = 0; i < 4; ++i)
                piece.continuation[i] = piece.record[i];
            PutWord(&piece.continuation[CIRCDUMP_CONTINUATION_COUNT], static_cast<uint16_t>(rest));
            std::copy_n(ring_.begin(), rest,
                        piece.continuation.begin() + CIRCDUMP_CONTINUATION_DATA);
        }
        pieces.push_back(std::move(piece));
        // Steps by the full count, not by the shortened one in the piece.
        at = (at + kCaptureHeader + count) % ring_.size();
    }
    return pieces;
}

void CaptureRing::Dump(CircDumpCallback callback) const {
    if (!callback) return;
    for (const Piece& piece : Snapshot())
        callback(piece.record.data(),
                 piece.continuation.empty() ? nullptr : piece.continuation.data());
}

void CaptureRing::Clear() {
    // number_ stays, so later records continue the numbering.
    head_ = used_ = records_ = 0;
}

} // namespace keldra
