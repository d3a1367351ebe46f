/* What the all-day benchmark does to the file system, in C so that its own speed does not
 * colour the figures. Times are CLOCK_MONOTONIC nanoseconds, comparable across processes.
 *
 *   bench_tool create FOLDER N      creates f0..f(N-1) as fast as possible; prints "START END"
 *   bench_tool tree ROOT FOLDERS K  about FOLDERS folders, ten per folder, K files in each;
 *                                   prints the deepest folder
 *   bench_tool floor FILE N         appends N report-sized lines, each with its own open,
 *                                   write and close, as a log file per line asks; prints the
 *                                   CPU milliseconds it took */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void make_file(const char *path)
{
    int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

static int create(const char *folder, long n)
{
    char path[4096];
    int64_t start = now_ns();
    for (long i = 0; i < n; ++i) {
        snprintf(path, sizeof path, "%s/f%ld", folder, i);
        make_file(path);
    }
    printf("%lld %lld\n", (long long)start, (long long)now_ns());
    return 0;
}

static int tree(const char *root, long folders, int files)
{
    long capacity = folders + 1, made = 0, levelStart = 0, levelEnd = 1, count = 1;
    char **all = calloc((size_t)capacity, sizeof *all);
    all[0] = strdup(root);
    char path[4096];
    while (made < folders) {
        for (long p = levelStart; p < levelEnd && made < folders; ++p) {
            for (int i = 0; i < 10 && made < folders; ++i, ++made) {
                snprintf(path, sizeof path, "%s/d%d", all[p], i);
                mkdir(path, 0755);
                all[count++] = strdup(path);
                for (int k = 0; k < files; ++k) {
                    char file[4200];
                    snprintf(file, sizeof file, "%s/file%d", path, k);
                    make_file(file);
                }
            }
        }
        levelStart = levelEnd;
        levelEnd = count;
    }
    printf("%s\n", all[count - 1]);
    for (long i = 0; i < count; ++i)
        free(all[i]);
    free(all);
    return 0;
}

static double cpu_ms(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

static int floor_cost(const char *file, long n)
{
    char line[512];
    double before = cpu_ms();
    for (long i = 0; i < n; ++i) {
        int len = snprintf(line, sizeof line,
                           "12/16/26 06:50:00: File create event, file name: "
                           "/tmp/dirvane-bench/burst/watched/f%ld\r\n",
                           i);
        int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      0666);
        if (fd < 0 || write(fd, line, (size_t)len) != len) {
            perror(file);
            return 1;
        }
        close(fd);
    }
    printf("%.1f\n", cpu_ms() - before);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "create"))
        return create(argv[2], atol(argv[3]));
    if (argc == 5 && !strcmp(argv[1], "tree"))
        return tree(argv[2], atol(argv[3]), atoi(argv[4]));
    if (argc == 4 && !strcmp(argv[1], "floor"))
        return floor_cost(argv[2], atol(argv[3]));
    fprintf(stderr, "usage: bench_tool create FOLDER N | tree ROOT FOLDERS FILES | floor FILE N\n");
    return 2;
}
