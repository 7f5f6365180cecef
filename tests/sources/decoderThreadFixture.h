#pragma once

#include "runtime/sync/quitFlag.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/interfaces/sourceFlags.h"
#include "tests/sources/decodeFakes.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace sourcesTest
{

inline std::size_t openDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        ++n;
    }
    return n;
}

// The process-wide objects the decoder thread reaches: real where they are
// this folder's own (decodedData, the DSP chains with their gain stages) and
// fakes where a higher layer implements them. Everything is unset again, and
// the process flags cleared, when the test ends.
class decoderThreadFixture : public ::testing::Test
{
protected:
    decoderThreadFixture()
    {
        chains.addGainStages();
        theDecodedData.set(&data);
        theDspChains.set(&chains);
        thePlaylist.set(&playlist);
        theSourceManager.set(&sources);
        theStallManager.set(&stall);
    }
    ~decoderThreadFixture() override
    {
        theDecodedData.set(nullptr);
        theDspChains.set(nullptr);
        thePlaylist.set(nullptr);
        theSourceManager.set(nullptr);
        theStallManager.set(nullptr);
        setQuitRequested(false);
        nextTrackFlag = 0;
    }

    // Writes a file into the test's folder; answers its path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.file(name);
        testSupport::writeFile(path, bytes);
        return path;
    }

    testSupport::tempDir dir;
    decodedData data;
    dspChains chains;
    fakePlaylist playlist;
    fakeSourceManager sources;
    fakeStallManager stall;
};

} // namespace sourcesTest
