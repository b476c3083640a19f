// Parser of the resource script language (RESOURCES.md).
#include "w16/user/resources.h"
#include "w16/user/quoted.h"

#include <cctype>
#include <cstring>

namespace w16 {

namespace {

// Turns the text of a resource script into menus, dialogs, icons and strings. The Lexer cuts the
// text into tokens and the Parser reads them by recursive descent with one token in hand: a rule
// starts with tok_ on its first token and leaves it on the first one after its end. A rule that
// fails returns false with the message in error_, which passes up through its callers to
// ParseResources, and that empties the result. Names are upper-cased on both sides, in the script
// and in ResNameOf, so they match in any mix of cases.
std::string Upper(std::string s) {
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// Begin and Finish stand for BEGIN and END as well as for the braces, so the parser need not tell
// the two spellings apart.
enum class Tok { End, Number, Name, String, Comma, Bar, Begin, Finish };

struct Token {
    Tok kind = Tok::End;
    long long number = 0;
    std::string text; // a name upper-cased, a string as decoded
    // The line on which the token starts, for error messages.
    int line = 1;
};

// Reads the text in place without copying it, so the text must outlive the lexer. A null text
// counts as empty.
class Lexer {
  public:
    explicit Lexer(const char* text) : p_(text ? text : "") {}

    // False with an error when the text has a fault at the lexical level.
    bool Next(Token& t, std::string& error) {
        SkipSpace();
        t = Token{};
        // Taken after blanks and comments are skipped, so that an error names the token's own
        // line.
        t.line = line_;
        char c = *p_;
        // The position stays on the closing zero, so further calls give End again.
        if (!c) return true;
        if (c == ',') return p_++, t.kind = Tok::Comma, true;
        if (c == '|') return p_++, t.kind = Tok::Bar, true;
        if (c == '{') return p_++, t.kind = Tok::Begin, true;
        if (c == '}') return p_++, t.kind = Tok::Finish, true;
        if (c == '"') return ReadString(t, error);
        // A minus sign starts a number when a digit follows directly; elsewhere it is an
        // unexpected character.
        if (std::isdigit((unsigned char)c) || (c == '-' && std::isdigit((unsigned char)p_[1])))
            return ReadNumber(t, error);
        if (std::isalpha((unsigned char)c) || c == '_') {
            const char* start = p_;
            while (std::isalnum((unsigned char)*p_) || *p_ == '_')
                p_++;
            t.kind = Tok::Name;
            t.text = Upper(std::string(start, p_));
            // Checked for bare words alone, so a quoted "BEGIN" remains a string.
            if (t.text == "BEGIN") t.kind = Tok::Begin;
            if (t.text == "END") t.kind = Tok::Finish;
            return true;
        }
        error = Where(line_) + "unexpected character '" + std::string(1, c) + "'";
        return false;
    }

    static std::string Where(int line) { return "line " + std::to_string(line) + ": "; }

  private:
    void SkipSpace() {
        // Blanks and comments may follow each other in any order, so the loop runs until neither
        // is found. Line ends are counted in both.
        for (;;) {
            while (*p_ && std::isspace((unsigned char)*p_)) {
                if (*p_ == '\n') line_++;
                p_++;
            }
            if (p_[0] == '/' && p_[1] == '/') {
                while (*p_ && *p_ != '\n')
                    p_++;
            } else if (p_[0] == '/' && p_[1] == '*') {
                p_ += 2;
                while (*p_ && !(p_[0] == '*' && p_[1] == '/')) {
                    if (*p_ == '\n') line_++;
                    p_++;
                }
                // A comment that is not closed runs to the end of the text, where there is nothing
                // to step over.
                if (*p_) p_ += 2;
            } else {
                return;
            }
        }
    }

    // Reads decimal or 0x numbers of up to 32 bits, with an optional minus and an optional L at
    // the end: 0x1FL gives 1 * 16 + 15 = 31.
    bool ReadNumber(Token& t, std::string& error) {
        bool negative = false;
        if (*p_ == '-') negative = true, p_++;
        long long value = 0;
        int digits = 0;
        if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
            p_ += 2;
            while (std::isxdigit((unsigned char)*p_)) {
                value =
                    value * 16 +
                    (std::isdigit((unsigned char)*p_) ? *p_ - '0' : std::toupper(*p_) - 'A' + 10);
                p_++, digits++;
                // Stopping at the first value above 32 bits keeps the sum far from overflowing;
                // the check below then reports it.
                if (value > 0xFFFFFFFFLL) break;
            }
        } else {
            while (std::isdigit((unsigned char)*p_)) {
                value = value * 10 + (*p_ - '0');
                p_++, digits++;
                if (value > 0xFFFFFFFFLL) break;
            }
        }
        if (*p_ == 'L' || *p_ == 'l') p_++;
        // Refuses 0x without digits, and a number that runs into a word, such as 12ab.
        if (!digits || value > 0xFFFFFFFFLL || std::isalnum((unsigned char)*p_) || *p_ == '_') {
            error = Where(line_) + "bad number";
            return false;
        }
        t.kind = Tok::Number;
        t.number = negative ? -value : value;
        return true;
    }

    bool ReadString(Token& t, std::string& error) {
        std::string what;
        // ReadQuoted moves p_ past the closing quote. A text must end on its line, so line_ needs
        // no change.
        if (!ReadQuoted(p_, t.text, what)) {
            error = Where(line_) + what;
            return false;
        }
        t.kind = Tok::String;
        return true;
    }

    const char* p_;
    int line_ = 1;
};

struct StyleName {
    const char* name;
    DWORD value;
};
// The names a script may use in a style, in upper case as the lexer delivers them. A name that is
// not in the table is an error, so a new style needs an entry here.
const StyleName kStyles[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED},
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_MAXIMIZE", WS_MAXIMIZE},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
    {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_SETFONT", DS_SETFONT},
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_BLACKRECT", SS_BLACKRECT},
    {"SS_NOPREFIX", SS_NOPREFIX},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"ES_LEFT", ES_LEFT},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_SORT", LBS_SORT},
    {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
};

// Holds one token of look-ahead. Resources go into out_ as each statement is completed, so after a
// failure out_ may hold the earlier ones.
class Parser {
  public:
    Parser(const char* text, Resources& out) : lex_(text), out_(out) {}

