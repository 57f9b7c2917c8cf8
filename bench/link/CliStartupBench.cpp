// tamrick-cli's start-up, up to where a command makes its first port access: the process loaded and
// started, its arguments read, the engine created and its port found, then the process ended.
// `ports` on the simulated card does exactly that and touches no port. One iteration = one process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void CliStartup(benchmark::State& state) {
  char program[] = TAMRICK_CLI;
  char sim[] = "--sim";
  char quiet[] = "--quiet";
  char ports[] = "ports";
  char* argv[] = {program, sim, quiet, ports, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tamrick-cli --sim ports did not succeed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(CliStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
