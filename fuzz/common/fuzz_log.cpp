#include "fuzz/common/fuzz_log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/log.h"
#include "w16/testing.h"

static int LiveBlocksAtStart;
static char PrivateFolder[] = "/tmp/vexlo-fuzz.XXXXXX";

static void RemovePrivateFolder(void)
{
    std::error_code ignored;
    std::filesystem::remove_all(PrivateFolder, ignored);
}

void FuzzLogStart(void)
{
    // A save is never made, but keep any profile access away from the user's own.
    if (mkdtemp(PrivateFolder) == nullptr)
        abort();
    setenv("XDG_CONFIG_HOME", PrivateFolder, 1);
    atexit(RemovePrivateFolder);
    AppInstance = W16TestStart("");
    WNDCLASS wc = {};
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = AppInstance;
    wc.lpszClassName = "FuzzWindow";
    RegisterClass(&wc);
    MainWindow = CreateWindow("FuzzWindow", "fuzz", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, 0, 0,
                              AppInstance, nullptr);
    if (MainWindow == 0 || !SessionBlockCreate())
        abort();
    Session->atomDump = 1;
    Session->hexDump = 1;
    LiveBlocksAtStart = W16LiveBlocks();
}

void FuzzLogTrim(void)
{
    if (Session->currentLine > LOG_LINES / 2)
        LogClear(MainWindow);
}

void FuzzCheckBlocks(void)
{
    // The session block and line 0 were there at the start; every later line holds one more.
    if (W16LiveBlocks() != LiveBlocksAtStart + Session->currentLine) {
        fprintf(stderr, "live blocks %d, expected %d\n", W16LiveBlocks(),
                LiveBlocksAtStart + Session->currentLine);
        abort();
    }
}

std::vector<BYTE> FuzzAtomTable(FuzzInput& input)
{
    std::vector<BYTE> file(2, 0);
    auto put = [&file](size_t at, size_t value) {
        file[at] = (BYTE)(value & 0xFF);
        file[at + 1] = (BYTE)(value >> 8);
    };
    auto node = [&file, &put](WORD id) {
        size_t at = file.size();
        file.resize(at + 4, 0);
        put(at + 2, id);
        return at;
    };
    size_t previousKind = 0;
    for (WORD kind : {WORD(2), WORD(1 + 2 * (input.Byte() & 1))}) {
        size_t kindAt = node(kind);
        if (previousKind != 0)
            put(previousKind, kindAt);
        previousKind = kindAt;
        int protocols = 1 + input.Byte() % 4;
        size_t previousProtocol = 0;
        for (int p = 0; p < protocols; p++) {
            size_t protocolAt = node(input.Byte() & 0x1F);
            if (p > 0)
                put(previousProtocol, protocolAt);
            previousProtocol = protocolAt;
            int atoms = 1 + input.Byte() % 12;
            size_t previousAtom = 0;
            for (int a = 0; a < atoms; a++) {
                // Atom numbers as the forms give them: 0 to 31, or a sign-extended byte.
                uint8_t number = input.Byte();
                size_t atomAt = node(number & 0x80 ? (WORD)(int16_t)(int8_t)number : (WORD)(number & 0x1F));
                if (a > 0)
                    put(previousAtom, atomAt);
                previousAtom = atomAt;
                file.resize(atomAt + 8, 0);
                put(atomAt + 4, input.Byte() % 21);
                file[atomAt + 6] = input.Byte();
                int nameLength = input.Byte() % 13;
                for (int i = 0; i < nameLength; i++)
                    file.push_back((BYTE)(0x20 + input.Byte() % 0xE0));
                file.push_back(0);
            }
        }
    }
    put(0, file.size());
    return file;
}
