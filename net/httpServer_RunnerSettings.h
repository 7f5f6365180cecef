#pragma once

#include <cstdint>

// Settings of an HTTP runner. The runner's loop, once asked to stop, ends
// when m_graceTimeUs / 1000 milliseconds have passed.
struct httpServer_RunnerSettings
{
    std::int64_t m_graceTimeUs = 5000000;
};
