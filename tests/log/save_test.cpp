// Saving: which file, when the dialog asks, and that every line reaches the file exactly once.
#include "log_fixture.h"

#include <filesystem>

// The tests put text in the log with Add or AddLines, script the save dialog's replies, save, and
// then compare the return value, the "logfile" entry of the profile and the bytes of the file. A
// save takes the ended lines from Session->firstUnsaved on, and that field carries the position
// from one save to the next. A reply has to be queued before the call that opens the dialog. In
// the crash mode tests nothing calls LogSave: adding text does the saving.
class Saving : public LogTest {};

TEST_F(Saving, NothingUnsavedAsksNothingAndSucceeds) {
    Add("not ended");
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    // The second argument 1 asks for a new name, yet with no ended line even that opens no dialog.
    EXPECT_EQ(LogSave(MainWindow, 1), 1);
    EXPECT_TRUE(SaveDialogsShown().empty());
    EXPECT_EQ(Profile("logfile"), "(none)");
}

TEST_F(Saving, FirstSaveAsksThenRemembersTheFile) {
    std::string path = TempPath("first.log");
    AddLines(2);
    AnswerSave(path);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(SaveDialogsShown(), std::vector<std::string>{"*.log"});
    EXPECT_EQ(Profile("logfile"), path);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\n");

    AddLines(1, 2);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    // The count is still 1: the second save took the remembered name.
    EXPECT_EQ(SaveDialogsShown().size(), 1u);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\n");
}

TEST_F(Saving, SaveAsAlwaysAsksFromTheDefaultPattern) {
    std::string old = TempPath("old.log"), chosen = TempPath("new.log");
    UseLogFile(old);
    AddLines(1);
    AnswerSave(chosen);
    EXPECT_EQ(LogSave(MainWindow, 1), 1);
    EXPECT_EQ(SaveDialogsShown(), std::vector<std::string>{"*.log"});
    EXPECT_EQ(Profile("logfile"), chosen);
    EXPECT_EQ(ReadFile(chosen), "line 0\r\n");
    EXPECT_FALSE(std::filesystem::exists(old));
}

// The dialog wants an existing folder and gives a bare name the extension "log".
TEST_F(Saving, DialogWantsAFolderThatExistsAndAddsTheExtension) {
    AddLines(1);
    // One save uses up both replies: the first names a missing folder and is refused, the second
    // is accepted and becomes "chosen.log".
    AnswerSave(TempPath("no/such/folder/x.log"));
    AnswerSave(TempPath("chosen"));
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(TempPath("chosen.log")), "line 0\r\n");
    EXPECT_EQ(Profile("logfile"), TempPath("chosen.log"));
}

// The dialog's choice goes to the profile at once, before any file is opened.
TEST_F(Saving, ChosenNameIsStoredByTheChoiceItself) {
    std::string path = TempPath("chosen.log");
    AnswerSave(path);
    EXPECT_EQ(LogChooseFile(MainWindow, 1), 1);
    EXPECT_EQ(std::string(Session->fileName), path);
    EXPECT_EQ(Profile("logfile"), path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Saving, PatternInTheProfileMakesSaveAsk) {
    std::string path = TempPath("patterned.txt");
    // A name with a wildcard is no file to write to, so even a plain save asks, and the dialog
    // starts from this pattern instead of "*.log".
    UseLogFile("*.txt");
    AddLines(1);
    AnswerSave(path);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(SaveDialogsShown(), std::vector<std::string>{"*.txt"});
    EXPECT_EQ(Profile("logfile"), path);
}

TEST_F(Saving, CancelledDialogWritesNothingAndKeepsTheLines) {
    AddLines(2);
    CancelSave();
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(Profile("logfile"), "(none)");
    // The position must not move on a cancel, or the later save would start after these two lines
    // and lose them.
    EXPECT_EQ(Session->firstUnsaved, 0);

    std::string path = TempPath("later.log");
    AnswerSave(path);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\n");
}

TEST_F(Saving, SavesInARowWriteEachLineOnceInOrder) {
    std::string path = TempPath("rows.log");
    UseLogFile(path);
    AddLines(2);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    AddLines(2, 2);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\nline 3\r\n");
    EXPECT_EQ(Session->firstUnsaved, 4);
}

TEST_F(Saving, UnendedLineWaitsForItsEnd) {
    std::string path = TempPath("unended.log");
    UseLogFile(path);
    AddLines(1);
    Add("half");
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\n");
    // This continues the line begun by "half". The save between the two calls must neither write
    // nor skip it, so it reaches the file whole.
    Add(" and the rest\r\n");
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nhalf and the rest\r\n");
}

TEST_F(Saving, ExistingFileIsAppendedTo) {
    std::string path = TempPath("existing.log");
    WriteFile(path, "from an earlier run\r\n");
    UseLogFile(path);
    AddLines(1);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "from an earlier run\r\nline 0\r\n");
}

