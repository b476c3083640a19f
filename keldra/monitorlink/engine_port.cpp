#include "keldra/monitorlink/engine_port.h"

#include <string>

namespace keldra::monitorlink {

MonitorLinkPort::MonitorLinkPort(Engine& engine, EngineLinkOptions options)
    : engine_(engine),
      link_([&engine](CircDumpCallback callback) { engine.Dump(callback); }, std::move(options)) {
    link_.OnVerdict([this](uint32_t ticket, uint32_t verdict) { Verdict(ticket, verdict); });
}

int64_t MonitorLinkPort::Atom(const AtomRecord& record, uint64_t ticket) {
    unwantedAtoms = placeAtoms = 0;
    uint32_t sent = link_.Send(record);
    if (!sent && link_.Crowded()) {
        // Shown, but vexlo falls behind: the stream waits for room as it would for a verdict,
        // and the engine's other streams and its program go on.
        crowded_.push_back(ticket);
        return kPending;
    }
    if (!sent) return ATOM_VERDICT_RUN;
    held_[sent] = Waiting{ticket, std::chrono::steady_clock::now()};
    return kPending;
}

void MonitorLinkPort::StreamEnded(const AtomRecord& record) {
    unwantedAtoms = placeAtoms = 0;
    if (uint32_t sent = link_.Send(record))
        held_[sent] = Waiting{0, std::chrono::steady_clock::now()};
}

bool MonitorLinkPort::StreamStarted(const AtomRecord& record) {
    unwantedAtoms = placeAtoms = 0; // until the monitor has shown it, atoms go over
    bool shown = link_.StreamStarted(record);
    streamsEpoch = link_.StreamsEpoch();
    return shown;
}

void MonitorLinkPort::StreamLive(const AtomRecord& record) {
    unwantedAtoms = placeAtoms = 0; // until the monitor has shown it, atoms go over
    link_.StreamLive(record);
}

// The monitor's log takes a text as it stands, so each message goes as one line.
void MonitorLinkPort::Debug(const char* text) {
    unwantedAtoms = placeAtoms = 0; // until the monitor has shown it, atoms go over
    line_.assign(text);
    line_ += "\r\n";
    link_.Debug(line_.c_str());
}

void MonitorLinkPort::Poll() {
    unwantedAtoms = placeAtoms = 0; // new needs may come
    link_.Poll();
    streamsEpoch = link_.StreamsEpoch();
    engine_.TellStreams(); // a monitor that has just begun to list them hears of the waiting ones
    if (crowded_.empty() || link_.Crowded()) return;
    std::vector<uint64_t> room;
    room.swap(crowded_);
    for (uint64_t ticket : room)
        engine_.Verdict(ticket, ATOM_VERDICT_RUN);
}

void MonitorLinkPort::Verdict(uint32_t linkTicket, uint32_t verdict) {
    auto it = held_.find(linkTicket);
    if (it == held_.end()) return;
    uint64_t ticket = it->second.ticket;
    held_.erase(it);
    if (ticket) engine_.Verdict(ticket, verdict);
}

size_t MonitorLinkPort::Held(std::chrono::milliseconds waiting) const {
    auto before = std::chrono::steady_clock::now() - waiting;
    size_t n = waiting.count() == 0 ? crowded_.size() : 0;
    for (const auto& [linkTicket, w] : held_)
        n += w.since <= before;
    return n;
}

} // namespace keldra::monitorlink
