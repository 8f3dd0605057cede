#pragma once
// A fixed-capacity text builder for code that runs inside a signal handler: no allocation, no
// locale, no stdio. Appends past the capacity are dropped and mark the text as overflowed.

#include <cstddef>
#include <cstdint>

namespace engine {

class SignalSafeText {
public:
    SignalSafeText(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) { terminate(); }

    void append(const char* s)
    {
        while (s && *s)
            put(*s++);
    }
    void append(const char* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            put(s[i]);
    }
    // A JSON string body: quotes, backslashes and control bytes escaped; other bytes as they are.
    void appendJsonEscaped(const char* s)
    {
        static const char kHex[] = "0123456789abcdef";
        for (; s && *s; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                put('\\');
                put(static_cast<char>(c));
            } else if (c < 0x20) {
                append("\\u00");
                put(kHex[c >> 4]);
                put(kHex[c & 15]);
            } else {
                put(static_cast<char>(c));
            }
        }
    }
    void appendDec(std::uint64_t v)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(tmp[--n]);
    }
    void appendDecPadded(std::uint64_t v, int width)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i)
            put('0');
        while (n)
            put(tmp[--n]);
    }
    // Upper-case hex; width 0 means no padding.
    void appendHex(std::uint64_t v, int width = 0)
    {
        static const char kHex[] = "0123456789ABCDEF";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = kHex[v & 15];
            v >>= 4;
        } while (v);
        for (int i = n; i < width; ++i)
            put('0');
        while (n)
            put(tmp[--n]);
    }

    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    bool overflowed() const { return overflow_; }
    void clear()
    {
        len_ = 0;
        overflow_ = false;
        terminate();
    }

private:
    void put(char c)
    {
        if (len_ + 1 < cap_) {
            buf_[len_++] = c;
            terminate();
        } else {
            overflow_ = true;
        }
    }
    void terminate()
    {
        if (cap_)
            buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0';
    }

    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool overflow_ = false;
};

} // namespace engine
