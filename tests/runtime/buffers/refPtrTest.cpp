/*
 * Exercises an intrusive reference count: the object carries its own counter, and handles raise
 * and lower it as they are copied, assigned and destroyed. A small counted type bumps an integer
 * in its destructor, so each test can tell when the object dies and that it dies once. The last
 * test copies one handle from four threads at once, where a lost update would free the object
 * early or leak it.
 */
#include "runtime/threads/Tthread.h"
#include "runtime/buffers/refPtr.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The destructor writes through the stored reference, so the integer must be declared before the
// handles and outlive them.
class counted : public refCountBaseMT
{
public:
    explicit counted(int& deletions) : m_deletions(deletions) {}
    ~counted() override { ++m_deletions; }

private:
    int& m_deletions;
};

TEST(RefPtr, SinglePointerDeletesOnceWhenItGoes)
{
    int deletions = 0;
    {
        refPtr<counted> p(new counted(deletions));
        EXPECT_NE(p.get(), nullptr);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(RefPtr, CopyKeepsTheObjectUntilTheLastHolderGoes)
{
    int deletions = 0;
    // The first handle sits on the heap so that reset() can destroy it while the copy lives on.
    auto first = std::make_unique<refPtr<counted>>(new counted(deletions));
    refPtr<counted> copy(*first);
    first.reset();
    EXPECT_EQ(deletions, 0);
    copy = refPtr<counted>();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(copy.get(), nullptr);
}

TEST(RefPtr, AssigningTheSameObjectChangesNoCount)
{
    int deletions = 0;
    refPtr<counted> a(new counted(deletions));
    refPtr<counted> b(a);
    const refPtr<counted>& self = a;
    a = self;
    a = b;
    // decRef returns the count left: a and b make 2, so 1 comes back. The addRef that follows
    // restores 2, or the two destructors would lower the count once too often.
    EXPECT_EQ(a->decRef(), 1) << "two holders must remain";
    a->addRef();
    EXPECT_EQ(deletions, 0);
}

TEST(RefPtr, AssigningReleasesTheOldObject)
{
    int firstDeleted = 0, secondDeleted = 0;
    refPtr<counted> a(new counted(firstDeleted));
    refPtr<counted> b(new counted(secondDeleted));
    a = b;
    EXPECT_EQ(firstDeleted, 1);
    EXPECT_EQ(secondDeleted, 0);
}

// Walking a list: the node being left holds the only other reference to the
// next one, so dropping the old reference first would free the node taken.
TEST(RefPtr, AssignmentFromAHandleOwnedByTheOldObjectKeepsTheNewObject)
{
    struct node : public refCountBaseMT
    {
        explicit node(int& deletions) : m_deletions(deletions) {}
        ~node() override { ++m_deletions; }
        refPtr<node> next;
        int& m_deletions;
    };
    int deletions = 0;
    refPtr<node> cursor(new node(deletions));
    cursor->next = refPtr<node>(new node(deletions));
    node* second = cursor->next.get();

    // The right-hand side lives inside the node that cursor is about to release. The second node's
    // count must go from 1 to 2 before the first node dies and takes its next handle along, which
    // leaves 1.
    cursor = cursor->next;
    EXPECT_EQ(deletions, 1) << "only the node left behind goes";
    ASSERT_EQ(cursor.get(), second);
    EXPECT_EQ(cursor->decRef(), 0) << "the cursor must be the only holder";
    cursor->addRef();
}

TEST(RefPtr, ComparesByPointer)
{
    int deletions = 0;
    refPtr<counted> a(new counted(deletions));
    refPtr<counted> b(a);
    refPtr<counted> c(new counted(deletions));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(refPtr<counted>() == refPtr<counted>());
}

TEST(RefPtr, CopiesInManyThreadsLoseNoCount)
{
    struct copier
    {
        refPtr<counted> shared;
        int operator()()
        {
            for (int i = 0; i < 10000; ++i)
            {
                refPtr<counted> local(shared);
            }
            return 0;
        }
    };
    int deletions = 0;
    {
        refPtr<counted> root(new counted(deletions));
        std::vector<std::unique_ptr<Tthread<copier>>> threads;
        for (int i = 0; i < 4; ++i)
        {
            threads.push_back(std::make_unique<Tthread<copier>>());
            // The handle must be in place before start(), as the running thread copies from it
            // without a lock.
            threads.back()->shared = root;
            threads.back()->start();
        }
        for (auto& t : threads)
        {
            t->join();
        }
        // Clearing drops the four thread-held references after the joins. Root still holds the
        // object, so nothing may be deleted until its scope ends.
        threads.clear();
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

} // namespace
