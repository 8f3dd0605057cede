#pragma once
// Plumbing shared by the ground product writers: files written whole or not at all, product
// folders swapped in whole, little-endian byte buffers and the progress/stop ticker.

#include "ground_products.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

// A file written under a temporary name beside its final path and renamed over it by
// commit(); destroyed without a commit, the temporary file is removed and the final path is
// untouched.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open(const std::filesystem::path& path, std::string* error);
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    bool commit(std::string* error);

private:
    void discard();

    std::filesystem::path finalPath_;
    std::filesystem::path tempPath_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// Removes the temporary files that writers of a process that no longer runs left in `folder`
// (an engine killed mid-write); files of a live writer stay.
void removeLeftoverTemporaries(const std::filesystem::path& folder, bool recursive);

// A product's folder built under "<folder>.partial" and put in place by commit(), which moves
// an earlier product aside first and removes it afterwards. Without a commit the staging
// folder is removed and the earlier product stays.
class StagedFolder {
public:
    explicit StagedFolder(std::filesystem::path finalFolder);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    bool create(std::string* error);
    const std::filesystem::path& path() const { return staging_; }
    bool commit(std::string* error);

private:
    std::filesystem::path final_;
    std::filesystem::path staging_;
    bool created_ = false;
    bool committed_ = false;
};

// Little-endian bytes, appended.
class ByteBuffer {
public:
    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v);
    void f64(double v);
    void bytes(std::string_view b) { bytes_.append(b); }
    // Text in a fixed-width field, cut or NUL-padded.
    void fixedText(std::string_view text, std::size_t width);
    void padTo(std::size_t alignment, char fill);
    void putU32At(std::size_t offset, uint32_t v);
    std::size_t size() const { return bytes_.size(); }
    const std::string& str() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reports progress and answers whether to go on; one per product write.
class WorkTicker {
public:
    explicit WorkTicker(const ProductCallbacks& callbacks) : callbacks_(callbacks) {}
    // False once a stop was requested.
    bool tick(double fraction);
    bool stopped() const { return stopped_; }
    // Reports the end; the product is in place, so a stop no longer matters.
    void finish();

private:
    const ProductCallbacks& callbacks_;
    bool stopped_ = false;
};

// The last steps of a product built in a staged folder: a final chance to stop, then the folder
// swapped into place and the end reported. False (with the reason) when stopped or not swapped.
bool commitStagedProduct(StagedFolder& folder, WorkTicker& ticker, std::string* error);

void setError(std::string* error, std::string text);
// Shortest text that reads back as the same double (no exponent for the magnitudes we write).
std::string formatNumber(double value);

} // namespace corva
