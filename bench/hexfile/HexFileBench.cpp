// What loading an Intel HEX file costs: an ordinary full image, and files a person may give it by
// mistake (one far larger than any image, a device without end). The peak resident memory of the
// process is reported with each, and must stay near the image's and one line's, whatever the file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "Exception.h"
#include "HexFileUnit.h"

namespace {

double PeakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& chunk, qint64 bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  for (qint64 written = 0; written < bytes; written += chunk.size()) file.write(chunk);
  return path;
}

// A full 8 KB image in records of 16 bytes, as tools write it.
QByteArray FullImage() {
  QByteArray text;
  for (int address = 0; address < 8192; address += 16) {
    int sum = 16 + (address >> 8) + (address & 0xFF);
    char line[64];
    std::snprintf(line, sizeof line, ":10%04X00", address);
    text += line;
    for (int k = 0; k < 16; ++k) {
      const int value = (address + k) & 0xFF;
      std::snprintf(line, sizeof line, "%02X", value);
      text += line;
      sum += value;
    }
    std::snprintf(line, sizeof line, "%02X\r\n", -sum & 0xFF);
    text += line;
  }
  return text + ":00000001FF\r\n";
}

void Load(benchmark::State& state, const QString& path, bool fails) {
  THexFile image(8192);
  for (auto _ : state) {
    try {
      image.LoadFromFile(path.toStdString());
    } catch (const Exception& error) {
      if (!fails) state.SkipWithError(error.what());
    }
  }
  if (fails == image.Loaded()) state.SkipWithError("the load did not end as expected");
  state.counters["peak_resident_MB"] = PeakResidentMB();
}

void BM_LoadFullImage(benchmark::State& state) {
  QTemporaryDir dir;
  Load(state, WriteFile(dir, "full.hex", FullImage(), 1), false);
}

// 50 MB of blank lines: the read stops after 16 MB.
void BM_LoadFiftyMegabytesOfBlankLines(benchmark::State& state) {
  QTemporaryDir dir;
  Load(state, WriteFile(dir, "blank.hex", QByteArray(1 << 20, '\n'), 50 << 20), true);
}

// One endless line: the read stops after 4097 characters.
void BM_LoadDevZero(benchmark::State& state) { Load(state, "/dev/zero", true); }

BENCHMARK(BM_LoadFullImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFiftyMegabytesOfBlankLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDevZero)->Unit(benchmark::kMicrosecond);

}  // namespace
