#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#include <stdint.h>

/* A minimal inotify reader in C, the yardstick of the benchmarks: one thread, one read loop,
 * watches added on new folders (and, with scan_new, the new folder listed once watched). */
typedef struct minimal_reader minimal_reader;

minimal_reader *mr_start(const char *root, int recursive, int scan_new);
/* The same, writing each creation as a line to out after every read instead of remembering it
 * (mr_saw then knows nothing). */
minimal_reader *mr_start_to(const char *root, int recursive, int scan_new, int out);
/* Adds watches to every folder below root (readdir with d_type, no stat); returns their number. */
long mr_watch_tree(minimal_reader *r);
void mr_pause(minimal_reader *r, int paused);
/* Distinct paths reported as created (files, folders) and the monotonic time of the last one. */
long mr_files(minimal_reader *r);
long mr_folders(minimal_reader *r);
int mr_saw(minimal_reader *r, const char *path);
int64_t mr_last_ns(minimal_reader *r);
/* Renames whose IN_MOVED_FROM and IN_MOVED_TO were paired by their cookie. */
long mr_pairs(minimal_reader *r);
void mr_stop(minimal_reader *r);

/* Without a thread of its own, for a process that is nothing but the reader: open, watch the
 * tree, then run the read loop on the calling thread until mr_interrupt (which is safe in a
 * signal handler), then close. */
minimal_reader *mr_open(const char *root, int recursive, int scan_new, int out);
void mr_run(minimal_reader *r);
void mr_interrupt(minimal_reader *r);
void mr_close(minimal_reader *r);

#ifdef __cplusplus
}
#endif
