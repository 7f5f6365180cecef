#pragma once

#include "net/sockets/socketOps.h"
#include "runtime/buffers/refPtr.h"

#include <functional>
#include <string>

class httpServer_RequestEntry;

// How the HTTP server answers requests for one path. A plain value.
struct pageEntry
{
    enum kindCode
    {
        none = 0,
        pathId = 1,
        predicate = 2,
        staticPage = 3,
        contentPage = 4,
        callback = 5,
    };

    // Asked on later slices until it answers true; fills the response text.
    using predicate_t = std::function<bool(refPtr<httpServer_RequestEntry>)>;
    // Takes the connection's socket over.
    using callback_t = std::function<void(refPtr<httpServer_RequestEntry>, socketOps::tSOCKET)>;

    int kind = none;
    predicate_t predicateFunction;
    callback_t callbackFunction;
    // Static and content pages.
    std::string contentType;
    // The file path of a static page, the text of a content page.
    std::string fileOrContent;
    // The path id, or the caller's value for predicates and callbacks; the
    // request carries it as its path id.
    int value = 0;
};

// "HTTP/1.0 404 Resource Not Found" (without its CRLF)
extern const char* const notFoundStatusLine;
// The 90-byte page sent with it, and for paths without an entry.
extern const char* const notFoundPage;
