// The editor's side of vexlo-dap on a real pipe whose reader stops reading: the pipe is filled
// first, so every message waits in the outbox, and the bounds are met at their exact edges.
#include "vexlo-dap/outbox.h"
#include "vexlo-dap/wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

json OutputEvent(const std::string& text) {
    return {{"type", "event"},
            {"event", "output"},
            {"body", {{"category", "stdout"}, {"output", text}}}};
}

json Response(int requestSeq) {
    return {{"type", "response"},
            {"request_seq", requestSeq},
            {"success", true},
            {"command", "threads"},
            {"body", {{"threads", json::array()}}}};
}

// The bytes a message takes on the wire with its number.
size_t Framed(json message, int seq) {
    message["seq"] = seq;
    return dap::Frame(message).size();
}

// A pipe the outbox writes into, full before the first message: nothing of the outbox fits.
class FullPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN); // as the adapter does: a gone editor is an error
        filler_ = 0;
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
        // One byte at a time: a write of up to a page either fits whole or is refused.
        for (char byte = 'x'; write(fds_[1], &byte, 1) == 1;)
            ++filler_;
        ASSERT_EQ(errno, EAGAIN);
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // The reader takes up again: the filler, then what came behind it, as messages.
    std::vector<json> ReadAll(dap::Outbox& box) {
        std::string bytes;
        char chunk[65536];
        for (;;) {
            ssize_t n = read(fds_[0], chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, (size_t)n);
                EXPECT_TRUE(box.Flush());
                continue;
            }
            if (box.Empty()) break;
            EXPECT_TRUE(box.Flush());
        }
        EXPECT_GE(bytes.size(), filler_);
        dap::Reader reader;
        reader.Feed(bytes.data() + filler_, bytes.size() - filler_);
        std::vector<json> out;
        for (dap::Incoming in; reader.Next(in);) {
            EXPECT_TRUE(in.ok) << in.problem;
            out.push_back(in.message);
        }
        return out;
    }
    int Writer() const { return fds_[1]; }

  private:
    int fds_[2] = {-1, -1};
    size_t filler_ = 0;
};

std::vector<std::string> Texts(const std::vector<json>& messages) {
    std::vector<std::string> texts;
    for (const json& m : messages)
        texts.push_back(m.value("event", "") == "output" ? m["body"]["output"].get<std::string>()
                                                         : "response " + m["request_seq"].dump());
    return texts;
}

// Output events up to the bound wait; the one that would pass it, and those after it, are
// dropped and counted; once the editor reads, a notice says how many, in their place.
TEST_F(FullPipe, OutputEventsPastTheirBoundAreDroppedAndTold) {
    const std::string text(300, 't'); // three of them are more than the notice's room
    const size_t two = Framed(OutputEvent(text + "1"), 1) + Framed(OutputEvent(text + "2"), 2);
    struct Case {
        const char* name;
        size_t bound;
        size_t kept; // of the three texts put
    } cases[] = {
        {"the second fills the bound exactly", two, 2},
        {"the second passes it by one byte", two - 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        dap::Outbox box(Writer(), c.bound, 1 << 20);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(box.Put(OutputEvent(text + std::to_string(i)), dap::Outbox::Kind::Output));
        EXPECT_EQ(box.Dropped(), 3 - c.kept);
        EXPECT_LE(box.Waiting(), c.bound);
        std::vector<std::string> expected;
        for (size_t i = 1; i <= c.kept; ++i)
            expected.push_back(text + std::to_string(i));
        expected.push_back(dap::DroppedText(3 - c.kept));
        std::vector<json> got = ReadAll(box);
        EXPECT_EQ(Texts(got), expected);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i]["seq"], i + 1); // dropped ones take no number
        EXPECT_EQ(box.Dropped(), 0u);
    }
}

// Responses are never dropped: they wait up to their own bound, and one byte past it ends the
// session (Put is false, the editor is not gone).
TEST_F(FullPipe, ResponsesWaitUpToTheirBoundAndPastItTheSessionEnds) {
    const size_t two = Framed(Response(1), 1) + Framed(Response(2), 2);
    for (size_t bound : {two, two - 1}) {
        SCOPED_TRACE(bound == two ? "exactly at the bound" : "one byte past it");
        TearDown();
        SetUp();
        dap::Outbox box(Writer(), 1 << 20, bound);
        ASSERT_TRUE(box.Put(Response(1), dap::Outbox::Kind::Kept));
        EXPECT_EQ(box.Put(Response(2), dap::Outbox::Kind::Kept), bound == two);
        EXPECT_FALSE(box.Gone());
        EXPECT_EQ(Texts(ReadAll(box)).size(), bound == two ? 2u : 1u);
    }
}

// A flood of texts between responses: the responses all come, in order, the texts that fit
// and the count of the rest where they went, before the next response; the texts' bound holds
// throughout.
TEST_F(FullPipe, ResponsesComeInOrderAmongTheTextsThatFitAndTheCount) {
    const size_t bound = 4096;
    dap::Outbox box(Writer(), bound, 1 << 20);
    ASSERT_TRUE(box.Put(Response(1), dap::Outbox::Kind::Kept));
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(
            box.Put(OutputEvent("line " + std::to_string(i) + "\n"), dap::Outbox::Kind::Output));
        ASSERT_LE(box.Waiting() - Framed(Response(1), 1), bound);
    }
    ASSERT_TRUE(box.Put(Response(2), dap::Outbox::Kind::Kept));
    std::vector<std::string> texts = Texts(ReadAll(box));
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "response 1");
    EXPECT_EQ(texts[texts.size() - 2], dap::DroppedText(10000 - (texts.size() - 3)));
    EXPECT_EQ(texts.back(), "response 2");
    for (size_t i = 1; i + 2 < texts.size(); ++i)
        EXPECT_EQ(texts[i], "line " + std::to_string(i - 1) + "\n");
}

// An editor that has gone ends the session at the next write.
TEST(Outbox, AnEditorThatHasGoneEndsTheSession) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    dap::Outbox box(fds[1]);
    EXPECT_FALSE(box.Put(Response(1), dap::Outbox::Kind::Kept));
    EXPECT_TRUE(box.Gone());
    close(fds[1]);
}

} // namespace
