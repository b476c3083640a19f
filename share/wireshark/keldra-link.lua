-- Wireshark and tshark: the packets of keldra's link protocol, as kessa records them (pcapng,
-- link type 147, the direction in each packet's flags).
--
--   tshark -X lua_script:keldra-link.lua -r kessa.pcapng
--   wireshark -X lua_script:keldra-link.lua kessa.pcapng
-- or copy this file into ~/.local/lib/wireshark/plugins/ to have it always.
--
-- A packet: start (1) | CRC (2, low byte first) | length (2, big-endian) | TX | RX | type |
-- payload | 0x0D. The CRC is CRC-16/CCITT-FALSE over every byte but the start byte, the CRC
-- and the end byte. A data payload starts with a two-character token; a stream token carries a
-- stream id (4 bytes after "at", 3 after "At", else 2) and then the atom stream.

local keldra = Proto("keldra", "keldra link protocol")

local type_names = {
    [0] = "DATA", [1] = "SS", [2] = "SSR", [3] = "INIT",
    [4] = "ACK", [5] = "NAK", [6] = "HBEAT", [7] = "SETUP",
}
local nak_reasons = { [1] = "bad CRC", [2] = "seq error", [3] = "length error" }
local crc_states = { [0] = "good", [1] = "bad", [2] = "unchecked" }

local f = keldra.fields
f.direction = ProtoField.string("keldra.direction", "Direction")
f.start = ProtoField.uint8("keldra.start", "Start byte", base.HEX)
f.crc = ProtoField.uint16("keldra.crc", "CRC", base.HEX)
f.crc_status = ProtoField.uint8("keldra.crc.status", "CRC status", base.DEC, crc_states)
f.crc_computed = ProtoField.uint16("keldra.crc.computed", "CRC computed", base.HEX)
f.length = ProtoField.int16("keldra.length", "Length")
f.tx = ProtoField.uint8("keldra.tx", "TX")
f.rx = ProtoField.uint8("keldra.rx", "RX")
f.type = ProtoField.uint8("keldra.type", "Type", base.HEX)
f.type_name = ProtoField.string("keldra.type.name", "Type name")
f.nak_reason = ProtoField.uint8("keldra.nak.reason", "NAK reason", base.DEC, nak_reasons)
f.payload = ProtoField.bytes("keldra.payload", "Payload")
f.token = ProtoField.string("keldra.token", "Data token")
f.stream_id = ProtoField.uint32("keldra.stream_id", "Stream id")
f.atoms = ProtoField.bytes("keldra.atoms", "Atom stream")
f.end_byte = ProtoField.uint8("keldra.end", "End byte", base.HEX)

local e_bad_crc = ProtoExpert.new("keldra.crc.bad", "Bad CRC", expert.group.CHECKSUM, expert.severity.ERROR)
local e_bad_length = ProtoExpert.new("keldra.length.bad", "Length field does not match the packet",
    expert.group.MALFORMED, expert.severity.ERROR)
local e_short = ProtoExpert.new("keldra.short", "Packet too short for its header",
    expert.group.MALFORMED, expert.severity.ERROR)
keldra.experts = { e_bad_crc, e_bad_length, e_short }

local direction_field = Field.new("frame.packet_flags_direction")

-- Tokens that carry data only, no stream id and no atoms.
local plain_pairs = {
    DD = true, D3 = true, D6 = true, dp = true, Dp = true, XS = true, eI = true, eJ = true,
    eX = true, fD = true, OT = true, AA = true, AB = true, AC = true, AD = true, CA = true,
    CB = true,
}
local function is_plain(token)
    local first = token:sub(1, 1)
    return first == "x" or first == "t" or first == "F" or plain_pairs[token] == true
end

local function crc16(tvb, offset, count)
    local crc = 0xFFFF
    for i = offset, offset + count - 1 do
        crc = bit.bxor(crc, bit.lshift(tvb(i, 1):uint(), 8))
        for _ = 1, 8 do
            if bit.band(crc, 0x8000) ~= 0 then
                crc = bit.band(bit.bxor(bit.lshift(crc, 1), 0x1021), 0xFFFF)
            else
                crc = bit.band(bit.lshift(crc, 1), 0xFFFF)
            end
        end
    end
    return crc
end

function keldra.dissector(tvb, pinfo, tree)
    local size = tvb:len()
    pinfo.cols.protocol = "keldra"
    local root = tree:add(keldra, tvb(), "keldra link packet")

    local dir = direction_field()
    local way = "?"
    if dir ~= nil then
        if dir.value == 1 then way = "RX" elseif dir.value == 2 then way = "TX" end
    end
    root:add(f.direction, way):set_generated()

    if size < 9 then
        root:add_proto_expert_info(e_short)
        pinfo.cols.info = way .. " short packet (" .. size .. " bytes)"
        return size
    end

    root:add(f.start, tvb(0, 1))
    local crc = tvb(1, 2):le_uint()
    local length = tvb(3, 2):int()
    local header = root:add(f.crc, tvb(1, 2), crc)
    root:add(f.length, tvb(3, 2))
    root:add(f.tx, tvb(5, 1))
    root:add(f.rx, tvb(6, 1))
    local type = tvb(7, 1):uint()
    root:add(f.type, tvb(7, 1))
    local name = type_names[bit.band(type, 0x0F)] or "?"
    root:add(f.type_name, tvb(7, 1), name)

    -- The link's own check: the frame first (end byte, length field), then the CRC.
    local framed = tvb(0, 1):uint() == 0x5A and tvb(size - 1, 1):uint() == 0x0D and
        length == size - 6 and size <= 1024
    local computed = crc16(tvb, 3, size - 4)
    local status = 0
    if not framed then
        status = 2
        root:add_proto_expert_info(e_bad_length)
    elseif computed ~= crc then
        status = 1
        header:add_proto_expert_info(e_bad_crc)
    end
    root:add(f.crc_status, tvb(1, 2), status):set_generated()
    root:add(f.crc_computed, tvb(1, 2), computed):set_generated()

    local payload_length = size - 9
    if payload_length > 0 then root:add(f.payload, tvb(8, payload_length)) end
    root:add(f.end_byte, tvb(size - 1, 1))

    local info = way .. " " .. name
    if bit.band(type, 0x7F) == 0x25 and payload_length > 0 then
        local reason = tvb(8, 1):uint()
        root:add(f.nak_reason, tvb(8, 1))
        if nak_reasons[reason] then info = info .. " (" .. nak_reasons[reason] .. ")" end
    end
    if bit.band(type, 0x7F) == 0x20 and payload_length >= 2 then
        local token = tvb(8, 2):string()
        root:add(f.token, tvb(8, 2))
        info = way .. " " .. token
        if not is_plain(token) then
            local id_size = 2
            if token == "at" then id_size = 4 elseif token == "At" then id_size = 3 end
            if payload_length >= 2 + id_size then
                local id = tvb(10, id_size):uint()
                root:add(f.stream_id, tvb(10, id_size), id)
                info = info .. " SID " .. id
                local atoms = payload_length - 2 - id_size
                if atoms > 0 then root:add(f.atoms, tvb(10 + id_size, atoms)) end
            end
        end
    end
    info = info .. string.format(" TX=%d RX=%d len=%d CRC=%04x", tvb(5, 1):uint(),
        tvb(6, 1):uint(), length, crc)
    if status == 1 then info = info .. " [bad CRC]" elseif status == 2 then info = info .. " [bad length]" end
    pinfo.cols.info = info
    return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, keldra)
