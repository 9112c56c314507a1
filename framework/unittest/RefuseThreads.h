#pragma once
// Puts this program's own pthread_create in front of the C library's, so that a
// test can make every thread start fail. Include it from exactly one source file
// of a test program: it defines the function.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace krtest {

inline std::atomic<bool> g_refuseThreads{false};

// Makes every thread start fail while it lives.
class RefuseThreads {
 public:
  RefuseThreads() { g_refuseThreads.store(true); }
  ~RefuseThreads() { g_refuseThreads.store(false); }
  RefuseThreads(const RefuseThreads&) = delete;
  RefuseThreads& operator=(const RefuseThreads&) = delete;
};

}  // namespace krtest

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (krtest::g_refuseThreads.load()) return EAGAIN;
  static const CreateFn next =
      reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}
