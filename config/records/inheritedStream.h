#pragma once
// One stream of an inherited streaming-server config. A value type.

#include "runtime/text/uniString.h"

struct inheritedStream
{
    int streamId = 1;
    int portBase = 8000;
    uniString::utf8 password;
    // 1 or 3 (see outProtocol).
    int protocol = 1;
    uniString::utf8 streamPassword;
    uniString::utf8 sourceAddress;
};
