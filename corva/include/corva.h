#pragma once
// The processing library's interface: the eight functions the engine shell calls.
//
// Result codes are 32-bit signed: 11000 is success, 11037 answers a size query of a text
// function; any other code is a failure that vorn_error_name names. Texts are NUL-terminated
// UTF-8.
//
// Text protocol of vorn_get_gpu_info, vorn_get_system_info, vorn_get_last_result and
// vorn_pack_task: called with no buffer and capacity 0 the function stores the text's size in
// bytes behind `length` and returns 11000 or 11037 (any other code: there is no text); called
// again with a buffer of that size it fills it with the text, optionally followed by one NUL,
// and returns 11000.
//
// This stand-in answers a size query with 11037 and the size of the text plus its NUL; a fill
// call whose buffer cannot hold the text returns 11008 and writes nothing; a filled text is
// followed by its NUL when the buffer has room for it, and `length` then holds the text's size.
// Its other codes: 11001 stopped, 11002 invalid argument, 11003 task text not JSON, 11004
// unknown task, 11005 no usable photograph, 11006 input file missing or unreadable, 11007
// output file not written.
//
// Test hooks, environment variables read on every call:
//   CORVA_FAIL_STAGE="<stage>:<code>"  vorn_run of that stage reports the message "injected
//                                      failure" and returns <code>, writing nothing.
//   CORVA_PACK_FAIL="<stage>:<code>"   vorn_pack_task of that stage returns <code> on both calls,
//                                      with no text.
//   CORVA_RUN_MS=<n>                   every vorn_run takes about n milliseconds, its progress
//                                      spread over them; a stop is still seen within 100 ms.
//                                      Unset: a short run of about 150 ms.
//   CORVA_CRASH_STAGE=<stage>          vorn_run of that stage stores through a null pointer (a
//                                      real SIGSEGV) before it reports anything; "<stage>:thread"
//                                      does so on a thread of the library's own, and
//                                      "<stage>:thread-stack" overflows the stack of such a thread.
//   CORVA_BAD_SIZE=1                   every size query answers one byte less than the fill
//                                      needs: the text then arrives without its NUL (and with
//                                      CORVA_TEXT_NO_NUL the fill call fails with 11008).
//   CORVA_TEXT_NO_NUL=1                texts are announced and delivered without a NUL.
//   CORVA_TEXT_NOT_JSON=1              vorn_pack_task answers with a text that is not JSON.
// The stage of a task text given to vorn_run is its "task" key, else its "function" key.

#include <stdint.h>

#if defined(CORVA_BUILDING_LIBRARY)
#define CORVA_API __attribute__((visibility("default")))
#else
#define CORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CORVA_OK = 11000,
    CORVA_SIZE_ANSWER = 11037,
};

// The callbacks a run reports through. They may be called from any thread, but only while
// vorn_run is running.
typedef struct RunCallbacks {
    void (*progress)(int step, float current, float total);
    void (*message)(const char* text);
    void (*block)(const char* id, int current, int total);
    void (*taskFinish)(int code);
    void* reserved; // always null
} RunCallbacks;

CORVA_API int vorn_api_version(void);
CORVA_API const char* vorn_build_info(void);
CORVA_API const char* vorn_error_name(int code);
CORVA_API int vorn_get_gpu_info(char* buffer, uint32_t capacity, int* length);
CORVA_API int vorn_get_system_info(char* buffer, uint32_t capacity, int* length);
CORVA_API int vorn_get_last_result(char* buffer, uint32_t capacity, int* length);
// specJson: the compact task spec with "task" set to one stage; the text is that stage's task JSON.
CORVA_API int vorn_pack_task(const char* specJson, char* buffer, uint32_t capacity, int* length);
// Runs the task before returning; ends early once *stopFlag is nonzero. Afterwards
// vorn_get_last_result describes this run.
CORVA_API int vorn_run(const char* taskText, const RunCallbacks* callbacks, int* stopFlag);

#ifdef __cplusplus
}
#endif
