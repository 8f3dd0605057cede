#pragma once
// The scrambled task-text format shared by the studio and the engine shell.
//
// A scrambled text keeps the line structure of its plain JSON text: each line is the plain
// line with every byte shifted by an amount that depends only on its position in the line,
// followed by exactly one LF. Line-end CRs are dropped, LF bytes are never shifted. Readers
// accept plain JSON too, recognised by its first character after an optional byte-order mark
// and blanks. Plain C++ so that both programs carry the very same bytes.

#include <cstddef>
#include <string>
#include <string_view>

class TaskTextCodec {
public:
    enum Direction { Encode = 0, Decode = 1 };

    // The format's constants: positions p with p % kPeriod < kThreshold shift by kAmountA,
    // the others by kAmountB (subtracted to encode, added to decode, modulo 256). The amounts
    // keep every byte JSON can hold inside a line (TAB, 0x20 and up) off LF and CR, keep a
    // CR inside a line off LF, and no scrambled JSON text can pass for plain JSON.
    static constexpr unsigned kPeriod = 7;
    static constexpr unsigned kThreshold = 3;
    static constexpr unsigned char kAmountA = 4;
    static constexpr unsigned char kAmountB = 7;

    static std::string encode(std::string_view plain);
    static std::string decode(std::string_view scrambled);
    // Plain text (after an optional UTF-8 BOM and blanks, "{" or "[") comes back unchanged;
    // anything else is decoded.
    static std::string decodeIfScrambled(std::string_view text);
    static bool isPlainText(std::string_view text);

    // The one transform behind encode and decode. The output never exceeds input + 1 bytes;
    // transformInto writes into `out`, which must hold that many, and returns the count.
    static std::size_t maxOutputSize(std::size_t inputSize) { return inputSize + 1; }
    static std::size_t transformInto(const char* in, std::size_t size, int direction, char* out);
    static std::string transform(std::string_view text, int direction);
};

// Per-stage task file names: "at" -> "reconstruction01.json", "opt_at" -> "reconstruction02.json",
// "r3d" -> "reconstruction03.json", any other name n -> "task_" + n + ".json" (case-sensitive).
std::string stageTaskFileNameFor(std::string_view stage);
// The name every stage's file had before: "task_" + stage + ".json".
std::string legacyStageTaskFileNameFor(std::string_view stage);
