/*
 * Builds a minidump with raw write calls and static buffers. Room for the header and stream
 * directory is reserved first; then each stream's data is appended and its type, size and offset
 * noted, and the header is patched in at offset 0 once those are known. DumpFile tracks the file
 * offset and the first error, Packer lays out one record at a time in a shared scratch buffer, and
 * MemoryMap tells which addresses may be read. The map must be parsed before it is passed in, and
 * the crashing thread must be entry 0, because the exception record borrows that entry's context.
 */
#include "minidump_writer.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace engine {

namespace {

// Stream types of the format, and the Linux ones readers know.
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kLinuxProcStatus = 0x47670004;
constexpr std::uint32_t kLinuxAuxv = 0x47670008;
constexpr std::uint32_t kLinuxMaps = 0x47670009;

constexpr std::uint32_t kSignature = 0x504D444D; // "MDMP"
constexpr std::uint32_t kVersion = 0xA793;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint16_t kArchAmd64 = 9;
constexpr std::uint32_t kCvSignatureElfBuildId = 0x4270454C; // "BpEL"
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextFull = kContextAmd64 | 0x1 | 0x2 | 0x4 | 0x8; // control, integer, segments, float
constexpr std::size_t kContextSize = 0x4D0;
// Both the `streams` array and the reserved directory have this many slots. writeMinidump can add
// eight streams (system, threads, memory, exception, modules, maps, status, auxv), so a ninth kind
// needs this raised first.
constexpr std::size_t kMaxStreams = 8;
constexpr std::size_t kMaxThreads = 256;
constexpr std::size_t kMaxModules = 512;
constexpr std::uint64_t kStackBytesAbove = 256 * 1024; // of each thread's stack, from its stack pointer up
// The x86-64 System V ABI lets a function use 128 bytes below its stack pointer without moving it,
// so captured stacks start that far down.
constexpr std::uint64_t kRedZone = 128;

// How the format refers to data elsewhere in the file: a byte count and an offset from the start
// of the file, both 32 bits wide.
struct Location {
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
};

struct StreamEntry {
    std::uint32_t type;
    Location where;
};

// Little-endian field packing into a scratch buffer.
class Packer {
public:
    // Clearing the whole buffer here is what lets skipped or unwritten fields read as zero. It
    // also wipes any earlier record in the same buffer, so a record must be appended to the file
    // before the next Packer is made over it.
    Packer(unsigned char* buf, std::size_t cap) : buf_(buf), cap_(cap) { std::memset(buf_, 0, cap_); }
    void u8(std::uint8_t v) { put(&v, 1); }
    void u16(std::uint16_t v)
    {
        unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        put(b, 2);
    }
    void u32(std::uint32_t v)
    {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        put(b, 4);
    }
    void u64(std::uint64_t v)
    {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        put(b, 8);
    }
    void zeros(std::size_t n)
    {
        n = n <= cap_ - len_ ? n : cap_ - len_;
        len_ += n; // already zero
    }
    void bytes(const void* p, std::size_t n) { put(p, n); }
    // Jumps to an absolute offset within the record; the gap jumped over stays zero. Jumping to
    // the end makes size() cover the full record.
    void at(std::size_t offset) { len_ = offset <= cap_ ? offset : cap_; }
    std::size_t size() const { return len_; }
    const unsigned char* data() const { return buf_; }

private:
    // Bytes that do not fit are dropped without notice, so the buffer is never overrun but a
    // record larger than `cap` comes out cut.
    void put(const void* p, std::size_t n)
    {
        if (n > cap_ - len_)
            n = cap_ - len_;
        std::memcpy(buf_ + len_, p, n);
        len_ += n;
    }
    unsigned char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

// Sequential writer over a descriptor that it neither opens nor closes. It counts the offset
// itself from 0, so the descriptor has to be at position 0 when the object is made.
class DumpFile {
public:
    explicit DumpFile(int fd) : fd_(fd) {}

