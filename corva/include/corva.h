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