    bool Run(std::string& error) {
        if (!Advance()) return Fail(error);
        while (tok_.kind != Tok::End) {
            if (!Statement()) return Fail(error);
        }
        return true;
    }

  private:
    bool Fail(std::string& error) {
        error = error_;
        return false;
    }
    // The lexer writes its error, with the line, straight into error_.
    bool Advance() {
        if (!lex_.Next(tok_, error_)) return false;
        return true;
    }
    // Returns false so that a rule can fail in one statement, and keeps a message that is already
    // there. The line is that of the current token; rules that have moved past the faulty token
    // write error_ themselves with a remembered line.
    bool Error(const std::string& what) {
        if (error_.empty()) error_ = Lexer::Where(tok_.line) + what;
        return false;
    }
    // A quoted string with the same letters is not a keyword.
    bool IsName(const char* name) const { return tok_.kind == Tok::Name && tok_.text == name; }
    // Checks the current token and steps past it, so afterwards tok_ is the one that follows.
    bool Expect(Tok kind, const char* what) {
        if (tok_.kind != kind) return Error(std::string("expected ") + what);
        return Advance();
    }
    bool OptionalComma() { return tok_.kind == Tok::Comma ? Advance() : true; }

    bool Number(long long& v, const char* what) {
        if (tok_.kind != Tok::Number) return Error(std::string("expected ") + what);
        v = tok_.number;
        return Advance();
    }
    bool Int16(int& v, const char* what) {
        long long n = 0;
        // Number moves on to the next token, which may be on another line, so the line is
        // remembered first.
        int line = tok_.line;
        if (!Number(n, what)) return false;
        if (n < -32768 || n > 65535) {
            error_ = Lexer::Where(line) + what + " out of range";
            return false;
        }
        // Signed and unsigned spellings are both accepted and end as the same 16 bits: 65535
        // becomes -1 and 40000 becomes -25536.
        v = (int)(int16_t)(uint16_t)n;
        return true;
    }
    bool String(std::string& s, const char* what) {
        if (tok_.kind != Tok::String) return Error(std::string("expected ") + what);
        s = tok_.text;
        return Advance();
    }

    // number and names joined by '|'
    bool Style(DWORD& style) {
        // Starts from 0, so a style in the script replaces what the caller had put there as a
        // default.
        style = 0;
        for (;;) {
            if (tok_.kind == Tok::Number) {
                style |= (DWORD)tok_.number;
            } else if (tok_.kind == Tok::Name) {
                bool found = false;
                for (const StyleName& s : kStyles)
                    if (tok_.text == s.name) style |= s.value, found = true;
                if (!found) return Error("unknown style " + tok_.text);
            } else {
                return Error("expected a style");
            }
            if (!Advance()) return false;
            if (tok_.kind != Tok::Bar) return true;
            // After a bar the loop asks for another part, so a bar at the end is an error.
            if (!Advance()) return false;
        }
    }

