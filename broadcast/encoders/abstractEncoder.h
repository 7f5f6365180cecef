#pragma once
// The thread side of an endpoint's encoder, as the source-and-endpoint
// manager holds it. Threading: start and join from the manager's thread;
// the ring and bitrate from any thread.

#include <string>

class encoderBuffer;

class abstractEncoder
{
public:
    virtual void start() = 0;
    virtual void join() = 0;
    // The thread's name as the system shows it (see thread_CORE).
    virtual void setThreadName(const std::string& name) = 0;
    virtual encoderBuffer* getCircBuff() = 0;
    virtual int getBitrate() = 0;
    virtual ~abstractEncoder() = default;
};
