// Parser of the script language of user actions.
#include "w16/display/script/script.h"
#include "w16/user/core.h"
#include "w16/user/quoted.h"
#include "w16/windows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w16::script {

namespace {

// Turns script text into a list of actions and later helps to play them. ReadScript loads the
// file, and ParseScript cuts it into lines and has ParseLine split each into words and check the
// arguments by its verb, so that a faulty line is reported before its script is handed over. Names
// of menu items and controls stay as text until ResolveName looks them up in the windows that
// exist at that moment and stores the number found. TakeAnswer, AnswerFont and AnswerButton then
// serve dialogs and message boxes from the parsed actions. Failures come back as false, mostly
// with a text in error.
std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

std::string Trim(const std::string& s) {
    // A text of blanks alone gives an empty one, as a reaches b in the first loop and the second
    // does not run.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a]))
        a++;
    while (b > a && std::isspace((unsigned char)s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

// Words of a line; a word in double quotes may hold spaces and C escapes.
bool Words(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted,
           std::string& error) {
    // Both lists grow together, so quoted[i] belongs to words[i]. The line menu "File > Open"
    // gives the words menu and File > Open with the flags false and true, and ParseLine tells a
    // name from a number by that flag.
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace((unsigned char)line[i])) {
            i++;
            continue;
        }
        std::string w;
        if (line[i] == '"') {
            // ReadQuoted moves p past the word it read; the distance from the start of the line
            // turns it back into an index.
            const char* p = line.c_str() + i;
            if (!ReadQuoted(p, w, error)) return false;
            i = (size_t)(p - line.c_str());
            quoted.push_back(true);
        } else {
            // A quote in the middle of such a word is an ordinary character.
            while (i < line.size() && !std::isspace((unsigned char)line[i]))
                w += line[i++];
            quoted.push_back(false);
        }
        words.push_back(w);
    }
    return true;
}

// Base 0 takes C notation: 16, 0x10 and 020 are the same number. On failure out keeps its value,
// which callers use for defaults.
bool Integer(const std::string& s, long min, long max, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    // Trailing characters as in 12x are refused. A number too large for long comes back as
    // LONG_MAX or LONG_MIN, which the range test refuses in turn.
    if (*end || v < min || v > max) return false;
    out = (int)v;
    return true;
}

// A row of a lookup table. The searched word is put in lower case first, so a name with a capital
// here would not be found.
struct Named {
    const char* name;
    int value;
};

const Named kScrollCodes[] = {{"lineup", SB_LINEUP},
                              {"linedown", SB_LINEDOWN},
                              {"pageup", SB_PAGEUP},
                              {"pagedown", SB_PAGEDOWN},
                              {"thumbposition", SB_THUMBPOSITION},
                              {"thumbtrack", SB_THUMBTRACK},
                              {"top", SB_TOP},
                              {"bottom", SB_BOTTOM},
                              {"endscroll", SB_ENDSCROLL}};

// Some words are also in kScrollCodes with another meaning: pageup is a key here and a scroll code
// there.
const Named kKeys[] = {{"tab", VK_TAB},        {"enter", VK_RETURN}, {"return", VK_RETURN},
                       {"escape", VK_ESCAPE},  {"esc", VK_ESCAPE},   {"space", VK_SPACE},
                       {"backspace", VK_BACK}, {"up", VK_UP},        {"down", VK_DOWN},
                       {"left", VK_LEFT},      {"right", VK_RIGHT},  {"home", VK_HOME},
                       {"end", VK_END},        {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
                       {"insert", 0x2D},       {"delete", 0x2E}};

// The rest of a line after its first word, for a path given without quotes.
std::string RestAfterWord(const std::string& line) {
    // Blanks inside the path survive, which Words would split at: save /tmp/my file.txt gives
    // /tmp/my file.txt.
    std::string t = Trim(line);
    size_t sp = 0;
    while (sp < t.size() && !std::isspace((unsigned char)t[sp]))
        sp++;
    return Trim(t.substr(sp));
}

// Needs a line with at least one word, as w[0] is read at once; ParseScript skips blank lines. On
// failure the action may be half filled and has to be dropped.
bool ParseLine(const std::string& raw, Action& a, std::string& error) {
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!Words(raw, w, q, error)) return false;
    std::string verb = Lower(w[0]);
    size_t n = w.size();
    // Checks the count of words after the verb, and must come before an argument is read from w or
    // q. With lo 2 and hi 3 the text says "2 to 3 arguments".
    auto args = [&](size_t lo, size_t hi) {
        if (n - 1 < lo || n - 1 > hi) {
            error =
                "\"" + verb + "\" takes " +
                (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                " argument" + (hi == 1 ? "" : "s");
            return false;
        }
        return true;
    };
    auto number = [&](size_t i, long min, long max, int& out, const char* what) {
        if (Integer(w[i], min, max, out)) return true;
        error = std::string("bad ") + what + " \"" + w[i] + "\"";
        return false;
    };
    if (verb == "menu") {
        a.kind = ActionKind::Menu;
        if (!args(1, 1)) return false;
        // Quotes make it a name: menu "12" looks for an item with the text 12, menu 12 is the id
        // itself. The comma expression sets the error and yields false.
        if (q[1]) return !(a.name = w[1]).empty() || (error = "an empty menu path", false);
        return number(1, 0, 65535, a.number, "menu id");
    }
    if (verb == "key") {
        a.kind = ActionKind::Key;
        if (!args(1, 1)) return false;
        a.text = w[1];
        // Parsed now rather than at play time, so an unknown key already fails the script.
        if (!ParseKey(w[1], a.keys)) return error = "unknown key \"" + w[1] + "\"", false;
        return true;
    }
    if (verb == "click") {
        a.kind = ActionKind::Click;
        if (!args(1, 1)) return false;
        if (q[1]) return !(a.name = w[1]).empty() || (error = "an empty control name", false);
        // A 16-bit id may be written signed or unsigned, so both -1 and 65535 pass.
        return number(1, -32768, 65535, a.number, "control id");
    }
    if (verb == "pick") {
        a.kind = ActionKind::Pick;
        if (!args(2, 2)) return false;
        if (q[1] && (a.name = w[1]).empty()) return error = "an empty control name", false;
        if (!q[1] && !number(1, -32768, 65535, a.number, "control id")) return false;
        // Quotes decide here too: pick 101 3 sets index 3, while pick 101 "3" looks for the text 3
        // and leaves the index at -1.
        if (q[2]) {
            a.text = w[2];
            return true;
        }
        return number(2, 0, 32767, a.index, "item index");
    }
    if (verb == "scroll") {
        a.kind = ActionKind::Scroll;
        if (!args(2, 3)) return false;
        std::string bar = Lower(w[1]);
        if (bar == "vert")
            a.bar = SB_VERT;
        else if (bar == "horz")
            a.bar = SB_HORZ;
        else
            return error = "scroll bar is vert or horz, not \"" + w[1] + "\"", false;
        bool named = false;
        for (const Named& c : kScrollCodes)
            if (Lower(w[2]) == c.name) a.code = c.value, named = true;
        // A code that is no known name must be a number, and the error then quotes the word as
        // written.
        if (!named && !number(2, 0, 65535, a.code, "scroll code")) return false;
        // hasPos tells a given position of 0 from none at all.
        if (n == 4) {
            a.hasPos = true;
            return number(3, -32768, 65535, a.pos, "scroll position");
        }
        return true;
    }
    if (verb == "size") {
        a.kind = ActionKind::Size;
        return args(2, 2) && number(1, 0, 32767, a.width, "width") &&
               number(2, 0, 32767, a.height, "height");
    }
    if (verb == "save") {
        a.kind = ActionKind::Save;
        // Checked apart from args, since an unquoted path may run over several words; q[1] must
        // exist before it is read.
        if (n < 2) return error = "\"save\" takes a path or cancel", false;
        if (q[1]) {
            if (!args(1, 1)) return false;
            a.text = w[1];
        } else if (n == 2 && Lower(w[1]) == "cancel") {
            a.cancel = true;
        } else {
            a.text = RestAfterWord(raw);
        }
        return true;
    }
    if (verb == "font") {
        a.kind = ActionKind::Font;
        // A face really called cancel can be given in quotes.
        if (n == 2 && !q[1] && Lower(w[1]) == "cancel") return a.cancel = true, true;
        if (!args(3, 3)) return false;
        a.text = w[1];
        // The face must leave room for the closing null when AnswerFont copies it into lfFaceName.
        if (a.text.empty() || a.text.size() >= LF_FACESIZE) return error = "bad face name", false;
        if (!number(2, 1, 255, a.height, "font height")) return false;
        const std::string& c = w[3];
        // Length and digits are tested first because strtoul alone would also take a sign, a 0x
        // prefix or a shorter number.
        bool hex = c.size() == 6;
        for (char ch : c)
            hex = hex && std::isxdigit((unsigned char)ch);
        if (!hex) return error = "colour is RRGGBB, not \"" + c + "\"", false;
        unsigned v = (unsigned)std::strtoul(c.c_str(), nullptr, 16);
        // The script has red first, a COLORREF has it in the lowest byte: FF8000 becomes
        // 0x000080FF.
        a.colour = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        return true;
    }
    if (verb == "message") {
        a.kind = ActionKind::Message;
        if (!args(0, 1)) return false;
        // Without a number it stays 0, which AnswerButton takes as the default button.
        return n == 1 || number(1, 1, 7, a.number, "button id");
    }
    if (verb == "wait") {
        a.kind = ActionKind::Wait;
        return args(1, 1) && number(1, 0, 3600000, a.number, "time");
    }
    if (verb == "await") {
        a.kind = ActionKind::Await;
        // One minute, unless the line gives its own time.
        a.number = 60000;
        size_t at = 1;
        // These words count as keywords only if something follows, so await file waits for the
        // text "file". In await gone 500 the 500 is the text, as n is 3 and at is 2; a time would
        // be a fourth word.
        if (n >= 3 && !q[1] && Lower(w[1]) == "file") a.file = true, at = 2;
        if (n >= 3 && !q[1] && Lower(w[1]) == "gone") a.gone = true, at = 2;
        if (n < at + 1 || n > at + 2)
            return error = "\"await\" takes a text, gone and a text, or file and a path, then ms",
                   false;
        a.text = w[at];
        if (a.text.empty()) return error = "\"await\" needs something to wait for", false;
        return n == at + 1 || number(at + 1, 0, 3600000, a.number, "time");
    }
    if (verb == "idle" || verb == "close") {
        a.kind = verb == "idle" ? ActionKind::Idle : ActionKind::Close;
        return args(0, 0);
    }
    if (verb == "mouse") {
        a.kind = ActionKind::Mouse;
        if (n < 4 || n > 6)
            return error = "\"mouse\" takes down, up or move, x, y and maybe shift or ctrl", false;
        std::string what = Lower(w[1]);
        if (what == "down")
            a.mouse = WM_LBUTTONDOWN;
        else if (what == "up")
            a.mouse = WM_LBUTTONUP;
        else if (what == "move")
            a.mouse = WM_MOUSEMOVE;
        else
            return error = "mouse action is down, up or move, not \"" + w[1] + "\"", false;
        // Negative values are allowed, for points left of or above the client area.
        if (!number(2, -32768, 32767, a.x, "x") || !number(3, -32768, 32767, a.y, "y"))
            return false;
        // Both keys may be named in either order, as their bits are added together.
        for (size_t i = 4; i < n; i++) {
            std::string m = Lower(w[i]);
            if (m == "shift")
                a.mouseKeys |= MK_SHIFT;
            else if (m == "ctrl")
                a.mouseKeys |= MK_CONTROL;
            else
                return error = "held key is shift or ctrl, not \"" + w[i] + "\"", false;
        }
        return true;
    }
    if (verb == "popup") {
        a.kind = ActionKind::Popup;
        return args(1, 1) && number(1, 0, 255, a.number, "popup position");
    }
    if (verb == "type") {
        a.kind = ActionKind::Type;
        if (!args(2, 2) || !number(1, -32768, 65535, a.number, "control id")) return false;
        // An empty text is accepted, unlike an empty name elsewhere.
        a.text = w[2];
        return true;
    }
    if (verb == "clipboard") {
        a.kind = ActionKind::Clipboard;
        if (!args(1, 1)) return false;
        a.text = w[1];
        return true;
    }
    if (verb == "screen" || verb == "places") {
        a.kind = verb == "screen" ? ActionKind::Screen : ActionKind::Places;
        if (n < 2) return error = "\"" + verb + "\" takes a path", false;
        // An unquoted path is taken from the raw line with its blanks; a quoted one must be the
        // last word, which the next test checks.
        a.text = q[1] ? w[1] : RestAfterWord(raw);
        if (q[1] && !args(1, 1)) return false;
        return true;
    }
    error = "unknown action \"" + w[0] + "\"";
    return false;
}

// A text as a name matches it: no '&' (but "&&" is one), nothing from a tab on, no closing
// "..." or ':', no blanks around, lower case.
std::string NameForm(const std::string& text) {
    // For example "&Save As...\tF12" becomes "save as" and "R&&D" becomes "r&d". Both sides of a
    // comparison go through here, so a script may write a name with or without these marks.
    std::string out;
    for (size_t i = 0; i < text.size() && text[i] != '\t'; i++) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            i++;
        else if (text[i] == '&')
            continue;
        out += text[i];
    }
    out = Lower(Trim(out));
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0) out.resize(out.size() - 3);
    if (!out.empty() && out.back() == ':') out.pop_back(); // a label's "Colour:"
    // Trimmed again, as a blank may have stood before the dots or the colon.
    return Trim(out);
}

bool ResolveMenu(Action& a, std::string& error) {
    // Walks one menu level for each part of the path. "File > Save As..." finds "file" in the menu
    // bar, goes into its popup and finds "save as" there, whose id becomes the action's number.
    HMENU menu = MainWindow() ? GetMenu(MainWindow()) : 0;
    if (!menu) return error = "the main window has no menu", false;
    std::string rest = a.name;
    std::string walked;
    for (;;) {
        size_t cut = rest.find('>');
        std::string want = NameForm(rest.substr(0, cut));
        walked += (walked.empty() ? "" : " > ") + Trim(rest.substr(0, cut));
        int count = GetMenuItemCount(menu), found = -1;
        for (int i = 0; i < count && found < 0; i++) {
            char text[256];
            GetMenuString(menu, (UINT)i, text, sizeof text, MF_BYPOSITION);
            // Separators have id 0 and are passed over; a popup has no id of its own and reports
            // -1, so it can still match. The first match wins.
            if (GetMenuItemID(menu, i) != 0 && NameForm(text) == want) found = i;
        }
        if (found < 0) return error = "the menu has no item \"" + walked + "\"", false;
        HMENU popup = GetSubMenu(menu, found);
        // The last part must be an item and the parts before it popups, since only an item has an
        // id to send.
        if (cut == std::string::npos) {
            if (popup) return error = "\"" + walked + "\" is a menu, not an item", false;
            a.number = (int)GetMenuItemID(menu, found);
            return true;
        }
        if (!popup) return error = "\"" + walked + "\" is an item, not a menu", false;
        menu = popup;
        rest = rest.substr(cut + 1);
    }
}

bool ResolveControl(Action& a, std::string& error) {
    // An open dialog that is active goes before the main window.
    HWND window = ActiveWindow() ? ActiveWindow() : MainWindow();
    Window* w = window ? Find(window) : nullptr;
    if (!w) return error = "no window to find \"" + a.name + "\" in", false;
    bool list = a.kind == ActionKind::Pick;
    auto wanted = [&](const Window* c) {
        return list ? c->control == ControlKind::ListBox || c->control == ControlKind::ComboBox
                    : c->control == ControlKind::Button;
    };
    std::string want = NameForm(a.name);
    // Kept for the last resort below: the latest control of the wanted sort and how many there
    // were.
    const Window* only = nullptr;
    int kinds = 0;
    bool labelled = false; // the last static seen is the label sought
    for (HWND h : w->children) {
        const Window* c = Find(h);
        if (!c) continue;
        if (wanted(c)) {
            // The first match in child order wins. With a static "&Colour:" followed by a combo
            // box, pick "colour" finds the combo box by its label; buttons match by their own text
            // alone.
            if ((!c->text.empty() && NameForm(c->text) == want) || (list && labelled)) {
                a.number = c->id;
                return true;
            }
            only = c;
            kinds++;
        }
        // Controls in between do not end a label's reach; the next static with a text replaces it.
        if (c->control == ControlKind::Static && !c->text.empty())
            labelled = NameForm(c->text) == want;
    }
    // With two or more lists the window's name would not say which one is meant, so this needs
    // exactly one.
    if (list && kinds == 1 &&
        (NameForm(w->text) == want ||
         (!w->templateName.empty() && NameForm(w->templateName) == want))) {
        a.number = only->id;
        return true;
    }
    error = std::string("the active window has no ") + (list ? "list" : "button") + " named \"" +
            a.name + "\"";
    return false;
}

} // namespace

