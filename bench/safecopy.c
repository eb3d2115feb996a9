/* SPDX-License-Identifier: GPL-3.0-or-later */

/*
 * bench_safecopy FILE [BACKUP]: the safe copy bench_sonarell sets the
 * command line's process against, as a program of its own in plain C, so
 * that the limit pays for a process start too, and no more than a C program
 * pays: FILE copied beside itself in 1 MiB pieces (each piece's write-back
 * started at once, as the repair and the benchmark's own copies do), synced
 * and renamed over FILE. With BACKUP, a copy of FILE is also written to
 * BACKUP; both are synced, and the backup is renamed into place before the
 * copy replaces FILE. Exits with 0 when every step worked.
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { Piece = 1 << 20 };

static char buffer[Piece];

/* The copy of path at target.new, open for its sync; -1 on failure. */
static int writeCopy(const char *path, const char *target, char *copyName, size_t copyNameSize)
{
    if (snprintf(copyName, copyNameSize, "%s.new", target) >= (int)copyNameSize)
        return -1;
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    const int out = open(copyName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t written = 0;
    for (ssize_t got; out >= 0 && (got = read(in, buffer, Piece)) != 0;) {
        if (got < 0 || write(out, buffer, (size_t)got) != got) {
            close(out);
            close(in);
            return -1;
        }
        sync_file_range(out, written, got, SYNC_FILE_RANGE_WRITE);
        written += got;
    }
    close(in);
    return out;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fputs("usage: bench_safecopy FILE [BACKUP]\n", stderr);
        return 2;
    }
    char copy[4096];
    char backupCopy[4096];
    const char *backup = argc == 3 ? argv[2] : NULL;
    const int backupOut = backup ? writeCopy(argv[1], backup, backupCopy, sizeof backupCopy) : -1;
    if (backup && backupOut < 0)
        return 1;
    const int out = writeCopy(argv[1], argv[1], copy, sizeof copy);
    int ok = out >= 0 && (!backup || fdatasync(backupOut) == 0) && fdatasync(out) == 0;
    if (backupOut >= 0)
        close(backupOut);
    if (out >= 0)
        close(out);
    ok = ok && (!backup || rename(backupCopy, backup) == 0);
    return ok && rename(copy, argv[1]) == 0 ? 0 : 1;
}
