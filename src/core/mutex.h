#pragma once
#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety): state shared between
// threads names the mutex that guards it, and the compiler checks every use.
// Other compilers see plain code.
#if defined(__clang__)
#define VANTLE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VANTLE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VANTLE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VANTLE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VANTLE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VANTLE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) VANTLE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTLE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VANTLE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTLE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace vantle {

// std::mutex, visible to the analysis.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// Holds a Mutex for a scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace vantle
