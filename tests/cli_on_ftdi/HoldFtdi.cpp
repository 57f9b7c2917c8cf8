// hold-ftdi SERIAL -- COMMAND...: claims the FT232R with that serial number through libftdi1, as
// another program using the adapter would, runs COMMAND while it holds it, and exits with its code.
#include <libftdi1/ftdi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: hold-ftdi SERIAL -- COMMAND...\n");
    return 2;
  }
  ftdi_context* ctx = ftdi_new();
  if (!ctx || ftdi_usb_open_desc(ctx, 0x0403, 0x6001, nullptr, argv[1]) < 0) {
    std::fprintf(stderr, "hold-ftdi: %s\n", ctx ? ftdi_get_error_string(ctx) : "no context");
    return 2;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ftdi_usb_close(ctx);
  ftdi_free(ctx);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
