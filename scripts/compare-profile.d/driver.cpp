// Random WIN.INI files and random profile calls on them (reads, key lists, writes, removals,
// groups): every result and the file after them are printed, so that two builds of the profile
// can be run side by side and their outputs compared (scripts/compare-profile).
// Usage: profile-driver SEEDS [show]  (with XDG_CONFIG_HOME set to a folder of its own)
#include "w16/kernel/kernel.h"
#include "w16/windows.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>

static std::string Pick(std::mt19937& r, std::initializer_list<const char*> l) {
    auto it = l.begin();
    std::advance(it, r() % l.size());
    return *it;
}
int main(int argc, char** argv) {
    std::string dir = std::string(getenv("XDG_CONFIG_HOME")) + "/w16";
    mkdir(getenv("XDG_CONFIG_HOME"), 0700);
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/WIN.INI";
    int seeds = atoi(argv[1]);
    for (int seed = 0; seed < seeds; seed++) {
        std::mt19937 r(seed);
        std::string text;
        int lines = r() % 30;
        const char* ends[] = {"\n", "\r\n"};
        const char* end = ends[r() % 2];
        for (int i = 0; i < lines; i++) {
            std::string line;
            switch (r() % 9) {
            case 0:
                line = "[" + Pick(r, {"A", "a", " b ", "B", "Vexlo", "c"}) + "]" +
                       Pick(r, {"", " x", "=y"});
                break;
            case 1:
                line = Pick(r, {"", " ", "\t"}) + "[" + Pick(r, {"A", "b"}) + "]";
                break;
            case 2:
                line = ";" + Pick(r, {"c", "[A]", "k=v"});
                break;
            case 3:
                line = Pick(r, {"", "  "});
                break;
            case 4:
                line = "[noclose";
                break;
            case 5:
                line = Pick(r, {"junk line", "\r[A]", "[A]\r\r", "[ a b ]", "k\t=\tv", "[A] ]x",
                                "[]", "[ ]", "\t", "[a\tb]"});
                break;
            default:
                line = Pick(r, {"k", "K", " k ", "j", "m", "x=[A]"}) + "=" +
                       Pick(r, {"1", "2", " v ", "[A]", ""});
                break;
            }
            text += line;
            if (i + 1 < lines || r() % 3) text += (r() % 5 ? end : ends[r() % 2]);
        }
        if (r() % 4 == 0 && !text.empty() && text.back() == '\n') {
            text.pop_back();
            if (r() % 2) text += "\r";
        }
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        printf("== seed %d\n", seed);
        if (argc > 2) {
            for (char c : text) {
                if (c == 13)
                    printf("\\r");
                else if (c == 10)
                    printf("\\n\n");
                else
                    putchar(c);
            }
            printf("<init>\n");
        }
        int ops = r() % 30;
        bool group = false;
        for (int o = 0; o < ops; o++) {
            std::string sec =
                Pick(r, {"A", "a", "b", "B", "c", "new", "Vexlo", " a ", "a b", "", "a]"});
            std::string key = Pick(r, {"k", "K", "j", "m", "z", "x", " k ", "k\t"});
            char out[512];
            switch (r() % 8) {
            case 0:
            case 1: {
                int n = GetProfileString(sec.c_str(), key.c_str(), "<none>", out, sizeof out);
                printf("get %s %s = %d '%s'\n", sec.c_str(), key.c_str(), n, out);
                break;
            }
            case 2: {
                int n = GetProfileString(sec.c_str(), nullptr, "", out, sizeof out);
                printf("keys %s =", sec.c_str());
                for (int i = 0; i < n; i++)
                    putchar(out[i] ? out[i] : '|');
                printf("\n");
                break;
            }
            case 3:
            case 4: {
                std::string v = Pick(r, {"1", "2", "v", "[A]", ""});
                printf("set %s %s %s -> %d\n", sec.c_str(), key.c_str(), v.c_str(),
                       (int)WriteProfileString(sec.c_str(), key.c_str(), v.c_str()));
                break;
            }
            case 5:
                printf("del %s %s -> %d\n", sec.c_str(), key.c_str(),
                       (int)WriteProfileString(sec.c_str(), key.c_str(), nullptr));
                break;
            case 6:
                printf("delsec %s -> %d\n", sec.c_str(),
                       (int)WriteProfileString(sec.c_str(), nullptr, nullptr));
                break;
            case 7:
                if (!group) {
                    W16BeginProfileGroup();
                    group = true;
                    printf("begin\n");
                } else {
                    printf("end %d\n", (int)W16EndProfileGroup());
                    group = false;
                }
                break;
            }
        }
        if (group) printf("end %d\n", (int)W16EndProfileGroup());
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string f = ss.str();
        printf("file:");
        for (char c : f) {
            if (c == '\r')
                printf("\\r");
            else if (c == '\n')
                printf("\\n\n");
            else
                putchar(c);
        }
        printf("<end>\n");
    }
}
