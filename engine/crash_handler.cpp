#include "crash_handler.h"

namespace engine {

void installCrashHandler() {}

int crashTestCommand(const std::vector<std::string>&)
{
    volatile int* p = nullptr;
    *p = 1;
    return 0;
}

} // namespace engine
