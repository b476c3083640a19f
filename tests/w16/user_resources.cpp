// The resource script parser on good and faulty scripts, and the calls that read resources.
#include "user_fixture.h"
#include "w16/user/resources.h"

using namespace w16test;

namespace {

// Builds the inside of an ICON block: the same row in quotes, one to a line, as often as asked. A
// count of 0 gives an empty string.
std::string Rows(int rows, const char* row) {
    std::string s;
    for (int i = 0; i < rows; i++)
        s += std::string("\"") + row + "\"\n";
    return s;
}

// Makes 32 rows of 32 characters. In the first 31, columns 10 to 15 hold A to F, 16 to 21 hold a
// to f and the last ten are dots; row 31 is dots throughout.
const std::string kIconRows =
    Rows(31, "0123456789ABCDEFabcdef..........") + "\"................................\"\n";

TEST(ResourceParser, ReadsEveryKindOfResource) {
    // The literal is raw, so \t, \" and \x41 reach the parser as backslash sequences and the
    // parser itself has to decode them.
    std::string text = R"(
// a comment
300 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&New\tCtrl+N", 560
    MENUITEM SEPARATOR
    MENUITEM "Sub", 561, CHECKED, GRAYED
  END
END
AtomSingleStep DIALOG 6, 18, 336, 88
STYLE 0x96C00040
CAPTION "Atom \"Single\" Step"
FONT 7, "Small Fonts"
BEGIN
  CONTROL "400", 528, "static", SS_ICON | WS_CHILD | WS_VISIBLE, 10, 5, 18, 20
  CONTROL "", -1, STATIC, SS_BLACKRECT, 45, 60, 172, 1
  DEFPUSHBUTTON "Step", 4176, 127, 71, 40, 14
END
/* strings
   over lines */
STRINGTABLE
BEGIN
  21232, "first\x41"
  21234 "second"
END
400 ICON
BEGIN
)" + kIconRows + "END\n";
    w16::Resources r;
    std::string error;
    ASSERT_TRUE(w16::ParseResources(text.c_str(), r, error)) << error;
    // ResNameOf builds the key for numbers and names alike. If the key is missing, at() throws and
    // the test fails there.
    const auto& menu = r.menus.at(w16::ResNameOf(MAKEINTRESOURCE(300)));
    ASSERT_EQ(menu.size(), 1u);
    ASSERT_EQ(menu[0].items.size(), 3u);
    EXPECT_EQ(menu[0].items[0].text, "&New\tCtrl+N");
    EXPECT_TRUE(menu[0].items[1].separator);
    EXPECT_TRUE(menu[0].items[2].checked);
    EXPECT_TRUE(menu[0].items[2].grayed);
    const w16::DialogTemplate& d = r.dialogs.at(w16::ResNameOf("atomsinglestep")); // any case
    EXPECT_EQ(d.style, 0x96C00040u | DS_SETFONT);
    EXPECT_EQ(d.caption, "Atom \"Single\" Step");
    EXPECT_EQ(d.pointSize, 7);
    EXPECT_EQ(d.face, "Small Fonts");
    EXPECT_EQ(d.cx, 336);
    ASSERT_EQ(d.controls.size(), 3u);
    EXPECT_EQ(d.controls[0].style, (DWORD)(SS_ICON | WS_CHILD | WS_VISIBLE));
    EXPECT_EQ(d.controls[1].id, -1);
    // The bare word STATIC must give the same class name as the quoted "static" of the control
    // before it.
    EXPECT_EQ(d.controls[1].className, "static");
    // The low four bits of a button's style hold its kind, so the mask leaves the other style bits
    // out. The script line gives no style, so the kind and WS_TABSTOP both come from the
    // DEFPUSHBUTTON statement.
    EXPECT_EQ(d.controls[2].style & 0x0F, (DWORD)BS_DEFPUSHBUTTON);
    EXPECT_TRUE(d.controls[2].style & WS_TABSTOP);
    // \x41 is the letter A. This entry has a comma after its number and the next has none; both
    // forms are accepted.
    EXPECT_EQ(r.strings.at(21232), "firstA");
    EXPECT_EQ(r.strings.at(21234), "second");
    const w16::IconImage& icon = r.icons.at(w16::ResNameOf(MAKEINTRESOURCE(400)));
    // Pixels are indexed by row, then column: column 10 holds A and column 16 holds a, and both
    // mean colour 10.
    EXPECT_EQ(icon.pixels[0][10], 10);
    EXPECT_EQ(icon.pixels[0][16], 10); // lower-case hex
    EXPECT_EQ(icon.pixels[31][0], w16::IconTransparent);
    // Names and numbers never meet.
    EXPECT_FALSE(r.menus.count(w16::ResNameOf("m300")));
    // A number written as text after # gives the same key as the number itself.
    EXPECT_TRUE(r.menus.count(w16::ResNameOf("#300")));
}

