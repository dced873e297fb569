// clone_ptr<T>: an owning pointer to a polymorphic object that copies by
// cloning. Copying a clone_ptr calls the pointee's `Clone()`, so a copy owns a
// new object of the same dynamic type; moving transfers ownership.
//
// T must provide `std::unique_ptr<T> Clone() const` (or return a unique_ptr
// to a class derived from T).
//
//   base::clone_ptr<NocDescription>
//   a(std::make_unique<WideMeshNocDescription>());
//   base::clone_ptr<NocDescription> b = a;  // b owns its own WideMesh copy
#ifndef BASE_CLONE_PTR_H_
#define BASE_CLONE_PTR_H_

#include <cstddef>
#include <memory>
#include <utility>

namespace base {

template <typename T>
class clone_ptr {
 public:
  using element_type = T;

  clone_ptr() = default;
  clone_ptr(std::nullptr_t) {}  // NOLINT: implicit like unique_ptr
  explicit clone_ptr(std::unique_ptr<T> p) : p_(std::move(p)) {}
  template <typename U>
  explicit clone_ptr(std::unique_ptr<U> p) : p_(std::move(p)) {}

  clone_ptr(const clone_ptr& other) : p_(CloneOf(other.p_.get())) {}
  clone_ptr(clone_ptr&& other) noexcept = default;

  clone_ptr& operator=(const clone_ptr& other) {
    if (this != &other) p_ = CloneOf(other.p_.get());
    return *this;
  }
  clone_ptr& operator=(clone_ptr&& other) noexcept = default;
  clone_ptr& operator=(std::nullptr_t) {
    p_.reset();
    return *this;
  }

  ~clone_ptr() = default;

  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

  // Destroys the current object (if any) and takes ownership of `p`.
  void reset(std::unique_ptr<T> p = nullptr) { p_ = std::move(p); }
  // Gives up ownership without destroying the object.
  std::unique_ptr<T> release() { return std::move(p_); }

  friend bool operator==(const clone_ptr& a, std::nullptr_t) { return !a; }
  friend bool operator!=(const clone_ptr& a, std::nullptr_t) {
    return static_cast<bool>(a);
  }

 private:
  static std::unique_ptr<T> CloneOf(const T* p) {
    if (p == nullptr) return nullptr;
    return std::unique_ptr<T>(p->Clone());
  }

  std::unique_ptr<T> p_;
};

}  // namespace base

#endif  // BASE_CLONE_PTR_H_
