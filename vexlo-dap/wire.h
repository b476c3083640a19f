// The Debug Adapter Protocol's framing: "Content-Length: N\r\n\r\n" and N bytes of JSON, both
// ways. The reader takes bytes as they come and hands out whole messages, or says what was
// wrong with the bytes it had to drop; it never holds more than one header and one body.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace dap {

constexpr size_t kMaxHeader = 1024;   // a header section longer than this is no header
constexpr size_t kMaxBody = 16 << 20; // a body longer than this is refused unread

struct Incoming {
    bool ok = false; // a JSON object came; else `problem` says what was dropped
    nlohmann::json message;
    std::string problem;
};

class Reader {
  public:
    void Feed(const char* bytes, size_t count);
    bool Next(Incoming& out); // false: nothing whole yet

  private:
    std::string buffer_;
    size_t body_ = 0; // length of the body being read (after its header)
    bool inBody_ = false;
    size_t skip_ = 0; // bytes of a refused body still to pass over
};

// One message as it goes out, framed.
std::string Frame(const nlohmann::json& message);

} // namespace dap
