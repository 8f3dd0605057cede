// A stand-in for the NVIDIA management library with the five entry points the system monitor
// calls: one device whose utilisation query can be made to fail, and a count of shutdowns.
#include <cstring>

namespace {
int utilisationFails = 0;
int shutdowns = 0;
int initialised = 0;
int deviceToken = 0;
}

extern "C" {

__attribute__((visibility("default"))) int nvmlInit_v2()
{
    initialised = 1;
    return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device)
{
    if (!initialised || index != 0)
        return 2;
    *device = &deviceToken;
    return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetUtilizationRates(void* device, unsigned int* rates)
{
    if (device != &deviceToken || utilisationFails)
        return 999;
    rates[0] = 37; // GPU busy percentage
    rates[1] = 12; // memory controller busy percentage
    return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void* device, unsigned long long* memory)
{
    if (device != &deviceToken)
        return 999;
    memory[0] = 8ull << 30;             // total
    memory[1] = (5ull << 30) - 524288;  // free
    memory[2] = (3ull << 30) + 524288;  // used
    return 0;
}

__attribute__((visibility("default"))) int nvmlShutdown()
{
    ++shutdowns;
    initialised = 0;
    return 0;
}

// For the tests only.
__attribute__((visibility("default"))) void fakeNvmlSetUtilisationFails(int fails)
{
    utilisationFails = fails;
}

__attribute__((visibility("default"))) int fakeNvmlShutdowns()
{
    return shutdowns;
}
}
