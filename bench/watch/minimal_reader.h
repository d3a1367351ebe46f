#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#include <stdint.h>

/* A minimal inotify reader in C, the yardstick of the benchmarks: one thread, one read loop,
 * watches added on new folders (and, with scan_new, the new folder listed once watched). */
typedef struct minimal_reader minimal_reader;

minimal_reader *mr_start(const char *root, int recursive, int scan_new);
/* Adds watches to every folder below root (readdir with d_type, no stat); returns their number. */
long mr_watch_tree(minimal_reader *r);
void mr_pause(minimal_reader *r, int paused);
/* Distinct paths reported as created (files, folders) and the monotonic time of the last one. */
long mr_files(minimal_reader *r);
long mr_folders(minimal_reader *r);
int mr_saw(minimal_reader *r, const char *path);
int64_t mr_last_ns(minimal_reader *r);
void mr_stop(minimal_reader *r);

#ifdef __cplusplus
}
#endif
