/*
 * LD_PRELOAD library for running Windows programs under Wine against
 * pseudo-terminals (tests only).
 *
 * Wine reads the modem lines with TIOCMGET on every serial wake-up and sets
 * DTR/RTS with TIOCMBIS/TIOCMBIC/TIOCMSET. A pty refuses all four, and Wine
 * then fails WaitCommEvent (ERROR_NOT_SUPPORTED when the mask names a modem
 * line, ERROR_OPERATION_ABORTED on the first received byte otherwise),
 * EscapeCommFunction(SETDTR) and GetCommModemStatus. This library answers
 * those requests for terminals whose driver refused them: the lines we drive
 * (DTR, RTS) are kept per descriptor, the lines a peer would drive (CTS, DSR,
 * CD) always read as raised. Real serial ports pass through untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <sys/ioctl.h>
#include <termios.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

enum { kMaxFd = 4096, kKnown = 1 << 30 };
static const int kPeerLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
static const int kDrivenLines = TIOCM_DTR | TIOCM_RTS;

/* Per-descriptor DTR/RTS, kKnown once set; zero means "never touched": a
 * freshly opened port reads DTR and RTS as raised, as Wine expects. */
static _Atomic int g_lines[kMaxFd];

static ioctl_fn real_ioctl(void)
{
    static _Atomic(ioctl_fn) fn;
    ioctl_fn f = atomic_load(&fn);
    if (!f) {
        f = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        atomic_store(&fn, f);
    }
    return f;
}

static int is_modem_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC ||
           request == TIOCMSET;
}

static int driven_lines(int fd)
{
    int v = atomic_load(&g_lines[fd]);
    return (v & kKnown) ? (v & kDrivenLines) : kDrivenLines;
}

static int fake_modem_ioctl(int fd, unsigned long request, int *arg)
{
    int lines = driven_lines(fd);
    switch (request) {
    case TIOCMGET: *arg = lines | kPeerLines; return 0;
    case TIOCMBIS: lines |= *arg & kDrivenLines; break;
    case TIOCMBIC: lines &= ~(*arg & kDrivenLines); break;
    default /* TIOCMSET */: lines = *arg & kDrivenLines; break;
    }
    atomic_store(&g_lines[fd], lines | kKnown);
    return 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    int saved_errno = errno;
    int rc = real_ioctl()(fd, request, arg);
    if (rc == 0 || !is_modem_request(request) || fd < 0 || fd >= kMaxFd || !arg)
        return rc;
    int refused_errno = errno;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) { /* not a terminal: keep the real answer */
        errno = refused_errno;
        return rc;
    }
    errno = saved_errno;
    return fake_modem_ioctl(fd, request, (int *)arg);
}
