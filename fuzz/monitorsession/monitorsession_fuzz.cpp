// One engine's whole session against the monitor side, on the w16 loop of this process: the input
// is a sequence of steps, each one frame (or raw bytes) written to a real connection, a turn of
// the loop, or a dump with its answers. The atom callback holds some atoms in a nested loop, as a
// single-step wait does, so that later frames arrive inside it. Whatever the engine sends, the
// monitor must not read outside memory, nest its callbacks past its bound, hand vexlo a record
// that points outside what it owns, or grow without bound; and each connection ends with every
// stream vexlo saw ended.
//
// The harness writes the hello itself, of the current version (unless the first byte says to
// leave it out), so that the seeds get past it however often the version moves on; raw bytes
// can still carry any hello, of a wrong version too.
#include "fuzz/common/seed_reach.h"
#include "keldra/monitor.h"
#include "keldra/monitorlink/endpoint.h"
#include "keldra/monitorlink/monitor_side.h"
#include "keldra/monitorlink/wire.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace keldra::monitorlink;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

volatile uint32_t sink;

struct Input {
    const uint8_t* at;
    size_t left;
    uint8_t Byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    uint16_t Word() { return (uint16_t)(Byte() | Byte() << 8); }
};

Input* input = nullptr;
int depth = 0;
std::map<uint32_t, int> open; // streams vexlo has seen and not seen end, with their atoms
int fd = -1;

void Pump(int turns, bool patient = false);

// What the seeds must reach (see fuzz/common/seed_reach.h): the hello taken, the engine dropped
// after it (for a frame it may not send), and each of vexlo's callbacks.
enum Place : size_t {
    kHelloTaken,
    kDropped,
    kAtomShown,
    kStreamEndShown,
    kDebugShown,
    kDumpRecordShown,
};

// Reads every byte the record points at, as vexlo's trace, dialog and snapshot do.
uint32_t AtomCallback(const AtomRecord* r) {
    Require(r->registerCount <= ATOM_REGISTER_COUNT && r->argumentLength >= 0);
    uint32_t sum = 0;
    for (int16_t i = 0; i <= r->argumentLength; ++i)
        sum += r->argument[i];
    Require(r->argument[r->argumentLength] == 0);
    for (int i = 0; i < r->registerCount; ++i) {
        sum += (uint32_t)std::strlen(r->registerText[i]);
        for (uint16_t k = 0; k < r->registerDataLength[i]; ++k)
            sum += r->registerData[i][k];
    }
    sink = sum;
    Require(r->engine != 0);
    FuzzSeedReached(r->eventKind == ATOM_EVENT_STREAM_END ? kStreamEndShown : kAtomShown);
    if (r->eventKind == ATOM_EVENT_STREAM_END) {
        open.erase(r->streamId);
        return 0;
    }
    ++open[r->streamId];
    Require(++depth <= 64);
    // Some atoms are held: the loop runs inside the callback, as in a single-step wait.
    uint8_t hold = input ? input->Byte() : 0;
    if (hold & 1) Pump(hold >> 4);
    --depth;
    return hold % 3;
}

uint16_t DebugCallback(uint16_t, const char* text) {
    FuzzSeedReached(kDebugShown);
    sink = (uint32_t)std::strlen(text);
    return 1;
}

void DumpCallback(const uint8_t* record, const uint8_t* continuation) {
    FuzzSeedReached(kDumpRecordShown);
    uint32_t sum = 0;
    uint16_t count =
        (uint16_t)(record[CIRCDUMP_RECORD_COUNT] | record[CIRCDUMP_RECORD_COUNT + 1] << 8);
    for (size_t i = 0; i < CIRCDUMP_RECORD_DATA + (size_t)count; ++i)
        sum += record[i];
    if (continuation) {
        uint16_t more = (uint16_t)(continuation[CIRCDUMP_CONTINUATION_COUNT] |
                                   continuation[CIRCDUMP_CONTINUATION_COUNT + 1] << 8);
        for (size_t i = 0; i < CIRCDUMP_CONTINUATION_DATA + (size_t)more; ++i)
            sum += continuation[i];
    }
    sink = sum;
}

const CallbackTable kTable = {&DebugCallback, nullptr, &AtomCallback};

// What the monitor answers is read and dropped, so that it never counts us as gone for it.
void Drain() {
    uint8_t bytes[65536];
    while (fd >= 0 && ReadSome(fd, bytes, sizeof bytes) > 0) {
    }
}

// A descriptor that is always readable, watched by a window of ours: its message, posted with
// those of the monitor's descriptors whenever the loop looks at them, ends a turn. A turn thus
// takes what is there and returns, instead of ending on the loop's own wait for more, which cost
// a few milliseconds on every turn.
UINT turnEnd = 0;

