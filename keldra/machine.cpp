// The instruction set: what each atom of the table does when it runs. Atoms the engine does
// not know are passed over; the monitor has seen them all the same.
#include "keldra/machine.h"

#include "keldra/encoding.h"

#include <algorithm>

namespace keldra {

namespace {

constexpr size_t kTriggerLimit = 4096; // objects with triggers the engine remembers

// The argument as a view; `at` bytes are skipped.
struct Argument {
    // Borrowed, not owned: Run points it at the stream's own argument buffer, so views made from
    // it last as long as that buffer is left alone.
    const uint8_t* bytes;
    size_t length;

    // Past the end this reads 0, so an empty argument names register A wherever the caller does
    // not test the length first.
    uint8_t Byte(size_t i) const { return i < length ? bytes[i] : 0; }
    uint32_t Number() const { return ReadNumber(bytes, length); }
    // A letter and a number, shown as one big-endian number that starts at the letter's byte.
    uint32_t LetterNumber() const { return length <= 1 ? 0 : Number(); }
    // A text from byte `at` up to the first zero byte or the argument's end.
    std::string_view Text(size_t at) const {
        // An argument holding just a leading byte, such as Form_Open with a kind and no title,
        // gives an empty text here.
        if (at >= length) return {};
        const uint8_t* from = bytes + at;
        const uint8_t* end = std::find(from, bytes + length, 0);
        return {reinterpret_cast<const char*>(from), static_cast<size_t>(end - from)};
    }
};

char LetterOf(uint8_t b) {
    // Register indexes count from 0, so 0 shows as A and 3 as D.
    return static_cast<char>(b + 65);
}

void PutLong(std::vector<uint8_t>& out, uint32_t value) {
    // Four bytes, most significant first: 258 goes out as 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

// Checks the index before the array is touched. A bad one is reported and gives null, which
// callers must test.
Register* Engine::Impl::Named(Stream& s, uint8_t letter) {
    if (letter >= ATOM_REGISTER_COUNT) {
        Fault(s, std::string("there is no register ") + LetterOf(letter));
        return nullptr;
    }
    // A high-water mark: naming index 2 raises it to at least 3, and reading a register counts as
    // much as writing it.
    s.registersUsed = std::max(s.registersUsed, letter + 1);
    return &s.registers[letter];
}

// Goes on behind the label in the innermost frame, found by walking it from its start.
void Engine::Impl::Jump(Stream& s, uint32_t label) {
    Frame& f = s.frames.back();
    // Leaves out the zero byte kept behind the frame's atoms.
    size_t length = f.bytes.size() - 1;
    // Decoding restarts with the frame's first protocol, since the current one may have been set
    // by atoms further on. Starting at byte 0 lets a jump go backwards as well as forwards.
    uint16_t protocol = f.startProtocol;
    for (size_t at = 0; at < length;) {
        DecodedAtom d;
        DecodeStatus status = DecodeAtom(f.bytes.data(), length, at, protocol, d);
        // Nothing behind a cut-off atom can be decoded, so the search ends as if the label were
        // missing.
        if (status == DecodeStatus::CutShort) break;
        if (status == DecodeStatus::Atom) {
            // Protocol changes are followed on the way, so that the atoms behind the label decode
            // as they would have without the jump.
            if (FormSetsProtocol(d.form)) protocol = d.protocol;
            // A label's number may sit inside the atom itself or in its argument.
            uint32_t number =
                d.inlineValue ? d.value : ReadNumber(&f.bytes[d.argumentAt], d.argumentLength);
            if (d.protocol == ATOM_STRM_LABEL_PROTOCOL && d.atom == ATOM_STRM_LABEL_ATOM &&
                number == label) {
                // Both are set together: the position just behind the label and the protocol in
                // force there. The first matching label wins.
                f.pos = at + d.size;
                f.protocol = protocol;
                return;
            }
        }
        // Reached for other decode results too, so whatever is not an atom is stepped over by its
        // size.
        at += d.size;
    }
    End(s, StreamEnd::Exit); // no such label: the stream ends
}

void Engine::Impl::OpenObject(Stream& s, uint8_t kind, std::string_view title) {
    // Ids are shared by the engine's streams and start at 1, which leaves 0 free to mean "no
    // parent". The stack is kept even without a client.
    uint32_t id = ++objects;
    uint32_t parent = s.objects.empty() ? 0 : s.objects.back();
    s.objects.push_back(id);
    if (client) client->OpenObject(id, parent, kind, title);
}

void Engine::Impl::CloseObject(Stream& s) {
    // The stack must not be empty; callers make sure through OpenedObject.
    uint32_t id = s.objects.back();
    s.objects.pop_back();
    if (client) client->CloseObject(id);
}

std::optional<uint32_t> Engine::Impl::OpenedObject(Stream& s, const char* atomName) {
    if (s.objects.empty()) {
        Fault(s, std::string(atomName) + " with no window object open");
        return std::nullopt;
    }
    return s.objects.back();
}

void Engine::Impl::Run(Stream& s, const CurrentAtom& atom, Millis now) {
    const Argument a{s.argument.data(), atom.length};
    auto cut = [&](std::string& text) {
        if (text.size() > settings.registerText) text.resize(settings.registerText);
    };
    auto cutData = [&](std::vector<uint8_t>& data) {
        if (data.size() > settings.registerText) data.resize(settings.registerText);
    };

    switch (ATOM_KEY(atom.protocol, atom.atom)) {
    // ---- Stream control.
    case ATOM_STRM_BEGIN:
        s.lValue = static_cast<int32_t>(a.Number());
        ++s.blockDepth;
        break;
    case ATOM_STRM_END:
        s.lValue = static_cast<int32_t>(a.Number());
        if (s.blockDepth > 0) --s.blockDepth;
        break;
    case ATOM_STRM_RUN_NESTED: {
        if (s.frames.size() > settings.nestingLimit) {
            Fault(s, "nested streams deeper than " + std::to_string(settings.nestingLimit));
            End(s, StreamEnd::Fault);
            break;
        }
        Frame nested;
        nested.bytes.assign(a.bytes, a.bytes + a.length);
        nested.bytes.push_back(0);
        nested.protocol = nested.startProtocol = s.nestedProtocol;
        nested.base = atom.argumentAt;
        s.frames.push_back(std::move(nested));
        break;
    }
    case ATOM_STRM_LABEL:
        break;
    case ATOM_STRM_JUMP_IF:
        if (s.lValue == 0) break;
        [[fallthrough]];
    case ATOM_STRM_JUMP:
        Jump(s, a.Number());
        break;
    case ATOM_STRM_WAIT:
        s.wait = Wait::Time;
        s.until = now + a.Number();
        break;
    case ATOM_STRM_EXIT:
    case ATOM_STRM_DONE:
        End(s, StreamEnd::Exit);
        break;

    // ---- Registers.
    case ATOM_REG_SET_NUMBER:
        if (Register* r = Named(s, a.Byte(0))) r->number = static_cast<int32_t>(a.LetterNumber());
        break;
    case ATOM_REG_SET_TEXT:
        if (Register* r = Named(s, a.Byte(0))) {
            r->text = a.Text(1);
            cut(r->text);
        }
        break;
    case ATOM_REG_SET_DATA:
        if (Register* r = Named(s, a.Byte(0))) {
            r->data.assign(a.bytes + std::min<size_t>(1, a.length), a.bytes + a.length);
            cutData(r->data);
        }
        break;
    case ATOM_REG_JOIN: {
        Register* first = a.length ? Named(s, a.Byte(0)) : nullptr;
        if (!first) break;
        // Cut after every piece: a register joined to itself doubles at each letter.
        for (size_t i = 1; i < a.length; ++i)
            if (Register* other = Named(s, a.Byte(i))) {
                first->text += other->text;
                cut(first->text);
            }
        break;
    }
    case ATOM_REG_CLEAR:
        for (size_t i = 0; i < a.length; ++i)
            if (Register* r = Named(s, a.Byte(i))) *r = Register{};
        break;
    case ATOM_REG_SET_VALUE:
        s.lValue = static_cast<int32_t>(a.Number());
        break;
    case ATOM_REG_ADD:
        if (Register* r = Named(s, a.Byte(0)))
            r->number = static_cast<int32_t>(static_cast<uint32_t>(r->number) + a.LetterNumber());
        break;
    case ATOM_REG_COMPARE:
        if (Register* r = Named(s, a.Byte(0)))
            s.lValue = static_cast<uint32_t>(r->number) == a.LetterNumber() ? 1 : 0;
        break;
    case ATOM_REG_LOAD_VALUE:
        if (Register* r = a.length ? Named(s, a.Byte(0)) : nullptr) s.lValue = r->number;
        break;

    // ---- Window objects.
    case ATOM_FORM_OPEN:
        OpenObject(s, a.Byte(0) & 0x0F, a.Text(1));
        break;
    case ATOM_FORM_REPLACE:
        if (!OpenedObject(s, "Form_Replace")) break;
        CloseObject(s);
        OpenObject(s, a.Byte(0) & 0x0F, a.Text(1));
        break;
    case ATOM_FORM_CLOSE:
        if (OpenedObject(s, "Form_Close")) CloseObject(s);
        break;
    case ATOM_FORM_SET_TITLE:
        if (auto id = OpenedObject(s, "Form_Set_Title"); id && client)
            client->SetTitle(*id, a.Text(0));
        break;
    case ATOM_FORM_ADD_TEXT:
        if (auto id = OpenedObject(s, "Form_Add_Text"); id && client)
            client->AddText(*id, a.Text(0));
        break;
    case ATOM_FORM_LAYOUT:
        if (auto id = OpenedObject(s, "Form_Layout"); id && client)
            client->SetLayout(*id, a.Byte(0));
        break;
    case ATOM_FORM_SET_VALUE:
        if (auto id = OpenedObject(s, "Form_Set_Value"); id && client)
            client->SetValue(*id, static_cast<int32_t>(a.Number()));
        break;
    case ATOM_FORM_ENABLE:
        if (auto id = OpenedObject(s, "Form_Enable"); id && client)
            client->Enable(*id, a.Byte(0) != 0);
        break;
    case ATOM_FORM_TRIGGER: {
        auto id = OpenedObject(s, "Form_Trigger");
        if (!id) break;
        // The event byte, then the packet to send: a token and its bytes, or by default the
        // plain token "tr" with the object and the event.
        Trigger t{a.Byte(0), {}};
        if (a.length >= 3) {
            t.payload.assign(a.bytes + 1, a.bytes + a.length);
        } else {
            t.payload = {'t', 'r'};
            PutLong(t.payload, *id);
            t.payload.push_back(t.event);
        }
        auto& list = triggers[*id];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Trigger& old) { return old.event == t.event; }),
                   list.end());
        list.push_back(std::move(t));
        if (triggers.size() > kTriggerLimit) triggers.erase(triggers.begin());
        if (client) client->AddTrigger(*id, a.Byte(0));
        break;
    }
    case ATOM_FORM_ALERT:
        if (!client) {
            s.lValue = 0; // nobody to ask
            break;
        }
        s.wait = Wait::Alert;
        s.alert = ++alerts;
        client->Alert(s.alert, a.Byte(0), a.Text(1)); // the answer may come inside the call
        break;

