// DAP framing: headers are checked before a body is taken, so that a bad length can neither
// make the reader wait for bytes that never come nor take bytes of the next message.
#include "vexlo-dap/wire.h"

#include <cctype>

namespace dap {

namespace {

// The value of Content-Length in a header section, or a problem.
bool ParseHeader(const std::string& header, size_t& length, std::string& problem) {
    bool found = false;
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find("\r\n", at);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(at, end - at);
        at = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            problem = "a header line without ':' (\"" + line.substr(0, 40) + "\")";
            return false;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = (char)std::tolower((unsigned char)c);
        if (name != "content-length") continue; // Content-Type and others are allowed
        std::string value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(" \t");
        size_t last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        if (value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            problem = "Content-Length \"" + value.substr(0, 40) + "\" is not a byte count";
            return false;
        }
        length = std::stoul(value);
        found = true;
    }
    if (!found) {
        problem = "a message header without Content-Length";
        return false;
    }
    return true;
}

} // namespace

void Reader::Feed(const char* bytes, size_t count) {
    buffer_.append(bytes, count);
}

bool Reader::Next(Incoming& out) {
    for (;;) {
        if (skip_) {
            size_t n = std::min(skip_, buffer_.size());
            buffer_.erase(0, n);
            skip_ -= n;
            if (skip_) return false;
        }
        if (!inBody_) {
            size_t end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer_.size() <= kMaxHeader) return false;
                // No header ends in time: drop what came, up to a line end if there is one.
                size_t cut = buffer_.rfind("\r\n");
                buffer_.erase(0, cut == std::string::npos ? buffer_.size() : cut + 2);
                out = Incoming{false, nullptr,
                               "a message header longer than " + std::to_string(kMaxHeader) +
                                   " bytes"};
                return true;
            }
            std::string header = buffer_.substr(0, end);
            buffer_.erase(0, end + 4);
            size_t length = 0;
            std::string problem;
            if (end > kMaxHeader) {
                // Its body, when its length can be read, goes with it: it is no message.
                if (ParseHeader(header, length, problem)) skip_ = length;
                out = Incoming{false, nullptr,
                               "a message header longer than " + std::to_string(kMaxHeader) +
                                   " bytes"};
                return true;
            }
            if (!ParseHeader(header, length, problem)) {
                out = Incoming{false, nullptr, problem};
                return true;
            }
            if (length > kMaxBody) {
                skip_ = length;
                out = Incoming{false, nullptr,
                               "a message of " + std::to_string(length) + " bytes; at most " +
                                   std::to_string(kMaxBody) + " are read"};
                return true;
            }
            body_ = length;
            inBody_ = true;
        }
        if (buffer_.size() < body_) return false;
        std::string body = buffer_.substr(0, body_);
        buffer_.erase(0, body_);
        inBody_ = false;
        nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
        if (message.is_discarded()) {
            out = Incoming{false, nullptr, "the message body is not JSON"};
            return true;
        }
        if (!message.is_object()) {
            out = Incoming{false, nullptr, "the message body is not a JSON object"};
            return true;
        }
        out = Incoming{true, std::move(message), {}};
        return true;
    }
}

std::string Frame(const nlohmann::json& message) {
    std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace dap
