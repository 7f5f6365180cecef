#pragma once
// The request side of a Pagelo connection: reading it line by line,
// parsing the request line and the headers it knows, and dispatching it to
// its handler. Threading: the serve thread, with the server mutex held.

struct pageloConnection;
struct pageloServer;

int pageloReadRequest(pageloServer* server, pageloConnection* c);
int pageloParseRequest(pageloConnection* c);
struct pageloQueryKey
{
    const char* key;
    char* destination;
};
void pageloParseQueryString(const char* query, pageloQueryKey* keys, int count);
int pageloDispatchRequest(pageloServer* server, pageloConnection* c);