    // Appends bytes and returns where they went.
    Location append(const void* data, std::size_t size)
    {
        // Taken before the write, while offset_ still names the place where these bytes will
        // start.
        Location loc{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(offset_)};
        if (!writeAll(data, size))
            return Location{0, loc.rva};
        return loc;
    }
    // Appends `size` bytes straight from this process's memory; a range the kernel cannot read
    // gives an empty location instead of a fault.
    Location appendMemory(std::uint64_t address, std::size_t size)
    {
        Location loc{0, static_cast<std::uint32_t>(offset_)};
        std::size_t done = 0;
        while (done < size) {
            // The kernel copies from the address itself, so bad memory shows up as a failed or
            // short write and not as a signal. A range readable only in part keeps the bytes
            // before the gap: the next round fails and ends the loop.
            const long n = syscall(SYS_write, fd_, reinterpret_cast<const void*>(address + done), size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Advances by what was really written, so later locations stay right after a cut range.
        // error_ is left alone: an unreadable stack does not fail the dump.
        offset_ += done;
        loc.size = static_cast<std::uint32_t>(done);
        return loc;
    }
    void align(std::size_t to)
    {
        static const unsigned char kZeros[16] = {};
        // The outer modulo turns a full step into none: at offset 30 with `to` 16 the pad is 2, at
        // offset 32 it is 0. `to` may be at most 16, the size of kZeros.
        const std::size_t pad = (to - offset_ % to) % to;
        if (pad)
            writeAll(kZeros, pad);
    }
    void patch(std::uint64_t offset, const void* data, std::size_t size)
    {
        // pwrite leaves the file position where it is, so patching does not disturb appending or
        // offset_.
        const long n = syscall(SYS_pwrite64, fd_, data, size, static_cast<long>(offset));
        if (n != static_cast<long>(size) && !error_)
            error_ = n < 0 ? errno : EIO;
    }
    void reserve(std::size_t size)
    {
        static const unsigned char kZeros[64] = {};
        while (size) {
            const std::size_t n = size < sizeof kZeros ? size : sizeof kZeros;
            writeAll(kZeros, n);
            size -= n;
        }
    }
    std::uint64_t offset() const { return offset_; }
    int error() const { return error_; }

private:
    bool writeAll(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        while (done < size) {
            const long n = syscall(SYS_write, fd_, p + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Only the first failure is kept, since later ones tend to follow from it; a write
                // that returns 0 sets no errno and is recorded as EIO.
                if (!error_)
                    error_ = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        offset_ += size;
        return true;
    }

    int fd_;
    std::uint64_t offset_ = 0;
    int error_ = 0;
};

// A MINIDUMP_STRING: byte length, UTF-16 text, a terminator. UTF-8 input; bad bytes become U+FFFD.
Location appendString(DumpFile& file, const char* text, std::size_t length)
{
    // Static to keep some 8 KiB off the stack of a signal handler. The loop below stops once n
    // reaches 4095, which leaves room for a surrogate pair begun at 4094; longer text is cut.
    static std::uint16_t units[4096 + 2];
    std::size_t n = 0;
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (i < length && n + 2 < sizeof units / sizeof units[0] - 1) {
        std::uint32_t cp = s[i];
        // The lead byte gives the number of bytes that follow: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three. Anything else gets 9, the mark for invalid. For 0xE2, cp
        // >> 4 is 14, so two follow.
        std::size_t extra = cp < 0x80 ? 0 : (cp >> 5) == 6 ? 1 : (cp >> 4) == 14 ? 2 : (cp >> 3) == 30 ? 3 : 9;
        // A sequence that runs past the end of the text is treated like an invalid lead byte.
        // Setting `extra` to 0 then skips just one byte, so decoding picks up again at the next
        // one.
        if (extra == 9 || i + extra >= length + (extra ? 0 : 1)) {
            cp = 0xFFFD;
            extra = 0;
        } else if (extra) {
            // Keeps the payload bits of the lead byte: five, four or three for one, two or three
            // following bytes. For C3 A9 that is 3, and then (3 << 6) | 0x29 gives 0xE9.
            cp &= (0x3Fu >> extra);
            for (std::size_t k = 1; k <= extra; ++k)
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Code points past the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600,
            // whose top bits 0x3D give 0xD83D and low bits 0x200 give 0xDE00.
            cp -= 0x10000;
            units[n++] = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
            units[n++] = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units[n++] = static_cast<std::uint16_t>(cp);
        }
    }
    unsigned char head[4];
    // The length counts bytes and leaves out the terminator: "Linux" gives 10.
    const std::uint32_t bytes = static_cast<std::uint32_t>(n * 2);
    for (int k = 0; k < 4; ++k)
        head[k] = static_cast<unsigned char>(bytes >> (8 * k));
    file.align(4);
    // This is the start of the whole string, which is what the records point to. Its size covers
    // only the length field, so callers use just the rva.
    const Location loc = file.append(head, 4);
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char u[2] = {static_cast<unsigned char>(units[k]), static_cast<unsigned char>(units[k] >> 8)};
        file.append(u, 2);
    }
    const unsigned char term[2] = {0, 0};
    file.append(term, 2);
    return loc;
}

#if defined(__x86_64__)
// The AMD64 CONTEXT record from a signal context.
void packContext(Packer& p, const DumpThreadState& t)
{
    const greg_t* g = t.context.uc_mcontext.gregs;
    // The 0x30 bytes before the flags stay zero.
    p.at(0x30);
    p.u32(kContextFull);
    std::uint32_t mxcsr = 0;
    // MXCSR sits at byte 24 of an FXSAVE area. The record holds it twice: here and inside the full
    // copy at 0x100.
    if (t.hasFpState)
        std::memcpy(&mxcsr, t.fpState + 24, 4);
    p.u32(mxcsr);
    // Linux packs four 16-bit selectors into this one slot, from the low end: cs, gs, fs, ss. The
    // record wants them in another order, with ds and es between, which are written as zero.
    const std::uint64_t csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    p.u16(static_cast<std::uint16_t>(csgsfs & 0xFFFF)); // cs
    p.u16(0);                                           // ds
    p.u16(0);                                           // es
    p.u16(static_cast<std::uint16_t>((csgsfs >> 32) & 0xFFFF)); // fs
    p.u16(static_cast<std::uint16_t>((csgsfs >> 16) & 0xFFFF)); // gs
    p.u16(static_cast<std::uint16_t>((csgsfs >> 48) & 0xFFFF)); // ss
    p.u32(static_cast<std::uint32_t>(g[REG_EFL]));
    // Skips the debug registers at 0x48 to 0x77, which stay zero.
    p.at(0x78);
    // The record's register order, which differs from that of gregs, so entries must not be
    // rearranged. Seventeen registers of 8 bytes from 0x78 end exactly at 0x100, where the
    // floating-point area begins.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (int r : order)
        p.u64(static_cast<std::uint64_t>(g[r]));
    if (t.hasFpState) {
        p.at(0x100);
        p.bytes(t.fpState, 512);
    }
    p.at(kContextSize);
}

std::uint64_t stackPointer(const DumpThreadState& t)
{
    return static_cast<std::uint64_t>(t.context.uc_mcontext.gregs[REG_RSP]);
}
#endif

// The GNU build id of the ELF image loaded at `base`, read from its notes in memory.
__attribute__((no_sanitize("address")))
std::size_t readBuildId(const MemoryMap& map, std::uint64_t base, unsigned char* out, std::size_t cap)
{
    // The image is read straight from memory, so each range is checked against the map before it
    // is dereferenced. Whatever does not look like an ELF image with a build id gives 0.
    if (!map.isReadable(base, sizeof(ElfW(Ehdr))))
        return 0;
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base);
    // The entry size must match too, because ph[] below is indexed with the compiled-in structure
    // size.
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_phentsize != sizeof(ElfW(Phdr)))
        return 0;
    const std::uint64_t phAddr = base + eh->e_phoff;
    if (!map.isReadable(phAddr, std::uint64_t(eh->e_phnum) * sizeof(ElfW(Phdr))))
        return 0;
    const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(phAddr);
    std::uint64_t firstLoad = ~std::uint64_t(0);
    for (int i = 0; i < eh->e_phnum; ++i)
        if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < firstLoad)
            firstLoad = ph[i].p_vaddr;
    if (firstLoad == ~std::uint64_t(0))
        return 0;
    // The distance between addresses in the file and in memory. An image linked at 0 and loaded at
    // 0x7f0000000000 has that as its bias; one linked and loaded at 0x400000 has 0. The lowest
    // segment address is rounded down to a 4 KiB page because mappings start on page boundaries.
    const std::uint64_t bias = base - (firstLoad & ~std::uint64_t(0xFFF));
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        std::uint64_t at = bias + ph[i].p_vaddr;
        const std::uint64_t end = at + ph[i].p_memsz;
        if (!map.isReadable(at, ph[i].p_memsz))
            continue;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(at);
            // Name and descriptor are each padded to 4 bytes. A note with a 4-byte name and a
            // 20-byte id has its descriptor at 12 + 4 = 16 and the next note at 36.
            const std::uint64_t nameSize = (nh->n_namesz + 3u) & ~3u;
            const std::uint64_t descSize = (nh->n_descsz + 3u) & ~3u;
            const std::uint64_t desc = at + sizeof(ElfW(Nhdr)) + nameSize;
            // A descriptor that would run past the segment ends the walk of this segment; a later
            // note segment may still hold the id.
            if (desc + nh->n_descsz > end)
                break;
            if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4
                && std::memcmp(reinterpret_cast<const char*>(at + sizeof(ElfW(Nhdr))), "GNU", 4) == 0) {
                // An id longer than `cap` is cut, and the returned count is the number of bytes
                // copied.
                const std::size_t n = nh->n_descsz < cap ? nh->n_descsz : cap;
                std::memcpy(out, reinterpret_cast<const void*>(desc), n);
                return n;
            }
            at = desc + descSize;
        }
    }
    return 0;
}

