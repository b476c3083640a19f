// A test window that hands the view's messages to the log as the main window does, with a
// session block, the log font, a private profile folder and the icons 400 and 450.
#pragma once
#include "log/log.h"
#include "w16/testing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The last scroll message the test window received.
struct ScrollSeen {
    UINT message = 0;
    WPARAM code = 0;
    LPARAM lParam = 0;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // LogAddText on the test window; the text's own length.
    int Add(const std::string& text, COLORREF colour = LOG_DEFAULT_COLOUR);
    // Ends `count` lines "line <n>" numbered from `first`.
    void AddLines(int count, int first = 0);
    // Line i: its 128 columns, and what a save writes of it.
    std::string Columns(int i) const;
    std::string Saved(int i) const;
    // The view, sized in character cells through the window's WM_SIZE handling.
    void SetView(int columns, int rows);
    // A path in this test's own temporary folder.
    std::string TempPath(const std::string& name) const;
    void UseLogFile(const std::string& path);
    std::string Profile(const char* key) const;
    HICON Icon(int id) const;
    HICON ClassIcon() const;

    // The save dialog: the next one chooses `path`, or is cancelled.
    void AnswerSave(const std::string& path);
    void CancelSave();
    // Save dialogs shown since the start, with the file name or pattern each started from.
    std::vector<std::string> SaveDialogsShown() const;
    // The texts of the message boxes shown since the start (captions checked: "Vexlo"), each
    // checked to be owned by the main window while it is on the screen.
    std::vector<std::string> BoxesShown() const;
    int Beeps() const;

    int blocksAtStart = 0;
    std::string folder;

  public:
    static ScrollSeen lastScroll; // set by the test window's procedure
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The resource script of the tests: icons 400 and 450.
const char* LogTestResources();
