/* The floor: the least a process can do to answer one request on its standard streams. It
 * reads one request and writes one fixed reply, with raw system calls and nothing else, and is
 * linked statically so that no dynamic loader runs. Every whole-process figure is also given as
 * a multiple of this one.
 *
 *   floor line    reads one line, writes one JSON-RPC reply line (as an MCP server would)
 *   floor frame   reads one native-messaging frame, writes one reply frame (as a browser
 *                 host would)
 */
#include <stdint.h>
#include <string.h>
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

static void writeAll(const char *at, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, at, size);
    if (n <= 0) return;
    at += n;
    size -= (size_t)n;
  }
}

int main(int argc, char **argv) {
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
    writeAll((const char *)&replyLength, 4);
    writeAll(reply, sizeof reply - 1);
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
  writeAll(reply, sizeof reply - 1);
  return 0;
}