TEST_F(Saving, FileThatCannotBeOpenedKeepsTheLines) {
    // A complete name is set, so no dialog comes up; the open fails because the folder is missing,
    // and the lines stay unsaved.
    UseLogFile(TempPath("missing/folder/x.log"));
    AddLines(2);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(Session->logFile, HFILE_ERROR);
    EXPECT_EQ(Session->firstUnsaved, 0);
    EXPECT_TRUE(SaveDialogsShown().empty());
}

TEST_F(Saving, LinesGoOutWithTheirLengthAndCrLf) {
    std::string path = TempPath("bytes.log");
    UseLogFile(path);
    Add("demo_group \r\n");
    // A line has 128 columns. Without autowrap the first 128 characters fill it and the other 72
    // overwrite the last column, so 128 are saved.
    Add(std::string(200, 'x') + "\r\n");
    Add("\r\n");
    // The explicit length 3 fixes how many bytes are taken; bytes from 0x80 up and the tab must
    // come out unchanged.
    Add(std::string("\x80\xff\t", 3) + "\r\n");
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "demo_group \r\n" + std::string(128, 'x') + "\r\n\r\n" +
                                  std::string("\x80\xff\t\r\n", 5));
}

// Crash mode saves after every call; when the call returns the lines are in the file.
TEST_F(Saving, CrashModeSavesAfterEveryCall) {
    std::string path = TempPath("crash.log");
    UseLogFile(path);
    Session->crashMode = 1;
    // One call ends "one" and starts the next line; the save that follows must leave "tw" out.
    Add("one\r\ntw");
    EXPECT_EQ(ReadFile(path), "one\r\n");
    Add("o\r\n");
    EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");
    EXPECT_EQ(Add(""), 1);
    EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");
}

// Lines ended before crash mode was on are saved by the next call, even one of no text.
TEST_F(Saving, CrashModeSavesAfterACallOfNoText) {
    std::string path = TempPath("crash-empty.log");
    UseLogFile(path);
    AddLines(1);
    Session->crashMode = 1;
    EXPECT_EQ(LogAddText(MainWindow, 0, "x", 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\n");
    Session->crashMode = 0;
    // With crash mode off for a moment this line is ended but not saved, which leaves work for the
    // call of negative length.
    AddLines(1, 1);
    Session->crashMode = 1;
    EXPECT_EQ(LogAddText(MainWindow, 0, "x", -3), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\n");
}

TEST_F(Saving, CrashModeWithoutAFileAsksAtEveryCallUntilOneIsChosen) {
    Session->crashMode = 1;
    // Each cancel answers one dialog. The lines stay unsaved, so the file chosen at the third call
    // receives all of them from "one" on.
    CancelSave();
    Add("one\r\n");
    CancelSave();
    Add("two\r\n");
    EXPECT_EQ(SaveDialogsShown().size(), 2u);
    std::string path = TempPath("chosen.log");
    AnswerSave(path);
    Add("three\r\n");
    // By now a name is stored, so this call saves without a fourth dialog.
    Add("four\r\n");
    EXPECT_EQ(SaveDialogsShown().size(), 3u);
    EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\nthree\r\nfour\r\n");
}
