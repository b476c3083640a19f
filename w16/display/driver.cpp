// The driver registry and what every driver shares.
#include "w16/display/driver.h"
#include "w16/display/headless/headless.h"

#include <cctype>
#include <map>

namespace w16 {

namespace {

// Built on the first call, so a driver can register during the static initialisation of another
// file and still find the map ready.
std::map<std::string, DriverFactory>& Registry() {
    static std::map<std::string, DriverFactory> registry{{"headless", &MakeHeadlessDriver}};
    return registry;
}

std::string Lower(const char* s) {
    std::string out;
    for (; *s; s++)
        out += (char)std::tolower((unsigned char)*s);
    return out;
}

} // namespace

void RegisterDriver(const char* name, DriverFactory factory) {
    // Keys are lower case, so registering a name again, in whatever case, replaces the earlier
    // factory. A null name or factory is ignored.
    if (name && factory) Registry()[Lower(name)] = factory;
}

std::unique_ptr<Driver> MakeDriver(const char* name, std::string& error) {
    std::string wanted = name && *name ? Lower(name) : "";
    // Only a null or empty name gets a default; an unknown one is an error.
    if (wanted.empty()) wanted = Registry().count("qt") ? "qt" : "headless";
    auto it = Registry().find(wanted);
    if (it == Registry().end()) {
        error = "no display driver \"" + wanted + "\" in this program (W16_DISPLAY)";
        return nullptr;
    }
    return it->second();
}

std::vector<int> MessageBoxButtons(UINT style) {
    switch (style & 0x0F) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case 2:
        return {IDABORT, IDRETRY, IDIGNORE};
    case 3:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case 5:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int DefaultMessageBoxButton(UINT style) {
    std::vector<int> buttons = MessageBoxButtons(style);
    // Zero-based: MB_YESNO with 0x100 gives 1, IDNO. With 0x200 the index 2 is past its two
    // buttons, so the first is used; the list is never empty.
    size_t which = (style >> 8) & 0x0F; // MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200
    return buttons[which < buttons.size() ? which : 0];
}

} // namespace w16
