/* The minimal C inotify reader as a program of its own, for the all-day benchmark: watches a
 * folder and everything below it and writes every creation as a line to standard output after
 * each read. Ends on SIGTERM or SIGINT.
 *
 * Usage: minimal_watch FOLDER */
#include "minimal_reader.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

static minimal_reader *reader;

static void stop(int signal)
{
    (void)signal;
    mr_interrupt(reader);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_watch FOLDER\n");
        return 2;
    }
    reader = mr_open(argv[1], 1, 0, 1);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    mr_watch_tree(reader);
    mr_run(reader);
    mr_close(reader);
    return 0;
}
