#include "admin/vu/VUPush.h"

#include "admin/vu/VUPush_impl.h"

processWide<VUPush> theVUPush("VUPush");

namespace
{

void finish(std::unique_ptr<VUPush::impl>& pusher)
{
    if (pusher)
    {
        pusher->stopRunning();
        pusher->join();
        pusher.reset();
    }
}

} // namespace

VUPush::VUPush(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType,
               std::chrono::milliseconds stallLimit)
    : m_stallLimit(stallLimit)
{
    start(directory, suffix, contentType);
}

VUPush::~VUPush()
{
    stop();
}

void VUPush::start(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType)
{
    // The images are read and the threads started before the lock is taken,
    // so that the decoder thread's levels never wait for the disk.
    auto left = std::make_unique<impl>(directory.toStdString(), suffix.toStdString(), contentType, 0, m_stallLimit,
                                       m_levels);
    left->start();
    auto right = std::make_unique<impl>(directory.toStdString(), suffix.toStdString(), contentType, 1, m_stallLimit,
                                        m_levels);
    try
    {
        right->start();
    }
    catch (...)
    {
        finish(left);
        throw;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(left, m_left);
        std::swap(right, m_right);
    }
    finish(left);
    finish(right);
}

void VUPush::restart(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType)
{
    start(directory, suffix, contentType);
}

void VUPush::stop()
{
    std::unique_ptr<impl> left;
    std::unique_ptr<impl> right;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(left, m_left);
        std::swap(right, m_right);
    }
    finish(left);
    finish(right);
}

void VUPush::setLevels(int left, int right, std::int64_t playNs)
{
    m_levels.add(left, right, playNs, vuLevelTimeline::nowNs());
}

void VUPush::setSocket(std::unique_ptr<impl>& pusher, socketOps::tSOCKET s)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pusher)
    {
        pusher->setSocket(s);
    }
    else
    {
        socketOps::closeSocket(s);
    }
}

void VUPush::setLeftSocket(socketOps::tSOCKET s)
{
    setSocket(m_left, s);
}

void VUPush::setRightSocket(socketOps::tSOCKET s)
{
    setSocket(m_right, s);
}

void VUPush::disconnectAll()
{
    setSocket(m_left, socketOps::invalidSocket);
    setSocket(m_right, socketOps::invalidSocket);
}
