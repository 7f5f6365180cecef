#pragma once
// Decodes one audio file with the program's own decoders and measures its
// ReplayGain track gain. A file that yields no complete block, a rate the
// analysis has no filters for, or a rate that changes in the middle of the
// file fails instead of answering a gain that would be wrong.
// Threading: any thread; one measurement at a time per thread (the decoders
// hand their PCM to a plain function, which finds the thread's own
// measurement).

#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <string>

class decoderFactory;

struct gainMeasurement
{
    float gain = 0.0f;
    int sampleRate = 0;
    std::uint64_t blocks = 0;
};

struct gainMeasureOptions
{
    // Sleep 1 ms between decode steps, so that the playing programme keeps
    // the CPU it needs.
    bool yieldBetweenSteps = true;
    // Stop with "analyzeFile killed" once the process quits.
    bool stopOnQuit = true;
};

// type is the file's extension as written; the decoder is chosen by it.
// Throws std::runtime_error texts that begin with "analyzeFile".
gainMeasurement measureFileGain(const uniString::utf8& path, const uniString::utf8& type,
                                const decoderFactory& decoders, const gainMeasureOptions& options = {});
// The same on a file already open, read from its current position: the
// measurement takes the stream over. Messages (the decoders' too) call the
// file name.
gainMeasurement measureFileGain(fileUtil::cFile file, const uniString::utf8& name,
                                const uniString::utf8& type, const decoderFactory& decoders,
                                const gainMeasureOptions& options = {});

// The gain as the tag writers store it: the value in the default stream
// format (at most six significant digits) followed by " db".
std::string gainText(float gain);
