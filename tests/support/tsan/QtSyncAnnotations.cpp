// Makes Qt 5's own synchronisation visible to ThreadSanitizer. Qt is not built
// with it: QMutex and QSemaphore wait on futexes and hand events between
// threads through their own queues, so ThreadSanitizer sees none of the order
// they give and would report every field they guard. This library, linked
// ahead of Qt into each test program of the thread-sanitizer build, stands in
// for Qt's exported lock, semaphore, wait-condition and thread calls: each
// calls Qt's own and tells ThreadSanitizer what it ordered (release before
// unlocking, acquire after locking). Inside Qt, calls bypass these stand-ins,
// so two hand-offs are marked where they cross into other libraries: the
// futex calls (Qt's contended locks) and the wake-up of a thread's GLib event
// loop when an event is posted to it, acquired before Qt delivers any event.
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>
#include <QtCore/qnamespace.h>

#include <cstdarg>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sanitizer/tsan_interface.h>
#include <sys/syscall.h>

// GLib comes with Qt; only these few calls of it are needed.
extern "C" {
typedef struct _GMainContext GMainContext;
GMainContext* g_main_context_default(void);
GMainContext* g_main_context_get_thread_default(void);
}

namespace {

// Qt's (or the C library's) own definition of `name`.
template <typename F>
F next(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f)
        abort();
    return reinterpret_cast<F>(f);
}

#define ZV_REAL(type, mangled) static const auto real = next<type>(mangled)

void acquire(const void* addr)
{
    __tsan_acquire(const_cast<void*>(addr));
}

void release(const void* addr)
{
    __tsan_release(const_cast<void*>(addr));
}

} // namespace

// ---- QMutex: the out-of-line calls, and the slow paths of QBasicMutex's
// inline ones (whose fast paths are atomics that ThreadSanitizer sees on the
// same address).

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    ZV_REAL(void (*)(QMutex*), "_ZN6QMutex4lockEv");
    real(this);
    acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    ZV_REAL(bool (*)(QMutex*, int), "_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    ZV_REAL(void (*)(QMutex*), "_ZN6QMutex6unlockEv");
    release(this);
    real(this);
}

void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    ZV_REAL(void (*)(QBasicMutex*), "_ZN11QBasicMutex12lockInternalEv");
    real(this);
    acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    ZV_REAL(bool (*)(QBasicMutex*, int), "_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    ZV_REAL(void (*)(QBasicMutex*), "_ZN11QBasicMutex14unlockInternalEv");
    release(this);
    real(this);
}

// ---- QSemaphore: a release orders what came before it for every later
// acquire.

