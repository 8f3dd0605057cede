// Entry points of the stand-in library. (A first, minimal version: every text function answers
// with an empty JSON object and a run succeeds at once.)
#include "corva.h"

#include <cstring>
#include <string>

namespace {

int answerText(const std::string& text, char* buffer, uint32_t capacity, int* length)
{
    if (!length)
        return 11002;
    if (!buffer || capacity == 0) {
        *length = static_cast<int>(text.size() + 1);
        return CORVA_SIZE_ANSWER;
    }
    const std::size_t n = text.size() < capacity ? text.size() : capacity;
    std::memcpy(buffer, text.data(), n);
    if (n < capacity)
        buffer[n] = '\0';
    *length = static_cast<int>(n);
    return CORVA_OK;
}

} // namespace

extern "C" {

int vorn_api_version(void) { return 1; }
const char* vorn_build_info(void) { return "5b1966a"; }
const char* vorn_error_name(int code) { return code == CORVA_OK ? "ok" : "failed"; }
int vorn_get_gpu_info(char* b, uint32_t c, int* l) { return answerText("{}", b, c, l); }
int vorn_get_system_info(char* b, uint32_t c, int* l) { return answerText("{}", b, c, l); }
int vorn_get_last_result(char* b, uint32_t c, int* l) { return answerText("{}", b, c, l); }
int vorn_pack_task(const char* spec, char* b, uint32_t c, int* l) { return answerText(spec ? spec : "{}", b, c, l); }
int vorn_run(const char*, const RunCallbacks*, int*) { return CORVA_OK; }

}
