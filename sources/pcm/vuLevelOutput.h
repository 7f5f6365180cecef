#pragma once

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
    virtual void setLevels(int left, int right) = 0;
};

// Installs or removes (null) an output; returns once no call to the old one
// is running.
void setVUPushOutput(vuLevelOutput* output);
void setVUStreamOutput(vuLevelOutput* output);

// The pusher gets both levels; the streams get right as -1 unless the block
// had exactly two channels.
void publishVULevels(int left, int right, int channels);