bool ResolveName(Action& action, std::string& error) {
    // No name means that the number came from the script. ParseLine sets names for menu, click and
    // pick, so whatever is not a menu is looked up among the controls.
    if (action.name.empty()) return true;
    if (action.kind == ActionKind::Menu) return ResolveMenu(action, error);
    return ResolveControl(action, error);
}

// Keys are added after the whole name has proved valid, so a failure leaves the list empty.
bool ParseKey(const std::string& name, std::vector<std::pair<unsigned, bool>>& keys) {
    keys.clear();
    std::string rest = name;
    std::vector<unsigned> modifiers;
    for (;;) {
        size_t plus = rest.find('+');
        // A '+' at the very end is no separator and stays part of the key name.
        if (plus == std::string::npos || plus + 1 >= rest.size()) break;
        std::string m = Lower(rest.substr(0, plus));
        if (m == "shift")
            modifiers.push_back(VK_SHIFT);
        else if (m == "ctrl" || m == "control")
            modifiers.push_back(VK_CONTROL);
        else
            return false;
        rest = rest.substr(plus + 1);
    }
    std::string k = Lower(rest);
    unsigned vk = 0;
    for (const Named& n : kKeys)
        if (k == n.name) vk = (unsigned)n.value;
    // Letters and digits have their upper-case ASCII code as virtual key: a gives 0x41, 5 gives
    // 0x35.
    if (!vk && k.size() == 1 && std::isalnum((unsigned char)k[0]))
        vk = (unsigned)std::toupper(k[0]);
    // A lone f was already taken as a letter. For f5 the number is 5 and the key VK_F1 + 4.
    if (!vk && k.size() >= 2 && k[0] == 'f') {
        int f = 0;
        if (Integer(k.substr(1), 1, 12, f)) vk = (unsigned)(VK_F1 + f - 1);
    }
    if (!vk) return false;
    // Modifiers are released in reverse: Ctrl+Shift+A gives Ctrl, Shift and A down, then A, Shift
    // and Ctrl up.
    for (unsigned m : modifiers)
        keys.push_back({m, true});
    keys.push_back({vk, true});
    keys.push_back({vk, false});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        keys.push_back({*it, false});
    return true;
}

