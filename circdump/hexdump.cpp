// Hex dump: the payload of a captured packet as rows of 16 bytes.
#include <cstring>

#include "atoms/atoms.h"
#include "circdump/circdump.h"
#include "log/log.h"

#define HEX_ROW_BYTES 16
#define HEX_ROW_SIZE 256

void HexDumpPacket(const BYTE* packet, int16_t length) {
    if (Session == nullptr || Session->hexDump == 0) return;

    const BYTE* data = packet + 8;
    int rows = length / HEX_ROW_BYTES;
    int offset = 0;
    for (int i = 0; i < rows; i++)
        offset += HexDumpLine(data + offset, HEX_ROW_BYTES);
    if ((length & 0x0F) != 0)
        HexDumpLine(data + offset, (int16_t)(length % HEX_ROW_BYTES)); // ends with its empty line
    else
        LogAddText(MainWindow, LOG_BLUE, "\n", 1);
}

// Each byte's three characters in the hex columns and its one in the character columns, made
// once by HexDigit: a row is then copied together rather than worked out digit by digit.
// A byte's hex columns are kept as four bytes (the fourth a space), so that each is one store;
// the next byte's store covers the fourth.
struct HexRowParts {
    char hex[256][4];
    char shown[256];
    HexRowParts() {
        for (int b = 0; b < 256; b++) {
            hex[b][0] = HexDigit(b >> 4);
            hex[b][1] = HexDigit(b & 0x0F);
            hex[b][2] = ' ';
            hex[b][3] = ' ';
            shown[b] = b >= 0x20 && b <= 0x7F ? (char)b : '.';
        }
    }
};
static const HexRowParts Parts;

int16_t HexDumpLine(const BYTE* bytes, int16_t count) {
    int n = count > HEX_ROW_BYTES ? HEX_ROW_BYTES : count;
    // A row of no byte is never shown: nothing to add for zero or a count below zero.
    if (n <= 0) return (int16_t)n;

    char row[HEX_ROW_SIZE];
    char* hex = row;
    char* shown = row + 3 * HEX_ROW_BYTES + 2;
    for (int i = 0; i < n; i++) {
        memcpy(hex + 3 * i, Parts.hex[bytes[i]], 4); // the fourth is the space before "|"
        shown[i] = Parts.shown[bytes[i]];
    }
    for (int i = n; i < HEX_ROW_BYTES; i++) {
        memcpy(hex + 3 * i, "?? ", 3);
        shown[i] = '?';
    }
    shown[-2] = '|';
    shown[-1] = ' ';
    int at = 4 * HEX_ROW_BYTES + 2;
    row[at++] = '\r';
    row[at++] = '\n';
    if (n < HEX_ROW_BYTES) row[at++] = '\n'; // a short row leaves an empty line behind it
    row[at] = 0;
    LogAddText(MainWindow, LOG_BLUE, row, (int16_t)at);
    return (int16_t)n;
}
