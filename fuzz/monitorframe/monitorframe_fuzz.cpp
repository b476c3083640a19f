// The monitor's reader of an engine's bytes: cut into reads of a size the input chooses, every
// frame checked as the monitor checks it, until the first one the monitor would drop the
// connection for. Each accepted record is then read the way vexlo reads it (the argument and
// its zero byte, each register text to its zero, each register's data, each dump piece by its
// count), so that any check that lets a bad offset through shows up as a read outside memory,
// and is built again to show that the engine's side writes what the monitor's side reads.
//
// The input is the first byte (the size of the reads) and the engine's bytes. A first frame
// that is a hello of version 0 is sent as a hello of the current version, so that the seeds,
// and whatever a campaign finds from them, get past the hello however often the version moves
// on; a hello of any other version is sent as it is, so that a wrong one is fuzzed too.
#include "fuzz/common/seed_reach.h"
#include "keldra/monitorlink/wire.h"

#include <cstdlib>
#include <cstring>

using namespace keldra::monitorlink;

namespace {

volatile uint32_t sink;

void Require(bool condition) {
    if (!condition) std::abort();
}

bool Inside(const void* pointer, size_t count, const std::vector<uint8_t>& block) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return p >= block.data() && count <= block.size() &&
           p - block.data() <= (ptrdiff_t)(block.size() - count);
}

// The argument and its zero byte inside `argument`, texts and data inside `body`.
void ReadAsVexlo(const AtomRecord& r, const std::vector<uint8_t>& argument,
                 const std::vector<uint8_t>& body) {
    Require(r.registerCount <= ATOM_REGISTER_COUNT && r.argumentLength >= 0);
    Require(Inside(r.argument, (size_t)r.argumentLength + 1, argument));
    Require(r.argument[r.argumentLength] == 0);
    uint32_t sum = 0;
    for (int16_t i = 0; i < r.argumentLength; ++i)
        sum += r.argument[i];
    for (int i = 0; i < ATOM_REGISTER_COUNT; ++i) {
        if (i >= r.registerCount) {
            Require(!r.registerText[i] && !r.registerData[i]);
            continue;
        }
        size_t length = std::strlen(r.registerText[i]);
        Require(Inside(r.registerText[i], length + 1, body));
        Require(Inside(r.registerData[i], r.registerDataLength[i], body));
        for (size_t k = 0; k < r.registerDataLength[i]; ++k)
            sum += r.registerData[i][k];
    }
    sink = sum;
}

void CheckAtom(const Frame& frame) {
    ReceivedAtom atom;
    Require(ReadAtom(frame.body, atom));
    ReadAsVexlo(atom.record, atom.argument, atom.body);
    // The engine's side, given the record, writes a frame that reads back the same, unless it
    // has to cut it (registers may share their bytes in a frame, never in the one it writes).
    size_t needed = 4 + ATOM_RECORD_BYTES + (size_t)atom.record.argumentLength;
    for (int i = 0; i < atom.record.registerCount; ++i)
        needed += std::strlen(atom.record.registerText[i]) + 1 + atom.record.registerDataLength[i];
    if (needed > kMaxBody) return;
    std::vector<uint8_t> again;
    AppendAtom(again, atom.ticket, atom.record);
    FrameReader reader;
    Frame copy;
    Require(reader.Feed(again.data(), again.size()) && reader.Next(copy));
    Require(EngineFrameValid(copy, true));
    ReceivedAtom second;
    Require(ReadAtom(copy.body, second));
    const AtomRecord &a = atom.record, &b = second.record;
    Require(second.ticket == atom.ticket && a.eventKind == b.eventKind && a.lValue == b.lValue &&
            a.protocol == b.protocol && a.atom == b.atom && a.streamId == b.streamId &&
            a.registerCount == b.registerCount && atom.argument == second.argument);
    for (int i = 0; i < a.registerCount; ++i)
        Require(a.registerNumber[i] == b.registerNumber[i] &&
                std::strcmp(a.registerText[i], b.registerText[i]) == 0 &&
                a.registerDataLength[i] == b.registerDataLength[i] &&
                std::memcmp(a.registerData[i], b.registerData[i], a.registerDataLength[i]) == 0);
}

bool SameRecord(const AtomRecord& a, const AtomRecord& b) {
    if (a.eventKind != b.eventKind || a.lValue != b.lValue || a.protocol != b.protocol ||
        a.atom != b.atom || a.streamId != b.streamId || a.registerCount != b.registerCount ||
        a.argumentLength != b.argumentLength ||
        std::memcmp(a.argument, b.argument, (size_t)a.argumentLength) != 0)
        return false;
    for (int i = 0; i < a.registerCount; ++i)
        if (a.registerNumber[i] != b.registerNumber[i] ||
            std::strcmp(a.registerText[i], b.registerText[i]) != 0 ||
            a.registerDataLength[i] != b.registerDataLength[i] ||
            std::memcmp(a.registerData[i], b.registerData[i], a.registerDataLength[i]) != 0)
            return false;
    return true;
}

