#pragma once
// An encoder class together with its thread, behind abstractEncoder.
// Threading: as abstractEncoder; T documents its own members.

#include "broadcast/encoders/abstractEncoder.h"
#include "runtime/threads/Tthread.h"

#include <utility>

template <class T> class specific_encoder : public Tthread<T>, public abstractEncoder
{
public:
    template <class... Args>
    explicit specific_encoder(Args&&... args) : Tthread<T>(std::forward<Args>(args)...)
    {
    }

    void start() override { Tthread<T>::start(); }
    void join() override { Tthread<T>::join(); }
    void setThreadName(const std::string& name) override { Tthread<T>::setThreadName(name); }
    encoderBuffer* getCircBuff() override { return T::getCircBuff(); }
    int getBitrate() override { return T::getBitrate(); }
};
