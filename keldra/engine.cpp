// The engine: streams, their scheduling, the monitor's verdicts, and the link's data.
// The instruction set (what each atom does) is in machine.cpp.
#include "keldra/machine.h"

#include "keldra/encoding.h"

#include <algorithm>

namespace keldra {

// ---- Streams.

Stream::Stream(uint32_t streamId, const uint8_t* atoms, size_t count)
    : id(streamId), fingerprint(StreamFingerprint(atoms, count)) {
    Frame top;
    top.bytes.assign(atoms, atoms + count);
    // NextAtom takes bytes.size() - 1 as the frame's length, so this byte is not decoded as an
    // atom. Without it an empty stream's length would wrap around to a huge number.
    top.bytes.push_back(0); // the zero byte behind the last argument
    frames.push_back(std::move(top));
}

Engine::Impl::Impl(const EngineSettings& s, Client* c)
    : settings(s), client(c), capture(s.captureBytes),
      link(LinkRole::Client, s.link, *this, &capture) {}

void Engine::Impl::Debug(const std::string& text) {
    if (monitor) monitor->Debug(text.c_str());
}

// Only reports the trouble; the caller has to end the stream itself.
void Engine::Impl::Fault(Stream& s, const std::string& text) {
    Debug("stream " + std::to_string(s.id) + ": " + text);
}

// True means the stream was taken, not that it runs: it may be queued behind another of its id. No
// atom is run here; that waits for a later Step.
bool Engine::Impl::Start(uint32_t id, const uint8_t* atoms, size_t count) {
    size_t live = 0;
    bool running = false;
    for (const auto& s : streams)
        if (!s->ended) {
            // Queued streams count towards the limit and as holders of their id, so a third stream
            // of one id queues behind the second. Ended streams not yet swept count for neither.
            ++live;
            running = running || s->id == id;
        }
    if (live >= settings.streamLimit) {
        ++counters.streamsRefused;
        Debug("stream " + std::to_string(id) + " refused: " + std::to_string(live) +
              " streams are in progress");
        return false;
    }
    auto s = std::make_unique<Stream>(id, atoms, count);
    if (running) s->wait = Wait::Queued; // one stream per id at a time, in order of arrival
    // The list holds pointers, so a Stream reference held by a step in progress stays good when
    // the list grows.
    streams.push_back(std::move(s));
    ++counters.streamsStarted;
    return true;
}

// Whether the stream can take a step now; settles waits whose time has come.
bool Engine::Impl::Ready(Stream& s, Millis now) {
    // A busy stream is in the middle of a step; a nested Step must pass it over, or it would
    // advance the same stream twice at once.
    if (s.busy || s.ended) return false;
    switch (s.wait) {
    case Wait::None:
        return true;
    case Wait::Time:
        if (now < s.until) return false;
        s.wait = Wait::None;
        return true;
    case Wait::Reply:
        // A reply that is there wins over a timeout that has passed too. The stream can tell them
        // apart by lValue: 1 for a reply, 0 for the timeout.
        if (!replies.empty()) {
            TakeReply(s);
        } else if (now >= s.until) {
            s.lValue = 0;
        } else {
            return false;
        }
        s.wait = Wait::None;
        return true;
    // These waits are ended from outside: by AnswerAlert, by Verdict or a change of monitor, and
    // by the End of the stream ahead with the same id.
    case Wait::Alert:
    case Wait::Verdict:
    case Wait::Queued:
        return false;
    }
    return false;
}

// Needs a non-empty reply queue. With a reference set, the reply becomes the argument of that
// atom, which NextAtom hands out before anything else; without one, the reply's bytes are dropped
// and only lValue tells of it.
void Engine::Impl::TakeReply(Stream& s) {
    std::vector<uint8_t> reply = std::move(replies.front());
    replies.pop_front();
    s.lValue = 1;
    if (s.reference) {
        s.injected = Stream::Injected{s.reference->first, s.reference->second, std::move(reply)};
        s.reference.reset();
    }
}

// Starts the search behind the stream picked last: with three streams and next at 2 it tries 2, 0,
// 1. Ready may end a wait and use up a reply, so a stream it accepts must be the one returned.
Stream* Engine::Impl::PickReady(Millis now) {
    size_t n = streams.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = (next + k) % n;
        if (Ready(*streams[i], now)) {
            // May equal the list's size; the modulo above brings it back to 0.
            next = i + 1;
            return streams[i].get();
        }
    }
    return nullptr;
}