// Regions without a path never match, not even each other, so anonymous mappings are not taken for
// one file.
bool samePath(const MappedRegion& a, const MappedRegion& b)
{
    return a.pathLength == b.pathLength && a.pathLength && std::memcmp(a.path, b.path, a.pathLength) == 0;
}

// Moves `p` past the digits and stops at the first other character. Without any digit it returns 0
// and leaves `p` in place.
std::uint64_t parseHex(const char*& p, const char* end)
{
    std::uint64_t v = 0;
    while (p < end) {
        const char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        v = (v << 4) | static_cast<std::uint64_t>(d);
        ++p;
    }
    return v;
}

} // namespace

// Reads lines such as "7f10a000-7f10c000 r-xp 00002000 08:01 1234 /usr/lib/x.so", which gives the
// two bounds, readable and executable set, offset 0x2000 and the path. The map keeps only a
// pointer to `regions`, so that array must outlive it as well as the text. Lines beyond `capacity`
// are left out.
void MemoryMap::parse(const char* text, std::size_t length, MappedRegion* regions, std::size_t capacity)
{
    regions_ = regions;
    count_ = 0;
    const char* p = text;
    const char* end = text + length;
    while (p < end && count_ < capacity) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        MappedRegion r;
        const char* q = p;
        r.start = parseHex(q, lineEnd);
        if (q < lineEnd && *q == '-')
            ++q;
        r.end = parseHex(q, lineEnd);
        while (q < lineEnd && *q == ' ')
            ++q;
        if (lineEnd - q >= 4) {
            r.readable = q[0] == 'r';
            r.executable = q[2] == 'x';
            q += 4;
        }
        while (q < lineEnd && *q == ' ')
            ++q;
        r.offset = parseHex(q, lineEnd);
        // device and inode, then the path
        for (int field = 0; field < 2; ++field) {
            while (q < lineEnd && *q == ' ')
                ++q;
            while (q < lineEnd && *q != ' ')
                ++q;
        }
        while (q < lineEnd && *q == ' ')
            ++q;
        // The path is the rest of the line, so spaces within it are kept. Anonymous mappings have
        // none and keep a null path.
        if (q < lineEnd) {
            r.path = q;
            r.pathLength = static_cast<std::size_t>(lineEnd - q);
        }
        // A line that did not parse to a non-empty range takes up no slot.
        if (r.end > r.start)
            regions_[count_++] = r;
        p = lineEnd + 1;
    }
}

