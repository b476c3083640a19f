// The clock: date and time texts of the local time, or of a fixed moment for tests and scripted
// runs (W16SetClock, W16_CLOCK), so that dated lines come out the same on every run.
#include "w16/kernel/kernel.h"
#include "w16/testing.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

struct Moment {
    int year, month, day, hour, minute, second;
};

std::optional<Moment> setClock;

// "YYYY-MM-DD HH:MM:SS" exactly; nullopt for anything else.
std::optional<Moment> ParseMoment(const char* text) {
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (!text) return std::nullopt;
    for (size_t i = 0; i < sizeof pattern; ++i) {
        char want = pattern[i];
        bool fits = want == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == want;
        if (!fits) return std::nullopt; // also stops at a text that ends early
    }
    auto number = [text](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    Moment m{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
    if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31 || m.hour > 23 || m.minute > 59 ||
        m.second > 60)
        return std::nullopt;
    return m;
}

Moment Now() {
    if (setClock) return *setClock;
    if (auto fixed = ParseMoment(std::getenv("W16_CLOCK"))) return *fixed;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Moment{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Two digits of a field that is known to be 0 to 99.
void TwoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

char* ThreeFields(char* out, int a, int b, int c, char separator) {
    TwoDigits(out, a);
    out[2] = separator;
    TwoDigits(out + 3, b);
    out[5] = separator;
    TwoDigits(out + 6, c);
    out[8] = '\0';
    return out;
}

} // namespace

char* _strdate(char* out) {
    if (!out) return out;
    Moment m = Now();
    return ThreeFields(out, m.month, m.day, m.year % 100, '/');
}

char* _strtime(char* out) {
    if (!out) return out;
    Moment m = Now();
    return ThreeFields(out, m.hour, m.minute, m.second, ':');
}

DWORD W16TimeOfDayMs(void) {
    timespec now{};
    if (!setClock) clock_gettime(CLOCK_REALTIME, &now);
    // The local time of day of a second, and whether W16_CLOCK stands in for it, are worked out
    // once a second: lines come many to a second, and reading the environment for each cost
    // as much as the clock.
    static time_t lastSecond = -1;
    static long lastSecondOfDay;
    static bool fixedByEnvironment;
    if (!setClock && now.tv_sec != lastSecond) {
        fixedByEnvironment = std::getenv("W16_CLOCK") != nullptr;
        std::tm local{};
        time_t second = now.tv_sec;
        localtime_r(&second, &local);
        lastSecond = now.tv_sec;
        lastSecondOfDay = (local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec;
    }
    if (setClock || fixedByEnvironment) {
        Moment m = Now();
        return static_cast<DWORD>(((m.hour * 60 + m.minute) * 60 + m.second) * 1000);
    }
    return static_cast<DWORD>(lastSecondOfDay * 1000 + now.tv_nsec / 1000000);
}

DWORD GetTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<DWORD>(ms); // wraps after 49 days, as it always did
}

void W16SetClock(const char* text) {
    setClock = ParseMoment(text);
}