    // Reads a STRINGTABLE, or a name or number followed by its kind and body. Each resource is
    // stored after its body has been read in full.
    bool Statement() {
        ResName name;
        int line = tok_.line;
        // Tested before names, as a string table has none. A resource can still have this name
        // when it is written in quotes.
        if (IsName("STRINGTABLE")) {
            if (!Advance()) return false;
            return StringTable();
        }
        if (tok_.kind == Tok::Number) {
            if (tok_.number < 0 || tok_.number > 65535) return Error("resource id out of range");
            name.number = (WORD)tok_.number;
        } else if (tok_.kind == Tok::Name || tok_.kind == Tok::String) {
            name.isNumber = false;
            // Bare names are upper-cased already; quoted ones are not until here.
            name.text = Upper(tok_.text);
        } else {
            return Error("expected a resource name or STRINGTABLE");
        }
        if (!Advance()) return false;
        if (IsName("MENU")) {
            if (!Advance()) return false;
            // Each kind has its own map, so a menu, a dialog and an icon may share one name. The
            // test comes before the body is read.
            if (out_.menus.count(name)) return Redefined(line, "menu");
            std::vector<MenuTemplateItem> items;
            if (!MenuBlock(items)) return false;
            out_.menus[name] = std::move(items);
            return true;
        }
        if (IsName("DIALOG")) {
            if (!Advance()) return false;
            if (out_.dialogs.count(name)) return Redefined(line, "dialog");
            DialogTemplate d;
            if (!Dialog(d)) return false;
            out_.dialogs[name] = std::move(d);
            return true;
        }
        if (IsName("ICON")) {
            if (!Advance()) return false;
            if (out_.icons.count(name)) return Redefined(line, "icon");
            IconImage icon{};
            icon.name = name.isNumber ? std::to_string(name.number) : name.text;
            if (!Icon(icon)) return false;
            out_.icons[name] = icon;
            return true;
        }
        return Error("expected MENU, DIALOG or ICON");
    }

    // Reports the line of the resource's name, since the current token is past it by now.
    bool Redefined(int line, const char* kind) {
        error_ = Lexer::Where(line) + kind + " defined twice";
        return false;
    }

    // Reads the items between BEGIN and END and calls itself for the block of a popup, so menus
    // nest to any depth and each END closes the innermost block. An empty block is accepted.
    bool MenuBlock(std::vector<MenuTemplateItem>& items) {
        if (!Expect(Tok::Begin, "BEGIN")) return false;
        while (tok_.kind != Tok::Finish) {
            // Without this test a text that breaks off would be reported as a wrong item instead
            // of a missing END.
            if (tok_.kind == Tok::End) return Error("missing END");
            MenuTemplateItem item;
            if (IsName("MENUITEM")) {
                if (!Advance()) return false;
                if (IsName("SEPARATOR")) {
                    item.separator = true;
                    if (!Advance()) return false;
                } else {
                    if (!String(item.text, "the item's text")) return false;
                    if (!Expect(Tok::Comma, "',' and the item's id")) return false;
                    long long id = 0;
                    if (!Number(id, "the item's id")) return false;
                    if (id < 0 || id > 65535) return Error("item id out of range");
                    item.id = (UINT)id;
                    if (!MenuOptions(item)) return false;
                }
            } else if (IsName("POPUP")) {
                if (!Advance()) return false;
                item.popup = true;
                if (!String(item.text, "the popup's text")) return false;
                if (!MenuOptions(item)) return false;
                if (!MenuBlock(item.items)) return false;
            } else {
                return Error("expected MENUITEM, POPUP or END");
            }
            items.push_back(std::move(item));
        }
        return Advance();
    }

    // Takes any number of options in any order, each after a comma. INACTIVE has the same effect
    // as GRAYED.
    bool MenuOptions(MenuTemplateItem& item) {
        while (tok_.kind == Tok::Comma) {
            if (!Advance()) return false;
            if (IsName("CHECKED"))
                item.checked = true;
            else if (IsName("GRAYED") || IsName("INACTIVE"))
                item.grayed = true;
            else
                return Error("expected CHECKED or GRAYED");
            if (!Advance()) return false;
        }
        return true;
    }

