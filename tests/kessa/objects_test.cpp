// The window objects as kessa keeps and draws them: one line per object by its kind, its texts
// under it, buttons for what a person can press, and limits that hold whatever the service sends.
#include "kessa/objects.h"

#include <gtest/gtest.h>

namespace {

using kessa::Objects;
using kessa::Row;

// Renders rows as plain strings, the indent turned into leading spaces, so an expected screen can
// be written out as text. Row kinds and the enabled flag are lost here and have to be checked on
// Rows() itself.
std::vector<std::string> Lines(const Objects& objects) {
    std::vector<std::string> lines;
    for (const Row& row : objects.Rows())
        lines.push_back(std::string(row.indent, ' ') + row.text);
    return lines;
}

struct KindCase {
    const char* name;
    uint8_t kind;
    bool value; // a value was set (7, or 1 for the booleans)
    const char* line;
    Row::Kind rowKind;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, ShowAsOneLineUnderTheirWindow) {
    const KindCase& c = GetParam();
    Objects o;
    o.OpenObject(1, 0, kessa::kIndependent, "Window");
    o.OpenObject(2, 1, c.kind, "Thing");
    // With value false SetValue is not called, so BooleanOff shows that a boolean nobody has set
    // is drawn as "[ ]".
    if (c.value)
        o.SetValue(2, c.kind == kessa::kBoolean || c.kind == kessa::kSelectableBoolean ? 1 : 7);
    o.AddText(2, "a text");
    std::vector<Row> rows = o.Rows();
    // The three rows are the window title, the object at indent 2 and its text at indent 4. The
    // assertion ends the test before a shorter result could be indexed.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, Row::WindowTitle);
    EXPECT_EQ(rows[1].text, c.line);
    EXPECT_EQ(rows[1].indent, 2);
    EXPECT_EQ(rows[1].kind, c.rowKind);
    EXPECT_EQ(rows[2].indent, 4);
}

// The name field becomes the suffix of the test's name, so it must be unique among these cases and
// a valid identifier part.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kinds,
    ::testing::Values(KindCase{"OrgGroup", kessa::kOrgGroup, false, "Thing", Row::Title},
                      KindCase{"List", kessa::kDynamicList, false, "Thing", Row::Title},
                      KindCase{"Trigger", kessa::kTrigger, false, "Thing", Row::Trigger},
                      KindCase{"BooleanOn", kessa::kBoolean, true, "[x] Thing", Row::Title},
                      KindCase{"BooleanOff", kessa::kSelectableBoolean, false, "[ ] Thing",
                               Row::Title},
                      KindCase{"Range", kessa::kRange, true, "Thing: 7", Row::Title},
                      KindCase{"Variable", kessa::kVariable, true, "Thing = 7", Row::Title},
                      KindCase{"ViewWithValue", kessa::kView, true, "Thing: 7", Row::Title}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Objects, ListItemsAreMarkedAndWindowsFollowInTheOrderTheyOpened) {
    Objects o;
    o.OpenObject(1, 0, kessa::kIndependent, "First");
    o.OpenObject(2, 1, kessa::kStaticList, "Letters");
    o.AddText(2, "one");
    o.OpenObject(3, 0, kessa::kView, "Second");
    o.AddText(3, "plain");
    // An object with an empty title and no texts gives no row, even as a child of "Letters", so
    // the expected lines hold nothing for it.
    o.OpenObject(4, 2, kessa::kOrnament, "");
    EXPECT_EQ(Lines(o),
              (std::vector<std::string>{"First", "  Letters", "    - one", "Second", "  plain"}));
}

TEST(Objects, TriggersAndSelectionTriggersGetButtonsInTheOrderTheyCame) {
    Objects o;
    o.OpenObject(1, 0, kessa::kIndependent, "W");
    o.OpenObject(2, 1, kessa::kBoolean, "Sound");
    o.OpenObject(3, 1, kessa::kTrigger, "OK");
    o.AddTrigger(2, 3); // an open trigger: nothing to press
    EXPECT_FALSE(o.Find(2)->pressable);
    // Object 3 got button 1 on opening, being a trigger by kind. Object 2 was opened earlier but
    // takes button 2, because it becomes pressable only with this trigger.
    o.AddTrigger(2, 1);
    o.AddTrigger(3, 1); // a trigger keeps its button
    EXPECT_EQ(o.ByButton(1)->id, 3u);
    EXPECT_EQ(o.ByButton(2)->id, 2u);
    EXPECT_EQ(o.ByButton(3), nullptr);
    // Row 1 is "Sound": gaining a trigger to press turns the row of a boolean from Title into
    // Trigger.
    EXPECT_EQ(o.Rows()[1].kind, Row::Trigger);
    o.Enable(3, false);
    EXPECT_FALSE(o.Rows()[2].enabled);
}

// A long session makes far more triggers than there are button numbers: the numbers go round
// (the oldest windows give way and free theirs), never to one that a trigger still holds, and a
// new trigger always has a button.
TEST(Objects, ButtonNumbersGoRoundToNumbersNoTriggerHolds) {
    Objects o;
    std::vector<uint32_t> triggers;
    for (uint32_t window = 1; window < 2 * 3 * (uint32_t)kessa::kButtonMax; window += 3) {
        o.OpenObject(window, 0, kessa::kIndependent, "W");
        o.OpenObject(window + 1, window, kessa::kTrigger, "OK");
        o.OpenObject(window + 2, window, kessa::kBoolean, "Sound");
        o.AddTrigger(window + 2, 1);
        for (uint32_t id : {window + 1, window + 2}) {
            ASSERT_NE(o.Find(id), nullptr) << id;
            int button = o.Find(id)->button;
            ASSERT_GE(button, 1) << id;
            ASSERT_LE(button, kessa::kButtonMax) << id;
            triggers.push_back(id);
        }
    }
    size_t live = 0;
    for (uint32_t id : triggers)
        if (const kessa::Object* trigger = o.Find(id)) {
            ASSERT_EQ(o.ByButton(trigger->button), trigger) << id;
            live++;
        }
    EXPECT_GT(live, 300u);
}

TEST(Objects, ChangesAndCompletionAreToldAndAlertsWaitInTurn) {
    Objects o;
    int changes = 0, alerted = 0;
    std::vector<uint32_t> shown;
    o.changed = [&] { ++changes; };
    o.shown = [&](uint32_t id) { shown.push_back(id); };
    o.alerted = [&] { ++alerted; };
    o.OpenObject(1, 0, kessa::kView, "V");
    o.SetTitle(1, "W");
    o.CloseObject(1);
    o.CloseObject(1);  // once only
    o.AddText(9, "x"); // no such object: nothing
    // The three changes are the opening, the new title and the first close; the second close and
    // the text for object 9 add none.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(shown, (std::vector<uint32_t>{1}));
    o.Alert(5, 7, "first?");
    o.Alert(6, 1, "second");
    EXPECT_EQ(alerted, 2);
    kessa::Alert a;
    ASSERT_TRUE(o.TakeAlert(a));
    EXPECT_EQ(a.id, 5u);
    EXPECT_EQ(a.text, "first?");
    ASSERT_TRUE(o.TakeAlert(a));
    EXPECT_EQ(a.id, 6u);
    EXPECT_FALSE(o.TakeAlert(a));
}

// ---- Limits: what the service sends cannot make kessa grow without end.

TEST(Limits, TextsAreOneLineCutToTheirColumnsAndTheOldestGiveWay) {
    Objects o;
    // Tab, carriage return and line feed become one space each, so "\r\n" leaves two. The checked
    // prefix is 3 + 1 + 4 + 2 + 3 characters and the first x, 14 together.
    o.OpenObject(1, 0, kessa::kView, std::string("tab\there\r\nand") + std::string(200, 'x'));
    for (size_t i = 0; i < kessa::kTextLimit + 5; ++i)
        o.AddText(1, "line " + std::to_string(i));
    const kessa::Object* v = o.Find(1);
    EXPECT_EQ(v->title.size(), kessa::kTextColumns);
    EXPECT_EQ(v->title.substr(0, 14), "tab here  andx");
    ASSERT_EQ(v->texts.size(), kessa::kTextLimit);
    EXPECT_EQ(v->texts.front(), "line 5");
}

TEST(Limits, TheOldestWindowsGiveWayButNeverTheOneBeingBuilt) {
    Objects o;
    uint32_t id = 0;
    o.OpenObject(++id, 0, kessa::kIndependent, "old");
    o.OpenObject(++id, 1, kessa::kTrigger, "Press");
    ASSERT_NE(o.ByButton(1), nullptr);
    o.OpenObject(++id, 0, kessa::kIndependent, "big");
    uint32_t big = id;
    while (o.Count() < kessa::kObjectLimit)
        o.OpenObject(++id, big, kessa::kView, "part");
    o.OpenObject(++id, big, kessa::kView, "one more"); // the old window goes for it
    // Window 1 takes its child, the trigger, with it, so button 1 must not lead to an object that
    // is gone.
    EXPECT_EQ(o.Find(1), nullptr);
    EXPECT_EQ(o.ByButton(1), nullptr);
    EXPECT_NE(o.Find(id), nullptr);
    while (o.Count() < kessa::kObjectLimit)
        o.OpenObject(++id, big, kessa::kView, "part");
    o.OpenObject(++id, big, kessa::kView, "too many"); // only "big" is left: no room
    EXPECT_EQ(o.Find(id), nullptr);
    EXPECT_EQ(o.Count(), kessa::kObjectLimit);
    EXPECT_EQ(o.Rows().front().text, "big");
}

TEST(Limits, DeepNestingIsShownAtTheDepthLimit) {
    Objects o;
    // Parent 0 makes the first object a window, and each later one is the child of the one before.
    // At two columns a level the 40th would stand at indent 78; the rows must stay within 24 while
    // none of the 40 is lost.
    for (uint32_t id = 1; id <= 40; ++id)
        o.OpenObject(id, id - 1, kessa::kOrgGroup, "g" + std::to_string(id));
    std::vector<Row> rows = o.Rows();
    ASSERT_EQ(rows.size(), 40u);
    int deepest = 0;
    for (const Row& r : rows)
        deepest = std::max(deepest, r.indent);
    EXPECT_LE(deepest, 2 * 12);
    EXPECT_EQ(rows.back().text, "g40");
}

} // namespace
