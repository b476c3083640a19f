// What goes to the editor, without ever waiting for it: messages are numbered, framed and
// queued, and written as far as the editor's end takes them now (the descriptor is made
// non-blocking). An editor that stops reading must not stall the adapter, and with it the
// engines it answers, so the queue is bounded:
// - texts to show (output events: trace lines, debug texts) past their bound are dropped and
//   counted, and an output event says how many went, where they went: before the next text
//   that fits once the editor reads again, or before the next message of the other kind;
// - everything else (responses, stopped, thread, exited, terminated, ...) is never dropped; past
//   its larger bound the session cannot go on, and Put says so.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <string>

namespace dap {

constexpr size_t kMaxQueuedOutput = 1 << 20;    // bytes of output events waiting for the editor
constexpr size_t kMaxQueuedMessages = 16 << 20; // bytes of all other messages waiting for it

class Outbox {
  public:
    enum class Kind { Output, Kept };
    explicit Outbox(int fd, size_t maxOutput = kMaxQueuedOutput,
                    size_t maxKept = kMaxQueuedMessages);

    // Numbers the message (its seq), queues it and writes what the editor takes. False when a
    // message that must not be dropped does not fit: the session has to end.
    bool Put(nlohmann::json message, Kind kind);
    // Writes what the editor takes now. False when its end is gone (a write failed).
    bool Flush();
    bool Empty() const { return queue_.empty(); }
    bool Gone() const { return gone_; }
    size_t Waiting() const { return output_ + kept_; } // bytes queued and not written
    size_t Dropped() const { return dropped_; }        // output events dropped, not told yet
    int Seq() const { return seq_; }
    int Fd() const { return fd_; }

  private:
    struct Pending {
        std::string bytes;
        size_t at = 0; // written so far
        Kind kind;
    };
    static constexpr size_t kNoticeRoom = 256; // the dropped ones' notice, framed, fits in this
    static std::string Numbered(nlohmann::json& message, int seq); // framed with its seq
    void Push(std::string bytes, Kind kind);
    // The output event that tells the count of dropped texts, framed with the next number.
    std::string Notice() const;

    int fd_;
    size_t maxOutput_, maxKept_;
    std::deque<Pending> queue_;
    size_t output_ = 0, kept_ = 0; // unwritten bytes of each kind
    size_t dropped_ = 0;
    int seq_ = 0;
    bool gone_ = false;
};

// The body of the notice that tells how many output events were dropped.
std::string DroppedText(size_t count);

} // namespace dap
