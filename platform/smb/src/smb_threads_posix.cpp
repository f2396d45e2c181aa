// SPDX-License-Identifier: GPL-3.0-or-later
// The library's thread interface on POSIX threads: the functions smbc_thread_posix()
// would install, given to libsamba-util's smb_thread_set_functions(), whose table has the
// layout that libsmbclient.h documents for smbc_thread_impl().
#include "smb_threads.h"

#include <mutex>
#include <pthread.h>
#include <new>

extern "C" {
// The library reads this table by position, so the order and signatures of the members must stay
// as they are, and the initializer in enableSmbThreads() must follow the same order.
struct smb_thread_functions
{
    int (*create_mutex)(const char *lockname, void **pplock, const char *location);
    void (*destroy_mutex)(void *plock, const char *location);
    int (*lock_mutex)(void *plock, int lock_type, const char *location);
    int (*create_tls)(const char *keyname, void **ppkey, const char *location);
    void (*destroy_tls)(void **ppkey, const char *location);
    int (*set_tls)(void *pkey, const void *pval, const char *location);
    void *(*get_tls)(void *pkey, const char *location);
};
int smb_thread_set_functions(const struct smb_thread_functions *tf);
}

namespace platform {
namespace {

constexpr int Lock = 1;   // SMB_THREAD_LOCK
constexpr int Unlock = 2; // SMB_THREAD_UNLOCK

int createMutex(const char *, void **lock, const char *)
{
    // An allocation failure has to come back as a return code, since an exception must not unwind
    // through the library's C frames.
    auto *mutex = new (std::nothrow) pthread_mutex_t;
    // When the allocation failed, the init is skipped and the delete below does nothing; *lock is
    // written only on success.
    if (mutex == nullptr || pthread_mutex_init(mutex, nullptr) != 0) {
        delete mutex;
        return 1;
    }
    *lock = mutex;
    return 0;
}

void destroyMutex(void *lock, const char *)
{
    auto *mutex = static_cast<pthread_mutex_t *>(lock);
    pthread_mutex_destroy(mutex);
    delete mutex;
}

// Returns 0 on success, otherwise pthread's error number, or 1 for a type that is neither Lock nor
// Unlock.
int lockMutex(void *lock, int type, const char *)
{
    auto *mutex = static_cast<pthread_mutex_t *>(lock);
    if (type == Lock)
        return pthread_mutex_lock(mutex);
    if (type == Unlock)
        return pthread_mutex_unlock(mutex);
    return 1;
}

// The key lives on the heap so that a null pointer can mean "not made yet"; a pthread_key_t has no
// such value, as 0 may be a valid key.
int createTls(const char *, void **key, const char *)
{
    auto *tls = new (std::nothrow) pthread_key_t;
    // Without a destructor, pthreads frees no thread's value when that thread ends.
    if (tls == nullptr || pthread_key_create(tls, nullptr) != 0) {
        delete tls;
        return 1;
    }
    *key = tls;
    return 0;
}

// Clearing the caller's pointer makes a second call harmless and lets getTls() answer null
// afterwards.
void destroyTls(void **key, const char *)
{
    if (*key == nullptr)
        return;
    auto *tls = static_cast<pthread_key_t *>(*key);
    pthread_key_delete(*tls);
    delete tls;
    *key = nullptr;
}

// The library reads a variable before it makes its key (its first use on any thread).
int setTls(void *key, const void *value, const char *)
{
    if (key == nullptr)
        return 1;
    return pthread_setspecific(*static_cast<pthread_key_t *>(key), value);
}

// A missing key and a thread that has set nothing yet both read as null.
void *getTls(void *key, const char *)
{
    if (key == nullptr)
        return nullptr;
    return pthread_getspecific(*static_cast<pthread_key_t *>(key));
}

} // namespace

void enableSmbThreads()
{
    static std::once_flag once;
    // Threads arriving together wait here until the table is installed, so none goes on to make a
    // context before that.
    std::call_once(once, [] {
        static const smb_thread_functions functions = {createMutex, destroyMutex, lockMutex,
                                                       createTls,   destroyTls,   setTls,
                                                       getTls};
        smb_thread_set_functions(&functions);
    });
}

} // namespace platform
