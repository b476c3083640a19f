// What the atoms do: registers, jumps, waits, window objects, alerts, triggers, packets, replies.
#include "fixture.h"

namespace keldratest {
namespace {

using keldra::Engine;

// Runs the source as stream 1 and gives the monitor's debug texts.
std::vector<std::string> DebugOf(const std::string& source, Engine* given = nullptr) {
    // Lives only as long as this call, which is why it is detached again before the return.
    RecordingMonitor monitor;
    Engine own;
    // A caller passes its own engine when it needs special settings or a client, or wants to look
    // at the engine afterwards.
    Engine& engine = given ? *given : own;
    engine.AttachMonitor(&monitor);
    std::vector<uint8_t> atoms = Asm(source);
    // The stream number shows up in the expected fault texts, such as "stream 1: there is no
    // register E".
    engine.StartStream(1, atoms.data(), atoms.size());
    RunIdle(engine, 0);
    // A given engine outlives this function and would otherwise keep a pointer to the dead
    // monitor.
    engine.AttachMonitor(nullptr);
    return monitor.debug;
}

// The number a register shows has the register's index as its leading byte. 261 is 1 * 256 + 5,
// led by B's index 1, and 50331658 is 3 * 2^24 + 10, led by D's index 3. A has index 0, so small
// numbers such as 40 and 2 can be used there as they are.
TEST(Instructions, Registers) {
    // In the expected texts of Dbg_Print_Value the number before the colon is the atom's own
    // argument, and the one behind it is lValue. So "1: 1" and "2: 0" say that the first
    // comparison held and the second did not.
    struct Case {
        const char* what;
        const char* source;
        std::vector<std::string> debug;
    } cases[] = {
        {"numbers start at the letter's byte, as the listing shows them",
         "Reg_Set_Number A, 300\nReg_Set_Number B, 261\nReg_Set_Number C\nDbg_Print_Regs A, B, C",
         {"Reg A: 300 \"\"", "Reg B: 261 \"\"", "Reg C: 0 \"\""}},
        {"add and compare",
         "Reg_Set_Number A, 40\nReg_Add A, 2\nReg_Compare A, 42\nDbg_Print_Value 1\n"
         "Reg_Compare A, 41\nDbg_Print_Value 2\nDbg_Print_Regs A",
         {"1: 1", "2: 0", "Reg A: 42 \"\""}},
        {"texts join in order; clear empties",
         "Reg_Set_Text A \"ab\"\nReg_Set_Text B \"cd\"\nReg_Set_Text C \"ef\"\n"
         "Reg_Join A, C, B\nReg_Clear B\nDbg_Print_Regs A, B",
         {"Reg A: 0 \"abefcd\"", "Reg B: 0 \"\""}},
        {"a text ends at a zero byte",
         "Reg_Set_Data A 41 00 42\nReg_Set_Text B 41 00 42\n"
         "Dbg_Print_Regs B",
         {"Reg B: 0 \"A\""}},
        {"lValue from a number, a register and a flag",
         "Reg_Set_Value 7\nDbg_Print_Value 0\nReg_Set_Number D, 50331658\nReg_Load_Value D\n"
         "Dbg_Print_Value 1\nRaw_Flag yes\nDbg_Print_Value 2",
         {"0: 7", "1: 50331658", "2: 1"}},
        {"blocks set lValue to their tag",
         "Strm_Begin 5\nDbg_Print_Value 0\nStrm_End 6\n"
         "Dbg_Print_Value 0",
         {"0: 5", "0: 6"}},
        {"a register beyond D is a fault, and the stream goes on",
         "Reg_Set_Number E\nDbg_Print \"on\"",
         {"stream 1: there is no register E", "on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a second argument each case gets a fresh engine, so no register content leaks
        // from one case to the next.
        EXPECT_EQ(DebugOf(c.source), c.debug);
    }
}

// The raw atoms append to D, so the bytes of two of them come together as 1, 2, 3, 4, while
// setting B leaves D alone.
TEST(Instructions, DataRegisterFillsFromRawAtoms) {
    RecordingMonitor monitor;
    Engine engine;
    engine.AttachMonitor(&monitor);
    std::vector<uint8_t> atoms = Asm("Raw_List 1, 2\nRaw_Data 03 04\nReg_Set_Data B 09\n"
                                     "Dbg_Print \"look\"\n");
    engine.StartStream(1, atoms.data(), atoms.size());
    RunIdle(engine, 0);
    // The closing Dbg_Print is there so that one more record is taken after the registers have
    // changed. The element is copied because Atoms returns a temporary vector.
    Seen last = monitor.Atoms().back();
    EXPECT_EQ(last.registerCount, 4);
    EXPECT_EQ(last.data[3], (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(last.data[1], (std::vector<uint8_t>{9}));
}

// The cut is applied at each join and not only on printing. With a limit of 5, "abcd" joined to
// itself becomes "abcda", and the second round of the loop, counted in A, joins and cuts to the
// same text again.
TEST(Instructions, RegisterTextsAreCutAtTheLimit) {
    keldra::EngineSettings settings;
    settings.registerText = 5;
    Engine engine(settings);
    EXPECT_EQ(DebugOf("Reg_Set_Text B \"abcd\"\n"
                      "Strm_Label 1\n"
                      "Reg_Join B, B\n"
                      "Reg_Add A, 1\n"
                      "Reg_Compare A, 2\n"
                      "Strm_Jump_If 2\n"
                      "Strm_Jump 1\n"
                      "Strm_Label 2\n"
                      "Dbg_Print_Regs B",
                      &engine),
              (std::vector<std::string>{"Reg B: 0 \"abcda\""}));
    // A register joined to itself forty times in one atom would hold 2^40 copies uncut.
    std::string join = "Reg_Join B";
    // The first B is the target, and each further one appends the target to itself, doubling it.
    for (int i = 0; i < 40; ++i)
        join += ", B";
    std::string cutText;
    // The expected text is 1024 characters long, the limit under default settings. Starting from
    // two characters, nine of the forty doublings reach it, and the rest must change nothing.
    for (int i = 0; i < 512; ++i)
        cutText += "ab";
    EXPECT_EQ(DebugOf("Reg_Set_Text B \"ab\"\n" + join + "\nDbg_Print_Regs B"),
              (std::vector<std::string>{"Reg B: 0 \"" + cutText + "\""}));
}

// In the loop A is 1, 2 and 3 at the three comparisons; "pass" is printed before each, hence three
// times. In the nested case the absence of "never" shows that the jump to label 9 ended the
// stream, and that it left no debug text.
TEST(Instructions, JumpsGoToTheirLabel) {
    // Reg_Add adds the whole number shown, letter byte included, so a loop counts in A.
    EXPECT_EQ(DebugOf("Strm_Label 1\n"
                      "Reg_Add A, 1\n"
                      "Dbg_Print \"pass\"\n"
                      "Reg_Compare A, 3\n"
                      "Strm_Jump_If 2\n"
                      "Strm_Jump 1\n"
                      "Strm_Label 2\n"
                      "Dbg_Print_Regs A\n"),
              (std::vector<std::string>{"pass", "pass", "pass", "Reg A: 3 \"\""}));
    // A jump stays within its nested stream; a missing label ends the stream.
    EXPECT_EQ(DebugOf("Strm_Run_Nested {\n"
                      "  Strm_Jump 4\n"
                      "  Dbg_Print \"skipped\"\n"
                      "  Strm_Label 4\n"
                      "  Dbg_Print \"inside\"\n"
                      "}\n"
                      "Strm_Jump 9\n"
                      "Dbg_Print \"never\"\n"),
              (std::vector<std::string>{"inside"}));
}

// A is 1 on the first pass, jumps back once, and is 2 on the second, where the stream leaves the
// loop. If the jump back missed its label the stream would end there, and the register line would
// not be printed at all.
TEST(Instructions, AJumpBackFindsTheLabelByTheProtocolItStandsIn) {
    // Strm_Label 1 in form 3 only reads as protocol 0 because the atom before it named it.
    EXPECT_EQ(DebugOf("Raw_Flag no\n"
                      "Strm_Begin 0\n"
                      "Strm_Label 1\n"
                      "Reg_Add A, 1\n"
                      "Reg_Compare A, 2\n"
                      "Strm_Jump_If 3\n"
                      "Strm_Jump 1\n"
                      "Strm_Label 3\n"
                      "Dbg_Print_Regs A\n"),
              (std::vector<std::string>{"Reg A: 2 \"\""}));
}

TEST(Instructions, ExitAndVersionEndTheStream) {
    EXPECT_EQ(DebugOf("Dbg_Print \"a\"\nStrm_Exit\nDbg_Print \"b\""),
              (std::vector<std::string>{"a"}));
    keldra::EngineSettings settings;
    // The parts are compared from the left and the first difference decides. So 1-9-999 runs on
    // 2-1-300 although its later parts are larger, 2-1-301 fails on the last part alone, and an
    // empty requirement is met by any version.
    settings.version = {2, 1, 300};
    struct Case {
        const char* need;
        bool runs;
    } cases[] = {{"2", true},       {"3", false},       {"2-1", true},     {"2-2", false},
                 {"2-1-300", true}, {"2-1-301", false}, {"1-9-999", true}, {"", true}};
    for (const Case& c : cases) {
        Engine engine(settings);
        SCOPED_TRACE(c.need);
        std::vector<std::string> debug =
            DebugOf(std::string("Raw_Version ") + c.need + "\nDbg_Print \"ran\"", &engine);
        // Only the last text is looked at, since a refused stream may leave a message of its own.
        // The check for empty must come first, because back() on an empty vector is undefined.
        EXPECT_EQ(!debug.empty() && debug.back() == "ran", c.runs);
    }
}

TEST(Instructions, WindowObjects) {
    // Declared before the engine, and so destroyed after it, because the engine is given a pointer
    // to it.
    RecordingClient client;
    Engine engine({}, &client);
    std::vector<std::string> debug = DebugOf("Form_Open <independent> \"Main\"\n"
                                             "  Form_Layout vlr\n"
                                             "  Form_Add_Text \"Hello\"\n"
                                             "  Form_Open <boolean> \"Sound\"\n"
                                             "    Form_Set_Value 1\n"
                                             "    Form_Enable no\n"
                                             "  Form_Replace <trigger> \"OK\"\n"
                                             "    Form_Set_Title \"Go\"\n"
                                             "    Form_Trigger act_cri_selection\n"
                                             "  Form_Close\n"
                                             "Form_Close\n"
                                             "Form_Close\n"
                                             "Raw_Blob 01 02 03\n",
                                             &engine);
    // Form_Replace closes object 2 and opens 3 under the same parent, so 3 sits in 1 and not in 2.
    // The numbers are not reused after a close.
    EXPECT_EQ(client.calls, (std::vector<std::string>{
                                "open 1 in 0 kind 1 \"Main\"", "layout 1 74", "text 1 \"Hello\"",
                                "open 2 in 1 kind 10 \"Sound\"", "value 2 1", "enable 2 no",
                                "close 2", "open 3 in 1 kind 6 \"OK\"", "title 3 \"Go\"",
                                "trigger 3 1", "close 3", "close 1", "blob 1 3 bytes"}));
    // The source has one Form_Close more than it has open objects. The extra one becomes a debug
    // text, reaches no client call, and the blob atom after it still runs.
    EXPECT_EQ(debug, (std::vector<std::string>{"stream 1: Form_Close with no window object open"}));
}

// The inner object is closed before the one that holds it, and Strm_Exit leads to the same
// clean-up as explicit closes would.
TEST(Instructions, ObjectsLeftOpenAreClosedWhenTheStreamEnds) {
    RecordingClient client;
    Engine engine({}, &client);
    DebugOf("Form_Open <view> \"A\"\nForm_Open <view> \"B\"\nStrm_Exit\n", &engine);
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{"open 1 in 0 kind 8 \"A\"", "open 2 in 1 kind 8 \"B\"",
                                        "close 2", "close 1"}));
}

TEST(Instructions, AnAlertWaitsForItsButton) {
    RecordingClient client;
    RecordingMonitor monitor;
    Engine engine({}, &client);
    engine.AttachMonitor(&monitor);
    // These atoms are used again for stream 3 below, where the answer comes from inside the
    // client's call.
    std::vector<uint8_t> atoms = Asm("Form_Alert <yes_no> \"Sure?\"\nDbg_Print_Value 0\n");
    std::vector<uint8_t> other = Asm("Dbg_Print \"meanwhile\"\n");
    engine.StartStream(1, atoms.data(), atoms.size());
    engine.StartStream(2, other.data(), other.size());
    RunIdle(engine, 0);
    // Stream 1 is held at its alert while stream 2 runs to its end, so waiting does not block the
    // engine.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"alert 1 kind 7 \"Sure?\""}));
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"meanwhile"}));
    // The first argument is the alert's number as the client was told it, not the stream id; both
    // happen to be 1 here. The second becomes lValue.
    engine.AnswerAlert(1, 6);
    RunIdle(engine, 0);
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"meanwhile", "0: 6"}));

    // The client may answer inside the call; without a client the answer is 0.
    client.onAlert = [&](uint32_t alert) { engine.AnswerAlert(alert, 7); };
    engine.StartStream(3, atoms.data(), atoms.size());
    RunIdle(engine, 0);
    EXPECT_EQ(monitor.debug.back(), "0: 7");
    engine.AttachMonitor(nullptr);
    // lValue is set to 5 first, so that the 0 can only come from the alert and not from an
    // untouched start value.
    EXPECT_EQ(DebugOf("Reg_Set_Value 5\nForm_Alert <info> \"x\"\nDbg_Print_Value 0\n"),
              (std::vector<std::string>{"0: 0"}));
}

