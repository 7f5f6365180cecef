#pragma once

#include "runtime/text/uniString.h"
#include "runtime/text/urlUtil.h"

#include <map>
#include <string>

// What one HTTP request carried, as the server's parser fills it.
struct httpRequestData
{
    using parameterMap = std::map<uniString::utf8, uniString::utf8>;

    std::string requestURI;
    std::string method;
    std::string version;
    // Without the query; not percent-decoded.
    std::string path;
    // The decoded query pairs in query-string order, and the same pairs by
    // name (a repeated name keeps its last value).
    urlUtil::queryList queryParameterList;
    parameterMap queryParameters;
    // Lower-case name to value; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    uniString::utf8 content;
    // The declared content length, or the size of the chunk being read.
    int expectedLength = 0;
};
