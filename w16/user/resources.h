// The parsed resource script of a program (the language is in RESOURCES.md).
#pragma once
#include "w16/display/driver.h"
#include "w16/windows.h"

#include <map>
#include <string>
#include <vector>

namespace w16 {

// A resource name: a number, or a text compared case-insensitively.
struct ResName {
    bool isNumber = true;
    WORD number = 0;
    std::string text; // upper-cased
    bool operator<(const ResName& o) const {
        if (isNumber != o.isNumber) return isNumber;
        return isNumber ? number < o.number : text < o.text;
    }
};
ResName ResNameOf(LPCSTR name); // MAKEINTRESOURCE or a text; "#400" and "400" are numbers too

struct MenuTemplateItem {
    std::string text;
    UINT id = 0;
    bool separator = false, popup = false, checked = false, grayed = false;
    std::vector<MenuTemplateItem> items;
};

struct ControlTemplate {
    std::string text;
    int id = 0;            // signed 16-bit
    std::string className; // lower case
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::string caption;
    bool hasFont = false;
    int pointSize = 0;
    std::string face;
    std::vector<ControlTemplate> controls;
};

struct Resources {
    std::map<ResName, std::vector<MenuTemplateItem>> menus;
    std::map<ResName, DialogTemplate> dialogs;
    std::map<ResName, IconImage> icons;
    std::map<UINT, std::string> strings;
};

// False with "line N: what" in error.
bool ParseResources(const char* text, Resources& out, std::string& error);

} // namespace w16