// The engine's link to a service that the test plays by hand.
class Linked : public ::testing::Test {
  protected:
    // The service end is not open when the engine connects, so the first packet is taken and
    // handed over by hand. Carry then completes the handshake, and a test body only runs if the
    // link is up.
    void SetUp() override {
        engine.AttachMonitor(&monitor);
        engine.Connect(0);
        std::vector<uint8_t> packet;
        ASSERT_TRUE(engine.TakePacket(packet)); // INIT
        service.Open(0);
        service.Receive(packet.data(), packet.size(), 0);
        Carry();
        ASSERT_EQ(engine.LinkStatus(), keldra::LinkState::Up);
    }
    // Hands every packet across, both ways, until both sides are quiet.
    void Carry() { Shuttle(EndOf(service, now), EndOf(engine, now)); }
    // Delivers the payload and its acknowledgement, but runs no atoms; a stream started by it
    // waits for Run.
    void Serve(const std::vector<uint8_t>& payload) {
        service.Send(payload.data(), payload.size(), now);
        Carry();
    }
    // Carrying after the polls brings what the atoms sent into the inbox.
    void Run() {
        RunIdle(engine, now);
        Carry();
    }

    struct Inbox : keldra::Link::Events {
        std::vector<std::vector<uint8_t>> payloads;
        void OnData(const uint8_t* p, size_t n, keldra::Millis) override {
            payloads.emplace_back(p, p + n);
        }
    } inbox;
    keldra::Millis now = 0;
    RecordingMonitor monitor;
    RecordingClient client;
    // The engine and the service link point to the members above them. Members are destroyed in
    // reverse order, so these two must stay below what they use.
    Engine engine{{}, &client};
    keldra::Link service{keldra::LinkRole::Service, {}, inbox, nullptr};
};

