#pragma once
// Intrusive reference counting.
//
// Every counted interface derives from IKrRefCount as a *virtual* base, and
// every counted object takes KrRefCount as a base, so an object that
// implements several counted interfaces still has exactly one count:
//
//   class IKrThing : public virtual IKrRefCount { ... };
//   class Thing : public KrRefCount, public IKrThing { ... };
//
// A new object's count is 1: its creator owns that reference. The Release
// that brings the count to 0 destroys the object on the calling thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace krlib {

class IKrRefCount {
 public:
  // The count before the increment.
  virtual int32_t AddRef() = 0;
  // The count after the decrement; 0 when this call destroyed the object.
  virtual int32_t Release() = 0;
  // Whether the count is exactly 1; a snapshot, not synchronised.
  virtual bool IsSingleRef() const = 0;
  virtual int32_t RefCount() const = 0;
  virtual ~IKrRefCount() = default;
};

class KrRefCount : public virtual IKrRefCount {
 public:
  KrRefCount() = default;
  // A copy is a new object with a count of its own: the source's owners do
  // not own the copy.
  KrRefCount(const KrRefCount&) : IKrRefCount() {}
  // Assignment moves no ownership: both counts stay as they are.
  KrRefCount& operator=(const KrRefCount&) { return *this; }

  int32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed); }

  int32_t Release() override {
    // acq_rel: every owner's writes happen before the destruction.
    const int32_t after = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0) {
      DeleteThis();
      return 0;
    }
    return after;
  }

  bool IsSingleRef() const override { return count_.load(std::memory_order_relaxed) == 1; }
  int32_t RefCount() const override { return count_.load(); }

 protected:
  // Destroys the object through its IKrRefCount part, so the most-derived
  // destructor runs.
  virtual void DeleteThis() { delete static_cast<IKrRefCount*>(this); }

 private:
  std::atomic<int32_t> count_{1};
};

// Holds one counted reference of a T (a class with IKrRefCount as base), or
// nothing. One holder is used by one thread at a time.
template <class T>
class KrRefPtr {
 public:
  KrRefPtr() noexcept = default;
  KrRefPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own; the caller keeps whatever it had.
  KrRefPtr(T* target) : target_(target) { AddRefOf(target_); }
  KrRefPtr(const KrRefPtr& other) : target_(other.target_) { AddRefOf(target_); }
  KrRefPtr(KrRefPtr&& other) noexcept : target_(other.target_) { other.target_ = nullptr; }
  template <class U>
  KrRefPtr(const KrRefPtr<U>& other) : target_(other.Get()) {
    AddRefOf(target_);
  }

  // Takes over the creator's reference of a new object (count stays 1).
  static KrRefPtr Adopt(T* target) {
    KrRefPtr holder;
    holder.target_ = target;
    return holder;
  }

  ~KrRefPtr() { Release(); }

  KrRefPtr& operator=(const KrRefPtr& other) {
    if (target_ != other.target_) {
      // Add before release: releasing first could destroy the new object
      // when it is reachable only through the old one.
      T* old = target_;
      AddRefOf(other.target_);
      target_ = other.target_;
      ReleaseOf(old);
    }
    return *this;
  }

  KrRefPtr& operator=(KrRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = target_;
      target_ = other.target_;
      other.target_ = nullptr;
      ReleaseOf(old);
    }
    return *this;
  }

  // Drops the held reference; the result of the object's Release, or 0 when
  // the holder was empty.
  int32_t Release() {
    if (target_ == nullptr) return 0;
    T* old = target_;
    target_ = nullptr;
    return static_cast<IKrRefCount*>(old)->Release();
  }

  T* Get() const noexcept { return target_; }
  T* operator->() const noexcept { return target_; }
  T& operator*() const noexcept { return *target_; }
  explicit operator bool() const noexcept { return target_ != nullptr; }

  friend bool operator==(const KrRefPtr& a, const KrRefPtr& b) { return a.target_ == b.target_; }
  friend bool operator!=(const KrRefPtr& a, const KrRefPtr& b) { return a.target_ != b.target_; }
  friend bool operator==(const KrRefPtr& a, std::nullptr_t) { return a.target_ == nullptr; }
  friend bool operator!=(const KrRefPtr& a, std::nullptr_t) { return a.target_ != nullptr; }
  friend bool operator==(std::nullptr_t, const KrRefPtr& a) { return a.target_ == nullptr; }
  friend bool operator!=(std::nullptr_t, const KrRefPtr& a) { return a.target_ != nullptr; }

 private:
  static void AddRefOf(T* target) {
    if (target != nullptr) static_cast<IKrRefCount*>(target)->AddRef();
  }
  static void ReleaseOf(T* target) {
    if (target != nullptr) static_cast<IKrRefCount*>(target)->Release();
  }

  T* target_ = nullptr;
};

// A counted, unchanging text: one formatted log message shared by every
// device that prints it.
class KrStringRef : public KrRefCount {
 public:
  // A new text holding a copy of `text` (empty for null); the holder owns
  // its only reference.
  static KrRefPtr<KrStringRef> Create(const char* text);

  const std::string text;

 private:
  explicit KrStringRef(const char* text) : text(text != nullptr ? text : "") {}
};

}  // namespace krlib
