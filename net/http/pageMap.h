#pragma once

#include "net/http/pageEntry.h"
#include "runtime/sync/mutex.h"

#include <map>
#include <string>

// The pages of one listener by exact path, and the entry for every other
// path. Threading: any thread; each operation holds the map's mutex and
// lookups return copies.
class pageMap
{
public:
    // Replaces an entry the path already has.
    void setPage(const std::string& path, const pageEntry& entry);
    void removePage(const std::string& path);
    // A kind-0 entry when the path has none.
    pageEntry lookupPage(const std::string& path);
    pageEntry defaultPage();
    void setDefaultPage(const pageEntry& entry);

private:
    Zelk_namespace::mutex m_lock;
    std::map<std::string, pageEntry> m_pages;
    pageEntry m_default;
};