const MappedRegion* MemoryMap::find(std::uint64_t address) const
{
    for (std::size_t i = 0; i < count_; ++i)
        if (address >= regions_[i].start && address < regions_[i].end)
            return &regions_[i];
    return nullptr;
}

bool MemoryMap::isReadable(std::uint64_t address, std::uint64_t length) const
{
    // The sum wrapped around, so no real range is meant; without this test the loop below would
    // not run and the answer would be true.
    if (address + length < address)
        return false;
    std::uint64_t at = address;
    const std::uint64_t end = address + length;
    while (at < end) {
        const MappedRegion* r = find(at);
        if (!r || !r->readable)
            return false;
        // Goes on in the neighbouring region, so a range may span several as long as there is no
        // gap. With 0x1000-0x2000 and 0x2000-0x3000 both readable, 0x1000 bytes from 0x1800 pass.
        // A length of 0 passes without a lookup.
        at = r->end;
    }
    return true;
}

std::uint64_t MemoryMap::moduleBase(std::uint64_t address, const MappedRegion** moduleRegion) const
{
    const MappedRegion* r = find(address);
    // Names such as [stack] or [vdso] are not files and fail the '/' test.
    if (!r || !r->pathLength || r->path[0] != '/')
        return 0;
    std::uint64_t base = ~std::uint64_t(0);
    const MappedRegion* first = nullptr;
    for (std::size_t i = 0; i < count_; ++i) {
        // Only a mapping of the file's very beginning, at or below `address`, can be the base. If
        // there is none the result is 0 and `moduleRegion` is not touched.
        if (samePath(regions_[i], *r) && regions_[i].offset == 0 && regions_[i].start <= address
            && regions_[i].start < base) {
            base = regions_[i].start;
            first = &regions_[i];
        }
    }
    if (!first)
        return 0;
    if (moduleRegion)
        *moduleRegion = first;
    return base;
}

