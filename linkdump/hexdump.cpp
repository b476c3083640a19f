// Hex dump: the payload of a captured packet as rows of 16 bytes.
#include "atoms/atoms.h"
#include "linkdump/linkdump.h"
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

int16_t HexDumpLine(const BYTE* bytes, int16_t count) {
    int n = count > HEX_ROW_BYTES ? HEX_ROW_BYTES : count;
    // A row of no byte is never shown: nothing to add for zero or a count below zero.
    if (n <= 0) return (int16_t)n;

    char row[HEX_ROW_SIZE];
    int at = 0;
    for (int i = 0; i < HEX_ROW_BYTES; i++) {
        if (i < n) {
            row[at++] = HexDigit(bytes[i] >> 4);
            row[at++] = HexDigit(bytes[i] & 0x0F);
        } else {
            row[at++] = '?';
            row[at++] = '?';
        }
        row[at++] = ' ';
    }
    row[at++] = '|';
    row[at++] = ' ';
    for (int i = 0; i < HEX_ROW_BYTES; i++) {
        if (i >= n)
            row[at++] = '?';
        else if (bytes[i] >= 0x20 && bytes[i] <= 0x7F)
            row[at++] = (char)bytes[i];
        else
            row[at++] = '.';
    }
    row[at++] = '\r';
    row[at++] = '\n';
    if (n < HEX_ROW_BYTES) row[at++] = '\n'; // a short row leaves an empty line behind it
    row[at] = 0;
    LogAddText(MainWindow, LOG_BLUE, row, (int16_t)at);
    return (int16_t)n;
}