    // ---- The link.
    case ATOM_LINK_SEND:
        if (a.length < 2)
            Fault(s, "Link_Send without a token");
        else if (a.length > kPayloadMax)
            Fault(s, "Link_Send of " + std::to_string(a.length) + " bytes; a packet takes " +
                         std::to_string(kPayloadMax));
        else if (!link.Send(a.bytes, a.length, now))
            Fault(s, "Link_Send: the link's queue is full; the packet is dropped");
        break;
    case ATOM_LINK_REF: {
        // Sign-extended, as the monitor reads them.
        auto extend = [](uint8_t b) {
            return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b)));
        };
        s.reference = std::make_pair(extend(a.Byte(0)), extend(a.Byte(1)));
        break;
    }
    case ATOM_LINK_WAIT_REPLY:
        if (!replies.empty()) {
            TakeReply(s);
        } else {
            s.wait = Wait::Reply;
            s.until = now + a.Number();
        }
        break;

    // ---- Debug output.
    case ATOM_DBG_PRINT:
        Debug(std::string(a.Text(0)));
        break;
    case ATOM_DBG_CHECKPOINT:
        ++counters.checkpoints;
        break;
    case ATOM_DBG_PRINT_VALUE:
        Debug(std::to_string(a.Number()) + ": " + std::to_string(s.lValue));
        break;
    case ATOM_DBG_PRINT_REGS:
        for (size_t i = 0; i < a.length; ++i)
            if (Register* r = Named(s, a.Byte(i)))
                Debug(std::string("Reg ") + LetterOf(a.Byte(i)) + ": " + std::to_string(r->number) +
                      " \"" + r->text + "\"");
        break;

    // ---- Raw data.
    case ATOM_RAW_DATA: {
        Register& d = s.registers[3];
        s.registersUsed = ATOM_REGISTER_COUNT;
        d.data.insert(d.data.end(), a.bytes, a.bytes + a.length);
        cutData(d.data);
        break;
    }
    case ATOM_RAW_LIST: {
        Register& d = s.registers[3];
        s.registersUsed = ATOM_REGISTER_COUNT;
        d.data.assign(a.bytes, a.bytes + a.length);
        cutData(d.data);
        break;
    }
    case ATOM_RAW_FLAG:
        s.lValue = a.Byte(0) != 0 ? 1 : 0;
        break;
    case ATOM_RAW_VERSION: {
        // As shown: major; major-minor; major-minor-build. Any other length asks for nothing.
        uint64_t major = 0, minor = 0, build = 0;
        if (a.length == 1) {
            major = a.Byte(0);
        } else if (a.length == 3) {
            major = a.Byte(0);
            minor = (a.Byte(1) << 8) | a.Byte(2);
        } else if (a.length == 4) {
            major = a.Byte(0);
            minor = a.Byte(1);
            build = (a.Byte(2) << 8) | a.Byte(3);
        }
        const Version& v = settings.version;
        uint64_t have = (uint64_t{v.major} << 32) | (uint64_t{v.minor} << 16) | v.build;
        if (have < ((major << 32) | (minor << 16) | build)) {
            Fault(s, "needs engine version " + std::to_string(major) + "-" + std::to_string(minor) +
                         "-" + std::to_string(build));
            End(s, StreamEnd::Exit);
        }
        break;
    }
    case ATOM_RAW_BLOB:
        if (client) client->Blob(s.id, a.bytes, a.length);
        break;
    case ATOM_RAW_BYTES:
    case ATOM_RAW_WIDE:
    default:
        break; // stepped over
    }
}

} // namespace keldra