void QSemaphore::acquire(int n)
{
    ZV_REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7acquireEi");
    real(this, n);
    ::acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    ZV_REAL(bool (*)(QSemaphore*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool got = real(this, n);
    if (got)
        ::acquire(this);
    return got;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    ZV_REAL(bool (*)(QSemaphore*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool got = real(this, n, timeout);
    if (got)
        ::acquire(this);
    return got;
}

void QSemaphore::release(int n)
{
    ZV_REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7releaseEi");
    ::release(this);
    real(this, n);
}

// ---- QReadWriteLock

void QReadWriteLock::lockForRead()
{
    ZV_REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock11lockForReadEv");
    real(this);
    acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    ZV_REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock12lockForWriteEv");
    real(this);
    acquire(this);
}

bool QReadWriteLock::tryLockForRead()
{
    ZV_REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock14tryLockForReadEv");
    const bool locked = real(this);
    if (locked)
        acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    ZV_REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite()
{
    ZV_REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock15tryLockForWriteEv");
    const bool locked = real(this);
    if (locked)
        acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    ZV_REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QReadWriteLock::unlock()
{
    ZV_REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock6unlockEv");
    release(this);
    real(this);
}

// ---- QWaitCondition: waiting unlocks the lock and takes it again inside Qt.

bool QWaitCondition::wait(QMutex* lock, QDeadlineTimer deadline)
{
    ZV_REAL(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    release(lock);
    const bool woken = real(this, lock, deadline);
    acquire(lock);
    acquire(this);
    return woken;
}

bool QWaitCondition::wait(QMutex* lock, unsigned long time)
{
    ZV_REAL(bool (*)(QWaitCondition*, QMutex*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    release(lock);
    const bool woken = real(this, lock, time);
    acquire(lock);
    acquire(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, QDeadlineTimer deadline)
{
    ZV_REAL(bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer),
            "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    release(lock);
    const bool woken = real(this, lock, deadline);
    acquire(lock);
    acquire(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, unsigned long time)
{
    ZV_REAL(bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long), "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    release(lock);
    const bool woken = real(this, lock, time);
    acquire(lock);
    acquire(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    ZV_REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeOneEv");
    release(this);
    real(this);
}

void QWaitCondition::wakeAll()
{
    ZV_REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeAllEv");
    release(this);
    real(this);
}

// ---- QThread: Qt's threads are detached and tell their end through Qt's
// own lock, so the end of run() is marked from the thread's finished()
// signal (delivered directly, on the ending thread itself) and taken up by
// wait(), isRunning() and isFinished().

namespace {

void markEnd()
{
    release(QThread::currentThread());
}

} // namespace

void QThread::start(Priority priority)
{
    ZV_REAL(void (*)(QThread*, Priority), "_ZN7QThread5startENS_8PriorityE");
    static const char* const marked = "zv-tsan-end-marked";
    if (!property(marked).toBool()) {
        setProperty(marked, true);
        // Nothing captured: the connection may be freed by another thread.
        connect(this, &QThread::finished, this, &markEnd, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    ZV_REAL(bool (*)(QThread*, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    ZV_REAL(bool (*)(QThread*, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        acquire(this);
    return ended;
}

bool QThread::isRunning() const
{
    ZV_REAL(bool (*)(const QThread*), "_ZNK7QThread9isRunningEv");
    const bool running = real(this);
    if (!running)
        acquire(this);
    return running;
}

bool QThread::isFinished() const
{
    ZV_REAL(bool (*)(const QThread*), "_ZNK7QThread10isFinishedEv");
    const bool ended = real(this);
    if (ended)
        acquire(this);
    return ended;
}

// ---- Hand-offs inside Qt, marked where they leave it.

// Qt wakes a thread's event loop after posting an event to it (a queued
// signal, invokeMethod, deleteLater).
extern "C" void g_main_context_wakeup(GMainContext* context)
{
    ZV_REAL(void (*)(GMainContext*), "g_main_context_wakeup");
    release(context ? context : g_main_context_default());
    real(context);
}

namespace {

// Runs on the receiving thread before Qt delivers any event to an object.
bool beforeEvent(void**)
{
    GMainContext* context = g_main_context_get_thread_default();
    acquire(context ? context : g_main_context_default());
    return false;
}

__attribute__((constructor)) void registerEventHook()
{
    QInternal::registerCallback(QInternal::EventNotifyCallback, beforeEvent);
}

} // namespace

// A functor handed to another thread with QMetaObject::invokeMethod is
// reference-counted by Qt's own atomics: the posting thread drops its
// reference after posting, the receiver after the call, and whichever is
// last frees it. Each functor is wrapped in a slot that marks the hand-off
// (posted, called) and orders the free after the call.
namespace {

class OrderedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlot(QtPrivate::QSlotObjectBase* s) : QSlotObjectBase(&impl), inner(s) {}

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* slot = static_cast<OrderedSlot*>(self);
        switch (which) {
        case Destroy:
            acquire(slot);
            slot->inner->destroyIfLastRef();
            delete slot;
            break;
        case Call:
            acquire(slot);
            slot->inner->call(receiver, args);
            release(slot);
            break;
        case Compare:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* inner;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    ZV_REAL(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto* ordered = new OrderedSlot(slot);
    release(ordered);
    return real(object, ordered, type, ret);
}

// Contended locks inside Qt (and GLib, Mesa) sleep and wake on futexes.
extern "C" long syscall(long number, ...)
{
    ZV_REAL(long (*)(long, ...), "syscall");
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a)
        x = va_arg(ap, long);
    va_end(ap);
    const int op = int(a[1]) & FUTEX_CMD_MASK;
    const bool futex = number == SYS_futex;
    if (futex && (op == FUTEX_WAKE || op == FUTEX_WAKE_BITSET || op == FUTEX_WAKE_OP || op == FUTEX_REQUEUE
                  || op == FUTEX_CMP_REQUEUE))
        release(reinterpret_cast<void*>(a[0]));
    const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (futex && (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET))
        acquire(reinterpret_cast<void*>(a[0]));
    return result;
}
