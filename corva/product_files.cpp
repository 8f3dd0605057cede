/*
 * Puts product files and folders in place so that a failed or stopped write leaves the earlier
 * result standing, and supplies the byte, number and progress helpers the writers use. AtomicFile
 * and StagedFolder follow the same path: build under a temporary sibling name, then rename on
 * commit, with the destructor clearing up whatever was not committed. Errors travel as a false
 * return plus an optional text through setError. WorkTicker remembers a stop request, and
 * commitStagedProduct joins it to the folder swap.
 */
#include "product_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corva {

AtomicFile::~AtomicFile() { discard(); }

// Shared by the destructor, a repeated open and a failed commit. An empty tempPath_ means there is
// no temporary file to remove, so it can run repeatedly.
void AtomicFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::error_code ec;
        fs::remove(tempPath_, ec);
        tempPath_.clear();
    }
}

bool AtomicFile::open(const fs::path& path, std::string* error)
{
    discard();
    failed_ = false;
    finalPath_ = path;
    std::error_code ec;
    // An error here is not checked, because a missing folder makes the fopen below fail and be
    // reported there.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    // The process id keeps two writers of the same product from sharing a temporary file.
    tempPath_ = path;
    tempPath_ += ".tmp" + std::to_string(static_cast<long>(::getpid()));
    file_ = std::fopen(tempPath_.c_str(), "wb");
    if (!file_) {
        setError(error, "cannot create " + tempPath_.string() + ": " + std::strerror(errno));
        // Nothing was created, so discard must have no path to remove.
        tempPath_.clear();
        return false;
    }
    return true;
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    // One failed write makes all later ones fail too and is held until commit, so callers may
    // ignore the result of single writes.
    if (!file_ || failed_)
        return false;
    if (size && std::fwrite(data, 1, size, file_) != size)
        failed_ = true;
    return !failed_;
}

bool AtomicFile::commit(std::string* error)
{
    if (!file_) {
        setError(error, "nothing to commit for " + finalPath_.string());
        return false;
    }
    // The data is forced to disk before the rename, so the final name does not come to point at
    // contents still waiting to be written.
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    // fclose releases the stream even when it fails, so discard must not close it again.
    file_ = nullptr;
    if (failed_ || !flushed || !closed) {
        setError(error, "cannot write " + finalPath_.string() + ": " + std::strerror(errno ? errno : EIO));
        discard();
        return false;
    }
    std::error_code ec;
    fs::rename(tempPath_, finalPath_, ec);
    if (ec) {
        setError(error, "cannot replace " + finalPath_.string() + ": " + ec.message());
        discard();
        return false;
    }
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to do.
    tempPath_.clear();
    return true;
}

namespace {

// "<name>.tmp<pid>" of AtomicFile, "<name>.tmp<pid>.XXXXXX" of writeFileWhole: the writer's
// process id, or 0 when the name is no temporary file of ours.
long temporaryWriterPid(const std::string& name)
{
    // "map.png.tmp4321" and "map.png.tmp4321.aB3xYz" both give 4321, the second because a dot and
    // six characters remain after the digits. "map.png.tmp4321x" gives 0.
    const std::size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0)
        return 0;
    const char* first = name.data() + at + 4;
    const char* last = name.data() + name.size();
    long pid = 0;
    const auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end == first || pid <= 0)
        return 0;
    if (end == last || (last - end == 7 && *end == '.'))
        return pid;
    return 0;
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does but
// belongs to another user. The pid must be positive, since kill treats zero and negative values as
// process groups.
bool processIsAlive(long pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

void removeLeftoverTemporaries(const fs::path& folder, bool recursive)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    auto consider = [](const fs::directory_entry& entry) {
        std::error_code e;
        if (!entry.is_regular_file(e))
            return;
        const long pid = temporaryWriterPid(entry.path().filename().string());
        // A writer that is still running owns its file.
        if (pid != 0 && !processIsAlive(pid))
            fs::remove(entry.path(), e);
    };
    // Iteration errors end the sweep quietly, leaving the remaining files for a later call.
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            consider(*it);
    } else {
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            consider(*it);
    }
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, std::string* error)
{
    AtomicFile file;
    if (!file.open(path, error))
        return false;
    file.write(bytes);
    return file.commit(error);
}

