#pragma once
// The VU meters as a cycle drives them: the image pushers (theVUPush) built
// from vuimagedirectory, vuimagesuffix and vuimagemimetype, and the level
// streams, both fed with the decoder thread's levels.
// Threading: main thread only, as vuMeterHooks says.

#include "admin/vu/VUPush.h"
#include "control/service/vuMeterHooks.h"
#include "sources/pcm/vuLevelOutput.h"

#include <memory>

class vuMeterService : public vuMeterHooks
{
public:
    ~vuMeterService() override;

    void createImages() override;
    void reloadImages() override;
    void deleteImages() override;
    void disconnectImageClients() override;
    void enableStreams() override;
    void shutdownStreams() override;

private:
    class streamOutput : public vuLevelOutput
    {
    public:
        void setLevels(int left, int right, std::int64_t playNs) override;
    };

    std::unique_ptr<VUPush> m_push;
    streamOutput m_streams;
};

// The one instance main() installs.
vuMeterService& processVuMeters();
