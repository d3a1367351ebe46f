/*
 * Follows creations below a folder through inotify, either remembering each path once in a hash
 * set or writing each as a line to a descriptor. Watch descriptors index the folder paths, from
 * which the event loop rebuilds full names before handing them to one recording function. The loop
 * runs in a thread of its own or in the caller's; other threads read atomic counters, query the
 * set under a lock, and steer the loop through a flag and an eventfd. The loop must have ended
 * before the reader is closed.
 */
#define _GNU_SOURCE
#include "minimal_reader.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

/* IN_ONLYDIR makes adding a watch fail for anything that is not a folder. */
#define MASK (IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR)

struct minimal_reader {
    int fd, wake, recursive, scan_new;
    int out; /* with an output, each creation is written there as a line instead of remembered */
    char outbuf[64 * 1024];
    size_t outlen;
    /* 0 reads events, a positive value leaves them queued in the kernel, a negative one ends the
       loop. */
    atomic_int paused;
    pthread_t thread;
    char **paths; /* by watch descriptor */
    long npaths;
    char **seen; /* open addressing set of created paths */
    long nseen, capseen;
    atomic_long files, folders, pairs;
    uint32_t cookie; /* of the last IN_MOVED_FROM */
    _Atomic int64_t last_ns;
    pthread_mutex_t lock;
};

static int64_t now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* The cast keeps bytes above 127 from being sign-extended. The product may wrap; callers mask the
   result to the table size. */
static unsigned long hash(const char *s)
{
    unsigned long h = 1469598103934665603UL;
    while (*s)
        h = (h ^ (unsigned char)*s++) * 1099511628211UL;
    return h;
}

/* Returns whether p was already in the set; with insert, a missing path is added as a copy the set
   owns. Callers hold the lock, since growing replaces the table. */
static int seen_find(minimal_reader *r, const char *p, int insert)
{
    /* At most half the slots are ever filled, so the probing loops always meet an empty one. A
       table of 65536 slots holds 32768 paths; the next insert doubles it first. */
    if (insert && (r->nseen + 1) * 2 > r->capseen) {
        long cap = r->capseen ? r->capseen * 2 : 1 << 16;
        char **old = r->seen;
        long oldcap = r->capseen;
        r->seen = calloc((size_t)cap, sizeof *r->seen);
        r->capseen = cap;
        r->nseen = 0;
        for (long i = 0; i < oldcap; ++i)
            if (old[i]) {
                /* The capacity stays a power of two, so the mask acts as a remainder. Entries are
                   known to differ, so no comparison is needed, and the strings move over uncopied. */
                unsigned long s = hash(old[i]) & (unsigned long)(cap - 1);
                while (r->seen[s])
                    s = (s + 1) & (unsigned long)(cap - 1);
                r->seen[s] = old[i];
                r->nseen++;
            }
        free(old);
    }
    if (!r->capseen)
        return 0;
    unsigned long s = hash(p) & (unsigned long)(r->capseen - 1);
    while (r->seen[s]) {
        if (!strcmp(r->seen[s], p))
            return 1;
        s = (s + 1) & (unsigned long)(r->capseen - 1);
    }
    if (insert) {
        r->seen[s] = strdup(p);
        r->nseen++;
    }
    return 0;
}

