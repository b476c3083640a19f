// The engine side of the monitor link.
//
// The fast path must leave what the user sees exactly as it would be without it. An atom that
// skips the round trip does nothing at the monitor, so it may count as having run at the moment
// of the needs the engine last read; that is sound as long as the monitor has answered every
// frame the engine sent (the answer comes behind any newer needs on the same socket). Debug
// texts need no answer to go on, so the monitor acknowledges each once it has shown it, and until
// then the engine's atoms go over; so do they while an atom sent without waiting has no verdict.
// A traced atom whose answer is certainly 0 goes over without a ticket and without waiting; it is
// acknowledged like a debug text, in the same ordered stream.
#include "keldra/monitorlink/engine_link.h"

#include "keldra/monitorlink/endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace keldra::monitorlink {

namespace {

thread_local EngineLink* answeringLink = nullptr; // the link whose dump the callback feeds

int MillisSince(std::chrono::steady_clock::time_point then) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - then)
        .count();
}

} // namespace

EngineLink::EngineLink(DumpSource dump, EngineLinkOptions options)
    : dump_(std::move(dump)), options_(std::move(options)),
      path_(options_.socketPath.empty() ? MonitorSocketPath() : options_.socketPath) {
    TryConnect();
}

EngineLink::~EngineLink() {
    SendBatch(); // what gathered goes, as far as the socket takes it now
    if (fd_ >= 0) close(fd_);
}

// Only a socket in a private folder of this user, with a peer of this user, is a monitor; the
// engine's hello goes at once, everything else once the monitor's hello has come.
void EngineLink::TryConnect() {
    lastAttempt_ = Clock::now();
    ++counters_.attempts;
    std::string why;
    if (!PrivateSocket(path_, why)) return;
    int fd = ConnectTo(path_);
    if (fd < 0) return;
    if (!PeerIsThisUser(fd)) {
        close(fd);
        return;
    }
    std::vector<uint8_t> hello;
    AppendHello(hello, Role::Engine, (uint32_t)getpid());
    if (WriteSome(fd, hello.data(), hello.size()) != (ptrdiff_t)hello.size()) {
        close(fd);
        return;
    }
    fd_ = fd;
    ++counters_.attaches;
    progress_ = Clock::now();
    Recheck();
}

void EngineLink::Disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    reader_ = FrameReader{};
    out_.clear();
    outAt_ = 0;
    batch_.Clear();
    gathered_ = 0;
    greeted_ = false;
    needsKnown_ = false;
    unanswered_ = 0;
    lastAttempt_ = Clock::now();
    // The verdicts that will not come now: those atoms run.
    std::vector<uint32_t> open;
    open.swap(open_);
    Recheck();
    if (onVerdict_)
        for (uint32_t ticket : open)
            onVerdict_(ticket, ATOM_VERDICT_RUN);
}

void EngineLink::Tick() {
    if (++ticks_ % kTicksPerLook == 0) Poll();
}

void EngineLink::Poll() {
    SendBatch();
    if (fd_ < 0) {
        auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastAttempt_);
        if (since.count() >= options_.retryMs) TryConnect();
        return;
    }
    if (ReadInto()) HandleAll();
    Flush();
    CheckStall();
}

bool EngineLink::Watching() {
    Tick();
    return fd_ >= 0;
}

void EngineLink::Recheck() {
    bool quiet = fd_ >= 0 && options_.fastPath && needsKnown_ && !unanswered_ && open_.empty() &&
                 !needs_.trace;
    skipAll_ = quiet && !needs_.singleStep;
    placesOnly_ = quiet && needs_.singleStep && !needs_.stopOpen && needs_.pairsUnused;
}

bool EngineLink::Consider(uint32_t eventKind, uint16_t protocol, uint16_t atom,
                          const AtomPlace& place) {
    if (skipAll_ || placesOnly_) Poll(); // the quick path's turn to look at the socket
    if (!Watching()) return false;
    // While traced atoms and debug texts gather to be written, the socket is read when they have
    // gone: a read an atom would cost more than the atom, and the answers can only let the
    // engine skip atoms, which the trace does not.
    bool gathering = Tracing() && open_.empty() && Unsent() > 0;
    if ((unanswered_ || !open_.empty()) && !gathering && ReadInto()) HandleAll();
    if (fd_ < 0) return false;
    bool wanted = RouteOf(eventKind, protocol, atom, place) != Route::Skip;
    if (!wanted) ++counters_.skipped;
    return wanted;
}

