// Atom stream decoder: walks encoded atom streams and lists every atom in the log.
#include "atoms/atoms.h"
#include "log/log.h"

WORD CurrentProtocol = 0;
WORD NestedProtocol = 0;

// A form 0, 1 or 4 argument of this length or more ends the walk after its atom.
#define ATOM_STREAM_STOP 1024

// Lists one atom whose argument lies in the stream, with the byte behind it made zero for the
// formatter and given back afterwards.
static void EmitInPlace(WORD protocol, WORD atom, BYTE* argument, int length) {
    BYTE saved = argument[length];
    argument[length] = 0;
    AtomEmitLine(protocol, atom, argument, (int16_t)length);
    argument[length] = saved;
}

// Lists the encoded atom at `at`, of which `left` bytes lie in the stream. Result: the bytes
// it takes, or 0 when its header runs past the end (the atom is then left alone).
// An argument that runs past the end is cut to the bytes that are there.
static int DecodeAtom(BYTE* at, int left, WORD* lastLength) {
    BYTE b0 = at[0];
    int form = b0 >> 5;
    WORD low = b0 & 0x1F;
    // The one argument byte of forms 2, 5 and 6, or the empty argument of form 3, with its zero
    // behind. Local, since a nested stream may be handed this very buffer.
    BYTE value[2] = {0, 0};

    switch (form) {
    case 0: { // protocol, signed atom, a length of one or two bytes, argument
        if (left < 3 || (at[2] >= 0x80 && left < 4)) return 0;
        int header = at[2] < 0x80 ? 3 : 4;
        int length = at[2] < 0x80 ? at[2] : ((at[2] & 0x7F) << 8) + at[3];
        if (length > left - header) length = left - header;
        CurrentProtocol = low;
        *lastLength = (WORD)length;
        EmitInPlace(low, (WORD)(int16_t)(int8_t)at[1], at + header, length);
        return header + length;
    }
    case 1:   // protocol, then atom and a length of 0 to 7 in one byte, argument
    case 4: { // atom, a length of 0 to 255, argument
        if (left < 2) return 0;
        int length = form == 1 ? at[1] >> 5 : at[1];
        if (length > left - 2) length = left - 2;
        WORD protocol = CurrentProtocol;
        WORD atom = low;
        if (form == 1) {
            protocol = low;
            atom = at[1] & 0x1F;
            CurrentProtocol = protocol;
        }
        *lastLength = (WORD)length;
        EmitInPlace(protocol, atom, at + 2, length);
        return 2 + length;
    }
    case 2: // protocol, then atom and a signed three-bit value in one byte
        if (left < 2) return 0;
        value[0] = (at[1] & 0x80) ? (BYTE)(0xF8 | (at[1] >> 5)) : (BYTE)(at[1] >> 5);
        CurrentProtocol = low;
        AtomEmitLine(low, at[1] & 0x1F, value, 1);
        return 2;
    case 3: // atom without argument
        AtomEmitLine(CurrentProtocol, low, value, 0);
        return 1;
    case 5: // atom with the value 0
    case 6: // atom with the value 1
        value[0] = form == 6 ? 1 : 0;
        AtomEmitLine(CurrentProtocol, low, value, 1);
        return 1;
    default: // form 7: stepped over without a line
        return 1;
    }
}

void AtomStreamDecode(BYTE* stream, int16_t length) {
    // Read at every call, nested streams included.
    if (Session == nullptr || Session->atomDump == 0) return;

    int pos = 0;
    WORD lastLength = 0;
    while (pos < length && lastLength < ATOM_STREAM_STOP) {
        int taken = DecodeAtom(stream + pos, length - pos, &lastLength);
        if (taken == 0) break;
        pos += taken;
    }
    LogAddText(MainWindow, LOG_BLUE, "\r\n", 2);
}

void AtomEmitLine(WORD protocol, WORD atom, BYTE* argument, int16_t length) {
    WORD valueType = ATOM_VALUE_HIDDEN; // stays so unless the atom is in the table
    char* line = AtomFormatLine(protocol, atom, argument, length, &valueType);
    if (line == nullptr) return;

    int n = lstrlen(line);
    if (n > ATOM_LINE_MAX) n = ATOM_LINE_MAX;
    if (n > 0) {
        line[n] = '\r';
        line[n + 1] = '\n';
        line[n + 2] = 0;
        LogAddText(MainWindow, LOG_BLUE, line, (int16_t)(n + 2));
    }
    if (valueType == ATOM_VALUE_NESTED) AtomDecodeNested(argument, length);
}

void AtomDecodeNested(BYTE* argument, int16_t length) {
    WORD savedProtocol = CurrentProtocol;
    int16_t savedIndent = IndentLevel;
    CurrentProtocol = NestedProtocol;
    if (IndentLevel < INT16_MAX) // held at the deepest level rather than wrapped round
        IndentLevel++;
    AtomStreamDecode(argument, length);
    // Levels opened or closed inside the nested stream are dropped.
    IndentLevel = savedIndent;
    NestedProtocol = CurrentProtocol;
    CurrentProtocol = savedProtocol;
}
