#include "admin/vu/vuMeterService.h"

#include "admin/vu/vuMeterStream.h"
#include "config/access/config.h"

vuMeterService::~vuMeterService()
{
    deleteImages();
}

void vuMeterService::createImages()
{
    deleteImages();
    m_push = std::make_unique<VUPush>(gConfig.vuimagedirectory(), gConfig.vuimagesuffix(),
                                      gConfig.vuimagemimetype().toStdString());
    theVUPush.set(m_push.get());
    setVUPushOutput(m_push.get());
}

void vuMeterService::reloadImages()
{
    if (m_push)
    {
        m_push->restart(gConfig.vuimagedirectory(), gConfig.vuimagesuffix(),
                        gConfig.vuimagemimetype().toStdString());
    }
}

void vuMeterService::deleteImages()
{
    if (m_push)
    {
        setVUPushOutput(nullptr);
        theVUPush.set(nullptr);
        m_push.reset();
    }
}

void vuMeterService::disconnectImageClients()
{
    if (m_push)
    {
        m_push->disconnectAll();
    }
}

void vuMeterService::enableStreams()
{
    vuMeterStream::enableAll();
    setVUStreamOutput(&m_streams);
}

void vuMeterService::shutdownStreams()
{
    setVUStreamOutput(nullptr);
    vuMeterStream::shutdown();
}

void vuMeterService::streamOutput::setLevels(int left, int right, std::int64_t playNs)
{
    vuMeterStream::setLevelsAll(left, right, playNs);
}

vuMeterService& processVuMeters()
{
    static vuMeterService instance;
    return instance;
}