EngineLink::Route EngineLink::RouteOf(uint32_t eventKind, uint16_t protocol, uint16_t atom,
                                      const AtomPlace& place) const {
    if (!options_.fastPath || !needsKnown_ || !open_.empty()) return Route::Ask;
    bool certain = true; // the answer is 0 whatever the monitor does
    if (needs_.singleStep && needs_.stopOpen) {
        certain = false;
    } else if (needs_.singleStep && eventKind != ATOM_EVENT_STREAM_END) {
        if (!needs_.pairsUnused) {
            uint32_t pair = (uint32_t)protocol | (uint32_t)atom << 16;
            for (uint32_t p : needs_.pairs)
                certain &= p != pair;
        }
        certain &= !AtPlace(place);
    }
    if (!certain) return Route::Ask;
    if (needs_.trace) return options_.traceWithoutWait ? Route::Show : Route::Ask;
    // Nothing to show, as long as the monitor has not changed its mind meanwhile.
    return unanswered_ ? Route::Ask : Route::Skip;
}

bool EngineLink::StreamStarted(const AtomRecord& record) {
    if (!StreamsAsked()) return false;
    AtomPlace place{record.sourceStream, record.sourceOffset};
    if (Consider(record.eventKind, record.protocol, record.atom, place)) return false;
    if (!StreamsAsked() || !Batch(record)) return false; // the needs may have changed meanwhile
    ++counters_.streamNotices;
    Recheck();
    return true;
}

void EngineLink::StreamLive(const AtomRecord& record) {
    if (!StreamsAsked()) return;
    if (Batch(record)) ++counters_.streamNotices;
    SendBatch(); // the stream may wait long: nothing else would send it soon
    Recheck();
}

uint32_t EngineLink::SendAtom(const AtomRecord& record) {
    AtomPlace place{record.sourceStream, record.sourceOffset};
    bool end = record.eventKind == ATOM_EVENT_STREAM_END;
    if (end && StreamsAsked()) {
        // The end of a listed stream goes over even when nothing else is to be seen.
        if (!Consider(record.eventKind, record.protocol, record.atom, place)) {
            if (StreamsAsked() && Batch(record)) ++counters_.streamNotices;
            Recheck();
            return 0;
        }
    } else if (!Wants(record.eventKind, record.protocol, record.atom, place)) {
        return 0;
    }
    std::vector<uint8_t> frame;
    if (RouteOf(record.eventKind, record.protocol, record.atom, place) == Route::Show) {
        // Ticket 0: no verdict wanted; the monitor says when it has shown the batch.
        if (Batch(record)) ++counters_.shown;
        Recheck();
        return 0;
    }
    if (++nextTicket_ == 0) ++nextTicket_;
    uint32_t ticket = nextTicket_;
    AppendAtom(frame, ticket, record);
    if (!SendAll(frame)) return 0;
    ++counters_.roundTrips;
    return ticket;
}

uint32_t EngineLink::Send(const AtomRecord& record) {
    uint32_t ticket = SendAtom(record);
    if (ticket) open_.push_back(ticket);
    Recheck();
    return ticket;
}

uint32_t EngineLink::Atom(const AtomRecord& record) {
    uint32_t ticket = SendAtom(record);
    if (ticket) return WaitVerdict(ticket);
    AwaitRoom();
    return ATOM_VERDICT_RUN;
}

void EngineLink::StreamEnded(const AtomRecord& record) {
    Atom(record);
}

void EngineLink::Debug(const char* text) {
    if (!Watching() || !text) return;
    frame_.clear();
    AppendDebug(frame_, text);
    Show(frame_.data(), frame_.size());
    Recheck();
}

// What the monitor only shows (debug texts, atoms without a ticket) is written at once when the
// monitor has shown everything before it: it may be the last frame for a while. Behind frames
// not shown yet it gathers with what follows, and goes when kWriteRun bytes wait, when a frame
// that wants an answer goes, or at the end of the engine's turn (SendBatch), so that a trace
// costs a write a run of frames, not a write a frame.
bool EngineLink::Show(const uint8_t* bytes, size_t count) {
    bool idle = Quiet() || !Tracing(); // without a trace, nothing floods the link
    CloseBatch();
    if (!Queue(bytes, count)) return false;
    ++unanswered_;
    if (idle || gathered_ >= kWriteRun) Flush();
    return fd_ >= 0;
}

