/*
 * Stores and finds pages by exact path. A miss yields a blank entry and not the default, which
 * takes a second call, so another thread may change the pages between the two.
 */
#include "net/http/pageMap.h"

void pageMap::setPage(const std::string& path, const pageEntry& entry)
{
    stackLock guard(m_lock);
    m_pages[path] = entry;
}

void pageMap::removePage(const std::string& path)
{
    stackLock guard(m_lock);
    m_pages.erase(path);
}

pageEntry pageMap::lookupPage(const std::string& path)
{
    stackLock guard(m_lock);
    const auto found = m_pages.find(path);
    return found == m_pages.end() ? pageEntry() : found->second;
}

pageEntry pageMap::defaultPage()
{
    stackLock guard(m_lock);
    return m_default;
}

void pageMap::setDefaultPage(const pageEntry& entry)
{
    stackLock guard(m_lock);
    m_default = entry;
}
