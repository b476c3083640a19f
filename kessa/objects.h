// The client's window objects as the engine's streams build them, and the alerts they raise,
// kept as a model the window draws from. The service decides what comes here, so everything it
// sends is held to fixed limits: a session that runs for days never outgrows them.
#pragma once
#include "keldra/engine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kessa {

// Object kinds of the engine's client interface.
enum ObjectKind : uint8_t {
    kOrgGroup = 0,
    kIndependent = 1,
    kDynamicMultiList = 2,
    kStaticMultiList = 3,
    kDynamicList = 4,
    kStaticList = 5,
    kTrigger = 6,
    kOrnament = 7,
    kView = 8,
    kEditableView = 9,
    kBoolean = 10,
    kSelectableBoolean = 11,
    kRange = 12,
    kSelectableRange = 13,
    kVariable = 14,
};

constexpr size_t kObjectLimit = 512; // objects kept; the oldest windows give way
constexpr size_t kTextLimit = 64;    // texts of one object; the oldest give way
constexpr size_t kTextColumns = 120; // a title or text is cut at this many characters
// Button numbers run from 1 to this (a control id is 16 bits, and the window's own ids lie
// below its buttons'); in a long session they go round, never to a number still held.
constexpr int kButtonMax = 31767;

struct Object {
    uint32_t id = 0;
    uint32_t parent = 0;
    uint8_t kind = kOrgGroup;
    std::string title;
    std::vector<std::string> texts;
    bool hasValue = false;
    int32_t value = 0;
    bool enabled = true;
    bool complete = false;  // CloseObject came
    bool pressable = false; // a trigger, or an object with a selection trigger
    int button = 0;         // the button number that presses it (from 1), once pressable
    std::vector<uint32_t> children;
};

struct Alert {
    uint32_t id = 0;
    uint8_t kind = 0;
    std::string text;
};

// One line of the window: an object's title or one of its texts.
struct Row {
    enum Kind { WindowTitle, Title, Text, Trigger };
    Kind kind = Text;
    int indent = 0; // in characters
    std::string text;
    uint32_t object = 0;
    bool enabled = true;
};

class Objects : public keldra::Client {
  public:
    void OpenObject(uint32_t id, uint32_t parent, uint8_t kind, std::string_view title) override;
    void SetTitle(uint32_t id, std::string_view title) override;
    void AddText(uint32_t id, std::string_view text) override;
    void AddTrigger(uint32_t id, uint8_t event) override;
    void SetValue(uint32_t id, int32_t value) override;
    void Enable(uint32_t id, bool enabled) override;
    void CloseObject(uint32_t id) override;
    void Alert(uint32_t alert, uint8_t kind, std::string_view text) override;
    void Blob(uint32_t streamId, const uint8_t* bytes, size_t count) override;

    // Called after every change the window must show.
    std::function<void()> changed;
    // An alert has come (TakeAlert gives it); the answer goes to Engine::AnswerAlert. Each
    // alert holds its stream, so no more wait than there are streams.
    std::function<void()> alerted;
    // An object is complete (its open trigger may go out).
    std::function<void(uint32_t object)> shown;

    const Object* Find(uint32_t id) const;
    // The object that the button number presses, or null.
    const Object* ByButton(int button) const;
    // Top-level objects (windows) first to last, each followed by its children, depth first.
    std::vector<Row> Rows() const;

    bool TakeAlert(kessa::Alert& alert); // the oldest alert not yet shown
    size_t AlertsWaiting() const { return alerts_.size(); }
    uint64_t Blobs() const { return blobs_; }
    size_t Count() const { return objects_.size(); }

  private:
    Object* Get(uint32_t id);
    void Changed();
    void DropOldestWindow();
    void Forget(uint32_t id);
    void AddRows(const Object& o, int depth, std::vector<Row>& rows) const;
    int NewButton(uint32_t id); // 0 when every number is held

    std::map<uint32_t, Object> objects_;
    std::vector<uint32_t> windows_; // top-level objects in the order they were opened
    std::map<int, uint32_t> buttons_;
    int lastButton_ = 0;
    std::deque<kessa::Alert> alerts_;
    uint64_t blobs_ = 0;
};

} // namespace kessa
