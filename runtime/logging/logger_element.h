#pragma once

namespace Zelk_logger
{

// A log sink. Threading: only the logger thread calls log and rotate.
template <class Message> class logger_element
{
public:
    virtual void open() {}
    virtual void log(const Message& m) = 0;
    void logNoThrow(const Message& m) noexcept
    {
        try
        {
            log(m);
        }
        catch (...)
        {
            // A sink that cannot report a failure has nowhere else to send it.
        }
    }
    virtual void close() {}
    virtual void rotate() {}
    virtual ~logger_element() = default;
};

} // namespace Zelk_logger
