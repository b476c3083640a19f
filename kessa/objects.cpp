#include "kessa/objects.h"

#include <algorithm>

namespace kessa {

namespace {

constexpr int kDepthLimit = 12; // deeper objects are shown at this depth

// A text as one line of the window: control characters become spaces, and it is cut.
std::string Line(std::string_view text) {
    // substr takes what there is when the text is shorter than the limit, so short and empty texts
    // pass through whole.
    std::string out(text.substr(0, kTextColumns));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

} // namespace

Object* Objects::Get(uint32_t id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

const Object* Objects::Find(uint32_t id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

// Goes from number to id to object; a number whose object has been dropped is no longer in the
// index and gives null.
const Object* Objects::ByButton(int button) const {
    auto it = buttons_.find(button);
    return it == buttons_.end() ? nullptr : Find(it->second);
}

void Objects::Changed() {
    if (changed) changed();
}

// Removes an object and everything below it, with their button numbers. It leaves windows_ and the
// parent's child list alone: the caller takes the top-level id out of windows_ itself.
void Objects::Forget(uint32_t id) {
    Object* o = Get(id);
    if (!o) return;
    // The ids are copied because erasing the object destroys its own child list before the loop
    // below walks it.
    std::vector<uint32_t> children = o->children;
    if (o->button) buttons_.erase(o->button);
    objects_.erase(id);
    for (uint32_t child : children)
        Forget(child);
}

// Needs at least one window: front() on an empty list is undefined, so the caller tests for that
// first.
void Objects::DropOldestWindow() {
    uint32_t oldest = windows_.front();
    windows_.erase(windows_.begin());
    Forget(oldest);
}

void Objects::OpenObject(uint32_t id, uint32_t parent, uint8_t kind, std::string_view title) {
    if (objects_.count(id)) return; // the engine gives every object a new id
    Object* up = parent ? Get(parent) : nullptr;
    // The window the new object belongs to stays; older ones give way.
    uint32_t top = id;
    for (const Object* p = up; p; p = p->parent ? Find(p->parent) : nullptr)
        top = p->id;
    while (objects_.size() >= kObjectLimit && !windows_.empty() && windows_.front() != top)
        DropOldestWindow();
    if (objects_.size() >= kObjectLimit) return; // one window holds them all: no more
    up = parent ? Get(parent) : nullptr;

    Object o;
    o.id = id;
    o.kind = kind;
    o.title = Line(title);
    o.pressable = kind == kTrigger;
    if (up) {
        // Past the depth limit an object joins its parent's parent.
        int depth = 1;
        for (const Object* p = up; p->parent && Find(p->parent); p = Find(p->parent))
            ++depth;
        while (depth >= kDepthLimit && up->parent && Get(up->parent)) {
            up = Get(up->parent);
            --depth;
        }
        o.parent = up->id;
        up->children.push_back(id);
    } else {
        windows_.push_back(id);
    }
    if (o.pressable) o.button = NewButton(id);
    objects_[id] = std::move(o);
    Changed();
}

int Objects::NewButton(uint32_t id) {
    for (int tries = 0; tries < kButtonMax; tries++) {
        lastButton_ = lastButton_ % kButtonMax + 1;
        if (buttons_.emplace(lastButton_, id).second) return lastButton_;
    }
    return 0;
}

void Objects::SetTitle(uint32_t id, std::string_view title) {
    if (Object* o = Get(id)) {
        o->title = Line(title);
        Changed();
    }
}

void Objects::AddText(uint32_t id, std::string_view text) {
    Object* o = Get(id);
    if (!o) return;
    // At the limit the first text goes before the new one is added: the 65th text pushes out the
    // 1st.
    if (o->texts.size() >= kTextLimit) o->texts.erase(o->texts.begin());
    o->texts.push_back(Line(text));
    Changed();
}

void Objects::AddTrigger(uint32_t id, uint8_t event) {
    Object* o = Get(id);
    if (!o || event != 1 || o->pressable) return; // only a selection is pressed by a person
    o->pressable = true;
    o->button = NewButton(id);
    Changed();
}

void Objects::SetValue(uint32_t id, int32_t value) {
    if (Object* o = Get(id)) {
        // Kinds without a value format of their own show a number only after this flag is set, so
        // a value of 0 that was sent differs from none.
        o->hasValue = true;
        o->value = value;
        Changed();
    }
}

void Objects::Enable(uint32_t id, bool enabled) {
    if (Object* o = Get(id)) {
        o->enabled = enabled;
        Changed();
    }
}

void Objects::CloseObject(uint32_t id) {
    Object* o = Get(id);
    // The complete flag lets the shown callback run once per object, even if the close comes
    // again.
    if (!o || o->complete) return;
    o->complete = true;
    Changed();
    if (shown) shown(id);
}

void Objects::Alert(uint32_t alert, uint8_t kind, std::string_view text) {
    // Only the length is cut here; the text does not go through Line, so line breaks reach the
    // message box.
    alerts_.push_back(kessa::Alert{alert, kind, std::string(text.substr(0, 1024))});
    if (alerted) alerted();
}

bool Objects::TakeAlert(kessa::Alert& alert) {
    if (alerts_.empty()) return false;
    alert = std::move(alerts_.front());
    alerts_.pop_front();
    return true;
}

void Objects::Blob(uint32_t, const uint8_t*, size_t) {
    // Only the number of blobs is kept, not their bytes.
    ++blobs_;
}

// ---- The window's lines.

void Objects::AddRows(const Object& o, int depth, std::vector<Row>& rows) const {
    int indent = 2 * depth;
    Row row;
    row.object = o.id;
    row.indent = indent;
    row.enabled = o.enabled;
    row.kind = Row::Title;
    std::string value = std::to_string(o.value);
    switch (o.kind) {
    case kBoolean:
    case kSelectableBoolean:
        row.text = std::string(o.value ? "[x] " : "[ ] ") + o.title;
        break;
    case kRange:
    case kSelectableRange:
        row.text = o.title + ": " + value;
        break;
    case kVariable:
        row.text = o.title + " = " + value;
        break;
    default:
        row.text = o.hasValue ? o.title + ": " + value : o.title;
        break;
    }
    // The order of these tests matters: pressable wins over everything, and depth 0 then turns a
    // plain title into a window title.
    if (o.pressable) row.kind = Row::Trigger;
    if (depth == 0) row.kind = o.pressable ? Row::Trigger : Row::WindowTitle;
    // An untitled group inside a window gets no row of its own, but its texts and children still
    // follow at their usual indents. Window titles and triggers get a row even when empty.
    if (!row.text.empty() || row.kind != Row::Title) rows.push_back(row);

    // Relies on the four list kinds having neighbouring values, 2 to 5, in ObjectKind.
    bool list = o.kind >= kDynamicMultiList && o.kind <= kStaticList;
    for (const std::string& text : o.texts) {
        Row t;
        t.kind = Row::Text;
        t.object = o.id;
        t.indent = indent + 2;
        t.enabled = o.enabled;
        t.text = list ? "- " + text : text;
        rows.push_back(std::move(t));
    }
    for (uint32_t child : o.children)
        if (const Object* c = Find(child)) AddRows(*c, depth + 1, rows);
}

// Builds the rows afresh from the model, so an index into the result holds only until the next
// change.
std::vector<Row> Objects::Rows() const {
    std::vector<Row> rows;
    for (uint32_t id : windows_)
        if (const Object* o = Find(id)) AddRows(*o, 0, rows);
    return rows;
}

} // namespace kessa
