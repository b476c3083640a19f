// The input of a dump tool, read through one buffer of bounded size.
#include "tools/dumpcommon/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstring>

#include "tools/toolio/toolio.h"

// Bytes taken from the file at a time.
static const size_t ReadChunk = 256 * 1024;

// Holds an unfinished line of the greatest length and a whole chunk besides, so that NextLine
// never finds the buffer full and takes that for the end.
DumpInput::DumpInput() : buffer_(DUMP_LINE_LIMIT + ReadChunk + 1) {}

DumpInput::~DumpInput() {
    Close();
}

void DumpInput::Close() {
    if (ownFd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    ownFd_ = false;
}

int DumpInput::Open(const char* file, DumpFault& fault) {
    Close();
    bool standardInput = file == nullptr || strcmp(file, "-") == 0;
    name_ = standardInput ? "standard input" : file;
    fd_ = standardInput ? 0 : open(file, O_RDONLY | O_CLOEXEC);
    ownFd_ = !standardInput;
    if (fd_ < 0) {
        fault = {1, "cannot open " + name_ + ": " + ToolReason(errno)};
        ownFd_ = false;
        return 0;
    }
    ended_ = false;
    begin_ = end_ = scanned_ = 0;
    line_ = 0;
    return 1;
}

int DumpInput::Fill(DumpFault& fault) {
    if (begin_ > 0 && buffer_.size() - end_ < ReadChunk) {
        memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t want = buffer_.size() - end_;
    ssize_t n;
    do {
        n = read(fd_, buffer_.data() + end_, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fault = {1, "cannot read " + name_ + ": " + ToolReason(errno)};
        return 0;
    }
    if (n == 0) {
        ended_ = true;
        return 1;
    }
    end_ += (size_t)n;
    return 1;
}

// `text` points into the buffer, has no zero at its end and holds until the next call that fills
// the buffer. Result 0 is the end of the input; a last line without LF still counts if it has any
// bytes.
int DumpInput::NextLine(const char*& text, size_t& size, DumpFault& fault) {
    for (;;) {
        char* from = buffer_.data() + begin_;
        // scanned_ counts from begin_, so it stays right when Fill moves the bytes, and a line
        // that comes in pieces is not searched from its start each time.
        char* lf = (char*)memchr(from + scanned_, '\n', end_ - begin_ - scanned_);
        size_t length = lf != nullptr ? (size_t)(lf - from) : end_ - begin_;
        // Tested before more is read, so that a line without an end stops here. A CR counts
        // towards the limit.
        if (length > DUMP_LINE_LIMIT) {
            line_++;
            Malformed("a line of more than " + std::to_string(DUMP_LINE_LIMIT) + " bytes", fault);
            return -1;
        }
        if (lf != nullptr || (ended_ && length > 0)) {
            begin_ += length + (lf != nullptr ? 1 : 0);
            scanned_ = 0;
            if (length > 0 && from[length - 1] == '\r') length--;
            text = from;
            size = length;
            line_++;
            return 1;
        }
        if (ended_) return 0;
        scanned_ = length;
        if (!Fill(fault)) return -1;
    }
}

// Result 1 with `got` below `want` means that the input has ended. line_ does not count what is
// taken here.
int DumpInput::Read(void* out, size_t want, size_t& got, DumpFault& fault) {
    got = 0;
    while (got < want) {
        if (begin_ == end_) {
            if (ended_) break;
            if (!Fill(fault)) return 0;
            continue;
        }
        size_t n = end_ - begin_ < want - got ? end_ - begin_ : want - got;
        memcpy((char*)out + got, buffer_.data() + begin_, n);
        begin_ += n;
        got += n;
    }
    scanned_ = 0;
    return 1;
}

// begin_ stays, so Read or NextLine gives the same bytes again. `want` must fit in the buffer,
// since Fill takes a lack of room for the end.
int DumpInput::Peek(void* out, size_t want, size_t& got, DumpFault& fault) {
    while (end_ - begin_ < want && !ended_)
        if (!Fill(fault)) return 0;
    got = end_ - begin_ < want ? end_ - begin_ : want;
    memcpy(out, buffer_.data() + begin_, got);
    return 1;
}

void DumpInput::Malformed(const std::string& message, DumpFault& fault) const {
    fault = {2, name_ + ":" + std::to_string(line_) + ": " + message};
}

// Byte classes for the hex parser: 0 to 15 a digit's value, then blanks, then anything else.
static const BYTE HEX_BLANK = 16;
static const BYTE HEX_OTHER = 17;

struct HexClasses {
    BYTE of[256];
    HexClasses() {
        for (int c = 0; c < 256; c++) {
            if (c >= '0' && c <= '9')
                of[c] = (BYTE)(c - '0');
            else if (c >= 'a' && c <= 'f')
                of[c] = (BYTE)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                of[c] = (BYTE)(c - 'A' + 10);
            else if (c == ' ' || c == '\t' || c == '\r')
                of[c] = HEX_BLANK;
            else
                of[c] = HEX_OTHER;
        }
    }
};
static const HexClasses Hex;

// Eight characters that are all hexadecimal digits, as the four bytes they spell; false for
// anything else. Every byte of the word is worked on at once; bytes are taken in memory order.
static bool HexWord(const BYTE* text, BYTE* out) {
    if constexpr (std::endian::native != std::endian::little) return false;
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t highs = 0x8080808080808080ull;
    uint64_t x;
    memcpy(&x, text, 8);
    if (x & highs) return false;
    // High bit of each byte: x >= low and x <= high (no carry crosses a byte below 0x80).
    auto within = [&](uint64_t v, unsigned low, unsigned high) {
        return (v + (0x80 - low) * ones) & ~(v + (0x7F - high) * ones) & highs;
    };
    uint64_t digits = within(x, '0', '9');
    uint64_t letters = within(x & ~(0x20 * ones), 'A', 'F'); // either case
    if ((digits | letters) != highs) return false;
    uint64_t nibbles = (x & 0x0F * ones) + ((x >> 6) & ones) * 9;
    uint64_t lanes =
        ((nibbles & 0x00FF00FF00FF00FFull) << 4) | ((nibbles >> 8) & 0x00FF00FF00FF00FFull);
    for (int i = 0; i < 4; i++)
        out[i] = (BYTE)(lanes >> (16 * i));
    return true;
}

#if defined(__SSE2__)
// Sixteen characters that are all hexadecimal digits, as the eight bytes they spell; false for
// anything else.
static bool HexWord16(const BYTE* text, BYTE* out) {
    __m128i x = _mm_loadu_si128((const __m128i*)text);
    __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    // Unsigned "below 10": the digits; the letters of either case by the same test.
    __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, digit),
                     _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds the high digit in its low byte and the low digit in its high one.
    __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    __m128i low = _mm_srli_epi16(nibbles, 8);
    __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
    _mm_storel_epi64((__m128i*)out, bytes);
    return true;
}
#endif

int DumpParseHex(const char* text, size_t size, std::vector<BYTE>& out, std::string& error) {
    const BYTE* p = (const BYTE*)text;
    const BYTE* end = p + size;
    // Room for every pair there could be, cut back to what was found.
    size_t at = out.size();
    out.resize(at + size / 2);
    BYTE* into = out.data() + at;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16 && HexWord16(p, into)) {
            p += 16;
            into += 8;
            continue;
        }
#endif
        if (end - p >= 8 && HexWord(p, into)) {
            p += 8;
            into += 4;
            continue;
        }
        BYTE high = Hex.of[p[0]];
        if (high == HEX_BLANK) {
            p++;
            continue;
        }
        BYTE low = p + 1 < end ? Hex.of[p[1]] : HEX_OTHER;
        if (high > 15 || low > 15) {
            const BYTE* bad = high > 15 ? p : p + 1;
            if (bad < end && Hex.of[*bad] != HEX_BLANK)
                error = std::string("'") + (char)*bad + "' is not a hexadecimal digit";
            else
                error = "hexadecimal digits must come in pairs";
            out.resize(at);
            return 0;
        }
        *into++ = (BYTE)(high << 4 | low);
        p += 2;
    }
    out.resize((size_t)(into - out.data()));
    return 1;
}

// Narrows the view without changing the text. The comment is cut first so that the blanks before
// it go too: " 4F # x" becomes "4F", and a line with only a comment gets size 0.
void DumpStripLine(const char*& text, size_t& size) {
    const char* comment = (const char*)memchr(text, '#', size);
    if (comment != nullptr) size = (size_t)(comment - text);
    while (size > 0 && Hex.of[(BYTE)text[0]] == HEX_BLANK) {
        text++;
        size--;
    }
    while (size > 0 && Hex.of[(BYTE)text[size - 1]] == HEX_BLANK)
        size--;
}