// Everything sent has been shown and nothing has been written for a while: a frame now may be
// the last for a while, and goes at once. A monitor that answers as fast as the engine sends
// never makes every frame go alone: within kQuietMs of a write, frames gather.
bool EngineLink::Quiet() const {
    return unanswered_ == 0 && Unsent() == 0 &&
           Clock::now() - written_ >= std::chrono::milliseconds(kQuietMs);
}

// A batch is answered as one frame: it counts once against what the monitor has not shown. An
// atom too big for a batch goes as an Atom frame without a ticket, answered the same way.
bool EngineLink::Batch(const AtomRecord& record) {
    if (fd_ < 0) return false;
    bool idle = Quiet();
    if (batch_.Add(record)) {
        if (batch_.Count() == 1) ++unanswered_;
        if (idle || gathered_ + batch_.Bytes() >= kWriteRun) SendBatch();
        return true;
    }
    if (batch_.Count() > 0) {
        SendBatch();
        return Batch(record);
    }
    std::vector<uint8_t> frame;
    AppendAtom(frame, 0, record);
    ++counters_.showFrames;
    return Show(frame.data(), frame.size());
}

void EngineLink::CloseBatch() {
    if (fd_ < 0 || batch_.Count() == 0) return;
    StartWaiting();
    gathered_ += batch_.Bytes();
    batch_.Take(out_);
    ++counters_.showFrames;
    Bounded();
}

void EngineLink::SendBatch() {
    CloseBatch();
    Flush();
}

// Frames wait in the link's own buffer (the engine never waits for the monitor to read), up
// to a bound; past it the monitor counts as gone. What gathered goes first.
bool EngineLink::SendAll(const std::vector<uint8_t>& bytes) {
    CloseBatch();
    if (!Queue(bytes.data(), bytes.size())) return false;
    Flush();
    return fd_ >= 0;
}

bool EngineLink::Queue(const uint8_t* bytes, size_t count) {
    if (fd_ < 0) return false;
    StartWaiting();
    out_.insert(out_.end(), bytes, bytes + count);
    gathered_ += count;
    return Bounded();
}

void EngineLink::StartWaiting() {
    if (outAt_ != out_.size()) {
        // What was written goes once it is the bigger part, so that a monitor that never quite
        // catches up does not keep every byte ever sent.
        if (outAt_ >= out_.size() / 2) {
            out_.erase(out_.begin(), out_.begin() + (std::ptrdiff_t)outAt_);
            outAt_ = 0;
        }
        return;
    }
    out_.clear();
    outAt_ = 0;
    if (greeted_) progress_ = Clock::now(); // the clock runs while something waits
}

bool EngineLink::Bounded() {
    if (out_.size() - outAt_ <= kMaxUnsent) return true;
    Disconnect();
    return false;
}

void EngineLink::Flush() {
    if (fd_ < 0 || !greeted_) return;
    gathered_ = 0; // a socket that took nothing now is tried again after the next run
    while (outAt_ < out_.size()) {
        ptrdiff_t n = WriteSome(fd_, out_.data() + outAt_, out_.size() - outAt_);
        if (n < 0) return Disconnect();
        if (n == 0) return;
        outAt_ += (size_t)n;
        progress_ = written_ = Clock::now();
    }
    out_.clear();
    outAt_ = 0;
}

// A monitor whose hello does not come, or that takes nothing of what waits for it, for
// kStallMs is dropped: the engine runs unmonitored and looks for a monitor again.
bool EngineLink::CheckStall() {
    if (fd_ < 0) return false;
    bool waiting = !greeted_ || outAt_ < out_.size();
    if (waiting && MillisSince(progress_) >= kStallMs) {
        Disconnect();
        return false;
    }
    return true;
}

size_t EngineLink::Unsent() const {
    return out_.size() - outAt_ + batch_.Bytes();
}

bool EngineLink::ReadInto() {
    uint8_t bytes[16384];
    while (fd_ >= 0) {
        ptrdiff_t n = ReadSome(fd_, bytes, sizeof bytes);
        if (n == -1) return true;
        if (n <= 0 || !reader_.Feed(bytes, (size_t)n)) break;
    }
    Disconnect();
    return false;
}

