/*
 * Shifts task text one line at a time in a single pass, and maps stage names to file names.
 * transformInto does the work for both directions; the string functions only size its buffer and
 * cut the result to the returned count.
 */
#include "task_text_codec.h"

#include <cstring>

namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;

inline unsigned char shiftAmount(std::size_t position)
{
    // Along a line the amounts run 4, 4, 4, 7, 7, 7, 7 and then repeat.
    return (position % TaskTextCodec::kPeriod) < TaskTextCodec::kThreshold ? TaskTextCodec::kAmountA
                                                                            : TaskTextCodec::kAmountB;
}

} // namespace

std::size_t TaskTextCodec::transformInto(const char* in, std::size_t size, int direction, char* out)
{
    const auto* src = reinterpret_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(out);
    const bool decode = direction == Decode;
    std::size_t written = 0;
    std::size_t pos = 0;
    for (;;) {
        const void* lfPtr = pos < size ? std::memchr(src + pos, kLf, size - pos) : nullptr;
        const bool foundLf = lfPtr != nullptr;
        const std::size_t lineEnd = foundLf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lfPtr) - src)
                                            : size;
        std::size_t pieceEnd = lineEnd;
        // Drops one CR before the line end, in either direction. The first test keeps an empty
        // line from looking back at the byte before it.
        if (pieceEnd > pos && src[pieceEnd - 1] == kCr)
            --pieceEnd;
        // Nothing is left after a final LF, so no extra line is added. An empty line in the middle
        // has its LF found and is kept.
        if (!foundLf && pieceEnd == pos)
            break;
        const std::size_t n = pieceEnd - pos;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char a = shiftAmount(i);
            const unsigned char b = src[pos + i];
            // Encoding "{}" followed by CR LF gives 0x7B - 4 = 'w' and 0x7D - 4 = 'y', then LF.
            // The casts wrap modulo 256, so decoding restores any byte value.
            dst[written + i] = decode ? static_cast<unsigned char>(b + a) : static_cast<unsigned char>(b - a);
        }
        written += n;
        // A last line without LF gains one here, the single extra byte that maxOutputSize allows
        // for. A round trip therefore ends in LF even if the input did not.
        dst[written++] = kLf;
        if (!foundLf)
            break;
        pos = lineEnd + 1;
    }
    return written;
}

std::string TaskTextCodec::transform(std::string_view text, int direction)
{
    std::string out;
    out.resize(maxOutputSize(text.size()));
    out.resize(transformInto(text.data(), text.size(), direction, out.data()));
    return out;
}

std::string TaskTextCodec::encode(std::string_view plain)
{
    return transform(plain, Encode);
}

std::string TaskTextCodec::decode(std::string_view scrambled)
{
    return transform(scrambled, Decode);
}

bool TaskTextCodec::isPlainText(std::string_view text)
{
    std::size_t i = 0;
    // The casts are needed because char may be signed, and a negative value would never equal
    // 0xEF.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
        i = 3;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    // Empty or all-blank text is not plain and goes on to be decoded; empty text decodes to empty.
    return i < text.size() && (text[i] == '{' || text[i] == '[');
}

std::string TaskTextCodec::decodeIfScrambled(std::string_view text)
{
    if (isPlainText(text))
        return std::string(text);
    return decode(text);
}

std::string stageTaskFileNameFor(std::string_view stage)
{
    if (stage == "at")
        return "reconstruction01.json";
    if (stage == "opt_at")
        return "reconstruction02.json";
    if (stage == "r3d")
        return "reconstruction03.json";
    return legacyStageTaskFileNameFor(stage);
}

std::string legacyStageTaskFileNameFor(std::string_view stage)
{
    std::string name = "task_";
    name += stage;
    name += ".json";
    return name;
}
