// The atom line: indentation, the atom's name in lower case, and its argument shown by the
// value type of its table entry. Every buffer here has a fixed size; text that would not fit
// is cut at the buffer's limit, so a line that fits comes out unchanged.
#include <cstring>

#include "atoms/atoms.h"

int16_t IndentLevel;

const char* const DisplayNames[DISPLAY_NAME_COUNT] = {
    "h",
    "v",
    "c",
    "l",
    "r",
    "f",
    "e",
    "-",
    "org_group",
    "independent",
    "dynamic_multilist",
    "static_multilist",
    "dynamic_list",
    "static_list",
    "trigger",
    "ornament",
    "view",
    "editable_view",
    "boolean",
    "selectable_boolean",
    "range",
    "selectable_range",
    "variable",
    "?",
    "act_cri_void",
    "act_cri_selection",
    "act_cri_close",
    "act_cri_open",
    "act_cri_gain_focus",
    "act_cri_lose_focus",
    "?",
    "info",
    "error",
    "pop_info",
    "pop_error",
    "warning",
    "pop_warning",
    "yes_no",
    "yes_no_cancel",
};

#define OBJECT_KIND_NAMES 8
#define LAYOUT_PART_NAMES 2
#define TRIGGER_NAMES 24
#define TRIGGER_LAST 5
#define ALERT_NAMES 30
#define ALERT_LAST 8
#define HEX_BYTES_SHOWN 8
#define TOKEN_HEX_BYTES 6 // value type 9: bytes 2 to 7

static char AtomLine[ATOM_LINE_SIZE];
static char EscapeBuffer[ATOM_ESCAPE_SIZE];

// A text being built in a fixed buffer: at most limit characters, always zero-ended.
struct TextBuffer {
    char* text;
    int length;
    int limit;
};

static void TextStart(TextBuffer* buffer, char* text, int size) {
    buffer->text = text;
    buffer->length = 0;
    buffer->limit = size - 1;
    text[0] = 0;
}

static BOOL TextFull(const TextBuffer* buffer) {
    return buffer->length >= buffer->limit;
}

static void TextPutChar(TextBuffer* buffer, char c) {
    if (TextFull(buffer)) return;
    buffer->text[buffer->length++] = c;
    buffer->text[buffer->length] = 0;
}

// The characters that still fit.
static size_t TextRoom(const TextBuffer* buffer) {
    return TextFull(buffer) ? 0 : (size_t)(buffer->limit - buffer->length);
}

// Pieces go in whole, as much of them as fits, rather than a step per character: the text
// builder runs on every line.
static void TextPut(TextBuffer* buffer, const char* text) {
    size_t count = strnlen(text, TextRoom(buffer));
    memcpy(buffer->text + buffer->length, text, count);
    buffer->length += (int)count;
    buffer->text[buffer->length] = 0;
}

// `count` times the character `c`, as many as fit.
static void TextPutRepeated(TextBuffer* buffer, char c, size_t count) {
    if (count > TextRoom(buffer)) count = TextRoom(buffer);
    memset(buffer->text + buffer->length, c, count);
    buffer->length += (int)count;
    buffer->text[buffer->length] = 0;
}

// A byte of the argument put into the line: as it stands, or escaped where the log would act on
// it or it would end the line (EscapeLogByte). An escape goes in whole or not at all, and
// nothing follows one that did not fit.
static void TextPutByte(TextBuffer* buffer, BYTE b) {
    char piece[5];
    int length = EscapeLogByte(b, piece);
    if (buffer->length + length > buffer->limit) {
        buffer->limit = buffer->length;
        return;
    }
    TextPut(buffer, piece);
}

static void TextPutUnsigned(TextBuffer* buffer, DWORD value) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        TextPutChar(buffer, digits[--count]);
}

static void TextPutSigned(TextBuffer* buffer, int16_t value) {
    if (value < 0) {
        TextPutChar(buffer, '-');
        TextPutUnsigned(buffer, (DWORD)(-(LONG)value));
    } else {
        TextPutUnsigned(buffer, (DWORD)value);
    }
}

static BYTE Letter(BYTE b) {
    return (BYTE)(b + 'A');
}

static WORD SignExtend(BYTE b) {
    return (WORD)(int16_t)(int8_t)b;
}

void AtomFormatHex(const BYTE* argument, int16_t length, char* out) {
    int written = 0;
    for (int i = 0; i < HEX_BYTES_SHOWN && i < length; i++) {
        out[written++] = HexDigit(argument[i] >> 4);
        out[written++] = HexDigit(argument[i] & 0x0F);
        out[written++] = 'x';
        out[written++] = ' ';
    }
    out[written] = 0;
    if (length >= HEX_BYTES_SHOWN) {
        out[written++] = '.';
        out[written++] = '.';
        out[written++] = '.';
        out[written] = 0;
    }
}

