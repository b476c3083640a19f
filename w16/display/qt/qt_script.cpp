// W16_SCRIPT on the Qt display: the script language (w16/display/script/README.md), played on
// the real windows, so that a scripted run can be watched or shot: "screen PATH" writes a PNG
// of what the screen shows, "places PATH" where its windows are. Dialogs the driver runs itself
// take the script's answers unseen.
#include "w16/display/qt/qt_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace w16::qt {

using script::Action;
using script::ActionKind;
using Clock = std::chrono::steady_clock;

namespace {
// After the script has run out: the main window is closed; later the program is told to quit,
// and at last the process ends.
const int kQuitAfterMs = 5000, kGiveUpAfterMs = 10000;

// The cast drops the fraction of a millisecond, so one is added to keep a sleep from ending just
// before t. For a time already past the result is zero or less, or 1 within the first millisecond.
int MsUntil(Clock::time_point t) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1;
}
} // namespace

bool QtDriver::LoadScript(const char* path, std::string& error) {
    std::string text;
    if (!script::ReadScript(path, text, error)) return false;
    auto script = std::make_unique<Script>();
    if (!script::ParseScript(text, script->actions, error)) {
        error = std::string("script ") + path + " " + error;
        return false;
    }
    script_ = std::move(script);
    return true;
}

void QtDriver::ScriptFault(int line, const std::string& what) {
    std::fprintf(stderr, "w16 qt: script line %d: %s\n", line, what.c_str());
    // The rest of the script was written for what this action should have done: the run ends
    // here, as at the script's end, and says so in its exit status.
    if (line == 0) return; // a refused save answer: the next one is taken
    script_->failed = true;
    script_->next = script_->actions.size();
}

bool QtDriver::ScriptTurn(int& timeoutMs) {
    Script& s = *script_;
    auto later = [&](int ms) {
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
        return false;
    };
    if (s.awaiting) {
        if (access(s.awaitPath.c_str(), F_OK) == 0) {
            s.awaiting = false;
        } else if (Clock::now() >= s.awaitUntil) {
            s.awaiting = false;
            ScriptFault(s.awaitLine, s.awaitPath + " did not come in time");
        } else {
            return later(20);
        }
    }
    if (Clock::now() < s.waitUntil) return later(MsUntil(s.waitUntil));
    if (s.next < s.actions.size()) {
        RunAction(s.actions[s.next++]);
        return true;
    }
    if (!s.ended) {
        s.ended = true;
        s.endedAt = Clock::now();
        if (HWND main = MainWindow())
            input::CloseRequested(main);
        else
            PostQuitMessage(0);
        return true;
    }
    int since = -MsUntil(s.endedAt) + 1;
    if (since >= kGiveUpAfterMs) {
        std::fprintf(stderr, "w16 qt: the program did not end after its script\n");
        std::fflush(nullptr);
        std::_Exit(4);
    }
    if (since >= kQuitAfterMs && !s.quitPosted) {
        s.quitPosted = true;
        PostQuitMessage(0);
        return true;
    }
    return later((since < kQuitAfterMs ? kQuitAfterMs : kGiveUpAfterMs) - since);
}

// Hands over both the actions still to come, from next on, and the answers that RunAction has set
// aside.
bool QtDriver::TakeAnswer(ActionKind kind, Action& out) {
    return script::TakeAnswer(script_->actions, script_->next, script_->answers, kind, out);
}

