#pragma once
// The reply side of a Pagelo connection: the canned status replies and the
// sending of headers, a body from memory, or a file. Each send moves what
// the socket takes now and never waits. Threading: the serve thread, with
// the server mutex held.

struct pageloConnection;
struct pageloServer;

struct pageloStatus
{
    int code;
    const char* header;
    const char* body;
    int count;
};

// A fresh copy of the status table (counts at 0), to be deleted with
// delete[].
pageloStatus* pageloNewStatusTable(int* count);
// Sets c to send the canned reply for code; -1 for a code without one.
int pageloSendStatus(pageloServer* server, pageloConnection* c, int code);
// Sets c to answer an "OPTIONS *" probe: 200 and no body, with no Upgrade,
// which tells a client that asks to switch to TLS that it stays plain.
int pageloSendProbeReply(pageloConnection* c);

// Each answers more than 0 when bytes moved (or, for headers and body, the
// part is complete), 0 when none did, -1 when the connection failed; c's
// state says what comes next.
int pageloSendHeaders(pageloConnection* c);
int pageloSendBody(pageloConnection* c);
int pageloSendFile(pageloConnection* c);
