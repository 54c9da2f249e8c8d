/* firstbyte: times a program from the moment it is started to its first reply.
 *
 *   firstbyte [options] -- PROGRAM [ARG...]
 *
 *   -n RUNS      measured runs (default 50)
 *   -w RUNS      warm-up runs, not counted (default 5)
 *   -i FILE      bytes written to the program's standard input (default: nothing)
 *   -m MODE      what counts as the reply: byte (the first byte), frame (one whole
 *                native-messaging frame), line (one whole line), exit (everything up to the
 *                end of standard output) (default byte)
 *   -k           after the reply, kill the program (SIGKILL) instead of closing its standard
 *                input and waiting for it to end; for a host whose one-shot mode pauses after
 *                the reply
 *   -c           close standard input as soon as the input file is written, instead of keeping
 *                it open until the reply has come (as a browser does)
 *   -e TEXT      fail unless the output holds TEXT (checked on every run)
 *   -l LABEL     name printed with the result
 *
 * The clock starts just before posix_spawn and stops when the reply has been read. Each run
 * also reports the child's CPU time (user + system, from wait4) and its peak resident memory.
 * The result is one JSON object on standard output: for each figure the median, mean, min,
 * max and standard deviation over the measured runs, in milliseconds (memory in KiB).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum Mode { MODE_BYTE, MODE_FRAME, MODE_LINE, MODE_EXIT };

struct Sample {
  double firstByte, reply, exit, cpu;
  long maxrssKb;
  size_t outBytes, outLines;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void die(const char *what) {
  fprintf(stderr, "firstbyte: %s: %s\n", what, strerror(errno));
  exit(2);
}

static char *readInput(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  struct stat st;
  if (fstat(fd, &st) != 0) die(path);
  char *data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n <= 0) die(path);
    got += (size_t)n;
  }
  close(fd);
  *size = got;
  return data;
}

static int replyComplete(enum Mode mode, const char *out, size_t size) {
  switch (mode) {
    case MODE_BYTE: return size > 0;
    case MODE_LINE: return memchr(out, '\n', size) != NULL;
    case MODE_FRAME: {
      if (size < 4) return 0;
      uint32_t length;
      memcpy(&length, out, 4);
      return size >= 4 + (size_t)length;
    }
    case MODE_EXIT: return 0;
  }
  return 0;
}

/* One run. The output is kept (up to a bound) so that -e can look into it. */
static struct Sample runOnce(char **argv, const char *input, size_t inputSize, enum Mode mode,
                             int killAfter, int closeAfterWrite, const char *expect) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  struct Sample s = {0};
  double t0 = now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    die(argv[0]);
  }
  close(in[0]);
  close(out[1]);
  int toChild = in[1], fromChild = out[0];
  fcntl(toChild, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (inputSize == 0 && closeAfterWrite) {
    close(toChild);
    toChild = -1;
  }

  static char *output = NULL;
  static size_t capacity = 0;
  size_t outSize = 0;
  int replied = 0, eof = 0;
  s.firstByte = s.reply = -1;
  while (!eof) {
    struct pollfd fds[2];
    int count = 0;
    fds[count++] = (struct pollfd){.fd = fromChild, .events = POLLIN};
    if (toChild >= 0 && written < inputSize) {
      fds[count++] = (struct pollfd){.fd = toChild, .events = POLLOUT};
    }
    if (poll(fds, (nfds_t)count, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(toChild, input + written, inputSize - written);
      if (n > 0) written += (size_t)n;
      else if (n < 0 && errno != EAGAIN) written = inputSize; /* the child closed its input */
      if (written == inputSize && closeAfterWrite) {
        close(toChild);
        toChild = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (outSize + 65536 > capacity) {
        capacity = (outSize + 65536) * 2;
        output = realloc(output, capacity);
      }
      ssize_t n = read(fromChild, output + outSize, capacity - outSize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof = 1;
      } else {
        if (outSize == 0) s.firstByte = now() - t0;
        outSize += (size_t)n;
      }
    }
    if (!replied && (replyComplete(mode, output, outSize) || (eof && mode == MODE_EXIT))) {
      replied = 1;
      s.reply = now() - t0;
      if (killAfter) {
        kill(pid, SIGKILL);
        break;
      }
      if (toChild >= 0) {
        close(toChild);
        toChild = -1;
      }
    }
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4");
  }
  s.exit = killAfter ? -1 : now() - t0;
  if (toChild >= 0) close(toChild);
  close(fromChild);
  s.cpu = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
          usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  s.maxrssKb = usage.ru_maxrss;
  s.outBytes = outSize;
  for (size_t i = 0; i < outSize; ++i) s.outLines += output[i] == '\n';
  if (!replied) {
    fprintf(stderr, "firstbyte: %s ended without a reply (status %d)\n", argv[0], status);
    exit(1);
  }
  if (expect && !memmem(output, outSize, expect, strlen(expect))) {
    fprintf(stderr, "firstbyte: the output of %s lacks \"%s\": %.*s\n", argv[0], expect,
            (int)(outSize < 400 ? outSize : 400), output);
    exit(1);
  }
  return s;
}

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static void printStats(const char *name, double *values, int n, int last) {
  qsort(values, (size_t)n, sizeof *values, compare);
  double sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) sum += values[i];
  double mean = sum / n;
  for (int i = 0; i < n; ++i) sq += (values[i] - mean) * (values[i] - mean);
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  printf("\"%s\":{\"median\":%.4f,\"mean\":%.4f,\"min\":%.4f,\"max\":%.4f,\"stddev\":%.4f}%s",
         name, median, mean, values[0], values[n - 1], n > 1 ? sqrt(sq / (n - 1)) : 0.0,
         last ? "" : ",");
}

int main(int argc, char **argv) {
  int runs = 50, warmup = 5, killAfter = 0, closeAfterWrite = 0, opt;
  const char *inputPath = NULL, *expect = NULL, *label = "";
  enum Mode mode = MODE_BYTE;
  while ((opt = getopt(argc, argv, "+n:w:i:m:kce:l:")) != -1) {
    switch (opt) {
      case 'n': runs = atoi(optarg); break;
      case 'w': warmup = atoi(optarg); break;
      case 'i': inputPath = optarg; break;
      case 'm':
        if (strcmp(optarg, "byte") == 0) mode = MODE_BYTE;
        else if (strcmp(optarg, "frame") == 0) mode = MODE_FRAME;
        else if (strcmp(optarg, "line") == 0) mode = MODE_LINE;
        else if (strcmp(optarg, "exit") == 0) mode = MODE_EXIT;
        else {
          fprintf(stderr, "firstbyte: unknown mode %s\n", optarg);
          return 2;
        }
        break;
      case 'k': killAfter = 1; break;
      case 'c': closeAfterWrite = 1; break;
      case 'e': expect = optarg; break;
      case 'l': label = optarg; break;
      default: return 2;
    }
  }
  if (optind >= argc || runs < 1) {
    fprintf(stderr, "usage: firstbyte [-n runs] [-w warmup] [-i input] [-m byte|frame|line|exit]"
                    " [-k] [-c] [-e text] [-l label] -- program [args...]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  size_t inputSize = 0;
  char *input = inputPath ? readInput(inputPath, &inputSize) : NULL;
  char **child = argv + optind;

  for (int i = 0; i < warmup; ++i) {
    runOnce(child, input, inputSize, mode, killAfter, closeAfterWrite, expect);
  }
  double *first = calloc((size_t)runs, sizeof(double));
  double *reply = calloc((size_t)runs, sizeof(double));
  double *exitAt = calloc((size_t)runs, sizeof(double));
  double *cpu = calloc((size_t)runs, sizeof(double));
  double *rss = calloc((size_t)runs, sizeof(double));
  struct Sample s = {0};
  for (int i = 0; i < runs; ++i) {
    s = runOnce(child, input, inputSize, mode, killAfter, closeAfterWrite, expect);
    first[i] = s.firstByte;
    reply[i] = s.reply;
    exitAt[i] = s.exit;
    cpu[i] = s.cpu;
    rss[i] = (double)s.maxrssKb;
  }
  printf("{\"label\":\"%s\",\"runs\":%d,", label, runs);
  printStats("first_byte_ms", first, runs, 0);
  printStats("reply_ms", reply, runs, 0);
  if (!killAfter) printStats("exit_ms", exitAt, runs, 0);
  printStats("cpu_ms", cpu, runs, 0);
  printStats("maxrss_kb", rss, runs, 0);
  printf("\"output_bytes\":%zu,\"output_lines\":%zu}\n", s.outBytes, s.outLines);
  return 0;
}
