/*
 * Reads and writes files by POSIX descriptors so that a target is replaced in one step and only
 * regular files are read. Writing goes through a temporary file and a rename. Both readers open
 * through openRegularFile, and readFileWhole adds a size limit on top of readFilePrefix.
 */
#include "safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corva {

bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Judged by the end state, so a folder that already existed or was made meanwhile by another
    // process counts as success.
    return std::filesystem::is_directory(path, ec);
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool writeFileWhole(const std::string& path, std::string_view bytes)
{
    const std::filesystem::path target(path);
    if (target.has_parent_path() && !makeFolders(target.parent_path().string()))
        return false;
    // The process id in the name lets a later run tell the leftover of a killed writer.
    std::string temp = path + ".tmp" + std::to_string(static_cast<long>(::getpid())) + ".XXXXXX";
    // mkstemp writes the chosen name into temp, which the rename and unlink below rely on.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero also ends the loop, which could otherwise spin without progress.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner alone, so the mode is widened. The flush comes before
    // the rename so that the target name does not point at unwritten data after a crash.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

// The caller owns the descriptor and must close it.
int openRegularFile(const std::string& path)
{
    // Opened without blocking: a FIFO would otherwise wait here for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answer holds for the very file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool readFilePrefix(const std::string& path, std::string& out, std::size_t maxBytes)
{
    out.clear();
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    char chunk[65536];
    bool ok = true;
    while (out.size() < maxBytes) {
        const std::size_t want = std::min(sizeof chunk, maxBytes - out.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
            continue;
        // The result turns false, but out keeps the bytes read so far.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool readFileWhole(const std::string& path, std::string& out, std::size_t maxBytes)
{
    out.clear();
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool fits = ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= maxBytes;
    ::close(fd);
    if (!fits)
        return false;
    // One byte beyond the limit tells a file that grew since it was measured.
    if (!readFilePrefix(path, out, maxBytes == static_cast<std::size_t>(-1) ? maxBytes : maxBytes + 1))
        return false;
    // With a limit of 10, up to 11 bytes are read; 11 means the file is too large.
    return out.size() <= maxBytes;
}

} // namespace corva
