// The clipboard on a real X server: what a program puts there another X client (xclip) reads
// as UTF-8 text, and what that client puts there comes back to the program in its code page.
#include "qt_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>

using namespace w16qt;

namespace {

class QtClipboard : public QtTest {
  protected:
    // Runs xclip while this process goes on serving the X server (it owns the selection that
    // xclip asks for). Its output, or "(failed)".
    std::string Xclip(const QStringList& arguments, const std::string& input = "") {
        QProcess xclip;
        xclip.start("xclip", arguments);
        if (!xclip.waitForStarted(10000)) return "(failed)";
        if (!input.empty()) xclip.write(input.data(), (qint64)input.size());
        xclip.closeWriteChannel();
        QElapsedTimer timer;
        timer.start();
        while (xclip.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            xclip.waitForFinished(20);
        }
        if (xclip.state() != QProcess::NotRunning) return "(failed)";
        return xclip.readAllStandardOutput().toStdString();
    }
};

TEST_F(QtClipboard, TextGoesBothWaysThroughTheDesktopsClipboard) {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "xclip is not installed";
    HWND w = MakeWindow();
    Settle();

    const char copied[] = "first line\nsecond line caf\xE9\n";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof copied);
    std::memcpy(GlobalLock(block), copied, sizeof copied);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(w));
    EmptyClipboard();
    ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
    CloseClipboard();
    EXPECT_EQ(Xclip({"-o", "-selection", "clipboard"}), "first line\nsecond line caf\xC3\xA9\n");

    // Another client takes the clipboard: xclip leaves a child behind that owns it until
    // another owner comes or the server goes.
    ASSERT_EQ(Xclip({"-i", "-selection", "clipboard"}, "from xclip \xE2\x82\xAC\n"), "");
    std::string got;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(OpenClipboard(w));
        HGLOBAL text = GetClipboardData(CF_TEXT);
        got = text ? (const char*)GlobalLock(text) : "";
        if (text) GlobalUnlock(text);
        CloseClipboard();
        if (got == "from xclip \x80\n") break;
    }
    EXPECT_EQ(got, "from xclip \x80\n");
}

} // namespace