static void flush_output(minimal_reader *r)
{
    size_t done = 0;
    while (done < r->outlen) {
        ssize_t n = write(r->out, r->outbuf + done, r->outlen - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += (size_t)n;
    }
    /* Reached after a failed write too: what could not be written is dropped, so the buffer has
       room again. */
    r->outlen = 0;
}

/* With an output, a path reported twice is written and counted twice. Without one, only its first
   sighting counts and moves last_ns, which is the time of handling, not of creation. */
static void created(minimal_reader *r, const char *path, int dir)
{
    if (r->out >= 0) {
        size_t len = strlen(path);
        if (r->outlen + len + 1 > sizeof r->outbuf)
            flush_output(r);
        memcpy(r->outbuf + r->outlen, path, len);
        r->outbuf[r->outlen + len] = '\n';
        r->outlen += len + 1;
        if (dir)
            r->folders++;
        else
            r->files++;
        r->last_ns = now_ns();
        return;
    }
    pthread_mutex_lock(&r->lock);
    int had = seen_find(r, path, 1);
    pthread_mutex_unlock(&r->lock);
    if (had)
        return;
    if (dir)
        r->folders++;
    else
        r->files++;
    r->last_ns = now_ns();
}

static int add_watch(minimal_reader *r, const char *path)
{
    int wd = inotify_add_watch(r->fd, path, MASK);
    if (wd < 0)
        return wd;
    /* Slots double until wd fits: from 1024, descriptor 3000 leads to 4096. New slots are cleared
       because a null path means "no such watch" and must be valid to free. */
    if (wd >= r->npaths) {
        long n = r->npaths ? r->npaths : 1024;
        while (n <= wd)
            n *= 2;
        r->paths = realloc(r->paths, (size_t)n * sizeof *r->paths);
        memset(r->paths + r->npaths, 0, (size_t)(n - r->npaths) * sizeof *r->paths);
        r->npaths = n;
    }
    /* The kernel returns the same descriptor when a folder is watched again, so the slot may
       already hold a path. */
    free(r->paths[wd]);
    r->paths[wd] = strdup(path);
    return wd;
}

/* Watches a folder and everything below; with report set, what is found counts as created. */
static long walk(minimal_reader *r, const char *path, int report)
{
    /* Watching comes before listing, so an entry made in between is not missed. It may turn up
       both ways; the set then drops the repeat. */
    long n = add_watch(r, path) >= 0;
    DIR *d = opendir(path);
    if (!d)
        return n;
    struct dirent *e;
    char child[4096];
    while ((e = readdir(d))) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        snprintf(child, sizeof child, "%s/%s", path, e->d_name);
        if (report)
            created(r, child, e->d_type == DT_DIR);
        /* A symbolic link has its own type, so links to folders are not followed. */
        if (e->d_type == DT_DIR && r->recursive)
            n += walk(r, child, report);
    }
    closedir(d);
    return n;
}

static void *run(void *arg)
{
    minimal_reader *r = arg;
    static char buf[256 * 1024] __attribute__((aligned(8)));
    char path[4096];
    for (;;) {
        struct pollfd p[2] = {{r->wake, POLLIN, 0}, {r->fd, POLLIN, 0}};
        /* While paused only the eventfd is polled, and the inotify entry keeps its zero revents. */
        if (poll(p, r->paused ? 1 : 2, -1) < 0 && errno != EINTR)
            break;
        if (p[0].revents) {
            uint64_t v;
            /* Reading resets the eventfd, so several pokes may arrive as one wake-up; the flag,
               not the count, says what to do. */
            if (read(r->wake, &v, sizeof v) && r->paused < 0)
                break;
            continue;
        }
        ssize_t n = read(r->fd, buf, sizeof buf);
        for (char *q = buf; n > 0 && q < buf + n;) {
            struct inotify_event *e = (struct inotify_event *)q;
            /* Advances before the checks below, so that skipping an event still moves on. The
               length includes the padding after the name. */
            q += sizeof *e + e->len;
            /* A queue overflow carries descriptor -1, and events about a watched folder itself
               carry no name. */
            if (e->wd < 0 || e->wd >= r->npaths || !r->paths[e->wd] || !e->len)
                continue;
            /* Renames paired by cookie, as every reader does; nothing else of a move. */
            if (e->mask & IN_MOVED_FROM) {
                r->cookie = e->cookie;
                continue;
            }
            /* A move in from an unwatched place matches no remembered cookie and forms no pair.
               Either way the new name goes on to count as a creation. */
            if ((e->mask & IN_MOVED_TO) && e->cookie && e->cookie == r->cookie)
                r->pairs++;
            snprintf(path, sizeof path, "%s/%s", r->paths[e->wd], e->name);
            created(r, path, (e->mask & IN_ISDIR) != 0);
            if ((e->mask & IN_ISDIR) && r->recursive) {
                /* Files may have been put into the new folder before its watch existed; the walk
                   finds those, while a plain watch reports only later ones. */
                if (r->scan_new)
                    walk(r, path, 1);
                else
                    add_watch(r, path);
            }
        }
        if (r->out >= 0 && r->outlen)
            flush_output(r);
    }
    return NULL;
}

