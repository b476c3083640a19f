// Kessa's session: its engine, the service it talks to (a simulator in this process that plays
// a scenario over the link protocol), and the wire between the two, which takes time and now and
// then damages a packet so that the link protocol has something to mend.
//
// No window code here: the program drives a session from its message loop,
//   session.Start(now);
//   wake = session.Run(now);    // again at `wake` (or at once, when it is `now`)
//   session.Press(object, now); // a person pressed a trigger
//   session.Stop(now);
#pragma once
#include "keldra/engine.h"
#include "keldra/pcapng.h"
#include "keldra/scenario.h"
#include "keldra/service.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kessa {

using keldra::Millis;

struct WireSettings {
    Millis delay = 20;         // every packet takes this long to arrive
    unsigned corruptEvery = 0; // every Nth packet each way arrives with one byte changed; 0: none
};

// Packets in flight both ways, in order. A damaged packet keeps its size; which byte is hit
// moves along with every damaged packet, so that both the check value and the length field
// are hit now and then.
class Wire {
  public:
    enum Direction { ToService = 0, ToClient = 1 };

    explicit Wire(const WireSettings& settings) : settings_(settings) {}

    void Put(Direction direction, std::vector<uint8_t> packet, Millis now);
    // The oldest packet of that direction that has arrived by now.
    bool Take(Direction direction, std::vector<uint8_t>& packet, Millis now);
    Millis NextArrival() const; // keldra::kNever when nothing is in flight
    uint64_t Carried() const { return carried_; }
    uint64_t Damaged() const { return damaged_; }

  private:
    struct InFlight {
        Millis arrives;
        std::vector<uint8_t> bytes;
    };
    void Damage(std::vector<uint8_t>& packet);

    WireSettings settings_;
    std::deque<InFlight> queue_[2];
    uint64_t carriedWay_[2] = {0, 0}; // counted each way: the two ways take turns, often
    uint64_t carried_ = 0;
    uint64_t damaged_ = 0;
};

struct SessionSettings {
    keldra::EngineSettings engine;
    WireSettings wire;
    std::vector<keldra::ScenarioPacket> scenario; // what the service plays (BuiltInScenario())
    bool replay = false; // the service plays `replayFeed` (or `recording`) instead of the scenario
    keldra::ReplayFeed replayFeed; // a recording read as it plays
    std::vector<keldra::ReplayPacket> recording;
    int replaySpeed = 1; // 1: the recorded pace; N: N times as fast; 0: as fast as the link goes
};

// The content the service plays when none is given: keldra's member session, assembled and
// built into the program.
extern const char kBuiltInScenarioText[];
const std::vector<keldra::ScenarioPacket>& BuiltInScenario();

class Session {
  public:
    // The client sees the window objects; it must outlive the session.
    Session(const SessionSettings& settings, keldra::Client* client);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start(Millis now);
    // Hands over the packets that have arrived, runs both ends and puts what they send on the
    // wire. Result: when to run again.
    Millis Run(Millis now);
    // The engine's link goes down; nothing moves any more.
    void Stop(Millis now);
    bool Running() const { return running_; }

    // A person pressed the object's trigger (selection); false when it has none.
    bool Press(uint32_t object, Millis now);
    // The object was shown: its open trigger, if it has one, goes out.
    void Shown(uint32_t object, Millis now);
    void Answer(uint32_t alert, int button) { engine_.AnswerAlert(alert, button); }

    keldra::Engine& Engine() { return engine_; }
    const keldra::Engine& Engine() const { return engine_; }
    const Wire& TheWire() const { return wire_; }
    const keldra::Service& Service() const { return service_; }

    // One line about the link: its state and counters.
    std::string StatusText() const;
    // One line about the recording: its file, or why it stopped.
    std::string RecordingText() const;

    // Every packet that goes out and comes in from now on goes into a pcapng file, until
    // StopRecording or a write fails (RecordingProblem then says why; the session goes on).
    bool Record(const std::string& path, std::string& error);
    void StopRecording();
    bool Recording() const { return recorder_.IsOpen(); }
    const std::string& RecordingProblem() const { return recordingProblem_; }

  private:
    void Keep(keldra::PacketDirection direction, const std::vector<uint8_t>& packet);

    keldra::Engine engine_;
    keldra::Service service_;
    Wire wire_;
    bool running_ = false;
    keldra::PcapngWriter recorder_;
    std::string recordingPath_, recordingProblem_;
};

// The trigger events of the engine's client interface.
constexpr uint8_t kEventSelection = 1;
constexpr uint8_t kEventOpen = 3;

} // namespace kessa