bool Engine::Impl::Step(Millis now) {
    Stream* s = PickReady(now);
    if (!s) return false;
    // While depth is above zero Sweep removes nothing, so a Step made from inside this one cannot
    // free the stream being advanced here.
    ++depth;
    s->busy = true;
    Advance(*s, now);
    s->busy = false;
    --depth;
    // Comes after busy and depth are reset, so a stream that ended in an outermost step is removed
    // at once.
    Sweep();
    return true;
}

void Engine::Impl::Sweep() {
    if (depth) return; // an outer call may still hold a stream
    // The round robin goes on where it was: streams removed before its place move it back.
    size_t kept = 0, place = next;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i]->ended && !streams[i]->busy) {
            // With streams A, B, C, next at 2 and A ended, B and C move to 0 and 1 and place
            // becomes 1, so C is still the next to be tried.
            if (i < next) --place;
            continue;
        }
        streams[kept++] = std::move(streams[i]);
    }
    streams.resize(kept);
    next = place;
}

// Finds the next atom of the stream: an injected one, else the next one of the innermost
// frame, leaving frames that have run out. False when the stream has ended instead.
bool Engine::Impl::NextAtom(Stream& s, CurrentAtom& atom) {
    // An injected atom goes ahead of the frames and leaves their position and current protocol
    // untouched.
    if (s.injected) {
        atom.protocol = s.injected->protocol;
        atom.atom = s.injected->atom;
        s.argument = std::move(s.injected->argument);
        // The zero behind the argument is not counted in atom.length.
        s.argument.push_back(0);
        atom.length = s.argument.size() - 1;
        atom.offset = atom.argumentAt = ATOM_NO_OFFSET; // a reply: in no stream's bytes
        s.injected.reset();
        return true;
    }
    for (;;) {
        Frame& f = s.frames.back();
        size_t length = f.bytes.size() - 1;
        if (f.pos >= length) {
            // Copied before the pop, which destroys the frame that `f` refers to.
            uint16_t last = f.protocol;
            s.frames.pop_back();
            if (s.frames.empty()) {
                End(s, StreamEnd::RanOut);
                return false;
            }
            s.nestedProtocol = last; // the next nested stream starts where this one left off
            continue;
        }
        DecodedAtom d;
        DecodeStatus status = DecodeAtom(f.bytes.data(), length, f.pos, f.protocol, d);
        if (status == DecodeStatus::Filler) {
            ++f.pos;
            continue;
        }
        if (status == DecodeStatus::CutShort) {
            Fault(s, "the atom at byte " + std::to_string(f.pos) + " runs past the stream's end");
            End(s, StreamEnd::Fault);
            return false;
        }
        // The current protocol belongs to the frame, so it holds for the following atoms of this
        // frame and not for those of the outer one.
        if (FormSetsProtocol(d.form)) f.protocol = d.protocol;
        // A frame with base 100 and an atom at 7 reports offset 107; with a two-byte header its
        // argument is at 109. An inline value has no place in the stream and so no argument
        // offset.
        bool placed = f.base != ATOM_NO_OFFSET;
        atom.offset = placed ? f.base + static_cast<uint32_t>(f.pos) : ATOM_NO_OFFSET;
        atom.argumentAt = placed && !d.inlineValue ? f.base + static_cast<uint32_t>(d.argumentAt)
                                                   : ATOM_NO_OFFSET;
        // Moved on before the monitor is asked or the atom runs, so a skipped atom needs no
        // further step to get past it.
        f.pos += d.size;
        atom.protocol = d.protocol;
        atom.atom = d.atom;
        atom.length = d.argumentLength;
        if (d.inlineValue)
            s.argument.assign(1, d.value);
        else
            s.argument.assign(f.bytes.begin() + static_cast<long>(d.argumentAt),
                              f.bytes.begin() + static_cast<long>(d.argumentAt + d.argumentLength));
        s.argument.push_back(0);
        return true;
    }
}

