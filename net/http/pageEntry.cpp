/*
 * Holds the fixed status line and page text of a 404 answer.
 */
#include "net/http/pageEntry.h"

const char* const notFoundStatusLine = "HTTP/1.0 404 Resource Not Found";
const char* const notFoundPage =
    "<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found (Pagelo)</BODY></HTML>";
