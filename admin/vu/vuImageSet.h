#pragma once

#include <string>
#include <vector>

// The meter images of one channel: directory + "vuimage_" + n + "." +
// suffix for n = 0, 1, 2, ... up to the first that is absent; image k is
// shown for level k. A file that exists but cannot be read whole ends the
// list there with a warning, so the levels keep their images.
// Threading: built once, then read only.
class vuImageSet
{
public:
    vuImageSet(const std::string& directory, const std::string& suffix);

    bool empty() const { return m_images.empty(); }
    std::size_t count() const { return m_images.size(); }
    std::size_t largestSize() const { return m_largest; }
    // The image of a level: the last one for a level past the list, the
    // first for a negative one.
    const std::string& forLevel(int level) const;

    static std::string imagePath(const std::string& directory, const std::string& suffix, unsigned n);

private:
    std::vector<std::string> m_images;
    std::size_t m_largest = 0;
};
