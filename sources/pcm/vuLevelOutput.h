#pragma once

#include <cstdint>

// Where the VU levels of every decoded block go: the VU image pusher
// (VUPush::setLevels) and the VU level streams (vuMeterStream::setLevelsAll),
// which the admin interface implements. Either may be absent; the pusher
// comes and goes as its images are loaded and deleted.
// Threading: setLevels runs on the decoder thread, under the output slot's
// lock, so an output that is being removed is never called afterwards.
class vuLevelOutput
{
public:
    virtual ~vuLevelOutput() = default;
    // The levels of a block whose audio plays for playNs nanoseconds (at
    // the time multiplier's pace), after the blocks before it: an output
    // shows them when their audio is heard (see vuLevelTimeline).
    virtual void setLevels(int left, int right, std::int64_t playNs) = 0;
};

// Installs or removes (null) an output; returns once no call to the old one
// is running.
void setVUPushOutput(vuLevelOutput* output);
void setVUStreamOutput(vuLevelOutput* output);

// The pusher gets both levels; the streams get right as -1 unless the block
// had exactly two channels.
void publishVULevels(int left, int right, int channels, std::int64_t playNs);
