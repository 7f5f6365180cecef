#pragma once
// The log sink behind the API's logdata: the newest messages and a count of
// those dropped for want of room, until a client takes them.
// Threading: the logger thread calls log; the main thread takes the
// messages, makes and destroys sinks. Both hold the sink's mutex for their
// whole work and take no other lock while holding it.

#include "runtime/logging/logger.h"
#include "runtime/logging/message.h"
#include "runtime/sync/mutex.h"

#include <cstddef>
#include <deque>
#include <memory>

class apiLogger_element : public Zelk_logger::element
{
public:
    static constexpr std::size_t keptMessages = 100;

    // The new sink becomes the current one.
    apiLogger_element();
    apiLogger_element(const apiLogger_element&) = delete;
    apiLogger_element& operator=(const apiLogger_element&) = delete;
    // Stops being the current one, when it still is.
    ~apiLogger_element() override;

    void log(const Zelk_logger::message& m) override;
    // Replaces out with the kept messages, oldest first, and forgets them;
    // when some were dropped, a warning "N messages skipped." comes first.
    void takeMessages(std::deque<Zelk_logger::message>& out);

private:
    Zelk_namespace::mutex m_lock;
    std::deque<Zelk_logger::message> m_messages;
    int m_skipped = 0;
};

// The sink logdata reads: the newest one made and not yet destroyed, or null.
apiLogger_element* currentApiLogger();

// A new sink for the service's logger set-up.
std::unique_ptr<Zelk_logger::element> makeApiLogger();
