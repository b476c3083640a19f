// The editor's side of the adapter: a bounded queue in front of a non-blocking descriptor.
#include "vexlo-dap/outbox.h"

#include "vexlo-dap/wire.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using nlohmann::json;

namespace dap {

std::string DroppedText(size_t count) {
    return "vexlo-dap: " + std::to_string(count) +
           (count == 1 ? " output event (a trace line or debug text) was"
                       : " output events (trace lines and debug texts) were") +
           " dropped here while the editor was not reading\n";
}

Outbox::Outbox(int fd, size_t maxOutput, size_t maxKept)
    : fd_(fd), maxOutput_(maxOutput), maxKept_(maxKept) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

std::string Outbox::Numbered(json& message, int seq) {
    message["seq"] = seq;
    return Frame(message);
}

// Dropped messages take no number: the editor sees no gap in them.
void Outbox::Push(std::string bytes, Kind kind) {
    ++seq_;
    (kind == Kind::Output ? output_ : kept_) += bytes.size();
    queue_.push_back(Pending{std::move(bytes), 0, kind});
}

std::string Outbox::Notice() const {
    json notice = {{"type", "event"},
                   {"event", "output"},
                   {"body", {{"category", "console"}, {"output", DroppedText(dropped_)}}}};
    return Numbered(notice, seq_ + 1);
}

bool Outbox::Put(json message, Kind kind) {
    if (kind == Kind::Kept) {
        // The count of the texts that went stands before it, where they went; it is kept too.
        if (dropped_) {
            std::string said = Notice();
            if (kept_ + said.size() > maxKept_) return false;
            Push(std::move(said), Kind::Kept);
            dropped_ = 0;
        }
        std::string bytes = Numbered(message, seq_ + 1);
        if (kept_ + bytes.size() > maxKept_) return false;
        Push(std::move(bytes), kind);
        return Flush();
    }
    // A flood of texts while the editor does not read costs a compare each, nothing more.
    if (output_ + (dropped_ ? kNoticeRoom : 0) >= maxOutput_) {
        ++dropped_;
        return !gone_;
    }
    // After a gap, its count goes with the next text that fits beside it.
    std::string said = dropped_ ? Notice() : std::string();
    std::string bytes = Numbered(message, seq_ + 1 + (dropped_ ? 1 : 0));
    if (output_ + said.size() + bytes.size() > maxOutput_) {
        ++dropped_;
        return !gone_;
    }
    if (dropped_) Push(std::move(said), Kind::Output);
    dropped_ = 0;
    Push(std::move(bytes), kind);
    return Flush();
}

bool Outbox::Flush() {
    while (!gone_) {
        while (!queue_.empty()) {
            Pending& front = queue_.front();
            ssize_t n = write(fd_, front.bytes.data() + front.at, front.bytes.size() - front.at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true; // not reading
            if (n <= 0) {
                gone_ = true;
                return false;
            }
            front.at += (size_t)n;
            (front.kind == Kind::Output ? output_ : kept_) -= (size_t)n;
            if (front.at == front.bytes.size()) queue_.pop_front();
        }
        // All taken: the editor hears how many texts went now, not at the next one.
        if (!dropped_) return true;
        Push(Notice(), Kind::Output);
        dropped_ = 0;
    }
    return false;
}

} // namespace dap
