// Circular dump intake: joins the pieces of each captured packet and hands it on.
#include <cstring>

#include "circdump/circdump.h"

static WORD ReadWord(const BYTE* at) {
    return (WORD)(at[0] | (at[1] << 8));
}

void CIRCDUMPCALLBACK(const BYTE* record, const BYTE* continuation) {
    int direction;
    WORD kind = ReadWord(record + 8);
    if (kind == CIRC_KIND_IN)
        direction = CIRC_DIRECTION_IN;
    else if (kind == CIRC_KIND_OUT)
        direction = CIRC_DIRECTION_OUT;
    else
        return;

    // Zero behind the packet: the summary reads fixed header positions of short packets and
    // the decoder needs a writable zero byte behind the atom stream. A longer packet is cut.
    BYTE packet[CIRC_PACKET_MAX + 1];
    memset(packet, 0, sizeof packet);
    int length = ReadWord(record + 10);
    if (length > CIRC_PACKET_MAX) length = CIRC_PACKET_MAX;
    memcpy(packet, record + 12, length);
    if (continuation != nullptr) {
        int more = ReadWord(continuation + 4);
        if (more > CIRC_PACKET_MAX - length) more = CIRC_PACKET_MAX - length;
        memcpy(packet + length, continuation + 6, more);
        length += more;
    }
    PacketSummary(packet, (int16_t)length, direction);
}
