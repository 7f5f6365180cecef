/*
 * Keeps two optional receivers of VU levels behind one mutex and passes each published block to
 * those installed.
 */
#include "sources/pcm/vuLevelOutput.h"

#include <mutex>

namespace
{
std::mutex outputLock;
vuLevelOutput* pushOutput = nullptr;
vuLevelOutput* streamOutput = nullptr;
} // namespace

void setVUPushOutput(vuLevelOutput* output)
{
    std::lock_guard<std::mutex> guard(outputLock);
    pushOutput = output;
}

void setVUStreamOutput(vuLevelOutput* output)
{
    std::lock_guard<std::mutex> guard(outputLock);
    streamOutput = output;
}

void publishVULevels(int left, int right, int channels, std::int64_t playNs)
{
    // Held through both setLevels calls, so an output must not call a setter from there: the mutex
    // is not recursive.
    std::lock_guard<std::mutex> guard(outputLock);
    if (pushOutput != nullptr)
    {
        pushOutput->setLevels(left, right, playNs);
    }
    if (streamOutput != nullptr)
    {
        streamOutput->setLevels(left, channels == 2 ? right : -1, playNs);
    }
}