void QtDriver::RunAction(const Action& given) {
    Action a = given;
    std::string unnamed;
    if (!script::ResolveName(a, unnamed)) {
        ScriptFault(a.line, unnamed);
        return;
    }
    HWND main = MainWindow();
    // A control of the active window (a dialog, or the main window).
    auto control = [&]() -> Native* {
        HWND active = ActiveWindow() ? ActiveWindow() : main;
        Native* n = active ? Find(GetDlgItem(active, a.number)) : nullptr;
        if (!n || !n->control)
            ScriptFault(a.line, "the active window has no control " + std::to_string(a.number));
        return n && n->control ? n : nullptr;
    };
    // A popup the script opened stays until the next action that is not a screenshot.
    if (a.kind != ActionKind::Screen)
        if (QWidget* open = QApplication::activePopupWidget()) open->close();
    switch (a.kind) {
    case ActionKind::Menu:
        if (!input::MenuChosen(main, (UINT)a.number))
            ScriptFault(a.line, "menu item " + std::to_string(a.number) + " cannot be chosen");
        break;
    case ActionKind::Key:
        for (auto [vk, down] : a.keys)
            if (!input::Key(vk, down)) ScriptFault(a.line, "no window takes the key");
        break;
    case ActionKind::Click: {
        Native* n = control();
        auto* b = n ? qobject_cast<QAbstractButton*>(n->control) : nullptr;
        if (n && (!b || !b->isEnabled() || !b->isVisible()))
            ScriptFault(a.line, "control " + std::to_string(a.number) + " cannot be clicked");
        else if (b)
            b->click(); // as the person's click: through the button
        break;
    }
    case ActionKind::Pick: {
        Native* n = control();
        if (!n) break;
        int index = a.index;
        if (index < 0) {
            QString text = Glyphs(a.text);
            if (auto* c = qobject_cast<QComboBox*>(n->control))
                index = c->findText(text, Qt::MatchExactly);
            if (auto* l = qobject_cast<QListWidget*>(n->control))
                for (int i = 0; i < l->count() && index < 0; i++)
                    if (l->item(i)->text() == text) index = i;
        }
        if (index < 0 || !input::ItemPicked(n->desc.hwnd, index))
            ScriptFault(a.line, "cannot pick that item of control " + std::to_string(a.number));
        break;
    }
    case ActionKind::Scroll:
        if (!input::Scrolled(main, a.bar, a.code, a.hasPos ? a.pos : GetScrollPos(main, a.bar)))
            ScriptFault(a.line, "the main window cannot be scrolled");
        break;
    case ActionKind::Size: {
        Native* n = Find(main);
        if (!n || !n->window) {
            ScriptFault(a.line, "no main window to size");
            break;
        }
        FrameInsets f = n->window->Insets();
        n->window->resize(a.width + f.left + f.right, a.height + f.top + f.bottom);
        break;
    }
    case ActionKind::Save:
    case ActionKind::Font:
    case ActionKind::Message:
        script_->answers.push_back(a);
        break;
    case ActionKind::Wait:
        script_->waitUntil = Clock::now() + std::chrono::milliseconds(a.number);
        break;
    case ActionKind::Await:
        // The screen here is pixels: only a file can be awaited.
        if (!a.file || a.gone) {
            ScriptFault(a.line, "await of a text works on the headless display only");
            break;
        }
        script_->awaiting = true;
        script_->awaitPath = a.text;
        script_->awaitLine = a.line;
        script_->awaitUntil = Clock::now() + std::chrono::milliseconds(a.number);
        break;
    case ActionKind::Idle:
        break;
    case ActionKind::Close:
        if (!input::CloseRequested(main)) ScriptFault(a.line, "no main window to close");
        break;
    case ActionKind::Mouse:
        if (!input::Mouse(main, a.mouse, a.x, a.y, a.mouseKeys))
            ScriptFault(a.line, "the main window takes no mouse");
        break;
    case ActionKind::Clipboard:
        SetClipboardText(a.text);
        break;
    case ActionKind::Popup: {
        Native* n = Find(main);
        QMenuBar* bar = n && n->window ? n->window->MenuBar() : nullptr;
        QList<QAction*> popups = bar ? bar->actions() : QList<QAction*>();
        if (a.number >= (int)popups.size() || !popups[a.number]->menu()) {
            ScriptFault(a.line, "the menu bar has no popup " + std::to_string(a.number));
            break;
        }
        QAction* title = popups[a.number];
        title->menu()->popup(bar->mapToGlobal(bar->actionGeometry(title).bottomLeft()));
        QCoreApplication::processEvents();
        break;
    }
    case ActionKind::Type: {
        Native* n = control();
        auto* e = n ? qobject_cast<QLineEdit*>(n->control) : nullptr;
        if (n && (!e || !e->isEnabled() || !e->isVisible())) {
            ScriptFault(a.line, "control " + std::to_string(a.number) + " takes no text");
            break;
        }
        if (!e) break;
        e->setText(Glyphs(a.text)); // as the person's typing shows it; a cut comes back
        if (!input::TextEdited(n->desc.hwnd, a.text))
            ScriptFault(a.line, "control " + std::to_string(a.number) + " takes no text");
        break;
    }
    case ActionKind::Screen:
        QCoreApplication::processEvents();
        if (!ScreenPicture().save(PathText(a.text), "PNG"))
            ScriptFault(a.line, "cannot write " + a.text);
        break;
    case ActionKind::Places: {
        // Written whole (beside, then renamed), so that a test waiting for the file never
        // reads half of it.
        QCoreApplication::processEvents();
        QSaveFile file(PathText(a.text));
        QByteArray text = WindowPlaces().toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            ScriptFault(a.line, "cannot write " + a.text + ": " + file.errorString().toStdString());
        break;
    }
    }
}

// With no answer in the script, or a cancelling one, the dialog counts as cancelled and path is
// left alone.
bool QtDriver::ScriptSave(std::string& path) {
    Action a;
    if (!TakeAnswer(ActionKind::Save, a) || a.cancel) return false;
    path = a.text;
    return true;
}

bool QtDriver::ScriptFont(const FontDialogRequest& request, LOGFONT& font, COLORREF& colour) {
    Action a;
    if (!TakeAnswer(ActionKind::Font, a) || a.cancel) return false;
    script::AnswerFont(a, request.font, font, colour);
    return true;
}

int QtDriver::ScriptMessage(const MessageBoxRequest& request) {
    Action a;
    bool answered = TakeAnswer(ActionKind::Message, a);
    int button = 0;
    // Null tells AnswerButton that the script has no answer for this box, which leaves the choice
    // of button to it and the style.
    if (!script::AnswerButton(answered ? &a : nullptr, request.style, button))
        ScriptFault(a.line, "the message box has no button " + std::to_string(a.number));
    return button;
}

} // namespace w16::qt
