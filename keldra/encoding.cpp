/*
 * Splits one atom off a byte stream and writes one back. The reader checks that a form's header is
 * there before reading it and reports where the argument lies without copying it; the writer tries
 * the forms by size and takes the first that can hold the atom. Neither keeps state between calls:
 * the current protocol is handed in, so a caller that fails to carry it from atom to atom gets
 * later short forms under the wrong protocol. A number reader and a stream checksum complete the
 * set.
 */
#include "keldra/encoding.h"

#include <array>

namespace keldra {

namespace {

// Form 2's three-bit value, read as a signed number: 0 to 3, then -4 to -1 as bytes FC to FF.
uint8_t TinyValue(uint8_t b1) {
    // Byte 0xE5 gives bits 7, and 0xF8 | 7 is 0xFF, or -1; byte 0x65 gives 3, which stays 3.
    uint8_t bits = b1 >> 5;
    return bits < 4 ? bits : static_cast<uint8_t>(0xF8 | bits);
}

// Must accept exactly the values TinyValue can give back, or an encoded byte would decode to
// another one.
bool FitsTiny(uint8_t value) {
    return value <= 3 || value >= 0xFC;
}

// Form 0 holds the atom in one byte, sign-extended.
bool FitsLongAtom(uint16_t atom) {
    // 0xFF80 is -128 as a signed word. Atom 0x80 is refused because its low byte would be
    // sign-extended to 0xFF80 on reading.
    return atom <= 0x7F || atom >= 0xFF80;
}

} // namespace

DecodeStatus DecodeAtom(const uint8_t* s, size_t length, size_t at, uint16_t current,
                        DecodedAtom& out) {
    // Starts from a cleared result, but CutShort can still leave it partly filled, even with a
    // size past the end, so the status must be looked at first.
    out = DecodedAtom{};
    uint8_t b0 = s[at];
    out.form = FormOf(b0);
    uint8_t low = b0 & 0x1F;
    size_t left = length - at; // at least 1
    auto need = [&](size_t header) { return left >= header; };

    switch (out.form) {
    case AtomForm::Long: {
        if (!need(3)) return DecodeStatus::CutShort;
        out.protocol = low;
        out.atom = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(s[at + 1])));
        size_t header = 3;
        size_t argument = s[at + 2];
        // A set top bit means a two-byte length: 0x81 0x2C gives (1 << 8) | 0x2C = 300, and 0xFF
        // 0xFF gives the largest, 32767.
        if (argument >= 0x80) {
            if (!need(4)) return DecodeStatus::CutShort;
            argument = ((argument & 0x7F) << 8) | s[at + 3];
            header = 4;
        }
        out.argumentAt = at + header;
        out.argumentLength = argument;
        out.size = header + argument;
        break;
    }
    case AtomForm::Short:
        if (!need(2)) return DecodeStatus::CutShort;
        out.protocol = low;
        out.atom = s[at + 1] & 0x1F;
        out.argumentAt = at + 2;
        out.argumentLength = s[at + 1] >> 5;
        out.size = 2 + out.argumentLength;
        break;
    case AtomForm::Tiny:
        if (!need(2)) return DecodeStatus::CutShort;
        out.protocol = low;
        out.atom = s[at + 1] & 0x1F;
        out.inlineValue = true;
        out.value = TinyValue(s[at + 1]);
        out.argumentLength = 1;
        out.size = 2;
        break;
    case AtomForm::Bare:
        out.protocol = current;
        out.atom = low;
        out.size = 1;
        break;
    case AtomForm::Counted:
        if (!need(2)) return DecodeStatus::CutShort;
        out.protocol = current;
        out.atom = low;
        out.argumentAt = at + 2;
        out.argumentLength = s[at + 1];
        out.size = 2 + out.argumentLength;
        break;
    case AtomForm::Zero:
    case AtomForm::One:
        out.protocol = current;
        out.atom = low;
        out.inlineValue = true;
        out.value = out.form == AtomForm::One ? 1 : 0;
        out.argumentLength = 1;
        out.size = 1;
        break;
    case AtomForm::Filler:
        out.size = 1;
        return DecodeStatus::Filler;
    }
    // The headers were checked above; this one test covers the arguments of all forms that have
    // one in the stream.
    if (out.size > left) return DecodeStatus::CutShort;
    return DecodeStatus::Atom;
}