TEST_F(Linked, AStreamPacketStartsAStreamAndLinkSendAnswers) {
    Serve(StreamPayload("at", 258, Asm("Link_Send XS \"pong\"\nDbg_Print \"sent\"\n")));
    Serve(StreamPayload("At", 0x010203, Asm("Dbg_Print \"three-byte id\"\n")));
    Serve(StreamPayload("Zq", 0x0405, Asm("Dbg_Print \"two-byte id\"\n")));
    Run();
    // Round robin: the first stream's second atom comes after the other two streams' one atom.
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"three-byte id", "two-byte id", "sent"}));
    std::vector<uint32_t> ids;
    for (const Seen& s : monitor.Ends())
        ids.push_back(s.streamId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x010203, 0x0405, 258}));
    ASSERT_EQ(inbox.payloads.size(), 1u);
    // What the atom sends is the token and the text alone, without a stream id or a closing zero
    // byte.
    EXPECT_EQ(inbox.payloads[0], (std::vector<uint8_t>{'X', 'S', 'p', 'o', 'n', 'g'}));
}

// Both payloads are taken without any atom being run, so even the monitor sees nothing.
TEST_F(Linked, PlainTokensCarryRepliesThatStartNoStream) {
    Serve({'X', 'S', 'h', 'i'});
    Serve({'t', 'q'});
    Run();
    EXPECT_EQ(engine.Streams(), 0u);
    EXPECT_TRUE(monitor.seen.empty());
}

