// The atom stream decoder: the worked examples, the eight forms, the stop at long arguments,
// nested streams, the zero byte behind arguments and streams that are cut short.
#include <cstring>

#include "tests/decoder/log_fixture.h"

namespace {

struct Globals {
    int indent;
    int current;
    int nested;
    bool operator==(const Globals& o) const {
        return indent == o.indent && current == o.current && nested == o.nested;
    }
};

std::ostream& operator<<(std::ostream& out, const Globals& g) {
    return out << "IndentLevel " << g.indent << ", CurrentProtocol " << g.current
               << ", NestedProtocol " << g.nested;
}

Globals Now() {
    return {IndentLevel, CurrentProtocol, NestedProtocol};
}

class DecoderTest : public LogFixture {
  protected:
    // Decodes a copy of `bytes` with one writable byte behind it (a sentinel, so that a zero
    // left there shows) and checks that the stream and that byte come back unchanged.
    void Decode(const std::vector<BYTE>& bytes) { DecodeAs(bytes, (int16_t)bytes.size()); }

    void DecodeAs(const std::vector<BYTE>& bytes, int16_t length) {
        std::vector<BYTE> stream = bytes;
        stream.push_back(0x5A);
        std::vector<BYTE> before = stream;
        AtomStreamDecode(stream.data(), length);
        EXPECT_EQ(stream, before) << "the stream changed";
    }
};

TEST_F(DecoderTest, FirstWorkedExampleListsEveryFormLineByLine) {
    Decode(
        {0x21, 0x21, 0x07, 0xA2, 0xC2, 0x02, 0x09, 0x02, 0x12, 0x34, 0x63, 0x21, 0x23, 0x05, 0xE0});
    EXPECT_EQ(Lines(), Blue({"demo_begin <7>", "  demo_flag <no>", "  demo_flag <yes>",
                             "* UNKNOWN prot/atom/datalen: 2, 9, 2",
                             "* UNKNOWN prot/atom/datalen: 2, 3, 0", "demo_end <5>", ""}));
    EXPECT_EQ(Now(), (Globals{0, 1, 0}));
}

TEST_F(DecoderTest, SecondWorkedExampleListsTheNestedStreamOneLevelDeeper) {
    Decode({0x01, 0x04, 0x03, 0x21, 0x21, 0x07, 0xA2});
    EXPECT_EQ(Lines(), Blue({"demo_group ", "  demo_begin <7>", "", "demo_flag <no>", ""}));
    EXPECT_EQ(Now(), (Globals{0, 1, 1}));
}

TEST_F(DecoderTest, WorkedExamplesInOneRunCarryTheGlobalsOver) {
    Decode(
        {0x21, 0x21, 0x07, 0xA2, 0xC2, 0x02, 0x09, 0x02, 0x12, 0x34, 0x63, 0x21, 0x23, 0x05, 0xE0});
    EXPECT_EQ(Now(), (Globals{0, 1, 0}));
    Decode({0x01, 0x04, 0x03, 0x21, 0x21, 0x07, 0xA2});
    EXPECT_EQ(Now(), (Globals{0, 1, 1}));
    EXPECT_EQ(Lines().size(), 12u);
    // A top-level stream goes on in the protocol the previous one left; a nested stream
    // starts in the one the previous nested stream left (form 5 and 3 carry no protocol).
    ResetLog();
    CurrentProtocol = 1;
    NestedProtocol = 3;
    Decode({0xA2, 0x84, 0x01, 0x63, 0xC2});
    EXPECT_EQ(Lines(), Blue({"demo_flag <no>", "demo_group ",
                             "* UNKNOWN prot/atom/datalen: 3, 3, 0", "", "demo_flag <yes>", ""}));
    EXPECT_EQ(Now(), (Globals{0, 1, 3}));
}

TEST_F(DecoderTest, FormTwoReadsItsValueAsASignedThreeBitNumber) {
    struct Case {
        BYTE b1;
        const char* line;
    };
    const Case cases[] = {
        {0x05, "demo_bytes <0>"},   {0x25, "demo_bytes <1>"},   {0x45, "demo_bytes <2>"},
        {0x65, "demo_bytes <3>"},   {0x85, "demo_bytes <252>"}, {0xA5, "demo_bytes <253>"},
        {0xC5, "demo_bytes <254>"}, {0xE5, "demo_bytes <255>"},
    };
    for (const Case& c : cases) {
        ResetLog();
        Decode({0x41, c.b1});
        EXPECT_EQ(Lines(), Blue({c.line, ""})) << "b1 " << (int)c.b1;
        EXPECT_EQ(CurrentProtocol, 1);
    }
}

TEST_F(DecoderTest, FormZeroTakesOneOrTwoLengthBytes) {
    struct Case {
        std::vector<BYTE> header;
        int length;
        const char* line;
    };
    const Case cases[] = {
        {{0x01, 0x09, 0x81, 0x90}, 400, "* UNKNOWN prot/atom/datalen: 1, 9, 400"},
        {{0x01, 0x09, 0x7F}, 127, "* UNKNOWN prot/atom/datalen: 1, 9, 127"},
        {{0x01, 0x09, 0x80, 0x00}, 0, "* UNKNOWN prot/atom/datalen: 1, 9, 0"},
        {{0x01, 0x09, 0x00}, 0, "* UNKNOWN prot/atom/datalen: 1, 9, 0"},
    };
    for (const Case& c : cases) {
        ResetLog();
        std::vector<BYTE> stream = c.header;
        stream.resize(stream.size() + c.length, 0x63); // argument bytes that would list as form 3
        stream.push_back(0x67);                        // the next atom: form 3, atom 7
        Decode(stream);
        EXPECT_EQ(Lines(), Blue({c.line, "* UNKNOWN prot/atom/datalen: 1, 7, 0", ""})) << c.line;
    }
}

TEST_F(DecoderTest, AnArgumentOf1024BytesOrMoreEndsTheWalkAfterItsAtom) {
    struct Case {
        std::vector<BYTE> header;
        int length;
        bool goesOn;
    };
    const Case cases[] = {
        {{0x01, 0x09, 0x83, 0xFF}, 1023, true},
        {{0x01, 0x09, 0x84, 0x00}, 1024, false},
        {{0x01, 0x09, 0xC0, 0x00}, 16384, false},
        {{0x21, 0xE9}, 7, true},   // form 1: at most 7
        {{0x89, 0xFF}, 255, true}, // form 4: at most 255
    };
    for (const Case& c : cases) {
        ResetLog();
        CurrentProtocol = 1;
        std::vector<BYTE> stream = c.header;
        stream.resize(stream.size() + c.length, 0xE0);
        stream.insert(stream.end(), {0x67, 0x69});
        Decode(stream);
        std::string first = "* UNKNOWN prot/atom/datalen: 1, 9, " + std::to_string(c.length);
        if (c.goesOn)
            EXPECT_EQ(Lines(), Blue({first, "* UNKNOWN prot/atom/datalen: 1, 7, 0",
                                     "* UNKNOWN prot/atom/datalen: 1, 9, 0", ""}));
        else
            EXPECT_EQ(Lines(), Blue({first, ""}));
    }
}

TEST_F(DecoderTest, FormZeroSignExtendsTheAtomNumber) {
    Decode({0x01, 0x85, 0x00});
    EXPECT_EQ(Lines(), Blue({"* UNKNOWN prot/atom/datalen: 1, -123, 0", ""}));
    // The table is searched for 0xFF85.
    ResetLog();
    Decode({0x03, 0x85, 0x01, 0x2A});
    EXPECT_EQ(Lines(), Blue({"demo_back <42>", ""}));
}

TEST_F(DecoderTest, EmptyAndStepOverStreamsGiveOnlyTheEmptyLine) {
    const std::vector<BYTE> streams[] = {{}, {0xE0, 0xFF}, {0xE0, 0xE1, 0xFE}};
    for (const std::vector<BYTE>& stream : streams) {
        ResetLog();
        Decode(stream);
        EXPECT_EQ(Lines(), Blue({""}));
    }
    ResetLog();
    DecodeAs({0x21, 0x21, 0x07}, -5); // a length below zero lists nothing
    EXPECT_EQ(Lines(), Blue({""}));
    EXPECT_EQ(Now(), (Globals{0, 0, 0}));
}

TEST_F(DecoderTest, ATextArgumentEndsAtTheZeroByteMadeBehindIt) {
    // Form 1 "Hi", form 4 "Yo": the stream bytes behind each argument are letters.
    Decode({0x21, 0x46, 'H', 'i', 0x86, 0x02, 'Y', 'o'});
    EXPECT_EQ(Lines(), Blue({"demo_text \"Hi\"", "demo_text \"Yo\"", ""}));
    // The last argument reaches the end: the byte behind the stream is made zero too.
    ResetLog();
    Decode({0x21, 0x66, 'a', 'b', 'c'});
    EXPECT_EQ(Lines(), Blue({"demo_text \"abc\"", ""}));
}

TEST_F(DecoderTest, WithTheOptionOffNothingIsListedAndNothingChanges) {
    Session->atomDump = 0;
    Decode({0x21, 0x21, 0x07, 0x01, 0x04, 0x03, 0x21, 0x21, 0x07});
    Decode({});
    EXPECT_EQ(Session->currentLine, 0);
    EXPECT_EQ(Now(), (Globals{0, 0, 0}));

    // The atom trace still gets the line of a value-type-6 atom, but no nested listing.
    BYTE nested[] = {0x21, 0x21, 0x07, 0};
    NestedProtocol = 3;
    AtomEmitLine(1, 4, nested, 3);
    EXPECT_EQ(Lines(), Blue({"demo_group "}));
    EXPECT_EQ(Now(), (Globals{0, 0, 3}));
}

TEST_F(DecoderTest, AtomEmitLineListsANestedArgumentOfTheAtomTrace) {
    BYTE nested[] = {0x21, 0x21, 0x07, 0xA2, 0};
    IndentLevel = 1;
    CurrentProtocol = 2;
    AtomEmitLine(1, 4, nested, 4);
    EXPECT_EQ(Lines(), Blue({"  demo_group ", "    demo_begin <7>", "      demo_flag <no>", ""}));
    EXPECT_EQ(Now(), (Globals{1, 2, 1}));
}

TEST_F(DecoderTest, HiddenAndUnknownAtomsAreNotDecodedAsNestedStreams) {
    // Demo_Hidden (value type 14, flags 0x01) shows nothing and leaves the level; an unknown
    // atom with a stream as its argument gets its line only.
    Decode({0x21, 0x28, 0x01, 0x01, 0x07, 0x03, 0x21, 0x21, 0x07});
    EXPECT_EQ(Lines(), Blue({"* UNKNOWN prot/atom/datalen: 1, 7, 3", ""}));
    EXPECT_EQ(Now(), (Globals{0, 1, 0}));
}

TEST_F(DecoderTest, NestedStreamsInOneByteArgumentsListNothing) {
    // Demo_Group as form 3, 5 and 6: arguments of no byte, 00 and 01; a form 2 value.
    Decode({0x21, 0x00, 0x64, 0xA4, 0xC4, 0x41, 0xE4});
    EXPECT_EQ(Lines(), Blue({"* UNKNOWN prot/atom/datalen: 1, 0, 0", "demo_group ", "",
                             "demo_group ", "", "demo_group ", "", "demo_group ", "", ""}));
    EXPECT_EQ(Now(), (Globals{0, 1, 0}));
}

TEST_F(DecoderTest, AHeaderCutShortIsLeftOutAndEndsTheWalk) {
    struct Case {
        std::vector<BYTE> stream;
        const char* what;
    };
    const Case cases[] = {
        {{0x67, 0x02, 0x09}, "form 0 without its length byte"},
        {{0x67, 0x02, 0x09, 0x81}, "form 0 without its second length byte"},
        {{0x67, 0x22}, "form 1 without its second byte"},
        {{0x67, 0x42}, "form 2 without its second byte"},
        {{0x67, 0x82}, "form 4 without its length byte"},
    };
    for (const Case& c : cases) {
        ResetLog();
        CurrentProtocol = 1;
        Decode(c.stream);
        EXPECT_EQ(Lines(), Blue({"* UNKNOWN prot/atom/datalen: 1, 7, 0", ""})) << c.what;
        EXPECT_EQ(CurrentProtocol, 1) << c.what;
    }
}

TEST_F(DecoderTest, AnArgumentCutShortIsListedWithTheBytesThatExist) {
    struct Case {
        std::vector<BYTE> stream;
        const char* line;
    };
    const Case cases[] = {
        {{0x02, 0x09, 0x05, 0x11, 0x12}, "* UNKNOWN prot/atom/datalen: 2, 9, 2"},
        {{0x02, 0x09, 0x81, 0x90, 0x11}, "* UNKNOWN prot/atom/datalen: 2, 9, 1"},
        {{0x02, 0x09, 0x84, 0x00}, "* UNKNOWN prot/atom/datalen: 2, 9, 0"},
        {{0x22, 0xE9, 0x11, 0x12, 0x13}, "* UNKNOWN prot/atom/datalen: 2, 9, 3"},
        {{0x21, 0xE5, 0x07, 0x08}, "demo_bytes <7, 8>"},
        {{0x21, 0x46, 'O'}, "demo_text \"O\""},
        {{0x85, 0x20, 0x01, 0x02, 0x03}, "demo_bytes <1, 2, 3>"},
    };
    for (const Case& c : cases) {
        ResetLog();
        CurrentProtocol = 1;
        Decode(c.stream);
        EXPECT_EQ(Lines(), Blue({c.line, ""})) << c.line;
    }
}

TEST_F(DecoderTest, NothingOutsideTheStreamAndTheByteBehindItIsTouched) {
    // Streams cut at every length, each in a heap block of exactly its bytes and the one
    // behind, so that the sanitizer build catches a step past it.
    const std::vector<BYTE> whole = {0x21, 0x21, 0x07, 0xA2, 0x01, 0x04, 0x81,
                                     0x00, 0x21, 0x46, 'H',  'i',  0x86, 0x02,
                                     'Y',  'o',  0x02, 0x09, 0x02, 0x12, 0x34};
    for (size_t n = 0; n <= whole.size(); n++) {
        BYTE* block = new BYTE[n + 1];
        memcpy(block, whole.data(), n);
        block[n] = 0x77;
        AtomStreamDecode(block, (int16_t)n);
        EXPECT_EQ(memcmp(block, whole.data(), n), 0) << n;
        EXPECT_EQ(block[n], 0x77) << n;
        delete[] block;
        EXPECT_GE(IndentLevel, 0);
    }
}

TEST_F(DecoderTest, ANestedStreamAtTheDeepestLevelStaysAtIt) {
    // A level cannot go deeper than the largest 16-bit number: the nested line stands at the
    // deepest level too (all indentation, like its parent's), never wrapped round to none.
    BYTE nested[] = {0xA2, 0};
    CurrentProtocol = 1;
    NestedProtocol = 1;
    IndentLevel = INT16_MAX;
    AtomEmitLine(1, 4, nested, 1);
    const std::string indentation(LOG_COLUMNS, ' ');
    EXPECT_EQ(Lines(), Blue({indentation, indentation, ""}));
    EXPECT_EQ(IndentLevel, INT16_MAX);
}

TEST_F(DecoderTest, DeeplyNestedStreamsComeBackToTheirLevel) {
    // Demo_Group in form 0 with a two-byte length, each holding the next.
    const int depth = 7000;
    std::vector<BYTE> stream(depth * 4);
    for (int i = 0; i < depth; i++) {
        int inside = (depth - i - 1) * 4;
        stream[i * 4] = 0x01;
        stream[i * 4 + 1] = 0x04;
        stream[i * 4 + 2] = (BYTE)(0x80 | (inside >> 8));
        stream[i * 4 + 3] = (BYTE)(inside & 0xFF);
    }
    Decode(stream);
    EXPECT_EQ(Session->currentLine, depth * 2 + 1); // each level's line and empty line, and ours
    EXPECT_EQ(Now(), (Globals{0, 1, 1}));
}

} // namespace