void Engine::Impl::Advance(Stream& s, Millis now) {
    // One step of a stream: either finish the atom whose verdict came late, or fetch the next one,
    // ask the monitor if it wants it, and obey. The late path does not count the atom again, and
    // its argument is still in s.argument from the step that fetched it.
    CurrentAtom atom;
    if (s.verdict) {
        // The monitor has answered for the atom that waited.
        atom = s.waiting;
        uint32_t verdict = *s.verdict;
        s.verdict.reset();
        Obey(s, atom, verdict, now);
        return;
    }
    if (!NextAtom(s, atom)) return;
    ++counters.atoms;
    uint32_t verdict = ATOM_VERDICT_RUN;
    AtomPlace place{s.fingerprint, atom.offset};
    // An epoch that differs from the stream's own means this monitor's listing has not heard of
    // the stream yet. If StreamStarted returns true, the atom runs without a verdict being asked
    // for.
    if (monitor && s.announced != monitor->streamsEpoch) {
        s.announced = monitor->streamsEpoch;
        if (monitor->StreamStarted(Record(s, atom, 1))) return Obey(s, atom, verdict, now);
    }
    // Both countdowns let atoms run without the Wants call: with unwantedAtoms at 3, the next
    // three pass unasked. The second one passes only atoms that are not at a place the monitor
    // looks for.
    if (monitor && monitor->unwantedAtoms) {
        --monitor->unwantedAtoms;
    } else if (monitor && monitor->placeAtoms && !monitor->AtPlace(place)) {
        --monitor->placeAtoms;
    } else if (monitor && monitor->Wants(1, atom.protocol, atom.atom, place)) {
        AtomRecord record = Record(s, atom, 1);
        // The atom, ticket and wait must be set before the call, since Verdict finds the stream by
        // them when it is called from inside Atom.
        s.waiting = atom;
        s.ticket = ++tickets;
        s.wait = Wait::Verdict; // a port may answer through Verdict before Atom returns
        int64_t answer = monitor->Atom(record, s.ticket);
        // The stream keeps its wait, or, if Verdict was called meanwhile, is ready with the answer
        // stored; either way a later step finishes the atom.
        if (answer == MonitorPort::kPending) return;
        if (s.wait == Wait::Verdict) s.wait = Wait::None;
        s.verdict.reset(); // the answer given here is the one that counts
        verdict = static_cast<uint32_t>(answer);
    }
    Obey(s, atom, verdict, now);
}

// The end is checked first, because a stream may have ended while its atom was with the monitor.
void Engine::Impl::Obey(Stream& s, const CurrentAtom& atom, uint32_t verdict, Millis now) {
    if (s.ended) return;
    if (verdict == ATOM_VERDICT_KILL) {
        ++counters.killed;
        End(s, StreamEnd::Killed);
    } else if (verdict == ATOM_VERDICT_SKIP) {
        ++counters.skipped;
    } else {
        Run(s, atom, now); // any other answer counts as "run"
    }
}

// The record points into the stream's argument and registers rather than copying them, so it holds
// only until the stream changes.
AtomRecord Engine::Impl::Record(const Stream& s, const CurrentAtom& atom, uint32_t kind) const {
    static const char kNoText[] = "";
    static const uint8_t kNoData[1] = {0};
    AtomRecord r{};
    r.eventKind = kind;
    r.argument = s.argument.data();
    // The length field is a signed 16-bit number: a reply of 40000 bytes is reported as 32767
    // instead of turning negative.
    r.argumentLength = static_cast<int16_t>(std::min<size_t>(atom.length, kArgumentMax));
    r.lValue = s.lValue;
    for (int i = 0; i < ATOM_REGISTER_COUNT; ++i) {
        const Register& reg = s.registers[i];
        r.registerNumber[i] = reg.number;
        // Registers past registersUsed keep their number but show empty text and data, so old
        // contents do not leak into the record. The pointers are not null even then.
        r.registerText[i] = i < s.registersUsed ? reg.text.c_str() : kNoText;
        r.registerData[i] = i < s.registersUsed && !reg.data.empty() ? reg.data.data() : kNoData;
        r.registerDataLength[i] =
            i < s.registersUsed ? static_cast<uint16_t>(std::min<size_t>(reg.data.size(), 0xFFFF))
                                : 0;
    }
    r.protocol = atom.protocol;
    r.atom = atom.atom;
    r.registerCount = static_cast<uint16_t>(s.registersUsed);
    r.streamId = s.id;
    r.sourceStream = s.fingerprint;
    r.sourceOffset = atom.offset;
    // The outermost frame is depth 0; a stream that has run out has no frames left and also gives
    // 0.
    r.sourceDepth = static_cast<uint16_t>(s.frames.empty() ? 0 : s.frames.size() - 1);
    return r;
}