bool EngineLink::Handle(const Frame& frame, uint32_t ticket, uint32_t& verdict) {
    bool hello = frame.type == FrameType::Hello;
    bool ok = hello == !greeted_;
    uint32_t word = 0;
    if (ok) switch (frame.type) {
        case FrameType::Hello:
            ok = greeted_ = ReadHello(frame.body, Role::Monitor);
            if (uint16_t v = HelloVersion(frame.body); !ok && v && v != refusedVersion_) {
                refusedVersion_ = v; // it is looked for again every second: said once
                std::fprintf(stderr, "keldra: %s\n", VersionRefusal("the monitor", v).c_str());
            }
            progress_ = Clock::now();
            if (ok) Flush(); // what waited for it
            break;
        case FrameType::Needs: {
            bool listed = StreamsAsked();
            ok = needsKnown_ = ReadNeeds(frame.body, needs_);
            if (ok && needs_.streams && !listed) ++streamsEpoch_;
            // The places in use go to the front, so that an atom compares with them alone.
            places_ = 0;
            for (size_t i = 0; ok && i < MONITOR_PLACE_COUNT; ++i)
                if (needs_.places[2 * i]) {
                    needs_.places[2 * places_] = needs_.places[2 * i];
                    needs_.places[2 * places_ + 1] = needs_.places[2 * i + 1];
                    ++places_;
                }
            break;
        }
        case FrameType::DebugDone:
            ok = frame.body.empty() && unanswered_ > 0;
            if (ok) --unanswered_;
            break;
        case FrameType::DumpRequest:
            ok = ReadWord(frame.body, word);
            if (ok) AnswerDump(word);
            break;
        case FrameType::Verdict: {
            uint32_t answered = 0;
            ok = ReadVerdict(frame.body, answered, word) && answered != 0;
            if (ok && answered == ticket) {
                verdict = word;
                return true;
            }
            auto sent = std::find(open_.begin(), open_.end(), answered);
            ok = ok && sent != open_.end();
            if (ok) {
                open_.erase(sent);
                if (onVerdict_) onVerdict_(answered, word);
            }
            break;
        }
        default:
            ok = false;
        }
    if (!ok) Disconnect();
    Recheck();
    return false;
}

void EngineLink::HandleAll() {
    Frame frame;
    uint32_t verdict = 0;
    while (fd_ >= 0 && reader_.Next(frame))
        Handle(frame, 0, verdict);
}

uint32_t EngineLink::WaitVerdict(uint32_t ticket) {
    SendBatch();
    for (;;) {
        Frame frame;
        uint32_t verdict = ATOM_VERDICT_RUN;
        while (fd_ >= 0 && reader_.Next(frame))
            if (Handle(frame, ticket, verdict)) return verdict;
        Flush();
        if (!CheckStall()) return ATOM_VERDICT_RUN; // unmonitored from now
        // With everything sent, the wait is the person's: the atom is held until the verdict.
        bool sending = !greeted_ || outAt_ < out_.size();
        pollfd p{fd_, (short)(POLLIN | (greeted_ && sending ? POLLOUT : 0)), 0};
        int wait = sending ? std::max(1, kStallMs - MillisSince(progress_)) : -1;
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            Disconnect();
            return ATOM_VERDICT_RUN;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadInto();
    }
}

void EngineLink::AwaitRoom() {
    if (Crowded()) SendBatch();
    while (fd_ >= 0 && Crowded()) {
        Frame frame;
        uint32_t verdict = ATOM_VERDICT_RUN;
        while (fd_ >= 0 && reader_.Next(frame))
            Handle(frame, 0, verdict);
        Flush();
        if (!CheckStall() || !Crowded()) return;
        pollfd p{fd_, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, std::max(1, kStallMs - MillisSince(progress_))) < 0 && errno != EINTR)
            return Disconnect();
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadInto();
    }
}

void EngineLink::AnswerDump(uint32_t dump) {
    ++counters_.dumps;
    EngineLink* outer = answeringLink;
    answeringLink = this;
    answering_ = dump;
    sendFailed_ = false;
    if (dump_) dump_(&EngineLink::DumpOne);
    answeringLink = outer;
    if (sendFailed_) return;
    std::vector<uint8_t> end;
    AppendWord(end, FrameType::DumpEnd, dump);
    SendAll(end);
}

void EngineLink::DumpOne(const uint8_t* record, const uint8_t* continuation) {
    EngineLink* link = answeringLink;
    if (!link || !record || link->sendFailed_) return;
    std::vector<uint8_t> frame;
    AppendDumpRecord(frame, link->answering_, record, continuation);
    link->sendFailed_ = !link->SendAll(frame);
    if (link->sendFailed_) return;
    ++link->counters_.dumpRecords;
    if (continuation) ++link->counters_.dumpContinued;
}

} // namespace keldra::monitorlink