// One byte as EscapeText writes it, into `piece` (at least 5 bytes). Result: its length.
static int EscapePiece(BYTE b, char* piece) {
    int length = 4;
    piece[0] = '\\';
    if (b == 0x0A) {
        piece[1] = 'n';
        length = 2;
    } else if (b == 0x0D) {
        piece[1] = 'r';
        length = 2;
    } else if (b == 0x09) {
        piece[1] = 't';
        length = 2;
    } else if (b >= 0x20 && b <= 0x7E) {
        piece[0] = (char)b;
        length = 1;
    } else {
        piece[1] = (char)('0' + b / 100);
        piece[2] = (char)('0' + b / 10 % 10);
        piece[3] = (char)('0' + b % 10);
    }
    piece[length] = 0;
    return length;
}

int EscapeLogByte(BYTE b, char* out) {
    if (b == 0 || b == 7 || b == 8 || b == 10 || b == 13) return EscapePiece(b, out);
    out[0] = (char)b;
    out[1] = 0;
    return 1;
}

char* EscapeText(const char* text) {
    TextBuffer escaped;
    TextStart(&escaped, EscapeBuffer, ATOM_ESCAPE_SIZE);
    for (const BYTE* p = (const BYTE*)text; *p; p++) {
        char piece[5];
        // An escape is cut whole, never halfway through its digits.
        if (escaped.length + EscapePiece(*p, piece) > escaped.limit) break;
        TextPut(&escaped, piece);
    }
    return EscapeBuffer;
}

DWORD ReadBigEndian(const BYTE* bytes, int start, WORD count) {
    if (count > 4) count = 4;
    DWORD value = 0;
    for (WORD i = 0; i < count; i++)
        value = value * 256 + bytes[start + i];
    return value;
}

static void PutHex(TextBuffer* value, const BYTE* bytes, int16_t length) {
    char hex[ATOM_HEX_SIZE];
    AtomFormatHex(bytes, length, hex);
    TextPut(value, hex);
}

static void PutQuoted(TextBuffer* value, const char* text) {
    TextPutChar(value, '"');
    TextPut(value, EscapeText(text));
    TextPutChar(value, '"');
}

// Every byte of the argument, as a decimal number or as a letter: "<a, b, c>".
static void PutByteList(TextBuffer* value, const BYTE* argument, int16_t length, BOOL asLetters) {
    TextPutChar(value, '<');
    for (int i = 0; i < length && !TextFull(value); i++) {
        if (i) TextPut(value, ", ");
        if (asLetters)
            TextPutByte(value, Letter(argument[i]));
        else
            TextPutUnsigned(value, argument[i]);
    }
    TextPutChar(value, '>');
}