TEST_F(Linked, LinkRefRunsTheReferencedAtomWithTheReply) {
    Serve(StreamPayload("at", 1,
                        Asm("Link_Ref <dbg_print>\n"
                            "Link_Wait_Reply 5000\n"
                            "Dbg_Print_Value 1\n"
                            "Link_Wait_Reply 100\n"
                            "Dbg_Print_Value 2\n")));
    Run();
    EXPECT_TRUE(monitor.debug.empty()); // waiting for the reply
    Serve({'D', 'D', 'r', 'e', 'p', 'l', 'y'});
    Run();
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"reply", "1: 1"}));
    // The referenced atom went past the monitor like any other.
    EXPECT_EQ(monitor.Atoms()[2].argument, (std::vector<uint8_t>{'r', 'e', 'p', 'l', 'y'}));
    // It stands in no place of the stream's bytes; the atoms around it do.
    EXPECT_EQ(monitor.Atoms()[2].sourceOffset, ATOM_NO_OFFSET);
    EXPECT_NE(monitor.Atoms()[1].sourceOffset, ATOM_NO_OFFSET);
    EXPECT_NE(monitor.Atoms()[3].sourceOffset, ATOM_NO_OFFSET);
    now = 100;
    Run();
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"reply", "1: 1", "2: 0"})); // timed out
}

