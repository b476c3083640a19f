// The atom stream encoding: eight forms chosen by the top three bits of an atom's first byte.
// The machine reads streams with DecodeAtom; atomasm writes them with EncodeAtom, which picks the
// shortest form an atom allows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// Forms 0 to 2 name their protocol and make it current; forms 3 to 6 use the current one;
// form 7 is a filler byte that carries no atom.
enum class AtomForm : uint8_t {
    Long = 0,    // b0 b1 b2 (b3) argument: any length, atom sign-extended from b1
    Short = 1,   // b0 b1 argument: up to 7 bytes
    Tiny = 2,    // b0 b1: one byte -4 to 3 in b1's top bits
    Bare = 3,    // b0: no argument
    Counted = 4, // b0 b1 argument: up to 255 bytes
    Zero = 5,    // b0: the one byte 0
    One = 6,     // b0: the one byte 1
    Filler = 7,  // b0: nothing
};

// The longest argument a stream can carry (form 0's length field).
constexpr size_t kArgumentMax = 32767;
// Listings stop after an argument this long, so writers keep below it.
constexpr size_t kListedArgumentLimit = 1024;

struct DecodedAtom {
    AtomForm form = AtomForm::Filler;
    uint16_t protocol = 0;
    uint16_t atom = 0;
    // Where the argument lies in the stream. For forms 2, 5 and 6 the argument is the one
    // byte `value`, which is in no stream position.
    size_t argumentAt = 0;
    size_t argumentLength = 0;
    bool inlineValue = false;
    uint8_t value = 0;
    size_t size = 0; // bytes the atom takes in the stream
};

enum class DecodeStatus {
    Atom,     // `out` holds an atom
    Filler,   // a form 7 byte; `out.size` is 1
    CutShort, // the header or the argument runs past the stream's end
};

// Decodes the atom that starts at `at` (below `length`). Does not change `current`; the caller
// makes out.protocol current for forms 0 to 2.
DecodeStatus DecodeAtom(const uint8_t* stream, size_t length, size_t at, uint16_t current,
                        DecodedAtom& out);

// Whether an atom's form names its protocol (and so makes it current).
inline bool FormSetsProtocol(AtomForm form) {
    return static_cast<uint8_t>(form) <= 2;
}

// Appends the shortest encoding of the atom. `current` is the protocol current before it, or
// null where the reader's current protocol is not known (the start of a stream): then the atom
// names its protocol. Result false, with `error` set, for an atom no form can carry.
bool EncodeAtom(std::vector<uint8_t>& out, const uint16_t* current, uint16_t protocol,
                uint16_t atom, const uint8_t* argument, size_t length, std::string& error);

// The form EncodeAtom would choose (or the first byte's form of encoded bytes).
inline AtomForm FormOf(uint8_t firstByte) {
    return static_cast<AtomForm>(firstByte >> 5);
}

// The fingerprint by which a monitor knows a stream's atom bytes wherever they come from (a
// scenario, a replay): their CRC-32 (IEEE), never 0, which stands for "no stream".
uint32_t StreamFingerprint(const uint8_t* bytes, size_t count);

// A big-endian number of up to four bytes; more bytes count as four, none gives 0.
uint32_t ReadNumber(const uint8_t* bytes, size_t length);

} // namespace keldra