int writeMinidump(int fd, const MinidumpInput& in)
{
#if !defined(__x86_64__)
    (void)fd;
    (void)in;
    return ENOSYS;
#else
    // Static so that a small signal stack is enough. All calls share these buffers, so two dumps
    // must not be written at the same time.
    static unsigned char scratch[kContextSize + 64];
    static StreamEntry streams[kMaxStreams];
    static Location contexts[kMaxThreads];
    static Location stacks[kMaxThreads];
    static std::uint64_t stackStarts[kMaxThreads];
    std::size_t streamCount = 0;
    DumpFile file(fd);
    const std::size_t threadCount = in.threadCount < kMaxThreads ? in.threadCount : kMaxThreads;

    // Header and directory first, filled in at the end.
    file.reserve(32 + 12 * kMaxStreams);

    // System information.
    {
        const char kOs[] = "Linux";
        // The string goes out before the record because the record holds its offset.
        const Location csd = appendString(file, kOs, sizeof kOs - 1);
        Packer p(scratch, 56);
        p.u16(kArchAmd64);
        p.u16(6);
        p.u16(0);
        // The field is one byte wide; a count of 0 or of 255 and more is written as 1.
        p.u8(static_cast<std::uint8_t>(in.cpuCount > 0 && in.cpuCount < 255 ? in.cpuCount : 1));
        p.u8(1);
        p.u32(0);
        p.u32(0);
        p.u32(0);
        p.u32(kPlatformLinux);
        p.u32(csd.rva);
        p.at(56);
        file.align(4);
        streams[streamCount++] = {kSystemInfoStream, file.append(p.data(), 56)};
    }

    // Thread contexts and stacks.
    for (std::size_t i = 0; i < threadCount; ++i) {
        Packer p(scratch, kContextSize);
        packContext(p, in.threads[i]);
        file.align(16);
        contexts[i] = file.append(p.data(), kContextSize);

        const std::uint64_t sp = stackPointer(in.threads[i]);
        // Example: sp 0x7ffc1040 in a region 0x7ffc1000-0x7ffd0000. Less the red zone it is
        // 0x7ffc0fc0, below the region, so `start` becomes 0x7ffc1000. The 0xF000 bytes up to the
        // region's end are under the 256 KiB limit, so all are taken.
        std::uint64_t start = sp > kRedZone ? sp - kRedZone : 0;
        const MappedRegion* r = in.map ? in.map->find(sp) : nullptr;
        // Stays 0 when the stack pointer lies in no readable region, which makes the stack empty
        // below while the thread keeps its registers.
        std::uint64_t stop = 0;
        if (r && r->readable) {
            if (start < r->start)
                start = r->start;
            stop = r->end - start > kStackBytesAbove ? start + kStackBytesAbove : r->end;
        }
        stackStarts[i] = start;
        file.align(16);
        stacks[i] = stop > start ? file.appendMemory(start, static_cast<std::size_t>(stop - start))
                                 : Location{0, static_cast<std::uint32_t>(file.offset())};
    }
    {
        file.align(4);
        // The list begins at its count, so the offset is taken after aligning. Its size follows
        // from how far the file moved: 4 + 48 per thread, or 148 for three threads.
        const std::uint64_t at = file.offset();
        Packer p(scratch, 4);
        p.u32(static_cast<std::uint32_t>(threadCount));
        file.append(p.data(), 4);
        for (std::size_t i = 0; i < threadCount; ++i) {
            Packer t(scratch, 48);
            t.u32(static_cast<std::uint32_t>(in.threads[i].tid));
            t.u32(0);
            t.u32(0);
            t.u32(0);
            t.u64(0);
            t.u64(stackStarts[i]);
            // The number of bytes that reached the file, which can be less than was asked for.
            t.u32(stacks[i].size);
            t.u32(stacks[i].rva);
            t.u32(contexts[i].size);
            t.u32(contexts[i].rva);
            file.append(t.data(), 48);
        }
        streams[streamCount++] = {kThreadListStream,
                                  {static_cast<std::uint32_t>(file.offset() - at), static_cast<std::uint32_t>(at)}};
    }
    {
        // The memory list points at the stack bytes already written for the threads; nothing is
        // copied twice. No alignment is needed, as the thread list began on a multiple of 4 and
        // its length is one too.
        const std::uint64_t at = file.offset();
        Packer p(scratch, 4);
        p.u32(static_cast<std::uint32_t>(threadCount));
        file.append(p.data(), 4);
        for (std::size_t i = 0; i < threadCount; ++i) {
            Packer m(scratch, 16);
            m.u64(stackStarts[i]);
            m.u32(stacks[i].size);
            m.u32(stacks[i].rva);
            file.append(m.data(), 16);
        }
        streams[streamCount++] = {kMemoryListStream,
                                  {static_cast<std::uint32_t>(file.offset() - at), static_cast<std::uint32_t>(at)}};
    }

    // The exception, with the faulting thread's context. The record follows the Linux
    // convention of dump readers: the signal number as the code, its si_code as the flags.
    if (in.exception && threadCount) {
        Packer p(scratch, 168);
        p.u32(static_cast<std::uint32_t>(in.exception->tid));
        p.u32(0);
        p.u32(static_cast<std::uint32_t>(in.exception->signal));
        p.u32(static_cast<std::uint32_t>(in.exception->signalCode));
        p.u64(0);
        p.u64(in.exception->faultAddress);
        p.u32(0);
        p.u32(0);
        // The fifteen parameter slots of the record; the zero parameter count before them marks
        // them as unused.
        p.zeros(15 * 8);
        // Entry 0 is the crashing thread, so its context serves here too.
        p.u32(contexts[0].size);
        p.u32(contexts[0].rva);
        file.align(4);
        streams[streamCount++] = {kExceptionStream, file.append(p.data(), 168)};
    }

    // Modules: every file mapped from offset 0, with its extent and build id.
    if (in.map) {
        static std::uint64_t bases[kMaxModules];
        static std::uint64_t sizes[kMaxModules];
        static Location names[kMaxModules];
        static Location cvs[kMaxModules];
        static const MappedRegion* firsts[kMaxModules];
        std::size_t modules = 0;
        const MemoryMap& map = *in.map;
        for (std::size_t i = 0; i < map.count() && modules < kMaxModules; ++i) {
            const MappedRegion& r = map.at(i);
            if (r.offset != 0 || !r.pathLength || r.path[0] != '/')
                continue;
            bool seen = false;
            for (std::size_t m = 0; m < modules && !seen; ++m)
                seen = samePath(*firsts[m], r);
            if (seen)
                continue;
            // A file is usually mapped in several pieces; the extent runs from this first one to
            // the highest end of any later region with the same path.
            std::uint64_t end = r.end;
            for (std::size_t j = i + 1; j < map.count(); ++j)
                if (samePath(map.at(j), r) && map.at(j).end > end)
                    end = map.at(j).end;
            // Files mapped only as data are not modules and are passed over.
            bool hasCode = false;
            for (std::size_t j = i; j < map.count() && !hasCode; ++j)
                hasCode = samePath(map.at(j), r) && map.at(j).executable;
            if (!hasCode)
                continue;
            firsts[modules] = &r;
            bases[modules] = r.start;
            sizes[modules] = end - r.start;
            // Names and build ids go into the file during this pass, so that the module list
            // afterwards is one unbroken block of fixed 108-byte entries.
            names[modules] = appendString(file, r.path, r.pathLength);
            unsigned char cv[4 + 64];
            const std::size_t idLen = readBuildId(map, r.start, cv + 4, 64);
            if (idLen) {
                for (int k = 0; k < 4; ++k)
                    cv[k] = static_cast<unsigned char>(kCvSignatureElfBuildId >> (8 * k));
                file.align(4);
                // The signature and the id directly after it: 24 bytes for a 20-byte id.
                cvs[modules] = file.append(cv, 4 + idLen);
            } else {
                cvs[modules] = Location{};
            }
            ++modules;
        }
        file.align(4);
        const std::uint64_t at = file.offset();
        Packer p(scratch, 4);
        p.u32(static_cast<std::uint32_t>(modules));
        file.append(p.data(), 4);
        for (std::size_t m = 0; m < modules; ++m) {
            Packer e(scratch, 108);
            e.u64(bases[m]);
            e.u32(static_cast<std::uint32_t>(sizes[m]));
            e.u32(0);
            e.u32(0);
            e.u32(names[m].rva);
            e.u32(0xFEEF04BD); // fixed file info signature; the rest zero
            e.zeros(48);
            e.u32(cvs[m].size);
            e.u32(cvs[m].rva);
            e.zeros(8 + 16);
            file.append(e.data(), 108);
        }
        streams[streamCount++] = {kModuleListStream,
                                  {static_cast<std::uint32_t>(file.offset() - at), static_cast<std::uint32_t>(at)}};
    }

    // A text that was not supplied gets no directory entry, rather than an empty one.
    if (in.mapsText && in.mapsLength)
        streams[streamCount++] = {kLinuxMaps, file.append(in.mapsText, in.mapsLength)};
    if (in.statusText && in.statusLength)
        streams[streamCount++] = {kLinuxProcStatus, file.append(in.statusText, in.statusLength)};
    if (in.auxv && in.auxvLength) {
        file.align(8);
        streams[streamCount++] = {kLinuxAuxv, file.append(in.auxv, in.auxvLength)};
    }

    // Header and directory.
    {
        // Must be the same size as the block reserved at the start, 128 bytes, or it would
        // overwrite the first stream's data. Unused directory slots stay zero and lie beyond the
        // stream count.
        Packer p(scratch, 32 + 12 * kMaxStreams);
        p.u32(kSignature);
        p.u32(kVersion);
        p.u32(static_cast<std::uint32_t>(streamCount));
        p.u32(32);
        p.u32(0);
        p.u32(in.timeStamp);
        p.u64(0);
        for (std::size_t s = 0; s < streamCount; ++s) {
            p.u32(streams[s].type);
            p.u32(streams[s].where.size);
            p.u32(streams[s].where.rva);
        }
        p.at(32 + 12 * kMaxStreams);
        file.patch(0, p.data(), p.size());
    }
    return file.error();
#endif
}

} // namespace engine