    bool Dialog(DialogTemplate& d) {
        if (!Int16(d.x, "x") || !Expect(Tok::Comma, "','") || !Int16(d.y, "y") ||
            !Expect(Tok::Comma, "','") || !Int16(d.cx, "width") || !Expect(Tok::Comma, "','") ||
            !Int16(d.cy, "height"))
            return false;
        // The style of a dialog without a STYLE line; such a line replaces it as a whole.
        d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        // STYLE, CAPTION and FONT may come in any order or not at all; when one is repeated, the
        // last counts.
        for (;;) {
            if (IsName("STYLE")) {
                if (!Advance() || !Style(d.style)) return false;
            } else if (IsName("CAPTION")) {
                if (!Advance() || !String(d.caption, "the caption")) return false;
            } else if (IsName("FONT")) {
                int line = tok_.line;
                if (!Advance() || !Int16(d.pointSize, "the point size") ||
                    !Expect(Tok::Comma, "','") || !String(d.face, "the font's face name"))
                    return false;
                // Int16 turns values above 32767 negative, so a size of 40000 is refused here as
                // well.
                if (d.pointSize <= 0) {
                    error_ = Lexer::Where(line) + "point size must be above 0";
                    return false;
                }
                d.hasFont = true;
            } else {
                break;
            }
        }
        // Set after the loop, because a STYLE line that follows FONT would wipe the bit out.
        if (d.hasFont) d.style |= DS_SETFONT;
        if (!Expect(Tok::Begin, "BEGIN")) return false;
        while (tok_.kind != Tok::Finish) {
            if (tok_.kind == Tok::End) return Error("missing END");
            ControlTemplate c;
            if (!Control(c)) return false;
            d.controls.push_back(std::move(c));
        }
        return Advance();
    }

    bool Rect(ControlTemplate& c) {
        return Int16(c.x, "x") && Expect(Tok::Comma, "','") && Int16(c.y, "y") &&
               Expect(Tok::Comma, "','") && Int16(c.cx, "width") && Expect(Tok::Comma, "','") &&
               Int16(c.cy, "height");
    }
    // A style given in the script replaces the fallback instead of adding to it: a PUSHBUTTON with
    // just BS_PUSHBUTTON after its size loses WS_TABSTOP.
    bool ExtraStyle(ControlTemplate& c, DWORD fallback) {
        c.style = fallback;
        if (tok_.kind != Tok::Comma) return true;
        if (!Advance()) return false;
        return Style(c.style);
    }

    // Reads one control, either in the general CONTROL form with class and style spelled out, or
    // in a short form whose keyword sets the class and a default style.
    bool Control(ControlTemplate& c) {
        if (tok_.kind != Tok::Name) return Error("expected a control statement or END");
        std::string kind = tok_.text;
        if (!Advance()) return false;
        if (kind == "CONTROL") {
            if (!String(c.text, "the control's text") || !Expect(Tok::Comma, "','") ||
                !Int16(c.id, "the control's id") || !Expect(Tok::Comma, "','"))
                return false;
            std::string cls;
            int line = tok_.line;
            // The class may be a bare word or a quoted text. Bare words arrive in upper case, so
            // both are lowered before the comparison.
            if (tok_.kind == Tok::Name) {
                cls = tok_.text;
                if (!Advance()) return false;
            } else if (!String(cls, "the control's class")) {
                return false;
            }
            for (char& ch : cls)
                ch = (char)std::tolower((unsigned char)ch);
            if (cls != "static" && cls != "button" && cls != "combobox" && cls != "listbox" &&
                cls != "edit") {
                error_ = Lexer::Where(line) + "unknown control class \"" + cls + "\"";
                return false;
            }
            c.className = cls;
            // Here the style is required and stands before the position; in the short forms it is
            // optional and comes last.
            if (!Expect(Tok::Comma, "','") || !Style(c.style) || !Expect(Tok::Comma, "','") ||
                !Rect(c))
                return false;
        } else if (kind == "LTEXT" || kind == "CTEXT" || kind == "RTEXT" || kind == "PUSHBUTTON" ||
                   kind == "DEFPUSHBUTTON") {
            if (!String(c.text, "the control's text") || !Expect(Tok::Comma, "','") ||
                !Int16(c.id, "the control's id") || !Expect(Tok::Comma, "','") || !Rect(c))
                return false;
            DWORD style = kind == "LTEXT"        ? SS_LEFT
                          : kind == "CTEXT"      ? SS_CENTER
                          : kind == "RTEXT"      ? SS_RIGHT
                          : kind == "PUSHBUTTON" ? BS_PUSHBUTTON | WS_TABSTOP
                                                 : BS_DEFPUSHBUTTON | WS_TABSTOP;
            // Of the five keywords handled here, the three for texts contain "TEXT"; the other two
            // are buttons.
            c.className = kind.find("TEXT") != std::string::npos ? "static" : "button";
            if (!ExtraStyle(c, style)) return false;
        } else if (kind == "LISTBOX" || kind == "COMBOBOX") {
            // These two have no text, so the id comes first.
            if (!Int16(c.id, "the control's id") || !Expect(Tok::Comma, "','") || !Rect(c))
                return false;
            c.className = kind == "LISTBOX" ? "listbox" : "combobox";
            if (!ExtraStyle(c, kind == "LISTBOX" ? LBS_NOTIFY | WS_BORDER | WS_VSCROLL
                                                 : CBS_DROPDOWNLIST | WS_VSCROLL))
                return false;
        } else {
            return Error("unknown control statement " + kind);
        }
        // Added to whatever the script gave, so a control is a visible child even when its style
        // does not say so.
        c.style |= WS_CHILD | WS_VISIBLE;
        return true;
    }