// The clock stays at 0 throughout, so the 1 can only come from a reply that was kept until the
// wait asked for it.
TEST_F(Linked, ARepliedBeforeTheWaitIsTakenAtOnce) {
    Serve({'x', '1', 'a'});
    Serve(StreamPayload("at", 1, Asm("Link_Wait_Reply 10\nDbg_Print_Value 0\n")));
    Run();
    EXPECT_EQ(monitor.debug, (std::vector<std::string>{"0: 1"}));
}

TEST_F(Linked, TriggersSendTheirPacketWhenTheEventHappens) {
    Serve(StreamPayload("at", 1,
                        Asm("Form_Open <trigger> \"OK\"\n"
                            "Form_Trigger act_cri_selection\n"
                            "Form_Trigger act_cri_close tq 01 02\n"
                            "Form_Close\n")));
    // The stream has ended and its object is closed by now, yet the triggers still fire. They last
    // until ForgetObject.
    Run();
    EXPECT_FALSE(engine.FireTrigger(1, 4, now)); // no trigger for that event
    EXPECT_FALSE(engine.FireTrigger(2, 1, now)); // no such object
    EXPECT_TRUE(engine.FireTrigger(1, 1, now));
    EXPECT_TRUE(engine.FireTrigger(1, 2, now));
    Carry();
    ASSERT_EQ(inbox.payloads.size(), 2u);
    // A trigger without a packet of its own sends "tr", the object's id in four bytes high byte
    // first, and the event. One that names a packet sends exactly that, as the next line shows.
    EXPECT_EQ(inbox.payloads[0], (std::vector<uint8_t>{'t', 'r', 0, 0, 0, 1, 1}));
    EXPECT_EQ(inbox.payloads[1], (std::vector<uint8_t>{'t', 'q', 1, 2}));
    engine.ForgetObject(1);
    EXPECT_FALSE(engine.FireTrigger(1, 1, now));
}

// A packet's payload at both ends of what it takes: the token alone and the largest one go
// out whole; a byte fewer or a byte more is refused with a word.
TEST_F(Linked, LinkSendNeedsATokenAndRoomInAPacket) {
    const struct {
        size_t length; // bytes of the argument, token included
        const char* fault;
    } cases[] = {
        {1, "Link_Send without a token"},
        {2, nullptr},
        {1015, nullptr},
        {1016, "Link_Send of 1016 bytes; a packet takes 1015"},
    };
    uint32_t stream = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        monitor.debug.clear();
        inbox.payloads.clear();
        std::string source = "Link_Send XS";
        std::vector<uint8_t> payload = {'X', 'S'};
        for (size_t i = 2; i < c.length; ++i) {
            uint8_t byte = (uint8_t)(0x10 + i % 80);
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            source += hex;
            payload.push_back(byte);
        }
        // The assembler wants a whole token: the one byte "A" is encoded by hand.
        std::vector<uint8_t> bytes =
            c.length == 1 ? std::vector<uint8_t>{0x23, 0x20, 'A'} : Asm(source + "\n");
        engine.StartStream(stream++, bytes.data(), bytes.size());
        Run();
        if (c.fault) {
            EXPECT_EQ(monitor.debug, std::vector<std::string>{
                                         "stream " + std::to_string(stream - 1) + ": " + c.fault});
            EXPECT_TRUE(inbox.payloads.empty());
        } else {
            EXPECT_TRUE(monitor.debug.empty()) << ::testing::PrintToString(monitor.debug);
            ASSERT_EQ(inbox.payloads.size(), 1u);
            EXPECT_EQ(inbox.payloads[0], payload);
        }
    }
}

} // namespace
} // namespace keldratest
