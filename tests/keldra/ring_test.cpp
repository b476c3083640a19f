// The capture ring: records in order, the oldest giving way, records cut to the ring, and a
// record that crosses the ring's end handed over as a record and a continuation.
#include "keldra/ring.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using keldra::CaptureRing;
using Bytes = std::vector<uint8_t>;

uint16_t Word(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Long(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

Bytes Counting(size_t count, uint8_t first) {
    Bytes b(count);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// The record's packet bytes, joined from both pieces.
Bytes Joined(const CaptureRing::Piece& p) {
    Bytes out(p.record.begin() + CIRCDUMP_RECORD_DATA,
              p.record.begin() + CIRCDUMP_RECORD_DATA + Word(p.record, CIRCDUMP_RECORD_COUNT));
    if (!p.continuation.empty())
        out.insert(out.end(), p.continuation.begin() + CIRCDUMP_CONTINUATION_DATA,
                   p.continuation.begin() + CIRCDUMP_CONTINUATION_DATA +
                       Word(p.continuation, CIRCDUMP_CONTINUATION_COUNT));
    return out;
}

TEST(CaptureRing, RecordsComeOldestFirstAndTheOldestGiveWay) {
    CaptureRing ring(100);
    for (uint8_t i = 0; i < 4; ++i) {
        Bytes data = Counting(20, static_cast<uint8_t>(i * 20)); // 32 bytes a record: 3 fit
        ring.Add(static_cast<uint16_t>(keldra::kCapturePacketIn + (i & 1)), data.data(),
                 data.size(), 1000u + i);
    }
    EXPECT_EQ(ring.Records(), 3u);
    EXPECT_EQ(ring.Used(), 96u);
    std::vector<CaptureRing::Piece> pieces = ring.Snapshot();
    ASSERT_EQ(pieces.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        uint8_t i = static_cast<uint8_t>(r + 1); // the first record gave way
        SCOPED_TRACE(r);
        EXPECT_EQ(Long(pieces[r].record, 0), i + 1u);    // numbered from 1
        EXPECT_EQ(Long(pieces[r].record, 4), 1000u + i); // time
        EXPECT_EQ(Word(pieces[r].record, CIRCDUMP_RECORD_KIND), keldra::kCapturePacketIn + (i & 1));
        EXPECT_EQ(Joined(pieces[r]), Counting(20, static_cast<uint8_t>(i * 20)));
    }
}

// Ring of 64: a record of 20, one of k bytes, then one of 20 that pushes out the first. Where
// the last one's 12-byte header and its bytes fall depends on k.
TEST(CaptureRing, ARecordCrossingTheEndComesInTwoPieces) {
    struct Case {
        size_t k;
        size_t firstPiece; // bytes of the last record before the ring's end; 20: whole
    } cases[] = {
        {0, 8},   // header 44..55, bytes 56..63 and 0..11
        {4, 4},   // bytes 60..63 and 0..15
        {7, 1},   // one byte before the end
        {8, 20},  // header up to the end, bytes from 0: whole
        {12, 20}, // the header crosses the end, the bytes do not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        CaptureRing ring(64);
        Bytes a = Counting(20, 0), b = Counting(c.k, 100), last = Counting(20, 200);
        ring.Add(keldra::kCapturePacketIn, a.data(), a.size(), 1);
        ring.Add(keldra::kCaptureLinkState, b.data(), b.size(), 2);
        ring.Add(keldra::kCapturePacketOut, last.data(), last.size(), 3);
        std::vector<CaptureRing::Piece> pieces = ring.Snapshot();
        ASSERT_EQ(pieces.size(), 2u);
        const CaptureRing::Piece& p = pieces[1];
        EXPECT_EQ(Word(p.record, CIRCDUMP_RECORD_KIND), keldra::kCapturePacketOut);
        EXPECT_EQ(Long(p.record, 0), 3u);
        EXPECT_EQ(Word(p.record, CIRCDUMP_RECORD_COUNT), c.firstPiece);
        EXPECT_EQ(p.record.size(), CIRCDUMP_RECORD_DATA + c.firstPiece);
        if (c.firstPiece == 20) {
            EXPECT_TRUE(p.continuation.empty());
        } else {
            ASSERT_EQ(p.continuation.size(), CIRCDUMP_CONTINUATION_DATA + 20 - c.firstPiece);
            EXPECT_EQ(Word(p.continuation, CIRCDUMP_CONTINUATION_COUNT), 20 - c.firstPiece);
        }
        EXPECT_EQ(Joined(p), last);
        EXPECT_EQ(Joined(pieces[0]), b);
    }
}

TEST(CaptureRing, ARecordLargerThanTheRingIsCutToIt) {
    CaptureRing ring(64);
    Bytes small = Counting(4, 0), big = Counting(100, 0);
    ring.Add(keldra::kCapturePacketIn, small.data(), small.size(), 0);
    ring.Add(keldra::kCapturePacketOut, big.data(), big.size(), 0);
    std::vector<CaptureRing::Piece> pieces = ring.Snapshot();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(Joined(pieces[0]), Counting(52, 0));
    EXPECT_EQ(ring.Used(), 64u);
}

std::vector<std::pair<Bytes, Bytes>> dumped;
CaptureRing* dumping = nullptr;

void Collect(const uint8_t* record, const uint8_t* continuation) {
    Bytes r(record, record + CIRCDUMP_RECORD_DATA + (record[10] | record[11] << 8));
    Bytes c;
    if (continuation)
        c.assign(continuation, continuation + CIRCDUMP_CONTINUATION_DATA +
                                   (continuation[4] | continuation[5] << 8));
    dumped.emplace_back(r, c);
    if (dumping) dumping->Add(2052, r.data(), 3, 0); // changes the ring, not this walk
}

TEST(CaptureRing, DumpHandsTheSnapshotToTheCallback) {
    CaptureRing ring(64);
    Bytes a = Counting(20, 0), b = Counting(0, 0), c = Counting(20, 50);
    ring.Add(keldra::kCapturePacketIn, a.data(), a.size(), 0);
    ring.Add(keldra::kCapturePacketIn, b.data(), b.size(), 0);
    ring.Add(keldra::kCapturePacketOut, c.data(), c.size(), 0);
    std::vector<CaptureRing::Piece> expected = ring.Snapshot();
    dumped.clear();
    dumping = &ring;
    ring.Dump(Collect);
    dumping = nullptr;
    ASSERT_EQ(dumped.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dumped[i].first, expected[i].record);
        EXPECT_EQ(dumped[i].second, expected[i].continuation); // empty: a null continuation
    }
    ring.Clear();
    dumped.clear();
    ring.Dump(Collect);
    EXPECT_TRUE(dumped.empty());
    ring.Dump(nullptr);
}

} // namespace
