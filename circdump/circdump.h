// Link packet dump: circular dump intake, packet summary line and hex dump.
#pragma once
#include "w16/windows.h"

#define CIRC_KIND_IN 2050
#define CIRC_KIND_OUT 2051
#define CIRC_PACKET_MAX 1024
#define CIRC_DIRECTION_IN 0
#define CIRC_DIRECTION_OUT 1

// Records are read byte by byte, little-endian; continuation may be null.
void CIRCDUMPCALLBACK(const BYTE* record, const BYTE* continuation);
void PacketSummary(BYTE* packet, int16_t length, int direction);
int IsPlainToken(char first, char second);
DWORD ParseStreamId(const BYTE* payload, int16_t payloadLength, int16_t* idSize);
void HexDumpPacket(const BYTE* packet, int16_t length);
int16_t HexDumpLine(const BYTE* bytes, int16_t count);
