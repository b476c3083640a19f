// vexlo's window place on the Qt display (the built program, Qt's offscreen platform): a stored
// rectangle comes back as it was when the person did not move the window, negative positions
// too, and one that would lie wholly off every screen is brought onto the screen.
#include "../../shell/vexlo_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace vexlotest;

namespace {

struct Rect {
    int top, left, right, bottom;
};

std::string Keys(const Rect& r) {
    return "Top=" + std::to_string(r.top) + "\nLeft=" + std::to_string(r.left) +
           "\nRight=" + std::to_string(r.right) + "\nBottom=" + std::to_string(r.bottom) + "\n";
}

// The rectangle the shut-down wrote.
Rect Written(const std::string& profile) {
    Rect r{};
    for (auto [key, value] : {std::pair{"\nTop=", &r.top},
                              {"\nLeft=", &r.left},
                              {"\nRight=", &r.right},
                              {"\nBottom=", &r.bottom}}) {
        size_t at = profile.find(key);
        EXPECT_NE(at, std::string::npos) << key << " in " << profile;
        if (at != std::string::npos)
            std::sscanf(profile.c_str() + at + std::strlen(key), "%d", value);
    }
    return r;
}

VexloResult RunOnQt(const Rect& r) {
    VexloRun run("", std::string(LogToFolder) + Keys(r));
    run.display = "qt";
    run.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    return RunVexlo(run);
}

TEST(QtWindowPlace, ARectangleComesBackAsItWasOverTwoRuns) {
    for (Rect r : {Rect{10, -4, 500, 300}, Rect{-3, -30, 400, 300}, Rect{0, 0, 500, 400},
                   Rect{1, 1, 500, 400}, Rect{10, 20, 400, 300}}) {
        VexloResult first = RunOnQt(r);
        ASSERT_EQ(first.status, 0) << first.errors;
        Rect once = Written(first.profile);
        EXPECT_EQ(Keys(once), Keys(r));
        VexloResult second = RunOnQt(once);
        ASSERT_EQ(second.status, 0) << second.errors;
        EXPECT_EQ(Keys(Written(second.profile)), Keys(r));
    }
}

TEST(QtWindowPlace, AWindowOffEveryScreenIsBroughtOntoOne) {
    // Offscreen's one screen is 800 x 800 at 0,0.
    for (Rect r : {Rect{-30000, -30000, -29500, -29700}, Rect{30000, 30000, 30500, 30300},
                   Rect{100, -600, -100, 400}}) {
        VexloResult result = RunOnQt(r);
        ASSERT_EQ(result.status, 0) << result.errors;
        Rect placed = Written(result.profile);
        EXPECT_EQ(placed.right - placed.left, r.right - r.left) << Keys(r) << "the same size";
        EXPECT_EQ(placed.bottom - placed.top, r.bottom - r.top) << Keys(r);
        EXPECT_GE(placed.left, 0) << Keys(placed);
        EXPECT_GE(placed.top, 0) << Keys(placed);
        EXPECT_LE(placed.right, 800) << Keys(placed);
        EXPECT_LE(placed.bottom, 800) << Keys(placed);
    }
    // Partly on the screen is left where it is.
    Rect partly{-100, -200, 100, 50};
    VexloResult result = RunOnQt(partly);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(Keys(Written(result.profile)), Keys(partly));
}

} // namespace
