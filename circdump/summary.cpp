// Packet summary line: one blue line per captured packet, then its hex dump and, for data
// packets of a stream, the listing of the atom stream behind the stream id.
#include <cstring>

#include "atoms/atoms.h"
#include "circdump/circdump.h"
#include "log/log.h"

#define SUMMARY_LINE_SIZE 128
#define PACKET_HEADER 8 // first byte, CRC, length, TX, RX, type
#define PACKET_TYPE_DATA 0x20
#define PACKET_TYPE_NAK 0x25
#define PACKET_END 0x0D

static char SummaryLine[SUMMARY_LINE_SIZE];
static char SummaryPiece[SUMMARY_LINE_SIZE];

static const char* const PacketTypeNames[16] = {
    "DATA", "SS", "SSR", "INIT", "ACK", "NAK", "HBEAT", "SETUP",
    "?",    "?",  "?",   "?",    "?",   "?",   "?",     "?",
};

static const char* const NakReasons[4] = {
    nullptr,
    " (bad CRC)",
    " (seq error)",
    " (length error)",
};

// Each pair is followed by a point.
static const char PlainTokens[] = "DD.D3.D6.dp.Dp.XS.eI.eJ.eX.fD.OT.AA.AB.AC.AD.CA.CB.";

// Appends to the line, cut so that it always keeps its terminating zero.
static void SummaryAppend(const char* text) {
    size_t used = strlen(SummaryLine);
    size_t room = SUMMARY_LINE_SIZE - 1 - used;
    size_t n = strlen(text);
    if (n > room) n = room;
    memcpy(SummaryLine + used, text, n);
    SummaryLine[used + n] = 0;
}

static void SummaryAdd(void) {
    LogAddText(MainWindow, LOG_BLUE, SummaryLine, (int16_t)strlen(SummaryLine));
}

int IsPlainToken(char first, char second) {
    if (first == 'x' || first == 't' || first == 'F') return 1;
    int size = (int)strlen(PlainTokens);
    for (int pos = 0; pos < size; pos += 3) {
        if (PlainTokens[pos] == first && PlainTokens[pos + 1] == second) return 1;
    }
    return 0;
}

DWORD ParseStreamId(const BYTE* payload, int16_t /*payloadLength*/, int16_t* idSize) {
    int size = 2;
    if (payload[0] == 'a' && payload[1] == 't')
        size = 4;
    else if (payload[0] == 'A' && payload[1] == 't')
        size = 3;
    DWORD id = 0;
    for (int i = 0; i < size; i++)
        id = (id << 8) | payload[2 + i];
    *idSize = (int16_t)size;
    return id;
}

// The header fields that every summary line shows.
static void SummaryAppendFields(const BYTE* packet) {
    int pktlen = (int16_t)((packet[3] << 8) | packet[4]); // big-endian
    int crc = packet[1] | (packet[2] << 8);               // low byte first
    wsprintf(SummaryPiece, "pktlen = %d, TX = %d, RX = %d, CRC = %4.4x", pktlen, packet[5],
             packet[6], crc);
    SummaryAppend(SummaryPiece);
}

void PacketSummary(BYTE* packet, int16_t length, int direction) {
    memset(SummaryLine, 0, sizeof SummaryLine);
    SummaryAppend(direction == CIRC_DIRECTION_OUT ? "Circ: OUT - " : "Circ: IN  - ");

    int type = packet[7] & 0x7F;
    BYTE* payload = packet + PACKET_HEADER;

    if (type != PACKET_TYPE_DATA) {
        wsprintf(SummaryPiece, "Type: %s", PacketTypeNames[type & 0x0F]);
        SummaryAppend(SummaryPiece);
        if (type == PACKET_TYPE_NAK && payload[0] >= 1 && payload[0] <= 3)
            SummaryAppend(NakReasons[payload[0]]);
        SummaryAppend(", ");
        SummaryAppendFields(packet);
        SummaryAppend("\r\n\n");
        SummaryAdd();
        HexDumpPacket(packet, (int16_t)(length - 9));
        return;
    }

    // The token up to a zero byte; a byte that the log would act on is shown escaped.
    for (int i = 0; i < 2 && payload[i] != 0; i++) {
        char piece[5];
        EscapeLogByte(payload[i], piece);
        SummaryAppend(piece);
    }
    char token[2] = {(char)payload[0], (char)payload[1]};
    // The end byte is part of the payload when it is not a carriage return.
    int payloadLength = length > 0 && packet[length - 1] == PACKET_END ? length - 9 : length - 8;
    int plain = IsPlainToken(token[0], token[1]);
    int16_t idSize = 0;
    if (plain) {
        SummaryAppend(" (");
    } else {
        DWORD id = ParseStreamId(payload, (int16_t)payloadLength, &idSize);
        wsprintf(SummaryPiece, " (SID = %lu, ", id);
        SummaryAppend(SummaryPiece);
    }
    SummaryAppendFields(packet);
    SummaryAppend(")\r\n");
    SummaryAdd();
    HexDumpPacket(packet, (int16_t)payloadLength);
    if (!plain) AtomStreamDecode(payload + 2 + idSize, (int16_t)(payloadLength - 2 - idSize));
}
