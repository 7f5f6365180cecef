/*
 * Buffers log messages up to a fixed count until takeMessages empties the buffer, and publishes
 * the newest sink through one atomic pointer.
 */
#include "admin/api/apiLogger_element.h"

#include "runtime/text/stringUtil.h"

#include <atomic>

namespace
{

std::atomic<apiLogger_element*> current{nullptr};

} // namespace

apiLogger_element::apiLogger_element()
{
    current.store(this);
}

apiLogger_element::~apiLogger_element()
{
    apiLogger_element* self = this;
    // Clears the pointer only if it still names this sink; a newer one made before this was
    // destroyed stays current.
    current.compare_exchange_strong(self, nullptr);
}

void apiLogger_element::log(const Zelk_logger::message& m)
{
    stackLock guard(m_lock);
    m_messages.push_back(m);
    while (m_messages.size() > keptMessages)
    {
        // The oldest goes first: 103 messages untaken leave the last 100 and a skipped count of 3.
        m_messages.pop_front();
        ++m_skipped;
    }
}

void apiLogger_element::takeMessages(std::deque<Zelk_logger::message>& out)
{
    stackLock guard(m_lock);
    out = std::move(m_messages);
    // A moved-from deque has no specified content, so it is emptied explicitly.
    m_messages.clear();
    if (m_skipped > 0)
    {
        out.push_front(makeWarningMessage(tos(m_skipped) + " messages skipped."));
    }
    m_skipped = 0;
}

apiLogger_element* currentApiLogger()
{
    return current.load();
}

std::unique_ptr<Zelk_logger::element> makeApiLogger()
{
    return std::make_unique<apiLogger_element>();
}
