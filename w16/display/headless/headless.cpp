// The headless display driver: windows as text pictures, user actions and dialog answers from a
// script, dialogs and message boxes written as event lines.
#include "w16/display/headless/headless.h"
#include "w16/display/script/script.h"
#include "w16/user/quoted.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace w16 {

namespace {

using Clock = std::chrono::steady_clock;
using script::Action;
using script::ActionKind;

// Waits after the script has ended before the driver insists that the program end.
const int kQuitAfterMs = 5000, kGiveUpAfterMs = 10000;

// Keeps a record of each window the core reports and writes it out as indented text on request.
// Driver calls change the Mirror records in windows_, and Picture and Screen read them. Wait
// drives the script: the core calls it when idle, and it takes at most one action per call and
// passes it to w16::input, so the effects settle before the next. Answers for dialogs are queued
// ahead and taken when the dialog is run. The functions in namespace headless reach the driver
// through g_current, so they need a live driver.
struct Cell {
    std::string glyph;
    COLORREF foreground = 0, background = 0;
    bool hasBackground = false;
    // Kept beside the grid place because erasing works on pixel rectangles, and texts of different
    // font sizes share one grid.
    RECT pixels{};
};

// The driver's copy of one window. info holds what Create was given, with its rectangle kept up to
// date; the text that changes later is in the separate text field, so info.text goes stale.
struct Mirror {
    NativeWindow info;
    bool visible = false, enabled = true, isDefault = false, checked = false;
    std::string text;
    std::string icon;
    std::vector<MenuItemModel> menu;
    // Indexed by SB_HORZ (0) and SB_VERT (1).
    struct {
        bool visible = false;
        int minPos = 0, maxPos = 0, pos = 0;
    } bars[2];
    struct Item {
        std::string text;
        bool selected = false;
    };
    std::vector<Item> items;
    // The single selection, -1 for none. A multiple-selection list box is shown by the selected
    // flags of its items instead.
    int current = -1;
    std::map<std::pair<int, int>, Cell> cells; // (row, column)
    // The colour of the last FillRect, used as the ground for text drawn without one of its own.
    bool hasBackground = false;
    COLORREF background = 0;
};

// Edges are half open: rectangles that merely touch, such as 0-8 and 8-16, do not overlap.
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A COLORREF holds red in its low byte, so 0x00800000 is written as #000080. The buffer fits the
// sign, six digits and the closing zero.
std::string Colour(COLORREF c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

std::string Hex6(COLORREF c) {
    return Colour(c).substr(1);
}

std::string Indent(int n) {
    return std::string((size_t)n, ' ');
}

class HeadlessDriver;
// Not an owner: the constructor sets it to the newest driver, and the test hooks below go through
// it.
HeadlessDriver* g_current = nullptr;

class HeadlessDriver : public Driver {
  public:
    HeadlessDriver() { g_current = this; }
    ~HeadlessDriver() override {
        // Cleared only when it still points here, so that destroying an older driver does not
        // unhook a newer one.
        if (g_current == this) g_current = nullptr;
        if (events_) std::fclose(events_);
    }

    const char* Name() const override { return "headless"; }

    bool Start(std::string& error, int& status) override {
        // Set before anything can fail, so that each failing return below carries this exit
        // status.
        status = 2;
        scripted_ =
            true; // a program run: its script (maybe empty) ends with the main window closed
        if (const char* path = std::getenv("W16_SCRIPT"); path && *path) {
            std::string text;
            if (!script::ReadScript(path, text, error)) return false;
            std::string what;
            // The script is parsed as a whole before the program runs, so a mistake in its last
            // line is reported at the start and no action is carried out.
            if (!Push(text, what)) {
                error = std::string("script ") + path + " " + what;
                return false;
            }
        }
        if (const char* path = std::getenv("W16_EVENTS"); path && *path) {
            // Mode "w" empties a file left by an earlier run.
            events_ = std::fopen(path, "w");
            if (!events_) {
                error = std::string("cannot write the events file W16_EVENTS=") + path + ": " +
                        std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    // ---- Geometry and fonts.

    RECT DefaultPlacement() override { return RECT{40, 40, 680, 520}; }

    FrameInsets Frame(DWORD style, bool hasMenu) override {
        FrameInsets f;
        // The thick frame wins over the thin ones. A WS_THICKFRAME window with a caption and a
        // menu gets 4 on three sides and 4 + 20 + 20 = 44 on top.
        int edge = (style & WS_THICKFRAME)                               ? 4
                   : (style & (WS_BORDER | WS_DLGFRAME | DS_MODALFRAME)) ? 1
                                                                         : 0;
        f.left = f.right = f.bottom = edge;
        // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both are compared; a
        // window with just a border gets no caption height.
        f.top = edge + ((style & WS_CAPTION) == WS_CAPTION ? 20 : 0) + (hasMenu ? 20 : 0);
        return f;
    }

    bool MeasureFont(const LOGFONT& font, TEXTMETRIC& tm) override {
        // The metrics come from the height alone, so they are the same on every machine. The sign
        // of lfHeight is dropped, and -13 gives height 13, descent 2, ascent 11 and width 7.
        int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
        if (height == 0) height = 12;
        if (height > 255) return false;
        tm = TEXTMETRIC{};
        tm.tmHeight = (int16_t)height;
        tm.tmDescent = (int16_t)(height / 5);
        tm.tmAscent = (int16_t)(height - tm.tmDescent);
        // Average and maximum width are equal, which makes each font fixed pitch and lets DrawText
        // turn a pixel position into a column by division.
        tm.tmAveCharWidth = (int16_t)((height + 1) / 2);
        tm.tmMaxCharWidth = tm.tmAveCharWidth;
        tm.tmWeight = (int16_t)(font.lfWeight ? font.lfWeight : FW_NORMAL);
        tm.tmItalic = font.lfItalic;
        tm.tmUnderlined = font.lfUnderline;
        tm.tmStruckOut = font.lfStrikeOut;
        tm.tmFirstChar = font.lfCharSet == OEM_CHARSET ? 0 : 0x20;
        tm.tmLastChar = 0xFF;
        tm.tmDefaultChar = '?';
        tm.tmBreakChar = ' ';
        tm.tmPitchAndFamily = font.lfPitchAndFamily;
        tm.tmCharSet = font.lfCharSet;
        tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
        return true;
    }

    // ---- Native windows.

    void Create(const NativeWindow& window) override {
        // The record is reset in full, in case the handle was used by an earlier window.
        Mirror& m = windows_[window.hwnd];
        m = Mirror{};
        m.info = window;
        m.text = window.text;
        // The low four bits of a button's style are its type, not separate flags, so they are
        // compared as one number.
        m.isDefault =
            window.control == ControlKind::Button && (window.style & 0x0F) == BS_DEFPUSHBUTTON;
        // Pictures list windows in this order of creation; windows_ itself is sorted by handle
        // value.
        order_.push_back(window.hwnd);
    }
    void Destroy(HWND hwnd) override {
        windows_.erase(hwnd);
        std::erase(order_, hwnd);
        // A destroyed window must not stay marked, or a new window given the same handle would
        // show as focused or active.
        if (focus_ == hwnd) focus_ = 0;
        if (active_ == hwnd) active_ = 0;
    }
    // As in the setters below, a handle without a record is ignored.
    void Show(HWND hwnd, bool visible) override {
        if (Mirror* m = Get(hwnd)) m->visible = visible;
    }
    void Enable(HWND hwnd, bool enabled) override {
        if (Mirror* m = Get(hwnd)) m->enabled = enabled;
    }
    void SetText(HWND hwnd, const std::string& text) override {
        if (Mirror* m = Get(hwnd)) m->text = text;
    }
    void SetIcon(HWND hwnd, const IconImage* icon) override {
        if (Mirror* m = Get(hwnd)) m->icon = icon ? icon->name : "";
    }
    void SetGeometry(HWND hwnd, const RECT& rect) override {
        if (Mirror* m = Get(hwnd)) m->info.rect = rect;
    }
    void SetFocus(HWND hwnd) override { focus_ = hwnd; }
    void SetActive(HWND hwnd) override { active_ = hwnd; }
    void SetMenu(HWND hwnd, const std::vector<MenuItemModel>& bar) override {
        if (Mirror* m = Get(hwnd)) m->menu = bar;
    }
    void SetScrollBar(HWND hwnd, int bar, bool visible, int minPos, int maxPos, int pos) override {
        Mirror* m = Get(hwnd);
        // bars has two places, so other bar numbers, such as SB_CTL, are turned away here.
        if (!m || bar < 0 || bar > 1) return;
        m->bars[bar].visible = visible;
        m->bars[bar].minPos = minPos;
        m->bars[bar].maxPos = maxPos;
        m->bars[bar].pos = pos;
    }

    void ItemInserted(HWND control, int index, const std::string& text) override {
        Mirror* m = Get(control);
        // An index equal to the number of items is allowed and appends.
        if (!m || index < 0 || index > (int)m->items.size()) return;
        m->items.insert(m->items.begin() + index, Mirror::Item{text, false});
        // The selection stays on the same item: with item 2 current, an insertion at 1 or at 2
        // makes it 3. None (-1) is below any index accepted above and stays.
        if (m->current >= index) m->current++;
    }
    void ItemDeleted(HWND control, int index) override {
        Mirror* m = Get(control);
        if (!m || index < 0 || index >= (int)m->items.size()) return;
        m->items.erase(m->items.begin() + index);
        // Deleting the current item leaves none selected; deleting an earlier one moves the index
        // down, from 2 to 1 when item 0 goes.
        if (m->current == index)
            m->current = -1;
        else if (m->current > index)
            m->current--;
    }
    void ItemsCleared(HWND control) override {
        if (Mirror* m = Get(control)) m->items.clear(), m->current = -1;
    }
    void ItemSelected(HWND control, int index, bool selected) override {
        Mirror* m = Get(control);
        if (m && index >= 0 && index < (int)m->items.size()) m->items[index].selected = selected;
    }
    void CurrentItem(HWND control, int index) override {
        // Stored without a range check, so the picture tests the index before it reads the item's
        // text.
        if (Mirror* m = Get(control)) m->current = index;
    }
    void SetCheck(HWND button, bool checked) override {
        if (Mirror* m = Get(button)) m->checked = checked;
    }

    // ---- Drawing.

    void BeginDraw(HWND) override {}
    void EndDraw(HWND) override {}

    void FillRect(HWND hwnd, const RECT& rect, COLORREF colour) override {
        Mirror* m = Get(hwnd);
        if (!m) return;
        // An erase removes the cells the rectangle touches instead of overwriting them with
        // spaces.
        Clear(*m, rect);
        // One colour is kept for the whole window, whatever part of it the rectangle covers.
        m->hasBackground = true;
        m->background = colour;
    }

    void DrawText(HWND hwnd, const TextRun& run) override {
        Mirror* m = Get(hwnd);
        if (!m) return;
        if (run.opaqueRect) {
            // ETO_OPAQUE clears the part of the rectangle inside the clip, even when the run has
            // no bytes to draw.
            RECT r{std::max(run.rect.left, run.clip.left), std::max(run.rect.top, run.clip.top),
                   std::min(run.rect.right, run.clip.right),
                   std::min(run.rect.bottom, run.clip.bottom)};
            Clear(*m, r);
        }
        // Both sizes are kept at 1 or more, because they divide the position below.
        int height = run.metrics.tmHeight > 0 ? run.metrics.tmHeight : 1;
        int width = run.metrics.tmAveCharWidth > 0 ? run.metrics.tmAveCharWidth : 1;
        int x = run.x;
        for (size_t i = 0; i < run.bytes.size(); i++) {
            // A byte past the end of the advance list moves by the average width.
            int advance = i < run.advance.size() ? run.advance[i] : width;
            // The cell keeps a width even when its advance is 0 or negative, so that overlap tests
            // still find it; the pen itself moves by the true advance.
            RECT px{(int16_t)x, (int16_t)run.y, (int16_t)(x + (advance > 0 ? advance : width)),
                    (int16_t)(run.y + height)};
            x += advance;
            // Cells off the left or top would get negative places, and those outside the clip are
            // not drawn. The pen has already moved, so the bytes after them still land where they
            // should.
            if (px.left < 0 || px.top < 0 || !Overlap(px, run.clip)) continue;
            // With a cell of 7 by 13 pixels, a byte at x 35, y 26 goes to row 2, column 5.
            std::pair<int, int> at{px.top / height, px.left / width};
            Cell cell;
            cell.glyph = GlyphUtf8((BYTE)run.bytes[i], run.font.lfCharSet);
            cell.foreground = run.foreground;
            cell.pixels = px;
            // Transparent text has to find its ground: first that of the cell it replaces, then
            // the window's last fill. With neither, the picture says "none".
            if (run.opaque) {
                cell.hasBackground = true;
                cell.background = run.background;
            } else if (auto old = m->cells.find(at);
                       old != m->cells.end() && old->second.hasBackground) {
                cell.hasBackground = true;
                cell.background = old->second.background;
            } else if (m->hasBackground) {
                cell.hasBackground = true;
                cell.background = m->background;
            }
            m->cells[at] = cell;
        }
    }

    // ---- Dialogs.

    bool RunSaveDialog(const SaveDialogRequest& request, std::string& path) override {
        Action a;
        std::string head = "save " + Quote(request.title) + " " + Quote(request.file) + " -> ";
        // No answer in the script counts as a cancel, so the program gets a reply at once and does
        // not hang on a dialog.
        if (!TakeAnswer(ActionKind::Save, a) || a.cancel) {
            Event(head + "cancel");
            return false;
        }
        path = a.text;
        Event(head + Quote(path));
        return true;
    }

    void SaveRefused(const SaveDialogRequest& request, const std::string& path,
                     const std::string& reason) override {
        // Records why the path was refused. When the core asks again, RunSaveDialog takes a
        // further answer.
        Event("save " + Quote(request.title) + " " + Quote(request.file) + " -> refused " +
              Quote(path) + " (" + reason + ")");
    }

    bool RunFontDialog(const FontDialogRequest& request, LOGFONT& font, COLORREF& colour) override {
        Action a;
        std::string head = "font " + Quote(request.font.lfFaceName) + " " +
                           std::to_string(request.font.lfHeight) + " " + Hex6(request.colour) +
                           " -> ";
        if (!TakeAnswer(ActionKind::Font, a) || a.cancel) {
            Event(head + "cancel");
            return false;
        }
        script::AnswerFont(a, request.font, font, colour);
        // The height written is the one in the script's answer, which need not be the lfHeight
        // that AnswerFont put into the font.
        Event(head + Quote(font.lfFaceName) + " " + std::to_string(a.height) + " " + Hex6(colour));
        return true;
    }

    int RunMessageBox(const MessageBoxRequest& request) override {
        const Mirror* owner = request.owner ? Get(request.owner) : nullptr;
        // Whether the owner was visible is noted before the answer is taken, as it stood when the
        // box came up.
        boxOwners.push_back({request.owner, owner != nullptr && owner->visible});
        Action a;
        bool answered = TakeAnswer(ActionKind::Message, a);
        int button = 0;
        // Without an answer the choice is made from the style, as the null action tells
        // AnswerButton. When the script names a button the box lacks, the fault is reported and
        // the box still returns.
        if (!script::AnswerButton(answered ? &a : nullptr, request.style, button))
            Fault(a.line, "the message box has no button " + std::to_string(a.number));
        Event("messagebox " + Quote(request.caption) + " " + Quote(request.text) + " -> " +
              std::to_string(button));
        return button;
    }

    void Beep(UINT type) override { Event("beep " + std::to_string(type)); }

    void SetClipboardText(const std::string& text) override { clipboard_ = text; }
    bool ClipboardText(std::string& text) override {
        text = clipboard_;
        // Empty text and an empty clipboard are the same thing here: both report that there is no
        // text.
        return !clipboard_.empty();
    }

    // ---- Waiting: each call finds the program idle, so the next script line runs now.

    void Wait(int timeoutMs, const std::vector<int>& fds, std::vector<int>& ready) override {
        ready.clear();
        // One reading of the clock serves the whole call, so the checks below agree with each
        // other. Their order matters: a pending await or wait holds back the next action.
        auto now = Clock::now();
        if (awaiting_) {
            // An await that is met or has run out falls through, so the script goes on in this
            // same call. After a timeout Fault has moved next_ to the end, and what follows is the
            // closing of the run.
            if (AwaitMet()) {
                awaiting_ = false;
            } else if (now >= awaitUntil_) {
                awaiting_ = false;
                Fault(await_.line, Quote(await_.text) + " did not come within " +
                                       std::to_string(await_.number) + " ms");
            } else {
                // Looked at again every few milliseconds while the program runs.
                Poll(fds, timeoutMs < 0 ? kAwaitLookMs : std::min(timeoutMs, kAwaitLookMs), ready);
                return;
            }
        }
        if (now < waitUntil_) {
            // The cast drops fractions, so 1 is added: with 0.4 ms left, Poll sleeps 1 ms instead
            // of returning at once over and over.
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil_ - now)
                           .count() +
                       1;
            Poll(fds, timeoutMs < 0 ? left : std::min(timeoutMs, left), ready);
            return;
        }
        if (!scripted_) {
            // In a test without a script: only timers and descriptors can wake the program.
            if (timeoutMs < 0 && fds.empty()) {
                std::fprintf(stderr,
                             "w16 headless: the program waits for input that no script gives\n");
                // _Exit skips the flushing of open streams, so it is done by hand; otherwise
                // buffered output of the program would be lost.
                std::fflush(nullptr);
                std::_Exit(4);
            }
            Poll(fds, timeoutMs, ready);
            return;
        }
        if (next_ < script_.size()) {
            // next_ moves on before Run, so that when the action fails, the end position set by
            // Fault stands.
            Action a = script_[next_++];
            Run(a);
            // A zero timeout reports descriptors that are ready without delaying the messages the
            // action has just caused.
            Poll(fds, 0, ready);
            return;
        }
        if (!ended_) {
            // The close request is made once; later calls go on to the time limits below.
            ended_ = true;
            endedAt_ = now;
            // The person closes the main window; with none left, the program is told to end.
            if (HWND main = MainWindow())
                input::CloseRequested(main);
            else
                PostQuitMessage(0);
            Poll(fds, 0, ready);
            return;
        }
        int since =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(now - endedAt_).count();
        // Counted from endedAt_: a quit message goes out after 5 seconds, and a program that still
        // waits here after 10 is stopped with exit status 4.
        if (since >= kGiveUpAfterMs) {
            std::fprintf(stderr, "w16 headless: the program did not end after its script\n");
            std::fflush(nullptr);
            std::_Exit(4);
        }
        if (since >= kQuitAfterMs && !quitPosted_) {
            quitPosted_ = true;
            Event("error the program did not end after its script was done; quitting it");
            PostQuitMessage(0);
            Poll(fds, 0, ready);
            return;
        }
        // Sleeps no longer than up to the next limit: 1200 ms after the end that is 3800 ms, and
        // after 6000 ms it is 4000 ms.
        int deadline = (since < kQuitAfterMs ? kQuitAfterMs : kGiveUpAfterMs) - since;
        Poll(fds, timeoutMs < 0 ? deadline : std::min(timeoutMs, deadline), ready);
    }

    // ---- For the hooks.

    bool Push(const std::string& text, std::string& error) {
        // Parsed into a list of its own, so that faulty text leaves the script as it was. Good
        // actions go behind those still to run.
        std::vector<Action> actions;
        if (!script::ParseScript(text, actions, error)) return false;
        scripted_ = true;
        script_.insert(script_.end(), actions.begin(), actions.end());
        return true;
    }
    // Tells that the last action has been taken, not that it is finished: an await or a wait may
    // still be running.
    bool Done() const { return next_ >= script_.size(); }

    std::string Picture(HWND hwnd) {
        std::string out;
        // The window asked for is described even when hidden; hidden children are left out. An
        // unknown handle gives an empty text.
        if (Get(hwnd)) Describe(hwnd, 0, out);
        return out;
    }

    std::string Screen() {
        std::string out;
        for (HWND h : order_) {
            Mirror* m = Get(h);
            // Controls and child windows are skipped because Describe reaches them through their
            // parents, and they would appear twice.
            if (m && m->visible &&
                (m->info.kind == NativeKind::TopLevel || m->info.kind == NativeKind::Dialog))
                Describe(h, 0, out);
        }
        if (!clipboard_.empty()) out += "clipboard " + Quote(clipboard_) + "\n";
        return out;
    }

    // Holds the same lines as the events file, whether or not there is one.
    std::vector<std::string> events;
    std::vector<headless::BoxOwner> boxOwners;

    bool Type(int id, const std::string& text, int line) {
        HWND edit = Control(id, line);
        if (!edit) return false;
        Mirror* m = Get(edit);
        // The old text is kept because the record changes before the core hears of it: a picture
        // taken while the program handles the edit shows the new text. If the core refuses, the
        // old one is put back.
        std::string before = m ? m->text : "";
        if (m) m->text = text; // as the person's typing shows it
        if (input::TextEdited(edit, text)) return true;
        if (m) m->text = before;
        return Fault(line, "control " + std::to_string(id) + " takes no text");
    }

    bool Click(int id, int line) {
        HWND c = Control(id, line);
        // Control has already reported the fault, so it is not reported twice.
        if (!c) return false;
        if (!input::ButtonClicked(c))
            return Fault(line, "control " + std::to_string(id) + " cannot be clicked");
        return true;
    }

    bool Pick(int id, int index, const std::string* text, int line) {
        HWND c = Control(id, line);
        if (!c) return false;
        Mirror* m = Get(c);
        if (text) {
            // A given text overrides the index. The comparison is exact, and among equal items the
            // first is picked.
            index = -1;
            for (int i = 0; m && i < (int)m->items.size(); i++)
                if (m->items[i].text == *text) {
                    index = i;
                    break;
                }
            if (index < 0)
                return Fault(line,
                             "control " + std::to_string(id) + " has no item " + Quote(*text));
        }
        if (!input::ItemPicked(c, index))
            return Fault(line, "cannot pick item " + std::to_string(index) + " of control " +
                                   std::to_string(id));
        return true;
    }

    bool Keys(const std::vector<std::pair<unsigned, bool>>& keys, int line) {
        bool ok = true;
        for (auto [vk, down] : keys)
            ok = input::Key(vk, down) && ok;
        if (!ok) return Fault(line, "no window takes the key");
        return true;
    }

  private:
    Mirror* Get(HWND hwnd) {
        // Looks up without inserting, unlike operator[]. The pointer stays good while other
        // windows come and go, since a map does not move its entries, but not once this window is
        // destroyed.
        auto it = windows_.find(hwnd);
        return it == windows_.end() ? nullptr : &it->second;
    }

    void Clear(Mirror& m, const RECT& rect) {
        // A cell goes as a whole, even when the rectangle touches just one of its pixels.
        std::erase_if(m.cells, [&](const auto& kv) { return Overlap(kv.second.pixels, rect); });
    }

    void Event(const std::string& line) {
        events.push_back(line);
        if (events_) {
            std::fprintf(events_, "%s\n", line.c_str());
            // Flushed line by line, so the file can be read during the run and is complete if the
            // process stops abruptly.
            std::fflush(events_);
        }
    }

    bool Fault(int line, const std::string& what) {
        std::string text = line ? "script line " + std::to_string(line) + ": " + what : what;
        std::fprintf(stderr, "w16 headless: %s\n", text.c_str());
        Event("error " + text);
        if (line) {
            // The rest of the script was written for what this action should have done: the
            // run ends here, as at the script's end, and says so in its exit status.
            failed_ = true;
            next_ = script_.size();
        }
        return false;
    }
    bool ScriptFailed() const override { return failed_; }

    void Poll(const std::vector<int>& fds, int ms, std::vector<int>& ready) {
        std::vector<pollfd> p;
        for (int fd : fds)
            p.push_back(pollfd{fd, POLLIN, 0});
        // With nothing to watch and no time to wait, the system call would have no effect.
        if (p.empty() && ms == 0) return;
        int n = ::poll(p.empty() ? nullptr : p.data(), p.size(), ms);
        // A timeout and an interrupted call both leave ready empty, which Wait may do, since it is
        // allowed to return early.
        if (n <= 0) return;
        // Hang-ups and errors count as ready too. Otherwise a closed descriptor would wake poll
        // each time without the program learning which one it was.
        for (const pollfd& f : p)
            if (f.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready.push_back(f.fd);
    }

    bool TakeAnswer(ActionKind kind, Action& out) {
        return script::TakeAnswer(script_, next_, answers_, kind, out);
    }

    // A control of the active window (a dialog, or the main window).
    HWND Control(int id, int line) {
        HWND active = ActiveWindow();
        // Control ids are looked up in the active window, so that with a dialog open the script
        // works on the dialog; the main window is the fallback.
        if (!active) active = MainWindow();
        HWND c = active ? GetDlgItem(active, id) : 0;
        if (!c) Fault(line, "the active window has no control " + std::to_string(id));
        return c;
    }

    void Run(const Action& given) {
        // Copied because ResolveName fills in the number that a name in the script stands for.
        Action a = given;
        std::string unnamed;
        if (!script::ResolveName(a, unnamed)) {
            Fault(a.line, unnamed);
            return;
        }
        // Menu, scroll, size, mouse and close actions go to the main window, even while a dialog
        // is active; click, pick and type go through Control.
        HWND main = MainWindow();
        switch (a.kind) {
        case ActionKind::Menu:
            if (!input::MenuChosen(main, (UINT)a.number))
                Fault(a.line, "menu item " + std::to_string(a.number) + " cannot be chosen");
            break;
        case ActionKind::Key:
            Keys(a.keys, a.line);
            break;
        case ActionKind::Click:
            Click(a.number, a.line);
            break;
        case ActionKind::Pick:
            // A negative index means that the script named the item by its text.
            Pick(a.number, a.index, a.index < 0 ? &a.text : nullptr, a.line);
            break;
        case ActionKind::Scroll:
            // Without a position the present one is sent along, so the program sees a value that
            // fits the bar.
            if (!input::Scrolled(main, a.bar, a.code, a.hasPos ? a.pos : GetScrollPos(main, a.bar)))
                Fault(a.line, "the main window cannot be scrolled");
            break;
        case ActionKind::Size:
            if (!input::Resized(main, a.width, a.height)) Fault(a.line, "no main window to size");
            break;
        case ActionKind::Save:
        case ActionKind::Font:
        case ActionKind::Message:
            // Nothing is shown yet: the answer lies in the queue until a dialog of its kind is
            // run, so the script gives it before the action that opens the dialog.
            answers_.push_back(a);
            break;
        case ActionKind::Wait:
            // Just sets the time; Wait does the waiting in its later calls, and messages are still
            // handled meanwhile.
            waitUntil_ = Clock::now() + std::chrono::milliseconds(a.number);
            break;
        case ActionKind::Await:
            await_ = a;
            awaiting_ = true;
            // Here the number is the longest time to wait for the text or file, not a fixed delay.
            awaitUntil_ = Clock::now() + std::chrono::milliseconds(a.number);
            break;
        case ActionKind::Idle:
            // Does nothing itself, but uses up one call of Wait, so the program becomes idle once
            // more before the next action.
            break;
        case ActionKind::Close:
            if (!input::CloseRequested(main)) Fault(a.line, "no main window to close");
            break;
        case ActionKind::Mouse:
            if (!input::Mouse(main, a.mouse, a.x, a.y, a.mouseKeys))
                Fault(a.line, "the main window takes no mouse");
            break;
        case ActionKind::Clipboard:
            clipboard_ = a.text;
            break;
        case ActionKind::Type:
            Type(a.number, a.text, a.line);
            break;
        case ActionKind::Popup: {
            // The picture lists every popup's items already; only the position is checked.
            HMENU bar = main ? GetMenu(main) : 0;
            if (!bar || !GetSubMenu(bar, a.number))
                Fault(a.line, "the menu bar has no popup " + std::to_string(a.number));
            break;
        }
        case ActionKind::Places:
            // The text picture shows every window where it is already.
            Fault(a.line, "places works on the Qt display only");
            break;
        case ActionKind::Screen: {
            // Written beside and renamed into place, so that a reader (a test waiting for the
            // file) never sees half a picture.
            size_t slash = a.text.rfind('/');
            std::string part = slash == std::string::npos ? "." + a.text + ".part"
                                                          : a.text.substr(0, slash + 1) + "." +
                                                                a.text.substr(slash + 1) + ".part";
            std::FILE* f = std::fopen(part.c_str(), "w");
            if (!f) {
                Fault(a.line, "cannot write " + a.text + ": " + std::strerror(errno));
                break;
            }
            std::string picture = Screen();
            bool written = std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
            // errno is saved at once, because fclose and remove can change it before the message
            // is made.
            int failure = written ? 0 : errno;
            // Buffered data may reach the disk only on closing, so a full disk can show up here
            // first. An earlier write error keeps its own reason.
            if (std::fclose(f) != 0 && written) {
                written = false;
                failure = errno;
            }
            if (written && std::rename(part.c_str(), a.text.c_str()) != 0) {
                written = false;
                failure = errno;
            }
            if (!written) {
                // No partial file is left behind after a failure.
                std::remove(part.c_str());
                Fault(a.line, "cannot write " + a.text + ": " + std::strerror(failure));
            }
            break;
        }
        }
    }

    // ---- The picture.

    void DescribeMenu(const std::vector<MenuItemModel>& items, int depth, std::string& out) {
        for (const MenuItemModel& i : items) {
            out += Indent(depth);
            if (i.separator) {
                out += "separator\n";
                continue;
            }
            // A popup is written without an id, and its items follow two columns deeper through
            // the recursive call.
            out += i.popup ? "popup " + Quote(i.text)
                           : "item " + std::to_string(i.id) + " " + Quote(i.text);
            if (i.checked) out += " checked";
            if (i.grayed) out += " grayed";
            out += "\n";
            if (i.popup) DescribeMenu(i.items, depth + 2, out);
        }
    }

    void DescribeCells(HWND hwnd, const Mirror& m, int depth, std::string& out) {
        // Only what the client area shows now: a smaller window hides what was drawn outside.
        RECT client{};
        GetClientRect(hwnd, &client);
        std::map<std::pair<int, int>, Cell> shown;
        for (const auto& [at, cell] : m.cells)
            if (Overlap(cell.pixels, client)) shown[at] = cell;
        if (shown.empty()) return;
        // The map is sorted by row and then column, so its last key has the highest row. Rows
        // without text up to there are printed empty, which keeps the row numbers in step with the
        // window.
        int lastRow = shown.rbegin()->first.first;
        std::vector<std::string> rows((size_t)lastRow + 1), colours((size_t)lastRow + 1);
        int row = -1, col = 0, runStart = 0, runEnd = -1;
        std::string runColour;
        auto flush = [&]() {
            if (runEnd < runStart || row < 0) return;
            std::string& c = colours[(size_t)row];
            if (!c.empty()) c += ", ";
            c += std::to_string(runStart) + "-" + std::to_string(runEnd) + " " + runColour;
        };
        for (const auto& [at, cell] : shown) {
            if (at.first != row) {
                flush();
                row = at.first;
                col = 0;
                runEnd = -1;
            }
            std::string& text = rows[(size_t)row];
            // Columns are counted in cells, not in the length of the text, because a glyph can
            // take up to three bytes in UTF-8.
            for (; col < at.second; col++)
                text += ' ';
            text += cell.glyph;
            col = at.second + 1;
            std::string colour =
                Colour(cell.foreground) + " on " +
                (cell.hasBackground ? Colour(cell.background) : std::string("none"));
            if (runEnd == at.second - 1 && colour == runColour) {
                runEnd = at.second;
            } else {
                flush();
                runStart = runEnd = at.second;
                runColour = colour;
            }
        }
        flush();
        char label[32];
        out += Indent(depth) + "text\n";
        for (size_t r = 0; r < rows.size(); r++) {
            std::string t = rows[r];
            // Trailing spaces are cut, so text that differs only in blanks at its end gives the
            // same picture.
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            std::snprintf(label, sizeof label, "%4zu|", r);
            out += Indent(depth) + label + t + "\n";
        }
        out += Indent(depth) + "colours\n";
        for (size_t r = 0; r < colours.size(); r++) {
            // Unlike the text rows, rows without colours are left out, and the label tells which
            // row a line belongs to.
            if (colours[r].empty()) continue;
            std::snprintf(label, sizeof label, "%4zu|", r);
            out += Indent(depth) + label + " " + colours[r] + "\n";
        }
    }

    std::string Flags(HWND hwnd, const Mirror& m) {
        // Each word brings its own leading space, so the result can be appended as it is, even
        // when empty.
        std::string f;
        if (m.info.main) f += " main";
        if (hwnd == active_) f += " active";
        if (hwnd == focus_) f += " focus";
        if (!m.enabled) f += " disabled";
        return f;
    }

    void DescribeControl(HWND hwnd, const Mirror& m, int depth, std::string& out) {
        // The cast brings back the sign of an id: 65535 is written as -1, the usual id of a label.
        std::string id = std::to_string((int16_t)m.info.id);
        std::string line = Indent(depth);
        switch (m.info.control) {
        case ControlKind::Static: {
            DWORD kind = m.info.style & 0x0F;
            if (kind == SS_ICON)
                line += "static " + id + " icon " + (m.icon.empty() ? "none" : m.icon);
            else if (kind == SS_BLACKRECT)
                line += "static " + id + " blackrect";
            else
                line += "static " + id + " " + Quote(m.text);
            break;
        }
        case ControlKind::Button: {
            DWORD type = m.info.style & 0x0F;
            bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
            bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
            if (check || radio)
                line += std::string(check ? "checkbox " : "radio ") + id + " " + Quote(m.text) +
                        (m.checked ? " checked" : "");
            else
                line += "button " + id + " " + Quote(m.text) + (m.isDefault ? " default" : "");
            break;
        }
        case ControlKind::Edit:
            line += "edit " + id + " " + Quote(m.text);
            break;
        case ControlKind::ComboBox:
            line +=
                "combobox " + id + " " +
                Quote(m.current >= 0 && m.current < (int)m.items.size() ? m.items[m.current].text
                                                                        : "") +
                " sel " + std::to_string(m.current) + " of " + std::to_string(m.items.size());
            break;
        case ControlKind::ListBox: {
            // With several selections there is no single index to name, so the line says
            // "multiple" and the stars below mark the selected items.
            bool multiple = (m.info.style & LBS_MULTIPLESEL) != 0;
            line += "listbox " + id +
                    (multiple ? " multiple" : " sel " + std::to_string(m.current)) + " of " +
                    std::to_string(m.items.size());
            break;
        }
        case ControlKind::None:
            break;
        }
        out += line + Flags(hwnd, m) + "\n";
        if (m.info.control == ControlKind::ComboBox || m.info.control == ControlKind::ListBox) {
            bool multiple =
                m.info.control == ControlKind::ListBox && (m.info.style & LBS_MULTIPLESEL);
            for (size_t i = 0; i < m.items.size(); i++) {
                // The mark follows the selected flags in a multiple-selection list box and the
                // current index elsewhere, so a marked third item reads [2]* and its text.
                bool mark = multiple ? m.items[i].selected : (int)i == m.current;
                out += Indent(depth + 2) + "[" + std::to_string(i) + "]" + (mark ? "* " : "  ") +
                       Quote(m.items[i].text) + "\n";
            }
        }
    }

    void Describe(HWND hwnd, int depth, std::string& out) {
        Mirror* m = Get(hwnd);
        if (!m) return;
        // Controls are written on their own and end the recursion.
        if (m->info.kind == NativeKind::Control) {
            DescribeControl(hwnd, *m, depth, out);
            return;
        }
        const char* kind = m->info.kind == NativeKind::Dialog  ? "dialog"
                           : m->info.kind == NativeKind::Child ? "child"
                                                               : "window";
        out += Indent(depth) + kind + " " + Quote(m->text);
        if (m->info.kind != NativeKind::Dialog) out += " class " + m->info.className;
        out += Flags(hwnd, *m) + "\n";
        RECT r{}, client{};
        // The rectangles are asked of the core, which owns the geometry. The client rectangle
        // starts at 0,0, so its right and bottom are the width and height.
        GetWindowRect(hwnd, &r);
        GetClientRect(hwnd, &client);
        out += Indent(depth + 2) + "rect " + std::to_string(r.left) + "," + std::to_string(r.top) +
               " " + std::to_string(r.right) + "," + std::to_string(r.bottom) + " client " +
               std::to_string(client.right) + "x" + std::to_string(client.bottom) + "\n";
        if (!m->icon.empty()) out += Indent(depth + 2) + "icon " + m->icon + "\n";
        if (!m->menu.empty()) {
            out += Indent(depth + 2) + "menu\n";
            DescribeMenu(m->menu, depth + 4, out);
        }
        static const char* kBars[2] = {"hscroll", "vscroll"};
        // The vertical bar is listed first, although its index is the higher one.
        for (int b : {SB_VERT, SB_HORZ})
            if (m->bars[b].visible)
                out += Indent(depth + 2) + kBars[b] + " " + std::to_string(m->bars[b].minPos) +
                       ".." + std::to_string(m->bars[b].maxPos) + " pos " +
                       std::to_string(m->bars[b].pos) + "\n";
        DescribeCells(hwnd, *m, depth + 2, out);
        for (HWND c : order_) {
            Mirror* child = Get(c);
            // Only visible children are followed. A dialog names its window as owner, not as
            // parent, so it is not nested here and gets its own entry in Screen.
            if (child && child->info.parent == hwnd && child->visible) Describe(c, depth + 2, out);
        }
    }

    std::map<HWND, Mirror> windows_;
    std::vector<HWND> order_;
    std::string clipboard_; // UTF-8, as another program would find it
    HWND focus_ = 0, active_ = 0;
    std::vector<Action> script_;
    // The position of the next action. Actions are not removed from script_, so the end is reached
    // when this equals its size.
    size_t next_ = 0;
    std::deque<Action> answers_;
    Clock::time_point waitUntil_{};
    // Limits how late a met condition is noticed, as neither a file nor a change in the picture
    // wakes poll.
    static constexpr int kAwaitLookMs = 20;
    bool awaiting_ = false; // an await action is in progress
    Action await_;
    Clock::time_point awaitUntil_{};

    bool AwaitMet() {
        // For a file its existence is enough; the contents are not read.
        if (await_.file) return access(await_.text.c_str(), F_OK) == 0;
        // The comparison with gone turns the test round: a plain await is met when the text is on
        // the screen, one with gone when it is not.
        return (Screen().find(await_.text) != std::string::npos) != await_.gone;
    }
    bool ended_ = false, quitPosted_ = false, scripted_ = false;
    bool failed_ = false; // an action could not be done
    Clock::time_point endedAt_{};
    std::FILE* events_ = nullptr;
};

} // namespace

std::unique_ptr<Driver> MakeHeadlessDriver() {
    // Constructing the driver also makes it the one that the test hooks reach.
    return std::make_unique<HeadlessDriver>();
}

namespace headless {

bool PushScript(const std::string& text, std::string& error) {
    // The comma sets the error text and then returns false.
    if (!g_current) return error = "the headless display is not running", false;
    return g_current->Push(text, error);
}
bool ScriptDone() {
    // True without a driver, so a loop that waits for the script comes to an end.
    return !g_current || g_current->Done();
}
std::string Picture(HWND hwnd) {
    return g_current ? g_current->Picture(hwnd) : "";
}
std::string Screen() {
    return g_current ? g_current->Screen() : "";
}
std::vector<std::string> Events() {
    // Returns a copy, so a later ClearEvents does not change what the caller holds.
    return g_current ? g_current->events : std::vector<std::string>{};
}
std::vector<BoxOwner> MessageBoxOwners() {
    return g_current ? g_current->boxOwners : std::vector<BoxOwner>{};
}
void ClearEvents() {
    if (g_current) {
        g_current->events.clear();
        g_current->boxOwners.clear();
    }
}
bool Click(int id) {
    // As in the hooks below, the 0 is the line number that tells Fault not to end the script.
    return g_current && g_current->Click(id, 0);
}
bool Pick(int id, int index) {
    return g_current && g_current->Pick(id, index, nullptr, 0);
}
bool PickText(int id, const std::string& text) {
    // The index 0 is a filler, since Pick looks for the text when one is given.
    return g_current && g_current->Pick(id, 0, &text, 0);
}
bool Type(int id, const std::string& text) {
    return g_current && g_current->Type(id, text, 0);
}
bool Key(const std::string& name) {
    std::vector<std::pair<unsigned, bool>> keys;
    // An unknown key name gives false without an error event, because Keys is not reached.
    return g_current && script::ParseKey(name, keys) && g_current->Keys(keys, 0);
}
void RunUntilIdle() {
    // Handles queued messages and paints; taking the next script action is left to Wait.
    input::DispatchPending();
}

} // namespace headless
} // namespace w16