// Every record of a batch points into the batch's body only; built again, the batch reads back
// the same records, unless its entries shared bytes and no longer fit one frame.
void CheckBatch(const Frame& frame) {
    std::vector<AtomRecord> atoms;
    Require(ReadAtomBatch(frame.body, atoms));
    AtomBatchBuilder builder;
    bool fits = true;
    for (const AtomRecord& r : atoms) {
        ReadAsVexlo(r, frame.body, frame.body);
        fits = fits && builder.Add(r);
    }
    if (!fits) return;
    std::vector<uint8_t> again;
    builder.Take(again);
    FrameReader reader;
    Frame copy;
    Require(reader.Feed(again.data(), again.size()) && reader.Next(copy));
    Require(EngineFrameValid(copy, true));
    std::vector<AtomRecord> second;
    Require(ReadAtomBatch(copy.body, second) && second.size() == atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        Require(SameRecord(atoms[i], second[i]));
}

void CheckDumpRecord(const Frame& frame) {
    ReceivedDumpRecord record;
    Require(ReadDumpRecord(frame.body, record));
    const uint8_t* r = record.record.data();
    uint16_t count = Get16(r + CIRCDUMP_RECORD_COUNT);
    Require(Inside(r + CIRCDUMP_RECORD_DATA, count, record.record));
    uint32_t sum = Get16(r + CIRCDUMP_RECORD_KIND);
    for (uint16_t i = 0; i < count; ++i)
        sum += r[CIRCDUMP_RECORD_DATA + i];
    const uint8_t* c = record.continuation.empty() ? nullptr : record.continuation.data();
    if (c) {
        uint16_t rest = Get16(c + CIRCDUMP_CONTINUATION_COUNT);
        Require(Inside(c + CIRCDUMP_CONTINUATION_DATA, rest, record.continuation));
        for (uint16_t i = 0; i < rest; ++i)
            sum += c[CIRCDUMP_CONTINUATION_DATA + i];
    }
    sink = sum;
    std::vector<uint8_t> again;
    AppendDumpRecord(again, record.dump, r, c);
    Require(std::vector<uint8_t>(again.begin() + kHeaderBytes, again.end()) == frame.body);
}

constexpr size_t kVersionAt = 1 + kHeaderBytes + 4; // in the input: read size, header, magic
constexpr uint16_t kVersionPlaceholder = 0;

// What the seeds must reach (see fuzz/common/seed_reach.h): past the hello to every frame an
// engine sends, and to the refusal of a first hello and of each frame an engine may not send.
enum Place : size_t {
    kHelloTaken,
    kHelloRefused,
    kAtomTaken,
    kDebugTaken,
    kDumpRecordTaken,
    kDumpEndTaken,
    kAtomBatchTaken,
    kSecondHelloRefused,
    kNeedsRefused,
    kVerdictRefused,
    kDebugDoneRefused,
    kDumpRequestRefused,
    kNoPlace,
};

// Where a frame, taken or refused, has brought the input.
Place PlaceOf(FrameType type, bool greeted, bool taken) {
    if (!greeted) return type != FrameType::Hello ? kNoPlace : taken ? kHelloTaken : kHelloRefused;
    switch (type) {
    case FrameType::Hello:
        return taken ? kNoPlace : kSecondHelloRefused;
    case FrameType::Needs:
        return kNeedsRefused;
    case FrameType::Atom:
        return taken ? kAtomTaken : kNoPlace;
    case FrameType::Verdict:
        return kVerdictRefused;
    case FrameType::Debug:
        return taken ? kDebugTaken : kNoPlace;
    case FrameType::DebugDone:
        return kDebugDoneRefused;
    case FrameType::DumpRequest:
        return kDumpRequestRefused;
    case FrameType::DumpRecord:
        return taken ? kDumpRecordTaken : kNoPlace;
    case FrameType::DumpEnd:
        return taken ? kDumpEndTaken : kNoPlace;
    case FrameType::AtomBatch:
        return taken ? kAtomBatchTaken : kNoPlace;
    }
    return kNoPlace;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSeedReachStart("monitorframe",
                       {"hello taken", "first hello refused", "Atom taken", "Debug taken",
                        "DumpRecord taken", "DumpEnd taken", "AtomBatch taken",
                        "second hello refused", "Needs refused", "Verdict refused",
                        "DebugDone refused", "DumpRequest refused"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSeedReachInput();
    std::vector<uint8_t> current;
    if (size >= kVersionAt + 2 && Get16(data + 1 + 4) == (uint16_t)FrameType::Hello &&
        Get16(data + kVersionAt) == kVersionPlaceholder) {
        current.assign(data, data + size);
        Put16(current.data() + kVersionAt, kVersion);
        data = current.data();
    }
    FrameReader reader;
    bool greeted = false;
    // Reads of the size the first byte picks, at most 128 of them: the last takes what is left.
    // Past the first frames more cuts only cost time; a frame of 64 KiB in reads of one byte
    // would cost a great deal of it.
    size_t piece = size ? 1 + data[0] % 97 : 1;
    size_t reads = 0;
    for (size_t at = size ? 1 : 0; at < size; at += piece) {
        if (++reads == 128) piece = size - at;
        if (!reader.Feed(data + at, std::min(piece, size - at))) return 0;
        Frame frame;
        while (reader.Next(frame)) {
            bool taken = EngineFrameValid(frame, greeted);
            FuzzSeedReached(PlaceOf(frame.type, greeted, taken));
            if (!taken) return 0;
            greeted = true;
            if (frame.type == FrameType::Atom) CheckAtom(frame);
            if (frame.type == FrameType::DumpRecord) CheckDumpRecord(frame);
            if (frame.type == FrameType::AtomBatch) CheckBatch(frame);
        }
    }
    return 0;
}
