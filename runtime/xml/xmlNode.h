#pragma once
// One element of a small XML tree parsed with expat: name, attributes in
// start-tag order, the gathered character data directly inside it, parent
// and owned children.
// Threading: a tree is not locked; it belongs to the code that parsed it.
// Separate parses may run in parallel.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class xmlNode
{
public:
    using attributePair = std::pair<std::string, std::string>;
    using attributeList = std::vector<attributePair>;
    using childList = std::list<std::unique_ptr<xmlNode>>;
    using childIterator = childList::iterator;
    using constChildIterator = childList::const_iterator;

    xmlNode(std::string name, std::string text);
    ~xmlNode();
    xmlNode(const xmlNode&) = delete;
    xmlNode& operator=(const xmlNode&) = delete;

    // A new root owned by the caller; throws std::runtime_error
    // "XML parser error: ..." for input that is not one well-formed document.
    static std::unique_ptr<xmlNode> parse(const unsigned char* data, std::size_t length);
    static std::unique_ptr<xmlNode> parse(const std::string& document);
    static std::unique_ptr<xmlNode> parse(const uniString::utf8& document);
    static std::unique_ptr<xmlNode> parse(const char* document);

    // "/"-separated; a leading "/" starts at the root, whose name must come
    // first. Null when the path leads nowhere.
    const xmlNode* findPath(const std::string& path) const;
    xmlNode* findPath(const std::string& path);
    // Every child named by the last component of the node the rest leads to.
    std::vector<const xmlNode*> findAll(const std::string& path) const;
    std::vector<xmlNode*> findAll(const std::string& path);

    attributeList::const_iterator findAttribute(const std::string& name) const;
    attributeList::iterator findAttribute(const std::string& name);
    // These throw std::runtime_error when the attribute is absent.
    std::string attribute(const std::string& name) const;
    void attribute(const std::string& name, std::string& target) const;
    void attributeInt(const std::string& name, int& target) const;
    void attributeDouble(const std::string& name, double& target) const;
    std::string attributeOr(const std::string& name, const std::string& fallback) const;
    void addAttribute(attributePair attribute);

    const std::string& name() const { return m_name; }
    const attributeList& attributes() const { return m_attributes; }
    const std::string& text() const { return m_text; }
    std::string& text() { return m_text; }
    const xmlNode* parent() const { return m_parent; }
    xmlNode* parent() { return m_parent; }

    constChildIterator childrenBegin() const { return m_children.begin(); }
    constChildIterator childrenEnd() const { return m_children.end(); }
    childIterator childrenBegin() { return m_children.begin(); }
    childIterator childrenEnd() { return m_children.end(); }
    bool childrenEmpty() const { return m_children.empty(); }

    xmlNode* addChild(std::unique_ptr<xmlNode> child);
    childIterator insertChild(childIterator position, std::unique_ptr<xmlNode> child);
    // Hands the child at position to detached (parent cleared) and returns
    // the position after it.
    childIterator detachChild(childIterator position, std::unique_ptr<xmlNode>& detached);
    // False when child is not a child of this node.
    bool deleteChild(const xmlNode* child);
    childIterator deleteChild(childIterator position);

    // Starts with a line end and depth tabs; values are written unescaped.
    static void print(std::ostream& out, const xmlNode& node, int depth);

private:
    class treeBuilder;

    const xmlNode* root() const;
    // Applies a leading "/" to components; null when the root name differs.
    const xmlNode* startOf(const std::string& path, std::vector<std::string>& components) const;
    static const xmlNode* walk(const xmlNode* node, const std::vector<std::string>& components);
    std::vector<const xmlNode*> collect(const std::string& path) const;

    std::string m_name;
    attributeList m_attributes;
    std::string m_text;
    xmlNode* m_parent = nullptr;
    childList m_children;
    bool m_preserve = false;
};

// The node at depth 0, then a line end.
std::ostream& operator<<(std::ostream& out, const xmlNode& node);
