// The input of a dump tool, read twice through one buffer of bounded size.
#include "tools/dumpcommon/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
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
    if (copy_ >= 0) close(copy_);
    fd_ = copy_ = -1;
    ownFd_ = false;
}

// A file in TMPDIR that no folder names: nothing of it outlives the program.
static int UnnamedFile(void) {
    const char* tmp = getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Only the errors of a system without O_TMPFILE lead on to the named file; after others, such
    // as a missing folder, errno is left for the caller's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = folder + "/dumpinput.XXXXXX"; // a file system without O_TMPFILE
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) unlink(path.data());
    return fd;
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
    struct stat st;
    start_ = -1;
    // A regular file is read again by seeking back to where it stood, which need not be 0 for
    // redirected standard input. A pipe leaves start_ at -1, and Fill then copies what it reads.
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) start_ = lseek(fd_, 0, SEEK_CUR);
    if (start_ < 0) {
        copy_ = UnnamedFile();
        if (copy_ < 0) {
            fault = {1, "cannot keep a copy of " + name_ + " in TMPDIR: " + ToolReason(errno)};
            return 0;
        }
    }
    StartReading(false);
    return 1;
}

// `other` must be on a regular file, or on its copy after Rewind: with start_ at -1 the seek
// fails.
int DumpInput::OpenAgain(const DumpInput& other, DumpFault& fault) {
    Close();
    name_ = other.name_;
    // A new opening of the very file, with a position of its own.
    fd_ = open(("/proc/self/fd/" + std::to_string(other.fd_)).c_str(), O_RDONLY | O_CLOEXEC);
    ownFd_ = fd_ >= 0;
    start_ = other.start_;
    if (fd_ < 0 || lseek(fd_, start_, SEEK_SET) < 0) {
        fault = {1, "cannot read " + name_ + ": " + ToolReason(errno)};
        return 0;
    }
    StartReading(false);
    return 1;
}

int DumpInput::Rewind(DumpFault& fault) {
    // The copy takes the input's place. With copy_ cleared, Fill no longer writes to the file that
    // it now reads.
    if (copy_ >= 0) {
        if (ownFd_) close(fd_);
        fd_ = copy_;
        ownFd_ = true;
        copy_ = -1;
        start_ = 0;
    }
    if (lseek(fd_, start_, SEEK_SET) < 0) {
        fault = {1, "cannot read " + name_ + " again: " + ToolReason(errno)};
        return 0;
    }
    StartReading(true);
    return 1;
}

void DumpInput::StartReading(bool again) {
    // A second reading may take exactly what the first one took.
    checked_ = again ? taken_ : 0;
    rereading_ = again;
    taken_ = 0;
    ended_ = false;
    begin_ = end_ = scanned_ = 0;
    line_ = 0;
}

// Result 1 covers the end of the input too, which shows only in ended_. The unread bytes may move,
// so a line given out earlier is no longer valid.
int DumpInput::Fill(DumpFault& fault) {
    if (begin_ > 0 && buffer_.size() - end_ < ReadChunk) {
        memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t want = buffer_.size() - end_;
    // What was added to the file since the first reading is left out: with 100 bytes checked and
    // 150 there now, the reading ends at 100.
    if (rereading_ && checked_ - taken_ < want) want = (size_t)(checked_ - taken_);
    if (want == 0) {
        ended_ = true;
        return 1;
    }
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
    if (copy_ >= 0 && !ToolWriteAll(copy_, buffer_.data() + end_, (size_t)n)) {
        fault = {1, "cannot keep a copy of " + name_ + " in TMPDIR: " + ToolReason(errno)};
        return 0;
    }
    end_ += (size_t)n;
    taken_ += (uint64_t)n;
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
        // For '0' to '9', the byte '5' (0x35) gives the sums 0x85 and 0x7B: only the first has its
        // high bit set, so it is within. ':' (0x3A) gives 0x8A and 0x80, and is not.
        return (v + (0x80 - low) * ones) & ~(v + (0x7F - high) * ones) & highs;
    };
    uint64_t digits = within(x, '0', '9');
    uint64_t letters = within(x & ~(0x20 * ones), 'A', 'F'); // either case
    if ((digits | letters) != highs) return false;
    // Bit 6 is set in the letters only: 'a' (0x61) gives 1 + 9 = 10, '7' (0x37) stays 7.
    uint64_t nibbles = (x & 0x0F * ones) + ((x >> 6) & ones) * 9;
    // A pair's first character is the low byte of its 16-bit lane: "4F" has the nibbles 4 and 15,
    // which join as 0x40 | 0x0F = 0x4F.
    uint64_t lanes =
        ((nibbles & 0x00FF00FF00FF00FFull) << 4) | ((nibbles >> 8) & 0x00FF00FF00FF00FFull);
    for (int i = 0; i < 4; i++)
        out[i] = (BYTE)(lanes >> (16 * i));
    return true;
}

// Appends to `out`, which gets its old length back on an error. Blanks may stand between pairs but
// not inside one: "4F 0a" gives two bytes, "4 F" is refused.
int DumpParseHex(const char* text, size_t size, std::vector<BYTE>& out, std::string& error) {
    const BYTE* p = (const BYTE*)text;
    const BYTE* end = p + size;
    // Room for every pair there could be, cut back to what was found.
    size_t at = out.size();
    out.resize(at + size / 2);
    BYTE* into = out.data() + at;
    while (p < end) {
        // A shortcut for unbroken digits; a blank or a wrong character among the eight leaves them
        // to the steps below, which also find the error.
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
            // After a lone last digit `bad` is `end`, which must not be read; the message is then
            // the one about pairs.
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
