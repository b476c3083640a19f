// The session block: what a fresh one holds, and that every block goes back at release.
#include "log_fixture.h"

#include <cstring>

class SessionLife : public LogTest {};

TEST_F(SessionLife, FreshSessionHoldsOneLineOfSpaces) {
    EXPECT_EQ(Session->currentLine, 0);
    EXPECT_EQ(Session->cursorColumn, 0);
    EXPECT_EQ(Session->firstUnsaved, 0);
    // The text is filled with spaces to its full width, while the length stays 0 because nothing
    // has been written.
    EXPECT_EQ(Columns(0), std::string(LOG_COLUMNS, ' '));
    EXPECT_EQ(Session->lines[0]->terminator, 0);
    EXPECT_EQ(Session->lines[0]->length, 0);
    EXPECT_EQ(Session->lines[0]->colour, 0u);
    for (int i = 1; i < LOG_LINES; i++)
        ASSERT_EQ(Session->lines[i], nullptr) << "line " << i;
    // The session block and line 0, each knowing its own handle.
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 2);
    EXPECT_EQ(LOWORD(GlobalHandle(Session)), Session->blockHandle);
    EXPECT_EQ(LOWORD(GlobalHandle(Session->lines[0])), Session->lines[0]->blockHandle);
}

TEST_F(SessionLife, FreshSessionHasEveryOptionOffAndTheDefaultFont) {
    // The options are joined by OR, so a single one that is on makes the result differ from 0.
    EXPECT_EQ(Session->atomTrace | Session->newline | Session->autowrap | Session->crashMode |
                  Session->hexDump | Session->atomDump | Session->singleStep,
              0);
    EXPECT_EQ(Session->fileName[0], 0);
    EXPECT_EQ(Session->defaultColour, 0u);
    EXPECT_EQ(Session->firstLine, 0);
    EXPECT_EQ(Session->firstColumn, 0);

    LOGFONT expected;
    // memcmp compares every byte, so the fields not set below have to be zero as well.
    memset(&expected, 0, sizeof expected);
    expected.lfHeight = 12;
    expected.lfCharSet = OEM_CHARSET;
    expected.lfPitchAndFamily = 0x31;
    EXPECT_EQ(memcmp(&Session->fontDescription, &expected, sizeof expected), 0);
    // The set-up made the font from it and measured it.
    EXPECT_NE(Session->font, 0);
    EXPECT_GT(Session->charWidth, 0);
    EXPECT_GT(Session->lineHeight, 0);
}

TEST_F(SessionLife, ReleaseFreesEveryBlockTheUnendedLineIncluded) {
    // With the unended one that makes 31 line blocks; a release that stopped before the current
    // line would leave one behind.
    AddLines(30);
    Add("not ended");
    SessionBlockRelease();
    EXPECT_EQ(Session, nullptr);
    EXPECT_EQ(W16LiveBlocks(), 0);
}

TEST_F(SessionLife, ReleaseAfterClearsFreesEveryBlock) {
    // Filling and clearing twice would expose a clear that forgot line blocks without freeing
    // them.
    AddLines(10);
    LogClear(MainWindow);
    AddLines(3);
    LogClear(MainWindow);
    SessionBlockRelease();
    EXPECT_EQ(W16LiveBlocks(), 0);
}

// Either allocation failing makes the creation fail and leaves nothing behind.
TEST_F(SessionLife, CreationThatCannotAllocateLeavesNothing) {
    SessionBlockRelease();
    for (int skip : {0, 1}) {
        // With skip 0 the first allocation fails. With skip 1 the first succeeds and the second
        // fails, so the block already made has to be given back.
        W16FailAllocations(skip, 1);
        EXPECT_EQ(SessionBlockCreate(), 0) << "failing allocation " << skip;
        EXPECT_EQ(Session, nullptr);
        EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
        // Turns the failures off again, so that the creation after the loop can succeed.
        W16FailAllocations(0, 0);
    }
    ASSERT_EQ(SessionBlockCreate(), 1);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 2);
}