bool ReadScript(const char* path, std::string& text, std::string& error) {
    // Far more than any script a person writes; a file past it is no script.
    const off_t limit = 16 * 1024 * 1024;
    std::string reason;
    // Without O_NONBLOCK, opening a pipe that nobody writes to would hang here before its type
    // could be checked.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read. A
    // folder can be opened for reading, hence its own test.
    if (fd < 0 || fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        reason = "it is not a regular file";
    else if (info.st_size > limit)
        reason = "it is larger than 16 MiB";
    text.clear();
    char chunk[65536];
    while (reason.empty()) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before it got data; it is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) reason = std::strerror(errno);
        if (got <= 0) break;
        text.append(chunk, (size_t)got);
        // Counted again while reading, as a file can grow after fstat or report a size of 0, as
        // many under /proc do. The text may be partly filled when this fails.
        if ((off_t)text.size() > limit) reason = "it is larger than 16 MiB";
    }
    if (fd >= 0) close(fd);
    if (reason.empty()) return true;
    error = std::string("cannot read the script W16_SCRIPT=") + path + ": " + reason;
    return false;
}

bool ParseScript(const std::string& text, std::vector<Action>& out, std::string& error,
                 int firstLine) {
    // Collected apart, so that an error on a later line leaves out as it was; on success the
    // actions go behind those already there.
    std::vector<Action> actions;
    int line = firstLine;
    size_t start = 0;
    // With <= the last line is read even without a newline. After a final newline one more empty
    // line is seen and skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string t = Trim(raw);
        // A '#' starts a comment only as the first character after blanks; further on it belongs
        // to a word.
        if (!t.empty() && t[0] != '#') {
            Action a;
            a.line = line;
            std::string what;
            if (!ParseLine(t, a, what)) {
                error = "line " + std::to_string(line) + ": " + what;
                return false;
            }
            actions.push_back(std::move(a));
        }
        // Blank and comment lines count too, so reported numbers match the file.
        line++;
        start = end + 1;
    }
    for (Action& a : actions)
        out.push_back(std::move(a));
    return true;
}

