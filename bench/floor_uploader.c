/* The floor for kavendo's serial link: the same lock-step protocol as
 * reference_uploader.py in C, with one write, one poll and one read per byte
 * and nothing else, so no uploader on this machine can answer an echo sooner.
 *
 * usage: floor_uploader ARCHIVE LINE
 *
 * LINE is a serial device, or tcp://HOST:PORT for a raw TCP port of a network
 * serial server (Nagle off, as kavendo has it).
 *
 * DLE; the device's bytes echoed back 10 ms after each arrives, up to DC2; each
 * archive byte sent after the echo of the one before, up to and including the
 * first EOT; DLE 10 ms later; the device's bytes echoed back up to ESC.
 * Exit status 0 after ESC, 1 when the line closes first, 2 on bad use.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { DLE = 0x10, DC2 = 0x12, EOT = 0x04, ESC = 0x1B };

static int line = -1;

static void sleep_ms(long ms) {
  struct timespec t = {0, ms * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static void send_byte(unsigned char b) {
  b &= 0x7F;
  while (write(line, &b, 1) != 1) {
    if (errno != EINTR && errno != EAGAIN) exit(1);
  }
}

static unsigned char read_byte(void) {
  for (;;) {
    struct pollfd p = {line, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      exit(1);
    }
    unsigned char b;
    ssize_t n = read(line, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    exit(1); /* EIO or end: the far side closed */
  }
}

static void echo_until(unsigned char end) {
  for (;;) {
    unsigned char b = read_byte();
    sleep_ms(10);
    send_byte(b);
    if (b == end) return;
  }
}

/* tcp://HOST:PORT connected, non-blocking; -1 on failure. */
static int connect_tcp(const char* url) {
  char host[256];
  const char* rest = url + 6;
  const char* colon = strrchr(rest, ':');
  if (colon == NULL || (size_t)(colon - rest) >= sizeof host) return -1;
  memcpy(host, rest, (size_t)(colon - rest));
  host[colon - rest] = 0;
  struct addrinfo hints = {0}, *found = NULL;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, colon + 1, &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_uploader ARCHIVE LINE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  size_t cap = 1 << 16, size = 0;
  unsigned char* data = malloc(cap);
  size_t n;
  while (data != NULL && (n = fread(data + size, 1, cap - size, f)) > 0) {
    size += n;
    if (size == cap) data = realloc(data, cap *= 2);
  }
  fclose(f);
  if (data == NULL) return 2;
  unsigned char* eot = memchr(data, EOT, size);
  if (eot != NULL) size = (size_t)(eot - data) + 1;

  line = strncmp(argv[2], "tcp://", 6) == 0 ? connect_tcp(argv[2])
                                            : open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (line < 0) {
    perror(argv[2]);
    return 2;
  }
  struct termios t;
  if (tcgetattr(line, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(tcflag_t)(CSIZE | CRTSCTS)) | CS7 | PARENB | PARODD | CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(line, TCSANOW, &t); /* a pseudo-terminal may refuse 7O1; bytes are masked anyway */
  }

  send_byte(DLE);
  echo_until(DC2);
  for (size_t i = 0; i < size; ++i) {
    send_byte(data[i]);
    read_byte();
  }
  sleep_ms(10);
  send_byte(DLE);
  echo_until(ESC);
  free(data);
  return 0;
}