long mr_pairs(minimal_reader *r)
{
    return r->pairs;
}

minimal_reader *mr_start(const char *root, int recursive, int scan_new)
{
    return mr_start_to(root, recursive, scan_new, -1);
}

minimal_reader *mr_open(const char *root, int recursive, int scan_new, int out)
{
    minimal_reader *r = calloc(1, sizeof *r);
    r->out = out;
    r->fd = inotify_init1(IN_CLOEXEC);
    r->wake = eventfd(0, EFD_CLOEXEC);
    r->recursive = recursive;
    r->scan_new = scan_new;
    pthread_mutex_init(&r->lock, NULL);
    /* The first watch on a fresh inotify instance gets descriptor 1, which mr_watch_tree relies on
       to find the root. */
    add_watch(r, root);
    return r;
}

void mr_run(minimal_reader *r)
{
    run(r);
}

minimal_reader *mr_start_to(const char *root, int recursive, int scan_new, int out)
{
    minimal_reader *r = mr_open(root, recursive, scan_new, out);
    pthread_create(&r->thread, NULL, run, r);
    return r;
}

long mr_watch_tree(minimal_reader *r)
{
    /* Before the thread sees any event: the tree is walked while nothing changes in it. The root
     * is copied, as watching it again replaces the stored path. */
    char *root = strdup(r->paths[1]);
    long n = walk(r, root, 0);
    free(root);
    return n;
}

static void poke(minimal_reader *r)
{
    uint64_t one = 1;
    if (write(r->wake, &one, sizeof one) < 0)
        perror("eventfd");
}

void mr_interrupt(minimal_reader *r)
{
    /* The flag is set before the poke, so the woken loop sees it. No lock is taken, which lets
       minimal_watch call this from its signal handler. */
    r->paused = -1;
    poke(r);
}

/* The poke is needed for resuming too: a paused loop sleeps on the eventfd alone and would not
   notice waiting events. */
void mr_pause(minimal_reader *r, int paused)
{
    r->paused = paused;
    poke(r);
}

long mr_files(minimal_reader *r) { return r->files; }
long mr_folders(minimal_reader *r) { return r->folders; }
int64_t mr_last_ns(minimal_reader *r) { return r->last_ns; }

/* Compares exact strings built from the root as it was given: root "/tmp/w" and name "f3" match
   only "/tmp/w/f3". With an output nothing is remembered, so the answer is 0. */
int mr_saw(minimal_reader *r, const char *path)
{
    pthread_mutex_lock(&r->lock);
    int had = seen_find(r, path, 0);
    pthread_mutex_unlock(&r->lock);
    return had;
}

/* For readers with a thread, as from mr_start; the join makes sure the loop no longer uses what is
   freed next. */
void mr_stop(minimal_reader *r)
{
    mr_interrupt(r);
    pthread_join(r->thread, NULL);
    mr_close(r);
}

/* Frees the reader itself as well, but leaves the output descriptor open for the caller. */
void mr_close(minimal_reader *r)
{
    close(r->fd);
    close(r->wake);
    for (long i = 0; i < r->npaths; ++i)
        free(r->paths[i]);
    for (long i = 0; i < r->capseen; ++i)
        free(r->seen[i]);
    free(r->paths);
    free(r->seen);
    free(r);
}
