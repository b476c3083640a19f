// The adapter: requests of the editor, the monitor's callbacks, and the stop that joins them.
// One promise: nothing waits but the message loop. A stop is a nested loop inside the atom
// callback, like vexlo's single-step wait, that ends when the editor says how to go on.
#include "vexlo-dap/adapter.h"

#include "atoms/atoms.h"
#include "keldra/encoding.h"
#include "keldra/monitor.h"
#include "vexlo-dap/launch.h"
#include "vexlo-dap/lines.h"
#include "vexlo-dap/outbox.h"
#include "vexlo-dap/wire.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <poll.h>
#include <unistd.h>

using nlohmann::json;

namespace dap {

// The 16 MiB here is plain text, while Send reports kMaxQueuedMessages itself, so a change of that
// constant has to be repeated here by hand.
const char kUsage[] =
    "Usage: vexlo-dap [--port N]\n"
    "A Debug Adapter Protocol server for keldra's atom streams: an editor (VS Code, nvim-dap,\n"
    "...) starts it and talks to it over standard input and output; it is the monitor of the\n"
    "kessa engines it launches or attaches to, with breakpoints on lines of .atoms sources.\n"
    "  --port N    serve one connection on 127.0.0.1:N instead of standard input and output\n"
    "  -h, --help  show this text;  --version  show the version\n"
    "Exit status: 0 after the editor disconnects; 1 when the port cannot be served, or when the\n"
    "editor leaves more than 16 MiB of responses and events unread; 2 for a wrong command line.\n";

namespace {

// ---- Limits.
constexpr size_t kMaxThreads = 4096;  // streams remembered; the oldest ended go first
constexpr size_t kMaxListing = 4096;  // atoms kept per stream for its listing
// References count up from here and so are never 0, which the protocol reserves for a variable
// without children.
constexpr int kFirstVariables = 1000; // variable references start here
constexpr UINT kChildTimer = 1;       // looks for a launched kessa that has ended
constexpr UINT kChildCheckMs = 200;
constexpr UINT kFlushTimer = 2; // offers the outbox to an editor that was not reading
constexpr UINT kFlushEveryMs = 10;
constexpr int kDrainAtExitMs = 5000; // for the last responses, once the engines are let go
// Taken with kEndWaitMs: 60 turns of 50 ms give kessa at most about 3 seconds to end before
// AdapterRun returns anyway.
constexpr int kEndWaitTurns = 60;    // at the adapter's exit, 60 x 50 ms for kessa to end
constexpr int kEndWaitMs = 50;
// TellNeeds sizes its pair array with a literal 16, and the refusal in SetFunctionBreakpoints
// spells the number out too: the three have to change together.
constexpr size_t kMaxFunctionBreakpoints = 16; // the engine's breakpoint pairs
constexpr size_t kMaxLineBreakpoints = MONITOR_PLACE_COUNT;

// ---- State.

struct Condition {
    std::string operand; // "A" to "D", "lValue", "arg"
    std::string op;      // == != < <= > >=
    // Chooses which of the next two fields counts. A quoted value sets it and fills `value`;
    // otherwise `number` is compared and `value` stays empty.
    bool text = false;
    long long number = 0;
    std::string value;
};

// Made by SetBreakpoints and stored only when an atom was found for it. `stream` is the
// fingerprint of a stream in a line table and `offset` the atom's place in that stream's bytes, so
// a hit is a plain comparison with the record's sourceStream and sourceOffset.
struct LineBreakpoint {
    int id = 0;
    uint32_t stream = 0, offset = 0;
    std::optional<Condition> condition;
};

// `pair` packs the protocol into the low 16 bits and the atom number into the high 16: protocol 2
// with atom 3 is 0x00030002. NameVisitor and BreakpointHit have to build it the same way.
struct FunctionBreakpoint {
    int id = 0;
    uint32_t pair = 0;
    std::optional<Condition> condition;
};

// One stream of one engine, as the editor sees it. `id` is the adapter's own number, since stream
// ids can repeat between engines. The map that holds these keeps an element at its address while
// others are added, and Stop::thread relies on that.
struct Thread {
    int id = 0;
    uint32_t engine = 0, engineProcess = 0, streamId = 0, fingerprint = 0;
    bool ended = false;
    bool killPending = false; // terminateThreads on a stream that was not stopped
    bool killed = false;      // killed: its end record must come over (the engine asks for it)
    // Stays 0 until StackTrace first has to show the stream without a source line; from then on
    // the same reference names this listing for as long as the thread is remembered.
    int listingReference = 0;
    std::deque<std::string> listing; // the atoms seen of it, decoded, oldest first
    size_t dropped = 0;              // lines cut from the listing's front
};

// How the next atoms stop, after the last way on the editor chose (vexlo's Step, Go, Trace).
enum class Mode { Run, Step, Trace };

// Lives on the stack of the AtomCallback call that holds the atom. Handlers reach it through
// State::stop, which is null outside that call, so neither it nor its `record` may be kept for
// later.
struct Stop {
    const AtomRecord* record = nullptr;
    Thread* thread = nullptr;
    std::optional<uint32_t> verdict; // set by the request that ends the stop
    std::string line;                // the atom line
};

// All that a session knows, shared by the request handlers, the timers and the atom callback.
// AdapterReset replaces it whole and carries over just `window` and `in`, so a new field starts
// afresh with each session unless it is copied there as well.
struct State {
    int in = 0;
    Reader reader;
    std::optional<Outbox> outbox; // the editor's side
    // Keeps Send from setting the timer again for each message, and tells AdapterReset that there
    // is a timer to kill.
    bool flushing = false;        // the flush timer runs
    bool overflowed = false;      // ended: the editor left too much unread
    bool initialized = false;
    // Set once KeldraRegisterMonitor has succeeded. TellNeeds does nothing before that, so
    // breakpoints may be changed earlier: Become tells the engines about them when it has
    // registered.
    bool monitoring = false;
    bool trace = false;
    bool ending = false;
    Mode mode = Mode::Run;
    // Has a meaning just while `mode` is Step; Resume sets it for the other modes too, where it is
    // not looked at.
    int modeThread = 0;   // Step: the stream it follows
    int pauseThread = -1; // pause: 0 any stream, else that one; -1 none asked
    Stop* stop = nullptr; // the stop being waited in
    std::vector<LineTable> tables;
    std::map<std::string, std::vector<LineBreakpoint>> lineBreakpoints; // by source path
    std::vector<FunctionBreakpoint> functionBreakpoints;
    int nextBreakpoint = 1;
    std::map<uint64_t, Thread> threads; // by engine << 32 | stream id
    int nextThread = 1;
    int nextReference = 1;         // listings' source references
    std::map<int, json> variables; // reference -> its variables, for the stop that is open
    // Goes on counting from one stop to the next, so that a reference the editor kept from an
    // earlier stop is not found, instead of showing another stop's values.
    int nextVariables = kFirstVariables;
    Child child;
    std::optional<LaunchSettings> pendingLaunch; // started at configurationDone
    HWND window = 0;
};

State& S() {
    static State state;
    return state;
}

// ---- Sending.

// The session ends as when the editor goes: the loop ends, engines held in a stop run on.
void EndSession() {
    // Both parts are needed: the flag is what the loops of Wait, Take and AdapterRun test, and the
    // quit message wakes a GetMessage that would otherwise go on waiting for input.
    S().ending = true;
    PostQuitMessage(0);
}

// Nothing waits for the editor: what it does not take now waits in the outbox, and the flush
// timer offers it again.
void Send(json message, Outbox::Kind kind = Outbox::Kind::Kept) {
    State& s = S();
    // Without an outbox (before AdapterStart) or with an editor that has gone, messages are
    // dropped silently, so callers need not ask first.
    if (!s.outbox || s.outbox->Gone()) return;
    // A failed Put has two causes, told apart by Gone(): either the editor has closed its end,
    // which ends the session quietly, or too much is waiting, which is reported and makes the exit
    // status 1.
    if (!s.outbox->Put(std::move(message), kind)) {
        if (!s.outbox->Gone()) {
            std::fprintf(stderr,
                         "vexlo-dap: the editor has not read its responses and events (%zu bytes "
                         "wait, at most %zu are kept): the session ends\n",
                         s.outbox->Waiting(), kMaxQueuedMessages);
            s.overflowed = true;
        }
        return EndSession(); // an editor that is gone: nobody left to serve
    }
    // When SetTimer fails it returns 0 and `flushing` stays false, so the next Send that leaves
    // something waiting tries again.
    if (!s.outbox->Empty() && !s.flushing && s.window)
        s.flushing = SetTimer(s.window, kFlushTimer, kFlushEveryMs, nullptr) != 0;
}

void FlushOutbox() {
    State& s = S();
    if (!s.outbox->Flush()) return EndSession();
    // The timer runs just as long as something waits; a later Send starts it again.
    if (s.outbox->Empty() && s.flushing) {
        KillTimer(s.window, kFlushTimer);
        s.flushing = false;
    }
}

void Event(const std::string& name, json body = json::object()) {
    Send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

// value() throws when a field is there with another type. Handle has already checked that `seq`
// fits an int and that `command` is a text, so that cannot happen for a request that reached a
// handler.
void Respond(const json& request, json body = json::object()) {
    Send({{"type", "response"},
          {"request_seq", request.value("seq", 0)},
          {"success", true},
          {"command", request.value("command", std::string())},
          {"body", std::move(body)}});
}

// Takes the seq and the command by themselves, not the request, because Handle and Take also have
// to answer messages in which these are missing or unusable; they then pass 0 and an empty name.
void Fail(int requestSeq, const std::string& command, const std::string& message) {
    Send({{"type", "response"},
          {"request_seq", requestSeq},
          {"success", false},
          {"command", command},
          {"message", message},
          {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

// Trace lines and debug texts may be dropped when the editor falls behind (it is told how
// many); the adapter's own notes are kept.
void Output(const std::string& category, const std::string& text) {
    Send({{"type", "event"},
          {"event", "output"},
          {"body", {{"category", category}, {"output", text}}}},
         category == "important" ? Outbox::Kind::Kept : Outbox::Kind::Output);
}

// A request whose arguments are not what the protocol says: the message names the field.
struct BadArguments {
    // An empty text means that the request has been answered already, and Handle then sends
    // nothing more. Become uses this to leave Launch or Attach after its own Fail.
    std::string message;
};

// Returns a reference into `request`, or to one static empty object when there are no arguments,
// so the result stays valid while the request does. Anything else than an object, null included,
// is refused.
const json& Arguments(const json& request) {
    static const json kNone = json::object();
    auto it = request.find("arguments");
    if (it == request.end()) return kNone;
    if (!it->is_object()) throw BadArguments{"its arguments are not an object"};
    return *it;
}

// Reads one argument and checks its kind. A field that is null counts as absent: it gives the
// fallback, or an error when it is required. Whole numbers must lie from 0 to 2147483647, so a
// line of -1 is refused here and handlers need no check for negative ids.
template <typename T>
T Field(const json& object, const char* name, T fallback, bool required = false) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        if (required) throw BadArguments{std::string("the argument '") + name + "' is missing"};
        return fallback;
    }
    bool fits;
    // bool has to be tested first, because is_integral_v<bool> is true as well: in the other order
    // a JSON `true` would be refused for a bool field. The message below keeps the same order.
    if constexpr (std::is_same_v<T, bool>)
        fits = it->is_boolean();
    else if constexpr (std::is_integral_v<T>)
        fits = it->is_number_integer() && it->template get<long long>() >= 0 &&
               it->template get<long long>() <= INT_MAX;
    else
        fits = it->is_string();
    if (!fits)
        throw BadArguments{std::string("the argument '") + name + "' must be " +
                           (std::is_same_v<T, bool> ? "true or false"
                            : std::is_integral_v<T> ? "a whole number from 0"
                                                    : "a text")};
    return it->template get<T>();
}

// ---- Atoms as lines.

std::string AtomLine(const AtomRecord& r) {
    const char* line = AtomFormatLine(r.protocol, r.atom, r.argument, r.argumentLength, nullptr);
    std::string text = line ? line : "";
    // Line ends are cut here because the users add their own: the trace output and the listing
    // each put one "\n" after the line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Cuts leading spaces only; callers that must lose the trailing ones do so themselves. A text of
// nothing but spaces comes back unchanged, since there is no first other character to cut at.
std::string Trimmed(std::string text) {
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

// Two digits a byte with single spaces between: the bytes 0x12 0x34 become "12 34", and no bytes
// give an empty text.
std::string Hex(const uint8_t* data, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i) out += ' ';
        out += HexDigit(data[i] >> 4);
        out += HexDigit(data[i] & 15);
    }
    return out;
}

// ---- Line tables and places.

const LineStream* StreamOf(uint32_t fingerprint, const LineTable** table = nullptr) {
    // The first table that has the fingerprint wins. The pointers handed out lead into
    // State::tables and are void once Become clears or extends that list, so they are used within
    // one request and not kept.
    for (const LineTable& t : S().tables)
        for (const LineStream& s : t.streams)
            if (s.fingerprint == fingerprint) {
                if (table) *table = &t;
                return &s;
            }
    return nullptr;
}

// A binary search, so the stream's atoms have to be in ascending order of offset. Only an exact
// start counts: with atoms at 0 and 8, offset 4 finds the one at 8 and the last test turns that
// into null.
const LineAtom* AtomAt(const LineStream& s, uint32_t offset) {
    auto it = std::lower_bound(s.atoms.begin(), s.atoms.end(), offset,
                               [](const LineAtom& a, uint32_t o) { return a.offset < o; });
    return it != s.atoms.end() && it->offset == offset ? &*it : nullptr;
}

// Table sources and the editor's paths both pass through here, so that one file reached by a link
// or by ".." compares equal as text. A path that cannot be resolved, such as a file that is not
// there, stays as given.
std::string SameFile(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real ? real : path;
    std::free(real);
    return out;
}

// ---- What the engines are told.

void TellNeeds() {
    // Works out everything anew from State, so it has to be called after each change of
    // breakpoints, mode, pause, stop or kill marks; without the call the engines would go on with
    // the old needs.
    State& s = S();
    if (!s.monitoring) return;
    uint32_t places[2 * MONITOR_PLACE_COUNT] = {};
    size_t n = 0;
    for (const auto& [path, list] : s.lineBreakpoints)
        for (const LineBreakpoint& b : list)
            if (b.stream && n < MONITOR_PLACE_COUNT) {
                // Each place takes two slots, the stream and then the offset: place 3 is in slots
                // 6 and 7. Slots that are not used stay 0.
                places[2 * n] = b.stream;
                places[2 * n + 1] = b.offset;
                ++n;
            }
    uint32_t pairs[16] = {};
    // The engine takes a full set of 16, so spare slots repeat the last breakpoint: with two of
    // them, slot 0 has the first and slots 1 to 15 the second. With none, all are 0, and the
    // subtraction of 1 from an empty size is never reached.
    for (size_t i = 0; i < 16; ++i)
        pairs[i] = s.functionBreakpoints.empty()
                       ? 0
                       : s.functionBreakpoints[std::min(i, s.functionBreakpoints.size() - 1)].pair;
    bool anyBreakpoint = n || !s.functionBreakpoints.empty();
    // True when the next atom may matter whatever it is: a stop is open, a step, trace or pause is
    // waiting for its atom, or a kill is under way. A killed stream counts until its end record
    // has come, so the loop below looks at the threads too.
    bool open = s.stop || s.mode != Mode::Run || s.pauseThread >= 0;
    for (const auto& [key, t] : s.threads)
        open = open || t.killPending || (t.killed && !t.ended);
    KeldraMonitorStreams(1); // every stream is a thread, listed whether or not it stops
    KeldraMonitorPlaces(places, s.functionBreakpoints.empty() ? 1 : 0);
    KeldraMonitorNeeds(s.trace, anyBreakpoint || open, open, pairs);
}

// ---- Threads.

std::string ThreadName(const Thread& t) {
    std::string name =
        "pid " + std::to_string(t.engineProcess) + " stream " + std::to_string(t.streamId);
    const LineTable* table = nullptr;
    // The bracketed part appears only for a stream whose fingerprint is in a loaded line table;
    // the others go by process and stream id alone.
    if (const LineStream* ls = StreamOf(t.fingerprint, &table))
        name += " (" + ls->token + " " + std::to_string(ls->id) + " of " + table->source + ")";
    return name;
}

// Finds the thread of a record or makes one, telling the editor of the start. The stream id may be
// used again after an end: an ended thread is returned just for another end record, while any
// other record replaces it by a new thread with a new id.
Thread& ThreadOf(const AtomRecord& r) {
    State& s = S();
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32. Engine 2
    // with stream 5 gives 0x0000000200000005, so equal stream ids in different engines stay apart.
    uint64_t key = (uint64_t)r.engine << 32 | r.streamId;
    auto it = s.threads.find(key);
    if (it != s.threads.end() && !(it->second.ended && r.eventKind != ATOM_EVENT_STREAM_END))
        return it->second;
    if (it != s.threads.end()) s.threads.erase(it); // a new stream of the same id
    if (s.threads.size() >= kMaxThreads)
        for (auto old = s.threads.begin(); old != s.threads.end(); ++old)
            if (old->second.ended) {
                s.threads.erase(old);
                break;
            }
    Thread t;
    t.id = s.nextThread++;
    t.engine = r.engine;
    t.engineProcess = r.engineProcess;
    t.streamId = r.streamId;
    t.fingerprint = r.sourceStream;
    Thread& added = s.threads[key] = std::move(t);
    // Even a stream first heard of at its end starts before it exits: the editor is never told
    // of an end without its start.
    Event("thread", {{"reason", "started"}, {"threadId", added.id}});
    return added;
}

// Finds ended threads too, as long as they are remembered; a caller that needs a running one has
// to look at `ended`.
Thread* ThreadById(int id) {
    for (auto& [key, t] : S().threads)
        if (t.id == id) return &t;
    return nullptr;
}

// ---- Conditions: a register, lValue or the argument against a number or a text.

bool ParseCondition(const std::string& text, Condition& c, std::string& error) {
    // The two-character operators come first. With "<" ahead of "<=", the condition A<=5 would be
    // split into A, < and =5, and =5 is no number.
    static const char* kOps[] = {"==", "!=", "<=", ">=", "<", ">"};
    size_t at = std::string::npos;
    for (const char* op : kOps)
        if ((at = text.find(op)) != std::string::npos) {
            c.op = op;
            break;
        }
    // Set before the first check so that each way out with false has its reason. It is also set
    // when the condition is good, so callers must go by the result and not by the text.
    error = "a condition is REGISTER OP VALUE: A to D, lValue or arg, then == != < <= > >=, "
            "then a number or a \"text\"";
    if (at == std::string::npos) return false;
    c.operand = Trimmed(text.substr(0, at));
    while (!c.operand.empty() && c.operand.back() == ' ')
        c.operand.pop_back();
    std::string value = Trimmed(text.substr(at + c.op.size()));
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    bool known = c.operand == "lValue" || c.operand == "arg" ||
                 (c.operand.size() == 1 && c.operand[0] >= 'A' && c.operand[0] <= 'D');
    if (!known || value.empty()) return false;
    // The size test keeps a single quote mark from counting as both the opening and the closing
    // one. Two marks with nothing between them are a valid empty text.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        c.text = true;
        c.value = value.substr(1, value.size() - 2);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the prefixes of C: 0x10 is 16 and 010 is 8. The tests after it refuse rests
    // such as the x of 5x, and numbers too large for long long, which set errno; errno is
    // therefore cleared first.
    c.number = std::strtoll(value.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

// Fetches the operand both as number and as text, compares in the form the condition was written
// in, and brings the result down to below, equal or above zero, from which the six operators are
// read.
bool Holds(const Condition& c, const AtomRecord& r) {
    long long number = 0;
    std::string text;
    if (c.operand == "lValue") {
        number = r.lValue;
        text = std::to_string(r.lValue);
    } else if (c.operand == "arg") {
        text.assign(reinterpret_cast<const char*>(r.argument), (size_t)r.argumentLength);
        number = (long long)keldra::ReadNumber(r.argument, (size_t)r.argumentLength);
    } else {
        int i = c.operand[0] - 'A';
        // This holds for != as well: a condition on an unused register is false whatever the
        // operator, so the breakpoint does not stop there.
        if (i >= r.registerCount) return false; // a register the stream has not used
        number = r.registerNumber[i];
        text = r.registerText[i];
    }
    // For a register of 3 and the condition A<5 this gives -1, so <, <= and != hold. Texts are
    // compared character by character, which puts "10" before "9": sizes have to be compared
    // without quotes.
    int order = c.text ? text.compare(c.value) : (number < c.number ? -1 : number > c.number);
    if (c.op == "==") return order == 0;
    if (c.op == "!=") return order != 0;
    if (c.op == "<") return order < 0;
    if (c.op == "<=") return order <= 0;
    if (c.op == ">") return order > 0;
    // What is left is >=, as ParseCondition sets no operator outside its list.
    return order >= 0;
}

// ---- Variables of the open stop.

int AddVariables(json list) {
    int reference = S().nextVariables++;
    S().variables[reference] = std::move(list);
    return reference;
}

json Variable(const std::string& name, const std::string& value, int reference = 0) {
    return {{"name", name}, {"value", value}, {"variablesReference", reference}};
}

// Returns the one-line value and, through `reference`, a new entry with its number, text and data
// for the editor to unfold. A register of 5 with the text 5 shows as 5 "5". The entry is made for
// an unused register too, with 0 and empty texts.
json RegisterValue(const AtomRecord& r, int i, int& reference) {
    bool used = i < r.registerCount;
    std::string text = used ? r.registerText[i] : "";
    std::string data = used ? Hex(r.registerData[i], r.registerDataLength[i]) : "";
    json fields = json::array({Variable("number", std::to_string(used ? r.registerNumber[i] : 0)),
                               Variable("text", "\"" + text + "\""), Variable("data", data)});
    reference = AddVariables(fields);
    return used ? std::to_string(r.registerNumber[i]) + " \"" + text + "\""
                : std::string("(not used)");
}

// ---- The atom callback, read top to bottom as the decision it makes.

uint32_t Wait(Stop& stop);

void RememberLine(Thread& t, const std::string& line) {
    // Added first and cut afterwards: the 4097th atom pushes out the oldest line, `dropped`
    // becomes 1 and the listing stays at 4096 lines.
    t.listing.push_back(line);
    if (t.listing.size() > kMaxListing) {
        t.listing.pop_front();
        ++t.dropped;
    }
}

const char* BreakpointHit(const AtomRecord& r, std::vector<int>& ids) {
    State& s = S();
    // The search goes on after a hit, because the editor is told the id of each breakpoint that
    // holds for this atom, not just the first.
    for (const auto& [path, list] : s.lineBreakpoints)
        for (const LineBreakpoint& b : list)
            if (b.stream == r.sourceStream && b.offset == r.sourceOffset &&
                (!b.condition || Holds(*b.condition, r)))
                ids.push_back(b.id);
    uint32_t pair = (uint32_t)r.protocol | (uint32_t)r.atom << 16;
    bool functionHit = false;
    for (const FunctionBreakpoint& b : s.functionBreakpoints)
        if (b.pair == pair && (!b.condition || Holds(*b.condition, r))) {
            ids.push_back(b.id);
            functionHit = ids.size() == 1;
        }
    if (ids.empty()) return nullptr;
    return functionHit ? "function breakpoint" : "breakpoint";
}

// The order of the tests is the rule: an end or an atom that has run already is never held, a
// pending kill goes before an open stop, and a pause before a step before a breakpoint. While one
// call waits in a stop, further records enter here again from the nested loop, so State may have
// changed when Wait returns.
uint32_t AtomCallback(const AtomRecord* record) {
    State& s = S();
    const AtomRecord& r = *record;
    Thread& thread = ThreadOf(r);
    if (r.eventKind == ATOM_EVENT_LIVE) return ATOM_VERDICT_RUN; // a waiting stream: listed now
    std::string line = AtomLine(r);
    if (s.trace) Output("stdout", line + "\n");

    if (r.eventKind == ATOM_EVENT_STREAM_END) {
        // ThreadOf gives back the same ended thread for a repeated end record, so this test keeps
        // the editor from hearing of one end twice.
        if (!thread.ended) Event("thread", {{"reason", "exited"}, {"threadId", thread.id}});
        thread.ended = true;
        // The engine went away while its atom was held: the stop ends with it, as vexlo's
        // dialog closes at the end of the stepped stream.
        if (s.stop && s.stop->thread == &thread) s.stop->verdict = ATOM_VERDICT_RUN;
        thread.killPending = false;
        // A step whose stream has gone would find no further atom, and the mode would keep
        // TellNeeds asking for all of them.
        if (s.mode == Mode::Step && s.modeThread == thread.id) s.mode = Mode::Run;
        TellNeeds();
        return ATOM_VERDICT_RUN;
    }
    RememberLine(thread, line);
    if (r.eventKind == ATOM_EVENT_RAN) return ATOM_VERDICT_RUN; // listed only, never held
    if (thread.killPending) {
        // The mark passes from pending to killed, so the verdict is given once, while TellNeeds
        // still counts the stream until its end record arrives.
        thread.killPending = false;
        thread.killed = true;
        TellNeeds();
        return ATOM_VERDICT_KILL;
    }
    // One stop at a time: atoms that come while the editor looks at one run on.
    if (s.stop) return ATOM_VERDICT_RUN;

    std::string reason;
    std::vector<int> hits;
    // Thread ids start at 1, so the idle value -1 matches no stream. The request is used up by the
    // first atom it fits and does not stop a second one.
    if (s.pauseThread == 0 || s.pauseThread == thread.id) {
        reason = "pause";
        s.pauseThread = -1;
    } else if (s.mode == Mode::Trace || (s.mode == Mode::Step && s.modeThread == thread.id)) {
        reason = "step";
    } else if (const char* kind = BreakpointHit(r, hits)) {
        reason = kind;
    } else {
        // Breakpoints are looked up only when neither a pause nor a step applies, so those stops
        // carry no hitBreakpointIds even if a breakpoint stands on the same atom.
        return ATOM_VERDICT_RUN;
    }

    Stop stop;
    stop.record = record;
    stop.thread = &thread;
    stop.line = line;
    s.stop = &stop;
    // The step or trace that led here is over. The request that ends the stop sets the next mode;
    // if something else ends it, such as the end of the stream, atoms run freely again.
    s.mode = Mode::Run;
    TellNeeds(); // every atom waits while the stop is open
    json body = {{"reason", reason}, {"threadId", thread.id},      {"description", Trimmed(line)},
                 {"text", line},     {"allThreadsStopped", false}, {"preserveFocusHint", false}};
    if (!hits.empty()) body["hitBreakpointIds"] = hits;
    Event("stopped", body);
    uint32_t verdict = Wait(stop);
    // This has to come before TellNeeds, which counts an open stop as a need for all atoms, and
    // before the return, since `stop` is a local that ceases to exist with it.
    s.stop = nullptr;
    s.variables.clear();
    TellNeeds();
    return verdict;
}

uint16_t DebugCallback(uint16_t, const char* text) {
    Output("console", text);
    return 1;
}

const CallbackTable kCallbacks = {DebugCallback, nullptr, AtomCallback};

// The nested loop of a stop: every message goes on (the editor's requests among them) until
// one of them sets the verdict, the editor goes, or the program is told to quit.
uint32_t Wait(Stop& stop) {
    MSG msg;
    while (!stop.verdict && !S().ending) {
        int got = GetMessage(&msg, 0, 0, 0);
        // GetMessage gives 0 for a quit message and -1 for an error. The quit message has been
        // taken out of the queue here, so without the flag and a new one AdapterRun would not
        // learn of it.
        if (got <= 0) {
            S().ending = true;
            PostQuitMessage(0); // for the outer loop
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // A loop left without a verdict, because the session ends, lets the held atom run, so that the
    // engine is released.
    return stop.verdict.value_or(ATOM_VERDICT_RUN);
}

// ---- Requests.

using Handler = void (*)(const json& request, const json& args);

// The part that launch and attach share: take the settings, load the line tables, register as the
// monitor and tell the engines the needs. It answers the request only on failure; on success the
// caller responds.
void Become(const json& request, const json& args) {
    State& s = S();
    s.trace = Field<bool>(args, "trace", false);
    s.tables.clear();
    std::vector<std::string> files;
    if (auto it = args.find("lineTables"); it != args.end()) {
        if (!it->is_array())
            throw BadArguments{"the argument 'lineTables' must be a list of files"};
        for (const json& f : *it) {
            if (!f.is_string())
                throw BadArguments{"the argument 'lineTables' must be a list of files"};
            files.push_back(f.get<std::string>());
        }
    }
    std::string scenario = Field<std::string>(args, "scenario", "");
    // The scenario serves as its own line table file when `lineTables` names none; a list that is
    // given replaces it and is not added to.
    if (!scenario.empty() && files.empty()) files.push_back(scenario);
    for (const std::string& f : files) {
        LineTable table;
        std::string error;
        // A table that cannot be loaded costs only the source lines: the session goes on, and the
        // atoms of its streams are shown from the decoded listing.
        if (!LoadLineTable(f, table, error)) {
            Output("important", "vexlo-dap: " + error + "; its atoms have no source lines\n");
            continue;
        }
        if (table.sourceChanged)
            Output("important", "vexlo-dap: " + table.source +
                                    " has changed since it was assembled into " + f +
                                    ": breakpoints on its lines wait for atomasm --lines\n");
        // SetBreakpoints finds the table by comparing this path with the editor's, which goes
        // through SameFile as well.
        table.source = SameFile(table.source);
        s.tables.push_back(std::move(table));
    }
    if (!s.monitoring) {
        if (!KeldraRegisterMonitor(&kCallbacks)) {
            // Answered here because the failure is not one of the arguments. The throw that
            // follows takes control past the Respond in Launch or Attach; a plain return would
            // send a second answer to the same request.
            Fail(request.value("seq", 0), request.value("command", ""),
                 std::string("cannot become the monitor: ") + KeldraMonitorError());
            throw BadArguments{""}; // answered
        }
        s.monitoring = true;
    }
    TellNeeds();
}

void Initialize(const json& request, const json&) {
    S().initialized = true;
    Respond(request, {{"supportsConfigurationDoneRequest", true},
                      {"supportsFunctionBreakpoints", true},
                      {"supportsConditionalBreakpoints", true},
                      {"supportsTerminateThreadsRequest", true},
                      {"supportsTerminateRequest", true},
                      {"supportTerminateDebuggee", true},
                      {"supportsEvaluateForHovers", false},
                      {"supportsStepBack", false},
                      {"supportsSetVariable", false},
                      {"supportsRestartRequest", false},
                      {"supportsLoadedSourcesRequest", false},
                      {"exceptionBreakpointFilters", json::array()}});
}

void Attach(const json& request, const json& args) {
    Become(request, args);
    // The answer goes first and the event after it: "initialized" is the sign for the editor to
    // send its breakpoints, and by then Become has loaded the tables they are looked up in.
    Respond(request);
    Event("initialized");
}

void Launch(const json& request, const json& args) {
    LaunchSettings settings;
    settings.scenario = Field<std::string>(args, "scenario", "");
    settings.replay = Field<std::string>(args, "replay", "");
    settings.program = Field<std::string>(args, "kessa", "");
    if (auto it = args.find("settings"); it != args.end()) {
        if (!it->is_object()) throw BadArguments{"the argument 'settings' must be an object"};
        for (const auto& [key, value] : it->items()) {
            // Settings are passed on as text, so a number 5 becomes "5". True, false, fractions,
            // lists and null are refused by name of the key.
            if (value.is_string())
                settings.keys.emplace_back(key, value.get<std::string>());
            else if (value.is_number_integer())
                settings.keys.emplace_back(key, std::to_string(value.get<long long>()));
            else
                throw BadArguments{"the setting '" + key + "' must be a text or a whole number"};
        }
    }
    std::string error;
    // Checked before Become, so that a launch with unusable settings does not touch the loaded
    // tables or register the monitor.
    if (!CheckSettings(settings, error)) throw BadArguments{error};
    Become(request, args);
    // kessa starts once the breakpoints are set (configurationDone), so that its first
    // streams meet them.
    S().pendingLaunch = settings;
    Respond(request);
    Event("initialized");
}

void ConfigurationDone(const json& request, const json&) {
    State& s = S();
    // After an attach there is nothing to start, and the request is just confirmed.
    if (!s.pendingLaunch) {
        Respond(request);
        return;
    }
    LaunchSettings settings = *s.pendingLaunch;
    // The settings are copied out and cleared before the start, so a repeated configurationDone
    // cannot start a second kessa, even after a failed attempt.
    s.pendingLaunch.reset();
    std::string error;
    if (!StartKessa(settings, s.child, error)) {
        Fail(request.value("seq", 0), "configurationDone", error);
        Event("terminated");
        return;
    }
    SetTimer(s.window, kChildTimer, kChildCheckMs, nullptr);
    Respond(request);
    Event("process", {{"name", "kessa"},
                      {"systemProcessId", s.child.pid},
                      {"isLocalProcess", true},
                      {"startMethod", "launch"}});
}

void EndStop(uint32_t verdict) {
    // Only records the verdict. The loop in Wait sees it when the handler that called has
    // returned, and without an open stop nothing happens.
    if (S().stop) S().stop->verdict = verdict;
}

void Disconnect(const json& request, const json& args) {
    State& s = S();
    // Without the argument, a kessa this adapter launched is ended and an attached one keeps
    // running; the editor can choose otherwise for the launched one.
    bool end = Field<bool>(args, "terminateDebuggee", s.child.pid > 0);
    if (s.child.pid > 0 && end) EndKessa(s.child);
    // Everything that could hold an atom again is cleared before the open stop is let go;
    // otherwise the engine could run from this stop into the next breakpoint while the adapter is
    // leaving.
    s.lineBreakpoints.clear();
    s.functionBreakpoints.clear();
    s.mode = Mode::Run;
    s.pauseThread = -1;
    EndStop(ATOM_VERDICT_RUN);
    TellNeeds();
    // The answer may still be waiting in the outbox when the loop ends; AdapterRun gives it time
    // to go out.
    Respond(request);
    s.ending = true;
    PostQuitMessage(0);
}

void Terminate(const json& request, const json&) {
    State& s = S();
    if (s.child.pid <= 0) {
        Fail(request.value("seq", 0), "terminate",
             "there is no launched kessa to end (an attached one keeps running: disconnect)");
        return;
    }
    // The session stays open: the child timer goes on running, and CheckChild sends "exited" and
    // "terminated" once the process is really gone.
    EndKessa(s.child);
    EndStop(ATOM_VERDICT_RUN);
    Respond(request);
}

void Threads(const json& request, const json&) {
    json list = json::array();
    for (const auto& [key, t] : S().threads)
        if (!t.ended) list.push_back({{"id", t.id}, {"name", ThreadName(t)}});
    Respond(request, {{"threads", list}});
}

// A request carries all breakpoints of one file and replaces the earlier ones. The answer has one
// entry for each that was asked for, in the same order, with a reason where it could not be set;
// those are not kept.
void SetBreakpoints(const json& request, const json& args) {
    State& s = S();
    auto source = args.find("source");
    if (source == args.end() || !source->is_object())
        throw BadArguments{"the argument 'source' must be an object"};
    std::string path = Field<std::string>(*source, "path", "", true);
    // All arguments are read into this list before anything is erased, so that a request refused
    // for a wrong field leaves the file's old breakpoints in force.
    std::vector<std::pair<int, std::string>> wanted;
    if (auto it = args.find("breakpoints"); it != args.end()) {
        if (!it->is_array()) throw BadArguments{"the argument 'breakpoints' must be a list"};
        for (const json& b : *it) {
            if (!b.is_object()) throw BadArguments{"each breakpoint must be an object"};
            wanted.emplace_back(Field<int>(b, "line", 0, true),
                                Field<std::string>(b, "condition", ""));
        }
    } else if (auto lines = args.find("lines"); lines != args.end() && lines->is_array()) {
        for (const json& l : *lines) {
            if (!l.is_number_integer()) throw BadArguments{"'lines' must be whole numbers"};
            wanted.emplace_back(l.get<int>(), "");
        }
    }
    std::string file = SameFile(path);
    s.lineBreakpoints.erase(file);
    // The limit is for all files together. This file's old breakpoints are gone by now, so sending
    // the same list again does not count them twice.
    size_t elsewhere = 0;
    for (const auto& [p, list] : s.lineBreakpoints)
        elsewhere += list.size();
    const LineTable* table = nullptr;
    for (const LineTable& t : s.tables)
        if (t.source == file) table = &t;

    json out = json::array();
    std::vector<LineBreakpoint> kept;
    for (const auto& [line, condition] : wanted) {
        // Breakpoints that fail get an id too, and ids are not used again.
        json b = {{"id", s.nextBreakpoint}, {"verified", false}, {"line", line}};
        LineBreakpoint bp;
        bp.id = s.nextBreakpoint++;
        std::string why;
        Condition c;
        if (!condition.empty() && !ParseCondition(condition, c, why)) {
            b["message"] = why;
        } else if (!table) {
            b["message"] = "no line table for this file: assemble it with atomasm --lines and "
                           "name the scenario in the launch's \"scenario\" or \"lineTables\"";
        } else if (table->sourceChanged) {
            b["message"] = "this file has changed since it was assembled into " + table->scenario +
                           ": assemble it again with atomasm --lines";
        } else if (elsewhere + kept.size() >= kMaxLineBreakpoints) {
            b["message"] = "at most " + std::to_string(kMaxLineBreakpoints) +
                           " breakpoints on lines are held by the engine at once";
        } else {
            // The first atom on this line or after it, in any stream of the file.
            const LineStream* best = nullptr;
            const LineAtom* at = nullptr;
            for (const LineStream& ls : table->streams)
                for (const LineAtom& a : ls.atoms)
                    if (!a.sent && a.line >= line && (!at || a.line < at->line)) {
                        best = &ls;
                        at = &a;
                    }
            if (!at) {
                b["message"] = "no atom that runs here stands on this line or after it";
            } else {
                bp.stream = best->fingerprint;
                bp.offset = at->offset;
                if (!condition.empty()) bp.condition = c;
                b["verified"] = true;
                // The line where the atom stands, which may be below the one asked for; the editor
                // moves its mark there.
                b["line"] = at->line;
                b["source"] = {{"path", table->source}};
                kept.push_back(bp);
            }
        }
        out.push_back(b);
    }
    // A file without a kept breakpoint gets no entry, so the map holds no empty lists.
    if (!kept.empty()) s.lineBreakpoints[file] = std::move(kept);
    TellNeeds();
    Respond(request, {{"breakpoints", out}});
}

// Atom names of the table, found as the Breakpoints dialog lists them (kind 2).
uint32_t NameLookupPair;
// Input and result of NameVisitor. They are globals because the visitor is a plain function whose
// parameters have no room for the caller's data; SetFunctionBreakpoints sets both before each
// search.
std::string NameLookupWanted;
// Called for the entries of the atom table. The first shown name that matches wins, as a pair
// other than 0 makes the later calls return at once. Upper and lower case are taken as equal.
void NameVisitor(WORD kind, WORD protocol, const AtomEntry* entry) {
    if (kind != ATOM_KIND_SHOWN || NameLookupPair) return;
    if (strcasecmp(AtomEntryName(entry), NameLookupWanted.c_str()) == 0)
        NameLookupPair = (uint32_t)protocol | (uint32_t)AtomEntryNumber(entry) << 16;
}

void SetFunctionBreakpoints(const json& request, const json& args) {
    State& s = S();
    auto it = args.find("breakpoints");
    if (it == args.end() || !it->is_array())
        throw BadArguments{"the argument 'breakpoints' must be a list"};
    s.functionBreakpoints.clear();
    json out = json::array();
    for (const json& b : *it) {
        if (!b.is_object()) throw BadArguments{"each breakpoint must be an object"};
        std::string name = Field<std::string>(b, "name", "", true);
        std::string condition = Field<std::string>(b, "condition", "");
        int id = s.nextBreakpoint++;
        json r = {{"id", id}, {"verified", false}};
        NameLookupWanted = name;
        // Must be 0 before each search: a result left from the previous name would make the
        // visitor skip everything and be taken for this one's.
        NameLookupPair = 0;
        AtomTableEnum(NameVisitor);
        Condition c;
        std::string why;
        if (!condition.empty() && !ParseCondition(condition, c, why)) {
            r["message"] = why;
        } else if (!NameLookupPair) {
            r["message"] = "no atom named '" + name + "' in the atom table";
        } else if (s.functionBreakpoints.size() >= kMaxFunctionBreakpoints) {
            r["message"] = "at most 16 breakpoints on atoms are held by the engine at once";
        } else {
            FunctionBreakpoint fb{id, NameLookupPair, std::nullopt};
            // The condition is stored only when one was written; an empty `c` would otherwise be
            // evaluated at each hit.
            if (!condition.empty()) fb.condition = c;
            s.functionBreakpoints.push_back(fb);
            r["verified"] = true;
        }
        out.push_back(r);
    }
    TellNeeds();
    Respond(request, {{"breakpoints", out}});
}

// The stop the request names; answered with an error when there is none.
Stop* StoppedOn(const json& request, const json& args) {
    int id = Field<int>(args, "threadId", 0, true);
    Stop* stop = S().stop;
    if (!stop || stop->thread->id != id) {
        Fail(request.value("seq", 0), request.value("command", ""),
             "stream " + std::to_string(id) + " is not stopped");
        return nullptr;
    }
    return stop;
}

// The common end of continue, next, stepIn, skip and kill, which differ in the mode for the
// following atoms and the verdict for this one. TellNeeds is not called here, because AtomCallback
// does so as soon as Wait returns.
void Resume(const json& request, const json& args, Mode mode, uint32_t verdict) {
    Stop* stop = StoppedOn(request, args);
    if (!stop) return;
    if (verdict == ATOM_VERDICT_KILL) stop->thread->killed = true;
    S().mode = mode;
    S().modeThread = stop->thread->id;
    // Setting the verdict does not end the stop at once: Wait looks at it after this handler has
    // returned, so `stop` and its thread can still be read below.
    stop->verdict = verdict;
    json body = json::object();
    if (request.value("command", "") == "continue") body["allThreadsContinued"] = false;
    Respond(request, body);
    Event("continued", {{"threadId", stop->thread->id}, {"allThreadsContinued", false}});
}

void Continue(const json& r, const json& a) {
    Resume(r, a, Mode::Run, ATOM_VERDICT_RUN);
}
// Follows the stopped stream alone: its next atom stops, and those of other streams run unless a
// breakpoint holds them.
void Next(const json& r, const json& a) {
    Resume(r, a, Mode::Step, ATOM_VERDICT_RUN);
}
// Trace stops at the next atom of whichever stream comes first, so the editor may find itself in
// another thread.
void StepIn(const json& r, const json& a) {
    Resume(r, a, Mode::Trace, ATOM_VERDICT_RUN);
}
// The held atom is not run, and the stream stops again at its next one, as after a step.
void Skip(const json& r, const json& a) {
    Resume(r, a, Mode::Step, ATOM_VERDICT_SKIP);
}
void Kill(const json& r, const json& a) {
    Resume(r, a, Mode::Run, ATOM_VERDICT_KILL);
}

void Pause(const json& request, const json& args) {
    int id = Field<int>(args, "threadId", 0, true);
    State& s = S();
    // An id that no remembered thread has, 0 among them, asks for a pause at the next atom of any
    // stream. While a stop is open the request is confirmed without effect, since an atom is held
    // already.
    if (!s.stop) s.pauseThread = ThreadById(id) ? id : 0;
    TellNeeds();
    Respond(request);
}

void TerminateThreads(const json& request, const json& args) {
    State& s = S();
    if (auto it = args.find("threadIds"); it != args.end()) {
        if (!it->is_array()) throw BadArguments{"the argument 'threadIds' must be a list"};
        for (const json& id : *it) {
            if (!id.is_number_integer()) throw BadArguments{"'threadIds' must be whole numbers"};
            // The stopped stream can be killed at once through its verdict. Any other one has no
            // atom in hand, so it is marked and gets the kill from AtomCallback at its next atom.
            // Ids that are unknown or ended are passed over.
            if (s.stop && s.stop->thread->id == id.get<int>()) {
                s.stop->verdict = ATOM_VERDICT_KILL;
                s.stop->thread->killed = true;
                s.mode = Mode::Run;
            } else if (Thread* t = ThreadById(id.get<int>()); t && !t->ended) {
                t->killPending = true;
            }
        }
    }
    TellNeeds();
    Respond(request);
}

json StackFrame(const std::string& name, int id, const LineTable* table, const LineAtom* at,
                Thread& thread, int listingLine) {
    json f = {{"id", id}, {"name", name}, {"line", 0}, {"column", 0}};
    if (table && at) {
        // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole text is the
        // name; "/x/run.atoms" gives "run.atoms".
        f["source"] = {{"name", table->source.substr(table->source.rfind('/') + 1)},
                       {"path", table->source}};
        f["line"] = at->line;
        f["column"] = 1;
    } else if (listingLine > 0) {
        if (!thread.listingReference) thread.listingReference = S().nextReference++;
        f["source"] = {{"name", "stream " + std::to_string(thread.streamId) + " (decoded)"},
                       {"sourceReference", thread.listingReference}};
        f["line"] = listingLine;
        f["column"] = 1;
    }
    return f;
}

void StackTrace(const json& request, const json& args) {
    Stop* stop = StoppedOn(request, args);
    if (!stop) return;
    const AtomRecord& r = *stop->record;
    Thread& t = *stop->thread;
    const LineTable* table = nullptr;
    const LineStream* ls =
        r.sourceOffset == ATOM_NO_OFFSET ? nullptr : StreamOf(r.sourceStream, &table);
    const LineAtom* at = ls ? AtomAt(*ls, r.sourceOffset) : nullptr;
    json frames = json::array();
    int listingLine = (int)t.listing.size(); // the stopped atom is the listing's last line
    // The listing line is passed as 0 when a source atom was found, so the frame has one source
    // and not two to choose from.
    frames.push_back(StackFrame(Trimmed(stop->line), 1, table, at, t, at ? 0 : listingLine));
    // The enclosing nested streams, innermost first: the atom that opened each level.
    uint32_t offset = r.sourceOffset;
    // For a sourceDepth of 2 this runs with depth 1 and then 0, giving the frames the ids 2 and 3
    // after the stopped atom's 1. A level whose opening atom is not found still gets its frame,
    // with the level as its name.
    for (int depth = (int)r.sourceDepth - 1; depth >= 0; --depth) {
        const LineAtom* outer = nullptr;
        // Atoms stand in order of offset, so the last one to fit is the nearest before `offset`:
        // the opener of this level and not of an earlier nested stream that has been closed.
        if (ls && at)
            for (const LineAtom& a : ls->atoms)
                if (a.offset < offset && a.depth == depth) outer = &a;
        std::string name = "nested stream, level " + std::to_string(depth + 1);
        if (outer) {
            keldra::DecodedAtom d;
            // The opening atom decodes from the scenario's own bytes, protocol as it named it.
            if (keldra::DecodeAtom(ls->bytes.data(), ls->bytes.size(), outer->offset, 0, d) ==
                keldra::DecodeStatus::Atom) {
                const char* named = AtomTableName(ATOM_KIND_SHOWN, d.protocol, d.atom);
                name = named ? named : name;
            }
            // The next level out is searched before this opener, which keeps the frames nested in
            // one another.
            offset = outer->offset;
        }
        frames.push_back(
            StackFrame(name, (int)r.sourceDepth - depth + 1, outer ? table : nullptr, outer, t, 0));
    }
    Respond(request, {{"stackFrames", frames}, {"totalFrames", frames.size()}});
}

void Source(const json& request, const json& args) {
    int reference = Field<int>(args, "sourceReference", 0);
    // The protocol allows the reference in the `source` object as well as beside it; the one
    // beside it is used when it is not 0.
    if (auto it = args.find("source"); !reference && it != args.end() && it->is_object())
        reference = Field<int>(*it, "sourceReference", 0);
    // A thread without a listing reference has 0 there, so the extra test keeps a request for
    // reference 0 from matching it. Ended threads are still served while they are remembered.
    for (auto& [key, t] : S().threads)
        if (t.listingReference && t.listingReference == reference) {
            std::string text;
            if (t.dropped) text += "(" + std::to_string(t.dropped) + " earlier atoms not kept)\n";
            for (const std::string& l : t.listing)
                text += l + "\n";
            Respond(request, {{"content", text}, {"mimeType", "text/plain"}});
            return;
        }
    Fail(request.value("seq", 0), "source",
         "no decoded listing has the reference " + std::to_string(reference));
}

void Scopes(const json& request, const json& args) {
    // The frame id has to be there, but its value is not used: the values belong to the stopped
    // atom, and each frame shows the same ones.
    Field<int>(args, "frameId", 0, true);
    Stop* stop = S().stop;
    if (!stop) {
        Fail(request.value("seq", 0), "scopes", "no stream is stopped");
        return;
    }
    const AtomRecord& r = *stop->record;
    const char* name = AtomTableName(ATOM_KIND_SHOWN, r.protocol, r.atom);
    json atom = json::array(
        {Variable("protocol", std::to_string(r.protocol)), Variable("atom", std::to_string(r.atom)),
         Variable("name", name ? name : "(not in the atom table)"),
         Variable("argument", Trimmed(stop->line)),
         Variable("argument bytes", Hex(r.argument, (size_t)r.argumentLength))});
    json registers = json::array();
    // All registers are listed, unused ones too, so that their rows keep their places from stop to
    // stop.
    for (int i = 0; i < ATOM_REGISTER_COUNT; ++i) {
        int reference = 0;
        std::string value = RegisterValue(r, i, reference);
        registers.push_back(Variable(std::string(1, (char)('A' + i)), value, reference));
    }
    json stream = json::array({Variable("lValue", std::to_string(r.lValue)),
                               Variable("stream id", std::to_string(r.streamId)),
                               Variable("engine process", std::to_string(r.engineProcess))});
    json scopes = json::array(
        {{{"name", "Atom"}, {"variablesReference", AddVariables(atom)}, {"expensive", false}},
         {{"name", "Registers"},
          {"variablesReference", AddVariables(registers)},
          {"expensive", false}},
         {{"name", "Stream"}, {"variablesReference", AddVariables(stream)}, {"expensive", false}}});
    Respond(request, {{"scopes", scopes}});
}

void Variables(const json& request, const json& args) {
    int reference = Field<int>(args, "variablesReference", 0, true);
    auto it = S().variables.find(reference);
    if (it == S().variables.end()) {
        Fail(request.value("seq", 0), "variables",
             "no variables have the reference " + std::to_string(reference) +
                 " (they last as long as the stop)");
        return;
    }
    Respond(request, {{"variables", it->second}});
}

void Evaluate(const json& request, const json& args) {
    std::string expression = Trimmed(Field<std::string>(args, "expression", "", true));
    while (!expression.empty() && expression.back() == ' ')
        expression.pop_back();
    Stop* stop = S().stop;
    if (!stop) {
        Fail(request.value("seq", 0), "evaluate", "no stream is stopped");
        return;
    }
    const AtomRecord& r = *stop->record;
    std::string upper = expression;
    // Names are taken in either case, so a, A, lvalue and SID all work here, unlike in a
    // breakpoint condition, where the case has to match. The error below quotes the expression as
    // typed.
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'D') {
        int reference = 0;
        std::string value = RegisterValue(r, upper[0] - 'A', reference);
        Respond(request, {{"result", value}, {"variablesReference", reference}});
    } else if (upper == "LVALUE") {
        Respond(request, {{"result", std::to_string(r.lValue)}, {"variablesReference", 0}});
    } else if (upper == "SID") {
        Respond(request, {{"result", std::to_string(r.streamId)}, {"variablesReference", 0}});
    } else {
        Fail(request.value("seq", 0), "evaluate",
             "'" + expression + "' is not a register: A, B, C, D, lValue or sid");
    }
}

const std::map<std::string, Handler>& Handlers() {
    // Handle finds its function here by the request's command. "skip" and "kill" are additions of
    // this adapter to the protocol; a client has to send them by name.
    static const std::map<std::string, Handler> handlers = {
        {"initialize", Initialize},
        {"launch", Launch},
        {"attach", Attach},
        {"configurationDone", ConfigurationDone},
        {"disconnect", Disconnect},
        {"terminate", Terminate},
        {"threads", Threads},
        {"setBreakpoints", SetBreakpoints},
        {"setFunctionBreakpoints", SetFunctionBreakpoints},
        {"continue", Continue},
        {"next", Next},
        {"stepIn", StepIn},
        {"skip", Skip},
        {"kill", Kill},
        {"pause", Pause},
        {"terminateThreads", TerminateThreads},
        {"stackTrace", StackTrace},
        {"source", Source},
        {"scopes", Scopes},
        {"variables", Variables},
        {"evaluate", Evaluate},
    };
    return handlers;
}

// Checks a message from the outside in (type and command, seq, a known name, initialize first) and
// then calls the handler. Handlers report bad arguments by throwing, and the catches here turn
// that into the failed response, so one bad request does not end the session.
void Handle(const json& message) {
    // The answer names the request by its seq: one that is no whole number an int holds could
    // not be named, and every handler reads it again.
    auto seqField = message.find("seq");
    // A missing seq is let through and answered as 0; one that is there has to fit.
    bool seqFits = seqField == message.end() ||
                   (seqField->is_number_integer() && seqField->get<long long>() >= 0 &&
                    seqField->get<long long>() <= INT_MAX);
    int seq = seqFits && seqField != message.end() ? seqField->get<int>() : 0;
    auto command = message.find("command");
    std::string name =
        command != message.end() && command->is_string() ? command->get<std::string>() : "";
    // The default is an empty json value and not a text, so that a `type` of another kind compares
    // as unequal instead of throwing, which would happen outside the try below.
    if (message.value("type", json()) != "request" || name.empty()) {
        // Responses to reverse requests and events are not expected from an editor.
        if (message.value("type", json()) == "response") return;
        Fail(seq, name,
             "a message that is not a request with a command (it needs \"type\": "
             "\"request\" and \"command\")");
        return;
    }
    if (!seqFits) {
        Fail(0, name, "a request whose 'seq' is not a whole number from 0 to 2147483647");
        return;
    }
    auto handler = Handlers().find(name);
    if (handler == Handlers().end()) {
        Fail(seq, name, "vexlo-dap does not know the request '" + name + "'");
        return;
    }
    if (!S().initialized && name != "initialize") {
        Fail(seq, name, "the first request must be 'initialize'");
        return;
    }
    try {
        handler->second(message, Arguments(message));
    } catch (const BadArguments& bad) {
        if (!bad.message.empty()) Fail(seq, name, "'" + name + "': " + bad.message);
    } catch (const json::exception& e) {
        Fail(seq, name, "'" + name + "': an argument of the wrong kind (" + e.what() + ")");
    }
}

// Bytes from the editor, as they came: every whole message in them is handled at once.
void Take(const char* bytes, size_t count) {
    S().reader.Feed(bytes, count);
    Incoming in;
    // The test of `ending` leaves messages behind a disconnect unhandled. A message that cannot be
    // read is answered with seq 0, and the loop goes on with the next.
    while (!S().ending && S().reader.Next(in)) {
        if (in.ok)
            Handle(in.message);
        else
            Fail(0, "", "vexlo-dap could not read a message: " + in.problem);
    }
}

void ReadInput() {
    char bytes[65536];
    ssize_t n = read(S().in, bytes, sizeof bytes);
    // Nothing was read but the input is still open: the next ready message of the window brings
    // another try. Any other error is treated below like a closed input.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return EndSession(); // the editor closed its end
    Take(bytes, (size_t)n);
}

void CheckChild() {
    int status = 0;
    if (S().child.pid <= 0 || !ChildEnded(S().child, status)) return;
    // Stopped before the events are sent: with the timer running, the next check 200 ms later
    // could report the same end again.
    KillTimer(S().window, kChildTimer);
    Event("exited", {{"exitCode", status}});
    Event("terminated");
}

LRESULT AdapterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_W16_FDREADY:
        ReadInput();
        return 0;
    case WM_TIMER:
        if (wParam == kChildTimer) CheckChild();
        if (wParam == kFlushTimer) FlushOutbox();
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

// Has to come before the first request is handled: until the outbox exists, Send drops whatever it
// is given.
void AdapterStart(int inFd, int outFd) {
    State& s = S();
    s.in = inFd;
    s.outbox.emplace(outFd);
}

bool AdapterOpen() {
    State& s = S();
    // Can be called again at no cost; AdapterRun does so itself, so a caller that opened the
    // window earlier does not get a second one.
    if (s.window) return true;
    HINSTANCE instance = W16TestStart("");
    // A missing table is only reported. Breakpoints on atom names then find no match, while those
    // on lines come from the line tables.
    if (!AtomTableLoad("ATOMS.BIN"))
        std::fprintf(stderr, "vexlo-dap: no atom table ATOMS.BIN: atoms are shown by number\n");
    s.window = W16TestMainWindow(instance, "vexlo-dap", AdapterWndProc);
    return s.window != 0;
}

void AdapterTake(const char* bytes, size_t count) {
    Take(bytes, count);
}

void AdapterReset(int outFd) {
    State& s = S();
    // The monitor and both timers are let go while State still says that they exist; once it has
    // been overwritten, nothing would know of them.
    if (s.monitoring) KeldraReleaseMonitor();
    if (s.flushing) KillTimer(s.window, kFlushTimer);
    if (s.child.pid > 0) KillTimer(s.window, kChildTimer);
    HWND window = s.window;
    int in = s.in;
    // Puts all fields back to their defaults, the loaded tables and breakpoints included. The
    // window and the input are saved around it because the next session goes on with them.
    s = State{};
    s.window = window;
    s.in = in;
    s.outbox.emplace(outFd);
}

int AdapterRun() {
    State& s = S();
    if (!AdapterOpen() || !W16WatchFd(s.window, s.in)) {
        std::fprintf(stderr, "vexlo-dap: cannot watch its input\n");
        return 1;
    }
    MSG msg;
    while (!s.ending && GetMessage(&msg, 0, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (s.monitoring) KeldraReleaseMonitor(); // engines held in a stop run on
    // The last responses (disconnect's among them) go out, for a little while: nothing else
    // waits on the editor any more.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainAtExitMs);
         !s.overflowed && s.outbox->Flush() && !s.outbox->Empty() &&
         std::chrono::steady_clock::now() < until;) {
        // Waits until the editor can take more, for at most 50 ms a turn, so that the time limit
        // of 5 seconds in the loop's condition is looked at again even if the editor never reads.
        pollfd p{s.outbox->Fd(), POLLOUT, 0};
        poll(&p, 1, 50);
    }
    // A kessa told to end is waited for a while, so that its private profile goes with it; one
    // left running (disconnect without terminateDebuggee) keeps its profile.
    int status = 0;
    // Applies just to a launched kessa that was told to end. It leaves as soon as the process has
    // gone, and after 60 turns without that it gives up.
    for (int i = 0; s.child.pid > 0 && s.child.ending && i < kEndWaitTurns; ++i) {
        if (ChildEnded(s.child, status)) break;
        usleep(kEndWaitMs * 1000);
    }
    return s.overflowed ? 1 : 0;
}

} // namespace dap