// Value types 11 and 12 on an empty argument: nothing behind its zero byte is read.
static void PutValue(TextBuffer* value, WORD valueType, const BYTE* argument, int16_t length) {
    BYTE b0 = argument[0];
    switch (valueType) {
    case 2:
        // A negative length says nothing about the bytes there: read none.
        TextPutChar(value, '<');
        TextPutUnsigned(value, ReadBigEndian(argument, 0, length > 0 ? (WORD)length : 0));
        TextPutChar(value, '>');
        break;
    case 3:
        PutQuoted(value, (const char*)argument);
        break;
    case 4:
        TextPut(value, b0 ? "<yes>" : "<no>");
        break;
    case 5:
        TextPutChar(value, '<');
        if (length == 1) {
            TextPutUnsigned(value, b0);
        } else if (length == 3) {
            TextPutUnsigned(value, b0);
            TextPutChar(value, '-');
            TextPutSigned(value, (int16_t)(argument[1] * 256 + argument[2]));
        } else if (length == 4) {
            TextPutUnsigned(value, b0);
            TextPutChar(value, '-');
            TextPutUnsigned(value, argument[1]);
            TextPutChar(value, '-');
            TextPutSigned(value, (int16_t)(argument[2] * 256 + argument[3]));
        }
        TextPutChar(value, '>');
        break;
    case ATOM_VALUE_NESTED:
        break;
    case 7:
        TextPutChar(value, '<');
        TextPut(value, DisplayNames[OBJECT_KIND_NAMES + (b0 & 0x0F)]);
        TextPut(value, "> ");
        PutQuoted(value, length >= 2 ? (const char*)argument + 1 : "");
        break;
    case 8:
        TextPutChar(value, '<');
        TextPut(value, DisplayNames[b0 >> 6]);
        TextPut(value, DisplayNames[LAYOUT_PART_NAMES + ((b0 >> 3) & 7)]);
        TextPut(value, DisplayNames[LAYOUT_PART_NAMES + (b0 & 7)]);
        TextPutChar(value, '>');
        break;
    case 9:
        // Two token characters; a zero byte among them ends the value text.
        if (!b0) break;
        TextPutByte(value, b0);
        if (!argument[1]) break;
        TextPutByte(value, argument[1]);
        TextPutChar(value, ' ');
        if (length > 2)
            PutHex(value, argument + 2,
                   length - 2 < TOKEN_HEX_BYTES ? length - 2 : TOKEN_HEX_BYTES);
        break;
    case 10:
        if (b0 <= TRIGGER_LAST) {
            TextPutChar(value, '<');
            TextPut(value, DisplayNames[TRIGGER_NAMES + b0]);
            TextPutChar(value, '>');
        } else {
            PutHex(value, argument, 1);
        }
        break;
    case 11:
        TextPutChar(value, '<');
        TextPut(value, length >= 1 && b0 <= ALERT_LAST ? DisplayNames[ALERT_NAMES + b0] : "?");
        TextPut(value, "> ");
        PutQuoted(value, length >= 1 ? (const char*)argument + 1 : "");
        break;
    case 12: {
        // The referenced name is lower-cased in the value text; the table keeps its own case.
        LPCSTR name = length >= 1
                          ? AtomTableName(ATOM_KIND_SHOWN, SignExtend(b0), SignExtend(argument[1]))
                          : 0;
        TextPutChar(value, '<');
        int nameStart = value->length;
        TextPut(value, name ? name : "?");
        AnsiLower(value->text + nameStart);
        TextPutChar(value, '>');
        break;
    }
    case 13:
        PutByteList(value, argument, length, 0);
        break;
    case 15:
        TextPutChar(value, '<');
        TextPutByte(value, Letter(b0));
        if (length > 1) {
            TextPut(value, ", ");
            TextPutUnsigned(value, ReadBigEndian(argument, 0, (WORD)length));
        }
        TextPutChar(value, '>');
        break;
    case 16:
        TextPutChar(value, '<');
        TextPutByte(value, Letter(b0));
        TextPutChar(value, '>');
        if (length > 1) {
            TextPutChar(value, ' ');
            PutQuoted(value, (const char*)argument + 1);
        }
        break;
    case 17:
        PutByteList(value, argument, length, 1);
        break;
    default: // 0, 1, 18 and up
        PutHex(value, argument, length);
        break;
    }
}

char* AtomFormatLine(WORD protocol, WORD atom, const BYTE* argument, int16_t length,
                     WORD* valueTypeOut) {
    TextBuffer line;
    const AtomEntry* entry = AtomTableFind(ATOM_KIND_SHOWN, protocol, atom);
    if (!entry) {
        TextStart(&line, AtomLine, ATOM_LINE_MAX + 1);
        TextPut(&line, "* UNKNOWN prot/atom/datalen: ");
        TextPutSigned(&line, (int16_t)protocol);
        TextPut(&line, ", ");
        TextPutSigned(&line, (int16_t)atom);
        TextPut(&line, ", ");
        TextPutSigned(&line, length);
        return AtomLine;
    }

    WORD valueType = AtomEntryValueType(entry);
    if (valueType == ATOM_VALUE_HIDDEN) return 0;

    // Closing stands this line at the lower level already; opening moves the lines after it.
    BYTE flags = AtomEntryFlags(entry);
    int16_t lineLevel = IndentLevel;
    if ((flags & ATOM_FLAG_CLOSE) && IndentLevel > 0)
        lineLevel = --IndentLevel;
    else if ((flags & ATOM_FLAG_OPEN) && IndentLevel < INT16_MAX)
        IndentLevel++;

    TextStart(&line, AtomLine, ATOM_LINE_MAX + 1);
    // A level below 0 stands at the margin.
    if (lineLevel > 0) TextPutRepeated(&line, ' ', 2 * (size_t)lineLevel);
    TextPut(&line, AtomEntryName(entry));
    AnsiLower(AtomLine);
    TextPutChar(&line, ' ');

    if (valueTypeOut) *valueTypeOut = valueType;

    char valueText[ATOM_VALUE_SIZE];
    TextBuffer value;
    TextStart(&value, valueText, ATOM_VALUE_SIZE);
    PutValue(&value, valueType, argument, length);
    TextPut(&line, valueText);
    return AtomLine;
}
