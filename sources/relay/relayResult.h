#pragma once

#include <string>

// What one time slice of a relay protocol object reports: whether it waits to
// read or to write next, or that the connection failed and why. A result no
// state touched reports the failure "Action not set".
struct relayResult
{
    // The usual answer of a state: wait until the socket is readable.
    void setRead()
    {
        read = true;
        write = false;
        error = false;
    }
    void setError(const std::string& text)
    {
        error = true;
        message = text;
    }

    bool read = false;
    bool write = false;
    bool error = true;
    std::string message = "Action not set";
};
