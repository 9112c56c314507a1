/*
 * Tests intrusive reference counting through KrRefCount and its holder KrRefPtr. Probe carries two
 * interfaces that inherit IKrRefCount virtually, so every path reaches one shared count, and its
 * destructor bumps a caller's counter so each test can see exactly when and how often destruction
 * happens. AddRef returns the count before it rises and Release the count after it falls, and the
 * tests lean on both. Holders take a reference from a raw pointer, Adopt takes one over without
 * adding, and assignment must keep the new object alive while the old one goes.
 */
#include "framework/KrRefCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ThreadFixture.h"

using namespace krlib;

namespace {

// Two counted interfaces on one object, as the framework's objects have them.
class IFirst : public virtual IKrRefCount {
 public:
  virtual int First() const = 0;
};

class ISecond : public virtual IKrRefCount {
 public:
  virtual int Second() const = 0;
};

// destroyed_ must outlive the Probe; the defaulted copy shares the same counter.
class Probe : public KrRefCount, public IFirst, public ISecond {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  Probe(const Probe& other) = default;
  ~Probe() override { ++*destroyed_; }
  int First() const override { return 1; }
  int Second() const override { return 2; }

  KrRefPtr<Probe> child;  // lets one object be the only owner of another

 private:
  int* destroyed_;
};

// A new object starts at 1; AddRef returns the count before it rises, 1 here, and Release the
// count after, reaching 0 and destroying once.
TEST(KrRefCountTest, CountsFromOneAndDestroysOnceAtZero) {
  int destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  EXPECT_EQ(1, probe->RefCount());
  EXPECT_TRUE(probe->IsSingleRef());

  EXPECT_EQ(1, probe->AddRef());
  EXPECT_EQ(2, probe->RefCount());
  EXPECT_FALSE(probe->IsSingleRef());

  EXPECT_EQ(1, probe->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(0, probe->Release());
  EXPECT_EQ(1, destroyed);
}

// AddRef through first returns 1 (count 1 to 2) and through second returns 2 (2 to 3), so both
// interfaces share the one count.
TEST(KrRefCountTest, EveryInterfaceSharesTheOneCount) {
  int destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  IFirst* first = probe;
  ISecond* second = probe;

  EXPECT_EQ(1, first->AddRef());
  EXPECT_EQ(2, second->AddRef());
  EXPECT_EQ(3, probe->RefCount());
  EXPECT_EQ(2, first->Release());
  EXPECT_EQ(1, second->Release());
  // The last release through an interface still runs the whole object's destructor.
  EXPECT_EQ(0, second->Release());
  EXPECT_EQ(1, destroyed);
}

// Copy construction and copy assignment give the copy its own count of 1 and leave the source's 5;
// both share the destroyed counter, which therefore reaches 2.
TEST(KrRefCountTest, CopiesOwnTheirOwnCount) {
  int destroyed = 0;
  Probe* source = new Probe(&destroyed);
  for (int i = 0; i < 4; ++i) source->AddRef();
  ASSERT_EQ(5, source->RefCount());

  Probe* copy = new Probe(*source);
  EXPECT_EQ(1, copy->RefCount());
  EXPECT_EQ(5, source->RefCount());

  *copy = *source;
  EXPECT_EQ(1, copy->RefCount());
  EXPECT_EQ(5, source->RefCount());

  EXPECT_EQ(0, copy->Release());
  EXPECT_EQ(1, destroyed);
  for (int i = 0; i < 4; ++i) source->Release();
  EXPECT_EQ(0, source->Release());
  EXPECT_EQ(2, destroyed);
}

// From a raw pointer the holder adds a reference (1 to 2), a copy and a widened IFirst holder each
// add one (up to 4), and a move keeps 4 and empties its source; the scope's end drops three, back
// to 1.
TEST(KrRefCountTest, HolderTakesAndGivesBackOneReference) {
  int destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  {
    KrRefPtr<Probe> holder(probe);
    EXPECT_EQ(2, probe->RefCount());
    KrRefPtr<Probe> copy(holder);
    EXPECT_EQ(3, probe->RefCount());
    KrRefPtr<IFirst> widened(copy);
    EXPECT_EQ(4, probe->RefCount());
    EXPECT_EQ(1, widened->First());
    KrRefPtr<Probe> moved(std::move(copy));
    EXPECT_EQ(4, probe->RefCount());
    EXPECT_FALSE(copy);
    EXPECT_TRUE(moved == holder);
    EXPECT_EQ(probe, holder.Get());
  }
  EXPECT_EQ(1, probe->RefCount());
  EXPECT_EQ(0, probe->Release());
  EXPECT_EQ(1, destroyed);
}

// Release on an empty holder gives 0; on a full one it gives the count left and empties the
// holder, so a second call gives 0. Adopt takes over the new object's count of 1 without adding.
TEST(KrRefCountTest, HolderRelease) {
  int destroyed = 0;
  KrRefPtr<Probe> empty;
  EXPECT_EQ(0, empty.Release());
  EXPECT_TRUE(empty == nullptr);

  KrRefPtr<Probe> holder = KrRefPtr<Probe>::Adopt(new Probe(&destroyed));
  EXPECT_EQ(1, holder->RefCount());
  KrRefPtr<Probe> other(holder);
  EXPECT_EQ(1, holder.Release());  // the count after, other still holds it
  EXPECT_TRUE(holder == nullptr);
  EXPECT_EQ(0, holder.Release());
  EXPECT_EQ(0, other.Release());
  EXPECT_EQ(1, destroyed);
}

// Assigning the pointer already held keeps the count; assigning another moves one reference
// across; self-assigning the sole owner must not destroy; a = b then drops the first object's last
// reference.
TEST(KrRefCountTest, AssignmentCases) {
  int destroyed = 0;
  KrRefPtr<Probe> a = KrRefPtr<Probe>::Adopt(new Probe(&destroyed));
  KrRefPtr<Probe> b = KrRefPtr<Probe>::Adopt(new Probe(&destroyed));
  Probe* first = a.Get();
  Probe* second = b.Get();

  KrRefPtr<Probe> sameAsA(a);
  sameAsA = a;  // the pointer it already holds
  EXPECT_EQ(2, first->RefCount());

  sameAsA = b;
  EXPECT_EQ(1, first->RefCount());
  EXPECT_EQ(2, second->RefCount());

  sameAsA = KrRefPtr<Probe>();  // an empty holder releases the old object
  EXPECT_TRUE(sameAsA == nullptr);
  EXPECT_EQ(1, second->RefCount());

  a = a;  // self-assignment keeps the object
  EXPECT_EQ(1, first->RefCount());
  EXPECT_EQ(0, destroyed);

  a = b;
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(2, second->RefCount());
}

TEST(KrRefCountTest, AssigningAnObjectOwnedOnlyByTheOldOneKeepsItAlive) {
  // holder -> parent -> child, each the only reference. Assigning the child
  // to the holder must take the child's reference before the parent goes,
  // or the parent's destruction frees the child first.
  int parentDestroyed = 0;
  int childDestroyed = 0;
  KrRefPtr<Probe> holder = KrRefPtr<Probe>::Adopt(new Probe(&parentDestroyed));
  holder->child = KrRefPtr<Probe>::Adopt(new Probe(&childDestroyed));

  holder = holder->child;

  EXPECT_EQ(1, parentDestroyed);
  EXPECT_EQ(0, childDestroyed);
  ASSERT_TRUE(holder);
  EXPECT_EQ(1, holder->RefCount());
  EXPECT_EQ(2, holder->Second());
  holder.Release();
  EXPECT_EQ(1, childDestroyed);
}

TEST(KrRefCountTest, MoveAssignmentOfAnObjectOwnedOnlyByTheOldOne) {
  int parentDestroyed = 0;
  int childDestroyed = 0;
  KrRefPtr<Probe> holder = KrRefPtr<Probe>::Adopt(new Probe(&parentDestroyed));
  holder->child = KrRefPtr<Probe>::Adopt(new Probe(&childDestroyed));

  // The child must be taken out of the parent before the parent is released, since the parent's
  // destruction would otherwise reset the member it is moved from.
  holder = std::move(holder->child);

  EXPECT_EQ(1, parentDestroyed);
  EXPECT_EQ(0, childDestroyed);
  ASSERT_TRUE(holder);
  EXPECT_EQ(1, holder->RefCount());
  holder.Release();
  EXPECT_EQ(1, childDestroyed);
}

// Null and empty text both give an empty string; each result starts with a count of 1.
TEST(KrRefCountTest, StringRefCreate) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"hello\n", "hello\n"}};
  for (const Case& c : cases) {
    KrRefPtr<KrStringRef> message = KrStringRef::Create(c.text);
    ASSERT_TRUE(message);
    EXPECT_EQ(c.expected, message->text);
    EXPECT_EQ(1, message->RefCount());
  }

  // Create copies the text, so changing the buffer later is not seen.
  char buffer[] = "copied";
  KrRefPtr<KrStringRef> message = KrStringRef::Create(buffer);
  buffer[0] = 'X';
  EXPECT_EQ("copied", message->text);
}

