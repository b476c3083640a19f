// The line building that the store and the dump tools share: built alone into a sink, any text
// gives exactly the lines (text, length and colour) that the window's store holds after it.
#include <random>

#include "tests/log/log_fixture.h"

namespace {

struct Built {
    std::string text;
    COLORREF colour;
    bool operator==(const Built& o) const { return text == o.text && colour == o.colour; }
};

struct Recorder {
    std::vector<Built> lines;
    int beeps = 0;
    int stopAfter = -1; // the sink's result is 0 for this line: the rest is dropped
};

int RecordLine(void* context, const char* text, int length, COLORREF colour) {
    Recorder* r = (Recorder*)context;
    r->lines.push_back({std::string(text, (size_t)length), colour});
    return (int)r->lines.size() != r->stopAfter;
}

void RecordBeep(void* context) {
    ((Recorder*)context)->beeps++;
}

class LineBuild : public LogTest {
  protected:
    // Builds `texts` alone, with the session's flags.
    Recorder BuildAlone(const std::vector<std::pair<std::string, COLORREF>>& texts,
                        int stopAfter = -1) {
        Recorder r;
        r.stopAfter = stopAfter;
        char columns[LOG_COLUMNS];
        memset(columns, ' ', sizeof columns);
        LogLineBuild line = {columns, 0, 0};
        LogLineSink sink = {RecordLine, RecordBeep, &r};
        for (const auto& [text, colour] : texts)
            if (!LogBuildText(&line, Session->newline, Session->autowrap, colour, text.data(),
                              (int)text.size(), &sink))
                break;
        return r;
    }
    std::vector<Built> WindowLines() const {
        std::vector<Built> lines;
        for (int i = 0; i < Session->currentLine; i++)
            lines.push_back({Saved(i), Session->lines[i]->colour});
        return lines;
    }
};

// Texts of printable bytes and every byte acted on, in runs long enough to reach the last
// column, in calls of any colour.
std::vector<std::pair<std::string, COLORREF>> RandomTexts(unsigned seed) {
    std::mt19937 random(seed);
    const char acted[] = {7, 8, 10, 13, 0, 9};
    std::vector<std::pair<std::string, COLORREF>> texts;
    for (int call = 0; call < 300; call++) {
        std::string text;
        int pieces = (int)(random() % 6);
        for (int p = 0; p < pieces; p++) {
            int run = (int)(random() % 4 == 0 ? random() % 300 : random() % 20);
            for (int i = 0; i < run; i++)
                text += (char)(32 + random() % 224);
            text += acted[random() % sizeof acted];
        }
        texts.push_back({text, random() % 2 ? LOG_BLUE : LOG_RED});
    }
    return texts;
}

TEST_F(LineBuild, AloneItGivesTheWindowsLinesUnderEveryFlag) {
    for (int flags = 0; flags < 4; flags++) {
        for (unsigned seed = 1; seed <= 5; seed++) {
            LogClear(MainWindow);
            Session->newline = flags & 1;
            Session->autowrap = flags >> 1 & 1;
            // After the clear the window's cursor is at 0 with the marker line ended, as the
            // line built alone starts.
            int marker = Session->currentLine;
            int beepsBefore = Beeps();
            auto texts = RandomTexts(seed * 4 + (unsigned)flags);
            for (const auto& [text, colour] : texts)
                ASSERT_EQ(Add(text, colour), 1);
            ASSERT_LT(Session->currentLine, LOG_LINES) << "the test keeps below the limit";
            Recorder alone = BuildAlone(texts);
            std::vector<Built> window = WindowLines();
            window.erase(window.begin(), window.begin() + marker);
            ASSERT_EQ(alone.lines.size(), window.size()) << "flags " << flags << " seed " << seed;
            for (size_t i = 0; i < window.size(); i++)
                ASSERT_TRUE(alone.lines[i] == window[i])
                    << "flags " << flags << " seed " << seed << " line " << i << ": '"
                    << alone.lines[i].text << "' against '" << window[i].text << "'";
            EXPECT_EQ(alone.beeps, Beeps() - beepsBefore);
            EXPECT_GT(alone.beeps, 0);
        }
    }
}

TEST_F(LineBuild, TheLastColumnAndTheWrap) {
    std::string text(200, 'x');
    text[199] = 'y';
    struct Case {
        WORD autowrap;
        std::vector<Built> lines;
    } cases[] = {
        {0, {{std::string(127, 'x') + "y", LOG_BLUE}}},
        {1, {{std::string(128, 'x'), LOG_DEFAULT_COLOUR}, {std::string(71, 'x') + "y", LOG_BLUE}}},
    };
    for (const Case& c : cases) {
        Session->autowrap = c.autowrap;
        Recorder r = BuildAlone({{text + "\r\n", LOG_BLUE}});
        EXPECT_TRUE(r.lines == c.lines) << "autowrap " << c.autowrap;
    }
}

TEST_F(LineBuild, ASinkThatStopsDropsTheRestOfTheText) {
    Recorder r = BuildAlone({{"one\r\ntwo\r\nthree\r\n", LOG_BLUE}, {"four\r\n", LOG_BLUE}}, 2);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].text, "two");
}

TEST_F(LineBuild, TheMarkerAndTheLineEnd) {
    char line[LOG_MARKER_SIZE];
    int n = LogFormatMarker(line, "03/07/94", "09:05:00");
    EXPECT_EQ(std::string(line, (size_t)n),
              "%----------------------03/07/94 - 09:05:00----------------------%");
    EXPECT_EQ(std::string(line, (size_t)LogEndText(line, n, 0)).substr(65), "\r\n");
    EXPECT_EQ(std::string(line, (size_t)LogEndText(line, n, 1)).substr(65), "\r");
    // Texts too long for the buffer are cut, with room left for the line end and its zero.
    std::string longer(200, '0');
    n = LogFormatMarker(line, longer.c_str(), "x");
    EXPECT_EQ(n, LOG_MARKER_SIZE - 3);
    EXPECT_EQ(LogEndText(line, n, 0), LOG_MARKER_SIZE - 1);
}

} // namespace
