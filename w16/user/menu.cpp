// Menus made from templates, their check marks and states, mirrored to the driver.
#include "w16/user/core.h"

using namespace w16;

namespace {

// Keeps menus in the shared Sys().menus table, where each popup is an entry of its own that its
// parent item names by handle and that points back through its parent field. LoadMenu builds such
// a tree from a parsed template, and the query calls find an item by position or by command id
// through Locate. A state change climbs the parent links to the root, whose window then gets a
// fresh copy of the whole tree through the driver. Handles are looked up anew on each call, so a
// stale one gives null here and a failure value in the callers.
Menu* MenuOf(HMENU menu) {
    auto it = Sys().menus.find(menu);
    return it == Sys().menus.end() ? nullptr : &it->second;
}

HMENU Build(const std::vector<MenuTemplateItem>& items, HMENU parent) {
    HMENU h = NewHandle();
    if (!h) return 0;
    // The entry exists before its items do, so that popups built below can name this handle as
    // their parent.
    Sys().menus[h].parent = parent;
    std::vector<MenuItem> built;
    for (const MenuTemplateItem& t : items) {
        MenuItem item;
        item.text = t.text;
        item.id = t.id;
        if (t.separator) item.flags |= MF_SEPARATOR;
        if (t.checked) item.flags |= MF_CHECKED;
        if (t.grayed) item.flags |= MF_GRAYED;
        if (t.popup) {
            item.flags |= MF_POPUP;
            item.popup = Build(t.items, h);
        }
        built.push_back(item);
    }
    // Items are gathered in a local vector and stored last, since the nested Build calls add
    // entries to the same table meanwhile.
    Sys().menus[h].items = std::move(built);
    return h;
}

// The item `item` (by command anywhere below, or by position) and the menu that holds it.
MenuItem* Locate(HMENU menu, UINT item, UINT flags, HMENU* holder = nullptr) {
    Menu* m = MenuOf(menu);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        if (holder) *holder = menu;
        return &m->items[item];
    }
    for (MenuItem& i : m->items) {
        if (i.flags & MF_POPUP) {
            if (MenuItem* found = Locate(i.popup, item, flags, holder)) return found;
        } else if (!(i.flags & MF_SEPARATOR) && i.id == item) {
            if (holder) *holder = menu;
            return &i;
        }
    }
    return nullptr;
}

std::vector<MenuItemModel> Model(HMENU menu) {
    std::vector<MenuItemModel> out;
    Menu* m = MenuOf(menu);
    if (!m) return out;
    for (const MenuItem& i : m->items) {
        MenuItemModel model;
        model.text = i.text;
        model.id = i.id;
        model.separator = (i.flags & MF_SEPARATOR) != 0;
        model.checked = (i.flags & MF_CHECKED) != 0;
        model.grayed = (i.flags & MF_GRAYED) != 0;
        model.popup = (i.flags & MF_POPUP) != 0;
        if (model.popup) model.items = Model(i.popup);
        out.push_back(std::move(model));
    }
    return out;
}

} // namespace

namespace w16 {

void PushMenu(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return;
    // A window without a menu sends an empty list, which is how a removed menu reaches the driver.
    Drv().SetMenu(hwnd, w->menu ? Model(w->menu) : std::vector<MenuItemModel>{});
}

void MenuChanged(HMENU menu) {
    // The climb is bounded at 64 levels, so a loop in the parent links cannot hang it.
    for (int guard = 0; guard < 64; guard++) {
        Menu* m = MenuOf(menu);
        if (!m) return;
        if (!m->parent) {
            if (m->window) PushMenu(m->window);
            return;
        }
        menu = m->parent;
    }
}

void DestroyMenuTree(HMENU menu) {
    Menu* m = MenuOf(menu);
    if (!m) return;
    // The popup handles are copied out first, because the erase below ends the life of m and its
    // items.
    std::vector<HMENU> popups;
    for (const MenuItem& i : m->items)
        if (i.popup) popups.push_back(i.popup);
    HWND window = m->window;
    Sys().menus.erase(menu);
    for (HMENU p : popups)
        DestroyMenuTree(p);
    // Clears the window's menu only if it is still this one; a window that has since been given
    // another keeps it.
    if (Window* w = Find(window); w && w->menu == menu) {
        w->menu = 0;
        PushMenu(window);
    }
}

} // namespace w16

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
    if (!Running() || !name) return 0;
    auto it = Sys().resources.menus.find(ResNameOf(name));
    if (it == Sys().resources.menus.end()) return 0;
    return Build(it->second, 0);
}

HMENU GetMenu(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && MenuOf(w->menu) ? w->menu : 0;
}

HMENU GetSubMenu(HMENU menu, int position) {
    Menu* m = MenuOf(menu);
    if (!m || position < 0 || position >= (int)m->items.size()) return 0;
    return m->items[position].popup;
}

int GetMenuItemCount(HMENU menu) {
    Menu* m = MenuOf(menu);
    return m ? (int)m->items.size() : -1;
}

// Position -1 or a popup gives (UINT)-1, and a separator gives 0.
UINT GetMenuItemID(HMENU menu, int position) {
    Menu* m = MenuOf(menu);
    if (!m || position < 0 || position >= (int)m->items.size()) return (UINT)-1;
    const MenuItem& i = m->items[position];
    if (i.flags & MF_POPUP) return (UINT)-1;
    if (i.flags & MF_SEPARATOR) return 0;
    return i.id;
}

int GetMenuString(HMENU menu, UINT item, LPSTR out, int size, UINT flags) {
    MenuItem* i = Locate(menu, item, flags);
    if (!i) {
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    // Without a buffer the full length is returned; with one, the length that was really copied,
    // which may be shorter.
    if (!out || size <= 0) return (int)i->text.size();
    CopyText(i->text, out, size);
    return (int)std::string(out).size();
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem* i = Locate(menu, item, flags);
    if (!i) return (UINT)-1;
    UINT state = i->flags & (MF_CHECKED | MF_GRAYED | MF_SEPARATOR | MF_POPUP);
    // For a popup the item count sits above the low byte: 3 items add 0x300 to the flags.
    if (i->flags & MF_POPUP) state |= (UINT)(GetMenuItemCount(i->popup) << 8);
    return state;
}

namespace {
// Sets one state bit of an item; the previous state of that bit, or -1 for no such item.
BOOL ChangeState(HMENU menu, UINT item, UINT flags, UINT bit) {
    HMENU holder = 0;
    MenuItem* i = Locate(menu, item, flags, &holder);
    if (!i) return -1;
    UINT old = i->flags & bit;
    // The argument flags does two jobs: it says how to look the item up and carries the new value
    // of the bit, so leaving the bit out clears it.
    i->flags = (i->flags & ~bit) | (flags & bit);
    // An unchanged state costs no driver update.
    if (old != (i->flags & bit)) MenuChanged(holder);
    return (BOOL)old;
}
} // namespace

BOOL CheckMenuItem(HMENU menu, UINT item, UINT check) {
    return ChangeState(menu, item, check, MF_CHECKED);
}
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    return ChangeState(menu, item, enable, MF_GRAYED);
}

void DrawMenuBar(HWND hwnd) {
    PushMenu(hwnd);
}

BOOL DestroyMenu(HMENU menu) {
    if (!MenuOf(menu)) return FALSE;
    DestroyMenuTree(menu);
    return TRUE;
}
