// Zip extraction throughput: a claim archive with one large TOTFA.xml of synthetic claim lines,
// listed, read into memory and extracted.
//
// Run: build/bench/zip_archive_bench [megabytes]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "data/zip_archive.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace hisconv::data;
  using hisconv::bench::Seconds;
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  hisconv::bench::ScratchFolder dir("zip_archive_bench");

  std::string xml = "<?xml version=\"1.0\" encoding=\"Big5\"?>\r\n<outpatient>\r\n";
  // The loop stops at the first line that brings the size to megabytes << 20 or more; 64 gives
  // 67,108,864 bytes, so the entry ends at most one line beyond that.
  for (int i = 0; xml.size() < static_cast<std::size_t>(megabytes) << 20; ++i) {
    xml += "<ddata><dhead><d1>01</d1><d2>" + std::to_string(i) +
           "</d2></dhead><dbody><d3>A123456789</d3><d9>1151212</d9><pdata><p4>A0" +
           std::to_string(i % 977) + "</p4></pdata></dbody></ddata>\r\n";
  }
  xml += "</outpatient>\r\n";

  auto start = std::chrono::steady_clock::now();
  {
    ZipWriter writer(dir / "claims.zip");
    writer.AddBytes("TOTFA.xml", xml);
    writer.Close();
  }
  double create_s = Seconds(start);

  start = std::chrono::steady_clock::now();
  ZipReader reader(dir / "claims.zip");
  // The lookup name is lower case while the entry was written as TOTFA.xml; FindEntry's result is
  // dereferenced directly, and the limit 1 << 32 is 4,294,967,296.
  std::string read = reader.ReadEntry(*reader.FindEntry("totfa.xml"), std::uint64_t{1} << 32);
  double read_s = Seconds(start);

  start = std::chrono::steady_clock::now();
  reader.ExtractAll(dir / "out");
  double extract_s = Seconds(start);

  // Every rate divides the uncompressed entry size, not the archive size, by the step's seconds.
  double mib = static_cast<double>(xml.size()) / 1048576.0;
  std::printf("entry %.1f MiB, archive %.1f MiB\n", mib,
              static_cast<double>(fs::file_size(dir / "claims.zip")) / 1048576.0);
  std::printf("create  %.3f s (%.0f MiB/s)\n", create_s, mib / create_s);
  std::printf("read    %.3f s (%.0f MiB/s)\n", read_s, mib / read_s);
  std::printf("extract %.3f s (%.0f MiB/s)\n", extract_s, mib / extract_s);
  // The exit status is 1 unless the bytes read in memory match the generated text and the
  // extracted file has the same length.
  bool ok = read == xml && fs::file_size(dir / "out/TOTFA.xml") == xml.size();
  return ok ? 0 : 1;
}