void Pump(int turns, bool patient) {
    MSG msg;
    for (int i = 0; i < turns; ++i) {
        Drain();
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_W16_FDREADY && msg.wParam == turnEnd) {
                if (patient) continue;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

void Write(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (int tries = 0; fd >= 0 && at < bytes.size() && tries < 1000; ++tries) {
        ptrdiff_t n = WriteSome(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) return; // the monitor has dropped us
        at += (size_t)n;
        if (at < bytes.size()) Pump(1);
    }
}

void Start() {
    static char folder[] = "/tmp/keldra-session-fuzz.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    // The monitor's own state is gone by then; only its folder is left to clear.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    HINSTANCE instance = W16TestStart("");
    if (!KeldraRegisterMonitor(&kTable)) std::abort();
    int always = eventfd(1, EFD_CLOEXEC);
    turnEnd = W16WatchFd(W16TestMainWindow(instance, "turns", nullptr), always);
    if (always < 0 || turnEnd == 0) std::abort();
}

// An atom record from the input: small stream ids, so that streams meet again.
AtomRecord RecordFrom(Input& in, std::vector<uint8_t>& keep) {
    AtomRecord r{};
    uint8_t kind = in.Byte();
    r.eventKind = kind & 1 ? ATOM_EVENT_STREAM_END : 1;
    r.streamId = in.Byte() & 7;
    r.protocol = in.Byte();
    r.atom = in.Byte();
    size_t length = in.Byte();
    keep.assign(length + 1, 0);
    for (size_t i = 0; i < length; ++i)
        keep[i] = in.Byte();
    r.argument = keep.data();
    r.argumentLength = (int16_t)length;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSeedReachStart("monitorsession",
                       {"hello taken", "engine dropped", "atom shown", "stream end shown",
                        "debug text shown", "dump record shown"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        Start();
        started = true;
    }
    FuzzSeedReachInput();
    Input in{data, size};
    input = &in;
    fd = ConnectTo(ListeningPath());
    if (fd < 0) std::abort();
    uint32_t ticket = 0;
    bool dumpWaited = false;
    if (!(in.Byte() & 0x80)) {
        std::vector<uint8_t> hello;
        AppendHello(hello, Role::Engine, in.Byte());
        Write(hello);
    }
    while (in.left > 0) {
        bool attached = AttachedEngines() > 0;
        uint8_t step = in.Byte();
        std::vector<uint8_t> bytes, keep;
        switch (step % 6) {
        case 0: { // raw bytes, whatever they are
            size_t count = std::min<size_t>(in.Word() % 2048, in.left);
            bytes.assign(in.at, in.at + count);
            in.at += count;
            in.left -= count;
            break;
        }
        case 1: // an atom or an end record, waiting or not for the verdict before the next
            AppendAtom(bytes, ++ticket, RecordFrom(in, keep));
            break;
        case 2: { // a batch of atoms and end records that wait for nothing
            AtomBatchBuilder batch;
            std::vector<std::vector<uint8_t>> kept(in.Byte() % 4 + 1);
            for (std::vector<uint8_t>& k : kept)
                batch.Add(RecordFrom(in, k));
            batch.Take(bytes);
            break;
        }
        case 3: { // a debug text
            size_t count = std::min<size_t>(in.Byte(), in.left);
            AppendDebug(bytes, std::string_view((const char*)in.at, count));
            in.at += count;
            in.left -= count;
            break;
        }
        case 4: { // a dump, answered with records (for this dump or another) and maybe its end
            if (dumpWaited) break; // the input has had its one slow dump
            uint32_t dump = NextDumpId();
            int records = in.Byte() % 4;
            for (int i = 0; i < records; ++i) {
                uint8_t record[CIRCDUMP_RECORD_DATA + 16] = {};
                uint8_t continuation[CIRCDUMP_CONTINUATION_DATA + 16] = {};
                record[CIRCDUMP_RECORD_COUNT] = in.Byte() % 17;
                continuation[CIRCDUMP_CONTINUATION_COUNT] = in.Byte() % 17;
                uint8_t which = in.Byte();
                AppendDumpRecord(bytes, which & 1 ? dump : dump + which, record,
                                 which & 2 ? continuation : nullptr);
            }
            // Without its end the dump waits its full deadline; the input chooses it rarely.
            if (in.Byte() != 0xEE) AppendWord(bytes, FrameType::DumpEnd, dump);
            Write(bytes);
            auto asked = std::chrono::steady_clock::now();
            DIAGDUMPTOCALLER(&DumpCallback);
            // A dump without its end, or whose end went into a frame that the input's bytes
            // left open, waits the monitor's deadline (3 s): one such dump an input, so that no
            // run is slow for that alone.
            dumpWaited = std::chrono::steady_clock::now() - asked >= std::chrono::seconds(1);
            bytes.clear();
            break;
        }
        default:
            Pump(in.Byte() % 4 + 1);
            break;
        }
        Write(bytes);
        Pump(1);
        if (AttachedEngines() > 0)
            FuzzSeedReached(kHelloTaken);
        else if (attached)
            FuzzSeedReached(kDropped);
    }
    // The engine goes: the monitor ends every stream of it that vexlo saw.
    input = nullptr;
    close(fd);
    fd = -1;
    // A few turns first, then with the loop's own waits, for as long as that takes.
    for (int i = 0; i < 1000 && (AttachedEngines() > 0 || !open.empty()); ++i)
        Pump(1, i >= 8);
    Require(AttachedEngines() == 0);
    Require(open.empty());
    Require(depth == 0);
    return 0;
}
