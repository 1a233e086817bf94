// The base intrusive reference: assignment through the object it lets go of, both counting
// styles, and the weak holder's shares.
#include "base/memory/ref_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/memory/ref_object.h"

namespace {

// A render-style node: counted by RefObject, with a Release of its own that must not count.
struct RenderNode : public RefObject {
  RenderNode(int v, int* destroyed) : value(v), destroyed_(destroyed) {}
  ~RenderNode() override { ++*destroyed_; }
  virtual void Release() { ++releases; }
  int value;
  int releases = 0;
  RefPtr<RenderNode> next;
  int* destroyed_;
};

// A frame-style node: born with the creator's reference, counted with AddRef/Release.
struct FrameNode {
  FrameNode(int v, int* destroyed) : value(v), destroyed_(destroyed) {}
  ~FrameNode() { ++*destroyed_; }
  void AddRef() { ++count; }
  void Release() {
    if (--count == 0) delete this;
  }
  int value;
  int count = 1;
  RefPtr<FrameNode> next;
  int* destroyed_;
};

RefPtr<RenderNode> RenderChain(int* destroyed) {
  RefPtr<RenderNode> head(new RenderNode(1, destroyed));
  head->next = RefPtr<RenderNode>(new RenderNode(2, destroyed));
  head->next->next = RefPtr<RenderNode>(new RenderNode(3, destroyed));
  return head;
}

RefPtr<FrameNode> FrameChain(int* destroyed) {
  RefPtr<FrameNode> head(new FrameNode(1, destroyed), RefPtr<FrameNode>::Adopt{});
  head->next = RefPtr<FrameNode>(new FrameNode(2, destroyed), RefPtr<FrameNode>::Adopt{});
  head->next->next = RefPtr<FrameNode>(new FrameNode(3, destroyed), RefPtr<FrameNode>::Adopt{});
  return head;
}

TEST(RefPtrTest, WalkingAChainThroughTheOnlyHolderFreesOneNodeAtATime) {
  int destroyed = 0;
  RefPtr<RenderNode> p = RenderChain(&destroyed);
  p = p->next;  // the new node is held before the old one, its only holder, goes
  EXPECT_EQ(destroyed, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value, 2);
  EXPECT_EQ(p->GetRefCount(), 1);
  p = std::move(p->next);
  EXPECT_EQ(destroyed, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value, 3);
  EXPECT_EQ(p->GetRefCount(), 1);
  p = p->next;  // null
  EXPECT_EQ(destroyed, 3);
  EXPECT_FALSE(p);

  int frames_destroyed = 0;
  RefPtr<FrameNode> f = FrameChain(&frames_destroyed);
  f = f->next;
  EXPECT_EQ(frames_destroyed, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value, 2);
  EXPECT_EQ(f->count, 1);
  f = f->next.Get();  // from a raw pointer: the same order
  EXPECT_EQ(frames_destroyed, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value, 3);
  EXPECT_EQ(f->count, 1);
  f.reset();
  EXPECT_EQ(frames_destroyed, 3);
}

TEST(RefPtrTest, SelfAssignmentAndCountingStyles) {
  int destroyed = 0;
  RefPtr<RenderNode> a(new RenderNode(7, &destroyed));
  RefPtr<RenderNode>& alias = a;
  a = alias;
  a = a.Get();
  a = std::move(alias);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetRefCount(), 1);
  // Render objects count with DropRef; their own Release is left to them.
  RefPtr<RefObject> base = a;
  EXPECT_EQ(a->GetRefCount(), 2);
  base = nullptr;
  EXPECT_EQ(a->releases, 0);
  EXPECT_EQ(a->GetRefCount(), 1);
  RefPtr<RenderNode> moved(std::move(a));
  EXPECT_FALSE(a);
  RenderNode* raw = moved.Detach();
  EXPECT_EQ(raw->GetRefCount(), 1);
  RefPtr<RenderNode> adopted(raw, RefPtr<RenderNode>::Adopt{});
  adopted.reset();
  EXPECT_EQ(destroyed, 1);

  int frames_destroyed = 0;
  RefPtr<FrameNode> f(new FrameNode(1, &frames_destroyed));  // not adopted: creator's + ours
  EXPECT_EQ(f->count, 2);
  f->Release();
  RefPtr<FrameNode>& same = f;
  f = same;
  EXPECT_EQ(f->count, 1);
  f = nullptr;
  EXPECT_EQ(frames_destroyed, 1);
}

TEST(RefPtrTest, WeakHolderTakesItsNewShareFirst) {
  int destroyed = 0;
  RefPtr<RenderNode> a(new RenderNode(1, &destroyed));
  WeakRefPtr<RenderNode> w1(a);
  WeakRefPtr<RenderNode> w2 = w1;
  ObjectWeakRef* record = w1.record();
  EXPECT_EQ(record->GetCount(), 3);
  WeakRefPtr<RenderNode>& same = w1;
  w1 = w2;
  w1 = same;
  EXPECT_EQ(record->GetCount(), 3);
  a.reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(w1.IsAlive());
  EXPECT_EQ(record->GetCount(), 2);
  w2 = WeakRefPtr<RenderNode>();
  EXPECT_EQ(record->GetCount(), 1);
}

}  // namespace
