/* The C library's own memory figures of a process at its peak, for the
 * memory profiles of bench/qvmemory_profile.sh.
 *
 *   gcc -O2 -shared -fPIC -o qvmallinfo_sampler.so bench/qvmallinfo_sampler.c -lpthread
 *   QV_MALLINFO_DIR=/tmp/figures LD_PRELOAD=$PWD/qvmallinfo_sampler.so PROGRAM ...
 *
 * A thread of its own reads the process's resident memory every 10 ms; at
 * each new high it keeps mallinfo2's figures (bytes in use, bytes freed but
 * kept, bytes mapped apart). At exit it writes one line to
 * QV_MALLINFO_DIR/<program>-<pid>.txt:
 *   peak_rss_kb in_use_kb free_kept_kb mapped_kb arenas peak_ms exit_ms
 * arenas being the number at exit (malloc_info's heaps), peak_ms when the
 * peak was reached and exit_ms when the process ended (ms after its start),
 * then the resident MiB at the peak by kind (Anon=, File=, Shmem=). Children
 * inherit the preload and write their own line. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long peak_rss_kb, in_use_kb, free_kept_kb, mapped_kb, peak_ms;
static char peak_kinds[160];
static struct timespec started;
static pthread_mutex_t figures_lock = PTHREAD_MUTEX_INITIALIZER;

static long resident_kb(void) {
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == NULL) {
        return 0;
    }
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = 0;
    }
    fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static void sample(void) {
    long rss = resident_kb();
    pthread_mutex_lock(&figures_lock);
    if (rss > peak_rss_kb) {
        struct mallinfo2 info = mallinfo2();
        peak_rss_kb = rss;
        in_use_kb = (long)(info.uordblks / 1024);
        free_kept_kb = (long)(info.fordblks / 1024);
        mapped_kb = (long)(info.hblkhd / 1024);
        /* What the resident pages are: anonymous, files, shared memory. */
        FILE* status = fopen("/proc/self/status", "r");
        char line[128];
        peak_kinds[0] = '\0';
        while (status != NULL && fgets(line, sizeof line, status) != NULL) {
            if (strncmp(line, "RssAnon:", 8) == 0 || strncmp(line, "RssFile:", 8) == 0 ||
                strncmp(line, "RssShmem:", 9) == 0) {
                long kb = 0;
                sscanf(strchr(line, ':') + 1, "%ld", &kb);
                char item[48];
                snprintf(item, sizeof item, "%.*s=%ld ", (int)(strchr(line, ':') - line) - 3,
                         line + 3, kb / 1024);
                strncat(peak_kinds, item, sizeof peak_kinds - strlen(peak_kinds) - 1);
            }
        }
        if (status != NULL) {
            fclose(status);
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        peak_ms = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
    }
    pthread_mutex_unlock(&figures_lock);
}

static void* sampler(void* unused) {
    (void)unused;
    struct timespec step = {0, 10 * 1000 * 1000};
    for (;;) {
        sample();
        nanosleep(&step, NULL);
    }
    return NULL;
}

static int count_arenas(void) {
    char* text = NULL;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    int arenas = 0;
    if (stream == NULL) {
        return 0;
    }
    malloc_info(0, stream);
    fclose(stream);
    for (const char* at = text; at != NULL && (at = strstr(at, "<heap nr=")) != NULL; ++at) {
        ++arenas;
    }
    free(text);
    return arenas;
}

static void report(void) {
    const char* folder = getenv("QV_MALLINFO_DIR");
    char name[64] = "", path[4096];
    FILE* comm = fopen("/proc/self/comm", "r");
    if (folder == NULL) {
        return;
    }
    sample();
    if (comm != NULL) {
        if (fgets(name, sizeof name, comm) != NULL) {
            name[strcspn(name, "\n")] = '\0';
        }
        fclose(comm);
    }
    snprintf(path, sizeof path, "%s/%s-%d.txt", folder, name, (int)getpid());
    FILE* out = fopen(path, "w");
    if (out == NULL) {
        return;
    }
    pthread_mutex_lock(&figures_lock);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(out, "%ld %ld %ld %ld %d %ld %ld %s\n", peak_rss_kb, in_use_kb, free_kept_kb, mapped_kb,
            count_arenas(), peak_ms,
            (long)((now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000),
            peak_kinds);
    pthread_mutex_unlock(&figures_lock);
    fclose(out);
}

__attribute__((constructor)) static void start_sampler(void) {
    pthread_t thread;
    if (getenv("QV_MALLINFO_DIR") == NULL) {
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &started);
    if (pthread_create(&thread, NULL, sampler, NULL) == 0) {
        pthread_detach(thread);
    }
    atexit(report);
}
