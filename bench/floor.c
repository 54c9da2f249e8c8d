/* The floor: the least a process can do to answer one request on its standard streams. It
 * reads one request and writes one fixed reply, with raw system calls and nothing else, and is
 * linked statically so that no dynamic loader runs. Every whole-process figure is also given as
 * a multiple of this one.
 *
 *   floor line    reads one line, writes one JSON-RPC reply line (as an MCP server would)
 *   floor frame   reads one native-messaging frame, writes one reply frame (as a browser
 *                 host would)
 *   floor calls DOMAIN
 *                 the I/O floor of a tool call: for every line of its input, the system calls
 *                 TintdockMCP makes for one tools/call and no JSON work at all: it reads the
 *                 usage record whole (making its folder, parents included, when neither is
 *                 there yet), replaces it by a temporary file and a rename (no sync, as
 *                 TintdockMCP does), reads the preference file
 *                 $HOME/Library/Preferences/DOMAIN.plist whole, and writes one fixed reply line.
 *                 A line without an id (a notification) gets no reply, as there.
 */
#define _GNU_SOURCE /* memmem */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 20];

static int readFull(char *at, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(0, at + got, want - got);
    if (n <= 0) return 0;
    got += (size_t)n;
  }
  return 1;
}

static void writeAll(int fd, const char *at, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n <= 0) return;
    at += n;
    size -= (size_t)n;
  }
}

/* Reads the file at `path` whole into `file` (grown as needed), as the programs do: open,
 * fstat for the size, read to the end, close. Returns the byte count, or -1. */
static char *file;
static size_t fileCapacity;

static ssize_t readWhole(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  size_t want = (size_t)st.st_size + 1;
  if (want > fileCapacity) {
    free(file);
    file = malloc(want);
    fileCapacity = file ? want : 0;
    if (!file) {
      close(fd);
      return -1;
    }
  }
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, file + got, fileCapacity - got);
    if (n <= 0) break;
    got += (size_t)n;
    if (got == fileCapacity) break;
  }
  close(fd);
  return (ssize_t)got;
}

static int calls(const char *domain) {
  static const char reply[] =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"{}\"}]}"
      "}\n";
  static const char record[] = "{\"bench\":1718000000000.0}";
  const char *home = getenv("HOME");
  if (!home) return 0;
  char prefs[8200], folder[8200], usage[8300], temp[8400];
  if (strlen(home) + strlen(domain) > 4000) return 0;
  snprintf(prefs, sizeof prefs, "%s/Library/Preferences/%s.plist", home, domain);
  snprintf(folder, sizeof folder, "%s/Library/Application Support/TintDock", home);
  snprintf(usage, sizeof usage, "%s/ai-tool-last-used.json", folder);
  unsigned long serial = 0;
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;
    /* One reply per line; only the lines that call a tool do the call's file work (a line is
     * looked at only for that name, never parsed). A line split across two reads is counted
     * in the read that holds its end. */
    char *line = buffer, *end = buffer + n;
    for (char *at; (at = memchr(line, '\n', (size_t)(end - line))); line = at + 1) {
      if (!memmem(line, (size_t)(at - line), "tools/call", 10)) {
        if (memmem(line, (size_t)(at - line), "\"id\"", 4)) writeAll(1, reply, sizeof reply - 1);
        continue;
      }
      /* The usage record: read, then replaced through a new file beside it. Only when there is
       * no record is its folder looked at, and made with its parents when it is missing (the
       * first call in a fresh home). */
      struct stat st;
      if (readWhole(usage) < 0 && stat(folder, &st) != 0) {
        for (char *slash = folder + 1; (slash = strchr(slash, '/')); ++slash) {
          *slash = '\0';
          mkdir(folder, 0755);
          *slash = '/';
        }
        mkdir(folder, 0755);
        stat(folder, &st);
      }
      lstat(usage, &st);
      stat(usage, &st);
      snprintf(temp, sizeof temp, "%s.tmp-%lu", usage, serial++);
      int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        writeAll(fd, record, sizeof record - 1);
        fchmod(fd, 0600);
        close(fd);
        rename(temp, usage);
      }
      /* The preference file, read whole; its bytes are not looked at. */
      readWhole(prefs);
      writeAll(1, reply, sizeof reply - 1);
    }
  }
}

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "calls") == 0) return calls(argv[2]);
  if (argc > 1 && strcmp(argv[1], "frame") == 0) {
    static const char reply[] = "{\"type\":\"pong\",\"message\":\"Hello from the floor!\"}";
    uint32_t length;
    if (!readFull((char *)&length, 4)) return 0;
    while (length > 0) { /* consume the body in pieces; its content is not looked at */
      size_t piece = length < sizeof buffer ? length : sizeof buffer;
      if (!readFull(buffer, piece)) return 0;
      length -= (uint32_t)piece;
    }
    uint32_t replyLength = sizeof reply - 1;
    writeAll(1, (const char *)&replyLength, 4);
    writeAll(1, reply, sizeof reply - 1);
    return 0;
  }
  static const char reply[] =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2025-11-25\","
      "\"capabilities\":{\"tools\":{}},\"serverInfo\":{\"name\":\"floor\",\"version\":\"1\"}}}\n";
  /* Read until the first line ends (or input ends); the request itself is not parsed. */
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0 || memchr(buffer, '\n', (size_t)n) != NULL) break;
  }
  writeAll(1, reply, sizeof reply - 1);
  return 0;
}