// Every round adds and drops one reference through a holder and one through IFirst from four
// threads at once; if the count is atomic it ends back at 1 with nothing destroyed.
TEST(KrRefCountTest, PairedReferencesFromManyThreadsLeaveTheCount) {
  int destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  krtest::Latch gate;  // opened once: every thread starts together
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      gate.Wait();
      for (int i = 0; i < kRounds; ++i) {
        KrRefPtr<Probe> held(probe);
        IFirst* first = probe;
        first->AddRef();
        first->Release();
      }
    });
  }
  gate.CountDown();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(1, probe->RefCount());
  EXPECT_EQ(0, probe->Release());
  EXPECT_EQ(1, destroyed);
}

// Each object starts at 1 plus three AddRefs, one reference per thread; every thread releases each
// object once, so exactly one Release per object returns 0 and each is destroyed once, making both
// counts 500.
TEST(KrRefCountTest, ConcurrentLastReleasesDestroyExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kObjects = 500;
  std::atomic<int> destroyed{0};
  std::atomic<int> zeroes{0};

  class Shared : public KrRefCount {
   public:
    explicit Shared(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Shared() override { destroyed_->fetch_add(1); }

   private:
    std::atomic<int>* destroyed_;
  };

  std::vector<Shared*> objects;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(new Shared(&destroyed));
    for (int t = 1; t < kThreads; ++t) objects.back()->AddRef();
  }
  krtest::Latch gate;  // opened once: every thread starts together
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      gate.Wait();
      for (Shared* object : objects) {
        if (object->Release() == 0) zeroes.fetch_add(1);
      }
    });
  }
  gate.CountDown();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kObjects, destroyed.load());
  EXPECT_EQ(kObjects, zeroes.load());
}

}  // namespace