// Only marks the stream; Sweep removes it later, so references to it stay good until the step is
// over. The mark is set before the callbacks, which makes a second End from inside one of them do
// nothing.
void Engine::Impl::End(Stream& s, StreamEnd why) {
    if (s.ended) return;
    s.ended = true;
    ++counters.streamsEnded;
    // Objects the stream left open are shown as far as they were built.
    while (!s.objects.empty()) {
        // Taken off the list before the client is called, last opened first, so each object is
        // closed once.
        uint32_t object = s.objects.back();
        s.objects.pop_back();
        if (client) client->CloseObject(object);
    }
    if (monitor && monitor->Watching()) {
        CurrentAtom end{ATOM_STRM_DONE_PROTOCOL, ATOM_STRM_DONE_ATOM, 1};
        // The end record's argument is the one byte of the reason, in place of whatever the last
        // atom left there.
        s.argument.assign({static_cast<uint8_t>(why), 0});
        monitor->StreamEnded(Record(s, end, ATOM_EVENT_STREAM_END));
    }
    // The next stream of the same id, if one waits, may start now.
    for (auto& other : streams)
        if (!other->ended && other->id == s.id && other->wait == Wait::Queued) {
            // The list is in order of arrival, so the first match is the oldest; letting go of
            // more than one would run two streams of the same id together.
            other->wait = Wait::None;
            break;
        }
}

// A monitor that has just begun to list streams hears of each waiting one now: its next atom,
// which would tell its start, may be far off or never come (a stream that ends in its wait).
// A ready stream tells it with that atom, as a new one does; a queued one has not started.
void Engine::Impl::TellStreams() {
    // Does its work once for each epoch of the monitor, so calling it on every Poll costs little.
    if (!monitor || toldEpoch == monitor->streamsEpoch) return;
    toldEpoch = monitor->streamsEpoch;
    static const uint8_t kNoArgument[1] = {0};
    for (auto& s : streams) {
        bool waiting = s->wait == Wait::Time || s->wait == Wait::Reply || s->wait == Wait::Alert;
        if (s->ended || s->busy || !waiting || s->announced == toldEpoch) continue;
        // Marked as announced here, so that Advance does not report the same stream as started
        // when its wait ends.
        s->announced = toldEpoch;
        AtomRecord live = Record(*s, CurrentAtom{}, ATOM_EVENT_LIVE);
        // The stream's own buffer still holds the argument of its last atom, which has no part in
        // this record.
        live.argument = kNoArgument;
        monitor->StreamLive(live);
        if (toldEpoch != monitor->streamsEpoch) return; // the port began again meanwhile
    }
}

// ---- Data from the link.

void Engine::Impl::OnData(const uint8_t* payload, size_t count, Millis) {
    // Sorts a payload by its two-byte token: plain data joins the reply queue for a stream that
    // waits for it, and a stream packet starts a stream.
    if (count < 2) return; // no token: nothing we could do with it
    char first = static_cast<char>(payload[0]), second = static_cast<char>(payload[1]);
    if (IsPlainToken(first, second)) {
        replies.emplace_back(payload + 2, payload + count);
        // The oldest reply gives way: with a limit of 8, the ninth pushes out the first.
        if (replies.size() > settings.replyLimit) replies.pop_front();
        return;
    }
    size_t idSize = StreamIdSize(first, second);
    if (count < 2 + idSize) {
        Debug(std::string("a stream packet \"") + first + second + "\" without its stream id");
        return;
    }
    uint32_t id = ReadNumber(payload + 2, idSize);
    // With a one-byte id, a payload of 10 bytes has its id at 2 and 7 bytes of atoms from 3 on.
    // The result can be ignored, as Start counts and reports a refusal itself.
    Start(id, payload + 2 + idSize, count - 2 - idSize);
}

// ---- Engine.

Engine::Engine(const EngineSettings& settings, Client* client)
    : impl_(std::make_unique<Impl>(settings, client)) {}

Engine::~Engine() {
    // Done while impl_ is still whole, so the monitor hears of the detachment from an engine it
    // can still call.
    AttachMonitor(nullptr);
}

void Engine::Connect(Millis now) {
    impl_->link.Open(now);
}
void Engine::Disconnect(Millis now) {
    impl_->link.Close(now);
}
LinkState Engine::LinkStatus() const {
    return impl_->link.State();
}
const LinkCounters& Engine::LinkStats() const {
    return impl_->link.Counters();
}

void Engine::Receive(const uint8_t* packet, size_t count, Millis now) {
    impl_->link.Receive(packet, count, now);
}

bool Engine::TakePacket(std::vector<uint8_t>& packet) {
    return impl_->link.TakeOutgoing(packet);
}

