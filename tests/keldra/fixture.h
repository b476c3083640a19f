// What the engine tests share: atom source assembled with the shipped table, a monitor and a
// client that note everything they are handed, and a clock.
#pragma once
#include "keldra/engine.h"
#include "keldra/service.h"
#include "tools/atomasm/assembler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldratest {

// The shipped atom table, as atomasm reads it.
const atomasm::Table& ShippedTable();

// The stream of the source (atomasm's language); fails the test on a faulty source.
std::vector<uint8_t> Asm(const std::string& source);

// A data payload: token, stream id in the token's size, atoms.
std::vector<uint8_t> StreamPayload(const std::string& token, uint32_t id,
                                   const std::vector<uint8_t>& atoms);

// An AtomRecord as the monitor saw it, with what its pointers pointed at.
struct Seen {
    uint32_t eventKind = 0;
    uint32_t streamId = 0;
    uint16_t protocol = 0, atom = 0;
    std::vector<uint8_t> argument;
    bool zeroBehind = false; // the byte behind the argument was 0
    int32_t lValue = 0;
    uint16_t registerCount = 0;
    int32_t number[4] = {};
    std::string text[4];
    std::vector<uint8_t> data[4];
    uint32_t sourceStream = 0, sourceOffset = 0;
    uint16_t sourceDepth = 0;
};
Seen Copy(const AtomRecord& record);

class RecordingMonitor : public keldra::MonitorPort {
  public:
    bool Watching() const override { return watching; }
    int64_t Atom(const AtomRecord& record, uint64_t ticket) override;
    void StreamEnded(const AtomRecord& record) override;
    void Debug(const char* text) override { debug.push_back(text); }

    bool watching = true;
    // The answer for each atom; by default 0. Runs inside the call, so it may step the engine.
    std::function<int64_t(const AtomRecord&, uint64_t ticket)> answer;
    std::vector<Seen> seen; // atoms and ends, in the order they were handed over
    std::vector<std::string> debug;

    std::vector<Seen> Atoms() const; // the atom records only
    std::vector<Seen> Ends() const;
    // "p/a" of every atom record of the stream, in order.
    std::vector<std::string> Trace(uint32_t streamId) const;
};

// Notes every call as a line: "open 1 in 0 kind 6 \"OK\"", "text 1 \"...\"", ...
class RecordingClient : public keldra::Client {
  public:
    void OpenObject(uint32_t id, uint32_t parent, uint8_t kind, std::string_view title) override;
    void SetTitle(uint32_t id, std::string_view title) override;
    void AddText(uint32_t id, std::string_view text) override;
    void SetLayout(uint32_t id, uint8_t layout) override;
    void AddTrigger(uint32_t id, uint8_t event) override;
    void SetValue(uint32_t id, int32_t value) override;
    void Enable(uint32_t id, bool enabled) override;
    void CloseObject(uint32_t id) override;
    void Alert(uint32_t alert, uint8_t kind, std::string_view text) override;
    void Blob(uint32_t streamId, const uint8_t* bytes, size_t count) override;

    std::vector<std::string> calls;
    std::function<void(uint32_t alert)> onAlert;
};

// "p/a" of an atom constant from the generated header's pair.
std::string Key(uint16_t protocol, uint16_t atom);

// One end of a wire between two link endpoints: how packets are taken from it, and handed to it.
struct WireEnd {
    std::function<bool(std::vector<uint8_t>&)> take;
    std::function<void(const std::vector<uint8_t>&)> give;
};
// A Link, an Engine or a Service; `now` is read at every hand-over.
template <class Endpoint> WireEnd EndOf(Endpoint& end, const keldra::Millis& now);

// Moves packets both ways until both ends are quiet. A hook may change a packet or drop it
// (result false). Result: whether anything moved.
using PacketHook = std::function<bool(std::vector<uint8_t>&)>;
bool Shuttle(const WireEnd& a, const WireEnd& b, const PacketHook& toB = {},
             const PacketHook& toA = {});

// Runs Poll until nothing is ready (time stands still). Result: the last wake-up time.
keldra::Millis RunIdle(keldra::Engine& engine, keldra::Millis now);

template <class Endpoint> WireEnd EndOf(Endpoint& end, const keldra::Millis& now) {
    WireEnd w;
    if constexpr (std::is_same_v<Endpoint, keldra::Link>)
        w.take = [&end](std::vector<uint8_t>& p) { return end.TakeOutgoing(p); };
    else
        w.take = [&end](std::vector<uint8_t>& p) { return end.TakePacket(p); };
    w.give = [&end, &now](const std::vector<uint8_t>& p) { end.Receive(p.data(), p.size(), now); };
    return w;
}

} // namespace keldratest