bool EncodeAtom(std::vector<uint8_t>& out, const uint16_t* current, uint16_t protocol,
                uint16_t atom, const uint8_t* argument, size_t length, std::string& error) {
    if (protocol > 0x1F) {
        error = "protocol " + std::to_string(protocol) + " is above 31, which no form names";
        return false;
    }
    if (length > kArgumentMax) {
        error = "an argument of " + std::to_string(length) + " bytes; at most 32767 fit";
        return false;
    }
    // With no known current protocol this is false, which rules out the forms that leave the
    // protocol out.
    bool stays = current && *current == protocol && atom <= 0x1F;
    bool shortAtom = atom <= 0x1F;
    // Read only for a length of 1, so an empty argument may come with a null pointer.
    uint8_t first = length == 1 ? argument[0] : 0;
    auto form = [](AtomForm f, uint8_t low) {
        return static_cast<uint8_t>((static_cast<uint8_t>(f) << 5) | low);
    };
    auto body = [&](size_t from) { out.insert(out.end(), argument + from, argument + length); };

    // Candidates from the smallest up; the first that applies is the shortest.
    if (stays && length == 0) {
        out.push_back(form(AtomForm::Bare, static_cast<uint8_t>(atom)));
    } else if (stays && length == 1 && first <= 1) {
        out.push_back(form(first ? AtomForm::One : AtomForm::Zero, static_cast<uint8_t>(atom)));
    } else if (shortAtom && length == 1 && FitsTiny(first)) {
        out.push_back(form(AtomForm::Tiny, static_cast<uint8_t>(protocol)));
        // The cast drops the upper bits: value 0xFC (-4) with atom 3 becomes 0x80 | 3 = 0x83.
        out.push_back(static_cast<uint8_t>((first << 5) | atom));
    } else if (shortAtom && length <= 7) {
        // Short and Counted both have a two-byte header, so Short loses nothing by coming first
        // even when the protocol stays.
        out.push_back(form(AtomForm::Short, static_cast<uint8_t>(protocol)));
        out.push_back(static_cast<uint8_t>((length << 5) | atom));
        body(0);
    } else if (stays && length <= 0xFF) {
        out.push_back(form(AtomForm::Counted, static_cast<uint8_t>(atom)));
        out.push_back(static_cast<uint8_t>(length));
        body(0);
    } else if (FitsLongAtom(atom)) {
        out.push_back(form(AtomForm::Long, static_cast<uint8_t>(protocol)));
        out.push_back(static_cast<uint8_t>(atom & 0xFF));
        if (length <= 0x7F) {
            out.push_back(static_cast<uint8_t>(length));
        } else {
            // A length of 300 is written as 0x81 0x2C. The limit checked at the top keeps the high
            // part within seven bits.
            out.push_back(static_cast<uint8_t>(0x80 | (length >> 8)));
            out.push_back(static_cast<uint8_t>(length & 0xFF));
        }
        body(0);
    } else {
        // Nothing has been appended at this point, so a failed call leaves `out` as it was.
        error = "atom " + std::to_string(static_cast<int16_t>(atom)) +
                " does not fit form 0's one signed byte (-128 to 127)";
        return false;
    }
    return true;
}

uint32_t ReadNumber(const uint8_t* bytes, size_t length) {
    uint32_t value = 0;
    for (size_t i = 0; i < length && i < 4; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

uint32_t StreamFingerprint(const uint8_t* bytes, size_t count) {
    // Built on the first call and shared by later ones: each entry is the checksum step for one
    // byte value, worked out bit by bit.
    static const auto kTable = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    // An empty stream has a CRC of 0 and so gets 1, the same as a stream whose CRC really is 1.
    return crc ? crc : 1;
}

} // namespace keldra