StagedFolder::StagedFolder(fs::path finalFolder) : final_(std::move(finalFolder))
{
    staging_ = final_;
    staging_ += ".partial";
}

StagedFolder::~StagedFolder()
{
    // Only a staging folder this object created itself is removed.
    if (created_ && !committed_) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
    }
}

bool StagedFolder::create(std::string* error)
{
    std::error_code ec;
    fs::remove_all(staging_, ec); // a leftover of an interrupted run
    fs::create_directories(staging_, ec);
    if (ec || !fs::is_directory(staging_)) {
        setError(error, "cannot create " + staging_.string() + ": " + ec.message());
        return false;
    }
    created_ = true;
    return true;
}

// Needs a successful create and works once; otherwise it returns false without setting an error
// text.
bool StagedFolder::commit(std::string* error)
{
    if (!created_ || committed_)
        return false;
    std::error_code ec;
    fs::path old = final_;
    old += ".old";
    fs::remove_all(old, ec);
    const bool hadEarlier = fs::exists(final_, ec);
    // A directory cannot be renamed over one that has contents, so the earlier product moves aside
    // first. For a moment between the two renames no folder has the final name.
    if (hadEarlier) {
        fs::rename(final_, old, ec);
        if (ec) {
            setError(error, "cannot move aside " + final_.string() + ": " + ec.message());
            return false;
        }
    }
    fs::rename(staging_, final_, ec);
    if (ec) {
        setError(error, "cannot put " + final_.string() + " in place: " + ec.message());
        // The earlier product goes back to its name; the staging folder is left to the destructor.
        if (hadEarlier) {
            std::error_code back;
            fs::rename(old, final_, back);
        }
        return false;
    }
    committed_ = true;
    fs::remove_all(old, ec);
    return true;
}

void ByteBuffer::u16(uint16_t v)
{
    u8(v & 0xff);
    u8(v >> 8);
}

// Shifting fixes the byte order whatever the host uses: 0x01020304 is appended as 04 03 02 01.
void ByteBuffer::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        u8((v >> (8 * i)) & 0xff);
}

void ByteBuffer::u64(uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        u8((v >> (8 * i)) & 0xff);
}

void ByteBuffer::f32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void ByteBuffer::f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

// With width 4, "abcdef" becomes "abcd" without a terminator and "ab" gets two NULs.
void ByteBuffer::fixedText(std::string_view text, std::size_t width)
{
    const std::size_t n = std::min(text.size(), width);
    bytes_.append(text.substr(0, n));
    bytes_.append(width - n, '\0');
}

// Adds nothing when the size is already a multiple; alignment must not be zero.
void ByteBuffer::padTo(std::size_t alignment, char fill)
{
    while (bytes_.size() % alignment)
        bytes_.push_back(fill);
}

// Overwrites bytes already appended, so offset + 4 must not exceed the current size.
void ByteBuffer::putU32At(std::size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// After a stop the answer stays false and neither callback is called again from here. Both
// callbacks are optional.
bool WorkTicker::tick(double fraction)
{
    if (stopped_)
        return false;
    if (callbacks_.stopRequested && callbacks_.stopRequested()) {
        stopped_ = true;
        return false;
    }
    if (callbacks_.progress)
        callbacks_.progress(std::clamp(fraction, 0.0, 1.0));
    return true;
}

void WorkTicker::finish()
{
    if (callbacks_.progress)
        callbacks_.progress(1.0);
}

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string formatNumber(double value)
{
    if (value == 0)
        return "0"; // also for -0
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value, so
    // 0.1 stays "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

bool commitStagedProduct(StagedFolder& folder, WorkTicker& ticker, std::string* error)
{
    // Last point at which a stop counts: once the swap has succeeded, only the end is reported.
    if (!ticker.tick(0.95)) {
        setError(error, "stopped");
        return false;
    }
    if (!folder.commit(error))
        return false;
    ticker.finish();
    return true;
}

} // namespace corva
