/*
 * Tests that copying a clone_ptr makes an independent object of the same dynamic type through
 * Clone(), while moving, reset and release hand over the one existing object. Shape counts
 * destructor runs in a static, so a test can see exactly when an old object dies.
 */
#include "base/clone_ptr.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace base {
namespace {

class Shape {
 public:
  // Counts every destruction of any Shape, clones included; tests compare it with a value read
  // just before the step.
  virtual ~Shape() { ++destroyed; }
  virtual std::unique_ptr<Shape> Clone() const = 0;
  virtual std::string Kind() const = 0;
  int size = 0;
  static int destroyed;
};
int Shape::destroyed = 0;

class Square : public Shape {
 public:
  std::unique_ptr<Shape> Clone() const override {
    // Copy-constructs from *this, so fields such as size carry over into the clone.
    return std::make_unique<Square>(*this);
  }
  std::string Kind() const override { return "square"; }
};

class Circle : public Shape {
 public:
  std::unique_ptr<Shape> Clone() const override {
    return std::make_unique<Circle>(*this);
  }
  std::string Kind() const override { return "circle"; }
};

TEST(ClonePtr, CopyOwnsANewObjectOfTheSameDynamicType) {
  clone_ptr<Shape> a(std::make_unique<Circle>());
  a->size = 3;
  clone_ptr<Shape> b = a;
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b->Kind(), "circle");
  EXPECT_EQ(b->size, 3);
  b->size = 7;
  EXPECT_EQ(a->size, 3);
}

TEST(ClonePtr, AssignmentReplacesAndDestroysThePreviousObject) {
  clone_ptr<Shape> a(std::make_unique<Square>());
  clone_ptr<Shape> b(std::make_unique<Circle>());
  int before = Shape::destroyed;
  b = a;
  // Exactly one destruction: b's Circle is freed when b takes the new Square clone.
  EXPECT_EQ(Shape::destroyed, before + 1);
  EXPECT_EQ(b->Kind(), "square");
  EXPECT_NE(a.get(), b.get());

  Shape* self = a.get();
  // The this != &other guard leaves the object in place, so its address does not change.
  a = *&a;
  EXPECT_EQ(a.get(), self);
}

TEST(ClonePtr, MoveTransfersOwnershipWithoutCloning) {
  clone_ptr<Shape> a(std::make_unique<Square>());
  Shape* raw = a.get();
  clone_ptr<Shape> b = std::move(a);
  EXPECT_EQ(b.get(), raw);
  EXPECT_TRUE(a == nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(ClonePtr, EmptyCopiesAsEmpty) {
  clone_ptr<Shape> a;
  clone_ptr<Shape> b = a;
  EXPECT_TRUE(b == nullptr);
  clone_ptr<Shape> c(std::make_unique<Circle>());
  // Copying an empty pointer clones nothing; c's Circle is destroyed and c ends empty.
  c = a;
  EXPECT_FALSE(c);
}

TEST(ClonePtr, ResetAndReleaseHandOverOwnership) {
  clone_ptr<Shape> a(std::make_unique<Square>());
  int before = Shape::destroyed;
  a.reset(std::make_unique<Circle>());
  EXPECT_EQ(Shape::destroyed, before + 1);
  EXPECT_EQ(a->Kind(), "circle");
  std::unique_ptr<Shape> owned = a.release();
  EXPECT_FALSE(a);
  EXPECT_EQ(owned->Kind(), "circle");
}

}  // namespace
}  // namespace base
