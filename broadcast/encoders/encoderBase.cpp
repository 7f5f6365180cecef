/*
 * Ties an encoder's registration with its PCM source to the object's lifetime, with an earlier way
 * out.
 */
#include "broadcast/encoders/encoderBase.h"

#include "broadcast/encoders/encoderPcmSource.h"

encoderBase::encoderBase(encoderPcmSource* source, int samplerate, int channels) : m_source(source)
{
    if (m_source != nullptr)
    {
        m_source->registerEncoder(this, samplerate, channels);
    }
}

encoderBase::~encoderBase()
{
    unregister();
}

void encoderBase::unregister() noexcept
{
    if (m_source == nullptr)
    {
        return;
    }
    try
    {
        m_source->unregisterEncoder(this);
    }
    catch (...)
    {
        // Registered in the constructor, so this cannot fail.
    }
    // Cleared even after a throw, so the destructor does not unregister a second time.
    m_source = nullptr;
}