    bool StringTable() {
        if (!Expect(Tok::Begin, "BEGIN")) return false;
        while (tok_.kind != Tok::Finish) {
            if (tok_.kind == Tok::End) return Error("missing END");
            // Kept for the messages below, as the current token has moved on by then.
            int line = tok_.line;
            long long id = 0;
            if (!Number(id, "a string id")) return false;
            if (id < 0 || id > 65535) {
                error_ = Lexer::Where(line) + "string id out of range";
                return false;
            }
            if (!OptionalComma()) return false;
            std::string text;
            if (!String(text, "the string")) return false;
            // All string tables of a script fill one map, so an id used in two separate tables is
            // refused too.
            if (out_.strings.count((UINT)id)) {
                error_ = Lexer::Where(line) + "string " + std::to_string(id) + " defined twice";
                return false;
            }
            out_.strings[(UINT)id] = text;
        }
        return Advance();
    }

    // Reads 32 quoted rows of 32 characters: a hex digit is a colour number, in either case of
    // letter, and a dot is transparent. So 'a' gives 10 and '7' gives 7.
    bool Icon(IconImage& icon) {
        if (!Expect(Tok::Begin, "BEGIN")) return false;
        int row = 0;
        while (tok_.kind != Tok::Finish) {
            if (tok_.kind != Tok::String) return Error("expected an icon row in quotes");
            // Checked before the row is written, as rows run from 0 to 31 and a 33rd would land
            // outside the picture.
            if (row == 32) return Error("an icon has 32 rows");
            if (tok_.text.size() != 32) return Error("an icon row has 32 characters");
            for (int x = 0; x < 32; x++) {
                char c = tok_.text[x];
                if (c == '.')
                    icon.pixels[row][x] = IconTransparent;
                else if (std::isxdigit((unsigned char)c))
                    icon.pixels[row][x] =
                        (uint8_t)(std::isdigit((unsigned char)c) ? c - '0'
                                                                 : std::toupper(c) - 'A' + 10);
                else
                    return Error("an icon pixel is 0-9, A-F or '.'");
            }
            row++;
            if (!Advance()) return false;
        }
        // The loop catches too many rows; this catches too few.
        if (row != 32) return Error("an icon has 32 rows");
        return Advance();
    }

    Lexer lex_;
    Resources& out_;
    Token tok_;
    // Empty until something fails; Error relies on that to keep the first message.
    std::string error_;
};

} // namespace

// Gives a program's resource name the form in which the parser stores names, so that the two can
// be compared.
ResName ResNameOf(LPCSTR name) {
    ResName r;
    // A small value in place of a pointer is the number itself and must not be read as text.
    if (IS_INTRESOURCE(name)) {
        r.number = (WORD)(uintptr_t)name;
        return r;
    }
    // Both "#32" and "32" name resource number 32.
    const char* s = name[0] == '#' ? name + 1 : name;
    bool digits = *s != 0;
    long v = 0;
    for (const char* p = s; *p; p++) {
        // Once the value is above 65535 no more digits are added, so a long row of digits can't
        // overflow it.
        if (!std::isdigit((unsigned char)*p) || v > 65535)
            digits = false;
        else
            v = v * 10 + (*p - '0');
    }
    // The limit is tested again because the last digit may have crossed it: 70000 leaves the loop
    // with digits still true.
    if (digits && v <= 65535) {
        r.number = (WORD)v;
        return r;
    }
    r.isNumber = false;
    // The name is kept whole, with a leading '#': "#abc" becomes "#ABC".
    r.text = Upper(name);
    return r;
}

// The result is all or nothing: out is emptied first, so nothing of an earlier script remains, and
// again after an error, when some statements may already have been stored.
bool ParseResources(const char* text, Resources& out, std::string& error) {
    out = Resources{};
    Parser parser(text, out);
    if (parser.Run(error)) return true;
    out = Resources{};
    return false;
}

} // namespace w16
