// The engine on random input: the first byte picks how the rest arrives (as a stream started
// directly, as a well-formed stream packet, or as raw bytes on the link), and the monitor steps
// the engine again from inside its callback now and then. Every record the monitor sees keeps
// its promises, every stream that ends sends one end record, and nothing leaves its memory.
#include "keldra/engine.h"

#include <cstdlib>
#include <map>

namespace {

struct Checking : keldra::MonitorPort {
    keldra::Engine* engine = nullptr;
    const uint8_t* noise = nullptr;
    size_t noiseLength = 0, calls = 0;
    int depth = 0;
    std::map<uint32_t, int> ends;

    bool Watching() const override { return true; }
    int64_t Atom(const AtomRecord& r, uint64_t) override {
        Check(r);
        uint8_t pick = noiseLength ? noise[calls++ % noiseLength] : 0;
        if (pick % 7 == 0 && depth < 3) { // a monitor that pumps messages
            ++depth;
            engine->Step(0);
            --depth;
        }
        return pick % 11 == 0  ? ATOM_VERDICT_KILL
               : pick % 5 == 0 ? ATOM_VERDICT_SKIP
                               : ATOM_VERDICT_RUN;
    }
    void StreamEnded(const AtomRecord& r) override {
        Check(r);
        ++ends[r.streamId];
    }
    void Debug(const char* text) override {
        if (!text) abort();
    }
    static void Check(const AtomRecord& r) {
        if (r.registerCount > ATOM_REGISTER_COUNT || r.argumentLength < 0 || !r.argument ||
            r.argument[r.argumentLength] != 0)
            abort();
        for (int i = 0; i < r.registerCount; ++i)
            if (!r.registerText[i] || !r.registerData[i]) abort();
    }
};

struct Answering : keldra::Client {
    keldra::Engine* engine = nullptr;
    void Alert(uint32_t alert, uint8_t, std::string_view) override {
        engine->AnswerAlert(alert, 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0] % 3;
    const uint8_t* rest = data + 1;
    size_t length = size - 1;

    Answering client;
    keldra::EngineSettings settings;
    settings.captureBytes = 256;
    settings.atomsPerPoll = 16;
    keldra::Engine engine(settings, &client);
    client.engine = &engine;
    Checking monitor;
    monitor.engine = &engine;
    monitor.noise = rest;
    monitor.noiseLength = length;
    engine.AttachMonitor(&monitor);

    uint32_t started = 0;
    if (mode == 0) {
        started += engine.StartStream(7, rest, length);
    } else {
        // The link up, then the bytes: wrapped in a good packet as a stream, or as they are.
        engine.Connect(0);
        uint8_t setup[] = {1, 8};
        std::vector<uint8_t> p = keldra::BuildPacket(keldra::kSetup, 0, 0, setup, 2);
        engine.Receive(p.data(), p.size(), 0);
        std::vector<uint8_t> payload = {'a', 't', 0, 0, 0, 9};
        payload.insert(payload.end(), rest, rest + length);
        if (mode == 1 && payload.size() <= keldra::kPayloadMax) {
            p = keldra::BuildPacket(keldra::kData, 0, 0, payload.data(), payload.size());
            engine.Receive(p.data(), p.size(), 0);
        } else {
            engine.Receive(rest, length, 0);
        }
    }
    // The engine's own clock: a poll at once while work is left (the clock moving on a little),
    // otherwise a jump to the time it asked for, over 20 s. The poll budget bounds a stream that
    // loops for ever: a longer run only repeats what the first thousand atoms did.
    keldra::Millis now = 0;
    for (int polls = 0; polls < 80 && now < 20000; ++polls) {
        keldra::Millis wake = engine.Poll(now);
        now = wake > now ? wake : now + 250;
    }
    std::vector<uint8_t> out;
    while (engine.TakePacket(out)) {
        keldra::PacketFields f;
        if (keldra::CheckPacket(out.data(), out.size(), f) != keldra::PacketCheck::Good) abort();
    }
    engine.Dump([](const uint8_t* record, const uint8_t* continuation) {
        if (!record || (continuation && (continuation[4] | continuation[5] << 8) == 0)) abort();
    });
    for (const auto& [id, count] : monitor.ends)
        if (count != 1 || engine.InProgress(id)) abort();
    (void)started;
    engine.AttachMonitor(nullptr);
    return 0;
}