// A script, the line its error must name, counted from 1, and words the message must contain.
struct Faulty {
    const char* text;
    int line;
    const char* what;
};

TEST(ResourceParser, FaultsNameTheirLine) {
    const Faulty cases[] = {
        {"300 MENU\nBEGIN\n  MENUITEM \"x\" 5\nEND\n", 3, "expected ','"},
        {"300 MENU\nBEGIN\n  POPUP \"x\"\n  BEGIN\nEND\n", 6, "missing END"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", 2, "unknown style WS_NOSUCH"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  CONTROL \"t\", 1, \"scrollbar\", 0, 1, 1, 1, 1\nEND\n", 3,
         "unknown control class"},
        {"STRINGTABLE\nBEGIN\n  5, \"a\"\n  5, \"b\"\nEND\n", 4, "defined twice"},
        {"STRINGTABLE\nBEGIN\n  5, \"open\nEND\n", 3, "not closed"},
        {"400 ICON\nBEGIN\n  \"0\"\nEND\n", 3, "32 characters"},
        {"400 ICON\nBEGIN\n  \"0000000000000000000000000000000G\"\nEND\n", 3, "0-9, A-F"},
        {"400 ICON\nBEGIN\n  \"00000000000000000000000000000000\"\nEND\n", 4, "32 rows"},
        {"\n\n300 WIDGET\n", 3, "expected MENU, DIALOG or ICON"},
        {"1 MENU\nBEGIN\nEND\n1 MENU\nBEGIN\nEND\n", 4, "defined twice"},
        {"1 DIALOG 0, 0, 10\nBEGIN\nEND\n", 2, "expected ','"},
        {"1 DIALOG 0, 0, 10, 10\nFONT 0, \"x\"\nBEGIN\nEND\n", 2, "point size"},
        {"STRINGTABLE\nBEGIN\n  1, \"a\\q\"\nEND\n", 3, "unknown escape"},
        {"1 DIALOG 0, 0, 99999, 10\nBEGIN\nEND\n", 1, "out of range"},
    };
    for (const Faulty& c : cases) {
        w16::Resources r;
        std::string error;
        EXPECT_FALSE(w16::ParseResources(c.text, r, error)) << c.text;
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error << "\n"
                                                                               << c.text;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        // Even a fault after a good entry, as in the string defined twice, must leave nothing
        // behind in these maps.
        EXPECT_TRUE(r.menus.empty() && r.dialogs.empty() && r.strings.empty());
    }
}

TEST(ResourceParser, BadScriptStopsTheStart) {
    EXPECT_EQ(W16TestStart("1 MENU\nBEGIN\n"), 0);
    EXPECT_NE(W16TestStart(""), 0);
    W16TestReset();
}

class Loading : public W16Test {
  protected:
    const char* Resources() override {
        // Static, because the pointer returned must stay valid after the call.
        static const std::string text = "STRINGTABLE\nBEGIN\n  21236, \"386 Enhanced mode\"\nEND\n"
                                        "Named ICON\nBEGIN\n" +
                                        kIconRows + "END\n";
        return text.c_str();
    }
};

TEST_F(Loading, StringsAreCutToTheBuffer) {
    // Room for 7 characters and the terminating zero, so the 17 characters are cut to "386 Enh"
    // and the result is 7.
    char text[8];
    EXPECT_EQ(LoadString(instance, 21236, text, sizeof text), 7);
    EXPECT_STREQ(text, "386 Enh");
    char whole[64];
    EXPECT_EQ(LoadString(instance, 21236, whole, sizeof whole), 17);
    // An unknown id gives 0 and also empties the buffer, which still held the string loaded
    // before.
    EXPECT_EQ(LoadString(instance, 1, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "");
}

TEST_F(Loading, IconsByNameAndTheSystemOnes) {
    EXPECT_NE(LoadIcon(instance, "NAMED"), 0);
    EXPECT_EQ(LoadIcon(instance, "other"), 0);
    // With instance 0 the request is for the system's own icons and cursors, which this script
    // does not define.
    EXPECT_NE(LoadIcon(0, IDI_APPLICATION), 0);
    EXPECT_NE(LoadCursor(0, IDC_ARROW), 0);
}

} // namespace