// Looks at one script line at most: if the next action is of another kind, it stays for its own
// turn and the result is false with out unchanged.
bool TakeAnswer(const std::vector<Action>& script, size_t& next, std::deque<Action>& answers,
                ActionKind kind, Action& out) {
    for (auto it = answers.begin(); it != answers.end(); ++it)
        if (it->kind == kind) {
            out = *it;
            answers.erase(it);
            return true;
        }
    if (next < script.size() && script[next].kind == kind) {
        out = script[next++];
        return true;
    }
    return false;
}

// Weight, slant and the other fields stay as the program set them. Clearing the name first keeps
// it null-terminated after strncpy, and a width of 0 lets the font choose the one that suits its
// new height.
void AnswerFont(const Action& answer, const LOGFONT& start, LOGFONT& font, COLORREF& colour) {
    font = start;
    std::memset(font.lfFaceName, 0, LF_FACESIZE);
    std::strncpy(font.lfFaceName, answer.text.c_str(), LF_FACESIZE - 1);
    font.lfHeight = (int16_t)answer.height;
    font.lfWidth = 0;
    colour = answer.colour;
}

bool AnswerButton(const Action* answer, UINT style, int& button) {
    // Set first, so the default stands on each way out that finds no better button. An answer of 6
    // (IDYES) to a box with just OK returns false and leaves the default.
    button = DefaultMessageBoxButton(style);
    if (!answer || !answer->number) return true;
    std::vector<int> buttons = MessageBoxButtons(style);
    if (std::find(buttons.begin(), buttons.end(), answer->number) == buttons.end()) return false;
    button = answer->number;
    return true;
}

} // namespace w16::script