bool Engine::StartStream(uint32_t streamId, const uint8_t* atoms, size_t count) {
    return impl_->Start(streamId, atoms, count);
}

bool Engine::Step(Millis now) {
    return impl_->Step(now);
}

// One turn: serve the link, tell the monitor of waiting streams, run up to atomsPerPoll steps,
// then serve the link again for what those steps left to do. The result is the time by which the
// next call is due.
Millis Engine::Poll(Millis now) {
    Impl& m = *impl_;
    m.link.Poll(now);
    m.TellStreams();
    for (int i = 0; i < m.settings.atomsPerPoll; ++i)
        if (!m.Step(now)) break;
    Millis wake = m.link.Poll(now);
    if (m.monitor) m.monitor->TurnEnded();
    for (const auto& s : m.streams) {
        if (s->busy || s->ended) continue;
        // A stream could go on at once, for example when the step limit cut the turn short, so the
        // caller should not sleep. Streams waiting for an alert, a verdict or their id add no time
        // of their own.
        if (s->wait == Wait::None || (s->wait == Wait::Reply && !m.replies.empty())) return now;
        if (s->wait == Wait::Time || s->wait == Wait::Reply) wake = std::min(wake, s->until);
    }
    return wake;
}

size_t Engine::Streams() const {
    return static_cast<size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(),
                                             [](const auto& s) { return !s->ended; }));
}

// A queued stream counts as in progress although none of its atoms has run.
bool Engine::InProgress(uint32_t streamId) const {
    return std::any_of(impl_->streams.begin(), impl_->streams.end(),
                       [&](const auto& s) { return !s->ended && s->id == streamId; });
}

// True means the object has a trigger for the event, even if its packet could not be queued. Only
// the first trigger that matches is sent.
bool Engine::FireTrigger(uint32_t object, uint8_t event, Millis now) {
    auto found = impl_->triggers.find(object);
    if (found == impl_->triggers.end()) return false;
    for (const Trigger& t : found->second)
        if (t.event == event) {
            if (!impl_->link.Send(t.payload.data(), t.payload.size(), now))
                impl_->Debug("the trigger packet of object " + std::to_string(object) +
                             " could not be queued");
            return true;
        }
    return false;
}

// Makes the stream ready with the button in lValue; it goes on at the next step. An answer no
// stream waits for is ignored.
void Engine::AnswerAlert(uint32_t alert, int32_t button) {
    for (auto& s : impl_->streams)
        if (!s->ended && s->wait == Wait::Alert && s->alert == alert) {
            s->lValue = button;
            s->wait = Wait::None;
            return;
        }
}

void Engine::ForgetObject(uint32_t object) {
    impl_->triggers.erase(object);
}

void Engine::AttachMonitor(MonitorPort* monitor) {
    if (impl_->monitor == monitor) return;
    // The old monitor is told while it is still the attached one, and the new one only after the
    // owed verdicts are settled.
    if (impl_->monitor) impl_->monitor->EngineDetached(this);
    impl_->monitor = monitor;
    // Verdicts the old monitor still owed will not come: those atoms run.
    for (auto& s : impl_->streams)
        if (!s->ended && s->wait == Wait::Verdict) {
            // NextAtom has already moved past the waiting atom, so clearing the wait alone would
            // lose it; the stored verdict makes Advance run it from s.waiting.
            s->verdict = ATOM_VERDICT_RUN;
            s->wait = Wait::None;
        }
    if (monitor) monitor->EngineAttached(this);
}

MonitorPort* Engine::Monitor() const {
    return impl_->monitor;
}

// Each question gets a new ticket, so a late answer to an earlier atom matches nothing and is
// dropped. The verdict is stored here and obeyed in the stream's next step.
void Engine::Verdict(uint64_t ticket, uint32_t verdict) {
    for (auto& s : impl_->streams)
        if (!s->ended && s->wait == Wait::Verdict && s->ticket == ticket) {
            s->verdict = verdict;
            s->wait = Wait::None;
            return;
        }
}

void Engine::TellStreams() {
    impl_->TellStreams();
}

void Engine::Dump(CircDumpCallback callback) const {
    impl_->capture.Dump(callback);
}
const CaptureRing& Engine::Capture() const {
    return impl_->capture;
}
// A reference to the live counters, good only as long as the engine exists; copy them to compare
// two moments.
const EngineCounters& Engine::Counters() const {
    return impl_->counters;
}
const EngineSettings& Engine::Settings() const {
    return impl_->settings;
}

} // namespace keldra
