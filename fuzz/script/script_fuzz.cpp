// The script reader (W16_SCRIPT, for either display) on any text. A script it refuses names a line
// of the text and adds no action; a script it takes gives actions in line order, each on a line
// that holds text, and the answers a dialog or message box would take from them keep to what the
// dialog can do.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_require.h"
#include "w16/display/script/script.h"

using namespace w16::script;

namespace {

// The number of lines of the text.
int LineCount(const std::string& text) {
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the first line number, as a script read in parts would have it.
    int firstLine = size ? 1 + data[0] % 4 : 1;
    std::string text = size ? std::string((const char*)data + 1, size - 1) : "";
    int last = firstLine + LineCount(text) - 1;

    std::vector<Action> actions;
    std::string error;
    if (!ParseScript(text, actions, error, firstLine)) {
        FUZZ_REQUIRE(actions.empty());
        FUZZ_REQUIRE(error.rfind("line ", 0) == 0);
        int line = std::atoi(error.c_str() + 5);
        FUZZ_REQUIRE(line >= firstLine && line <= last);
        return 0;
    }
    FUZZ_REQUIRE(error.empty());
    int previous = firstLine - 1;
    for (const Action& a : actions) {
        FUZZ_REQUIRE(a.line > previous && a.line <= last);
        previous = a.line;
        if (a.kind == ActionKind::Key) FUZZ_REQUIRE(!a.keys.empty());
        if (a.kind == ActionKind::Message)
            for (UINT style = 0; style <= 6; ++style) {
                int button = 0;
                AnswerButton(&a, style, button);
                std::vector<int> buttons = w16::MessageBoxButtons(style);
                FUZZ_REQUIRE(std::find(buttons.begin(), buttons.end(), button) != buttons.end());
            }
        if (a.kind == ActionKind::Font && !a.cancel) {
            LOGFONT start{}, font{};
            COLORREF colour = 0;
            AnswerFont(a, start, font, colour);
            FUZZ_REQUIRE(font.lfFaceName[LF_FACESIZE - 1] == 0);
        }
    }
    // Each answer of the script is taken once, in order, whatever the kind asked for.
    std::deque<Action> answers;
    size_t next = 0;
    Action taken;
    for (size_t i = 0; i < actions.size(); ++i)
        FUZZ_REQUIRE(TakeAnswer(actions, next, answers, actions[next].kind, taken) &&
                     taken.line == actions[i].line);
    FUZZ_REQUIRE(next == actions.size());
    return 0;
}
