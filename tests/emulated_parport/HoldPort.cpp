// The other program on the port: claims /dev/parport0, says so on standard output, and holds it
// until its standard input ends.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  const int fd = open("/dev/parport0", O_RDWR | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
    std::perror("/dev/parport0");
    return 1;
  }
  std::printf("claimed\n");
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  const bool released = ioctl(fd, PPRELEASE) == 0;
  return close(fd) == 0 && released ? 0 : 1;
}
